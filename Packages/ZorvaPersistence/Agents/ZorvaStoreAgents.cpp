/*
 * Implements the ZorvaStore members that append steps, change a run's status and cancel
 * interrupted runs, together with the key masking and usage addition they build on. Tool JSON is
 * masked by key, serialized and passed through the text redactor before the write starts. Within
 * the write the run is loaded, the step is inserted under the next ordinal and the run's totals
 * are saved, so step and totals change together.
 */
#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Records/AgentRunRecord.hpp"
#include "ZorvaPersistence/Records/AgentStepRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <algorithm>
#include <array>

namespace zorva::persistence {
namespace {

// The mask has the same length for every value, so it does not show how long the hidden one was.
constexpr std::string_view bullets = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// Fragments are searched for inside the lowercased key, so they must be lower case themselves.
// "accessToken" becomes "accesstoken" and matches "token".
constexpr std::array<std::string_view, 10> sensitiveKeyFragments{
    "password", "passwd",  "secret",        "token",  "apikey",
    "api_key",  "api-key", "authorization", "cookie", "credential",
};

// Token counts ("max_tokens", "output_tokens") are not secrets.
bool isSensitiveKey(std::string_view key) {
    const std::string lowered = core::text::lowercased(key);
    // This test has to come before the search, because "max_tokens" also contains the fragment
    // "token".
    if (std::string_view(lowered).ends_with("tokens")) {
        return false;
    }
    return std::any_of(
        sensitiveKeyFragments.begin(), sensitiveKeyFragments.end(),
        [&](std::string_view fragment) { return lowered.find(fragment) != std::string::npos; });
}

// A tool input or output as stored: keys masked, compact, then the text redactor.
std::optional<std::string> storedJSON(const std::optional<core::JSONValue> &value) {
    if (!value) {
        return std::nullopt;
    }
    return core::Redactor::redact(ZorvaStore::redactSensitiveKeys(*value).serialized(false));
}

// An absent count means "not reported", so the other side is taken unchanged: 5 and absent give 5.
// Two absent counts stay absent instead of becoming 0.
std::optional<std::int64_t> added(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    // Saturating; the initialiser then limits the result to the largest kept count.
    return core::numbers::saturatingAdd(*a, *b);
}

AgentRunRecord requiredRun(Database &db, std::string_view id) {
    auto run = records::find<AgentRunRecord>(db, id);
    if (!run) {
        throw ZorvaStoreError::notFound("This item");
    }
    return *run;
}

} // namespace

// Builds a masked copy and leaves the input as it was. {"id": 7, "password": "x1"} keeps 7 and
// gets bullets in place of "x1". Nested arrays and objects are handled by recursion, so the call
// depth follows the nesting of the value.
core::JSONValue ZorvaStore::redactSensitiveKeys(const core::JSONValue &value) {
    if (const auto *array = value.arrayValue()) {
        core::JSONValue::Array out;
        out.reserve(array->size());
        for (const auto &element : *array) {
            out.push_back(redactSensitiveKeys(element));
        }
        return core::JSONValue(std::move(out));
    }
    const auto *object = value.objectValue();
    // A lone scalar has no key to judge it by, so it comes back unchanged.
    if (object == nullptr) {
        return value;
    }
    core::JSONValue::Object out;
    for (const auto &[key, member] : *object) {
        switch (member.kind()) {
        case core::JSONValue::Kind::array:
        case core::JSONValue::Kind::object:
            out.emplace(key, redactSensitiveKeys(member));
            break;
        case core::JSONValue::Kind::number:
        case core::JSONValue::Kind::string:
            // A masked number turns into a string, so readers of stored JSON cannot count on a
            // member under such a key keeping its type.
            out.emplace(key, isSensitiveKey(key) ? core::JSONValue(bullets) : member);
            break;
        case core::JSONValue::Kind::null:
        case core::JSONValue::Kind::boolean:
            out.emplace(key, member);
            break;
        }
    }
    return core::JSONValue(std::move(out));
}

// The cost follows the same rule as the counts: 0.01 and absent give 0.01, and only two absent
// costs give an absent sum.
core::TokenUsage ZorvaStore::sum(const core::TokenUsage &a, const core::TokenUsage &b) {
    std::optional<double> cost = a.reportedCostUSD;
    if (b.reportedCostUSD) {
        cost = cost.value_or(0) + *b.reportedCostUSD;
    }
    return core::TokenUsage(added(a.inputTokens, b.inputTokens),
                            added(a.outputTokens, b.outputTokens),
                            added(a.cachedInputTokens, b.cachedInputTokens),
                            added(a.cacheWriteTokens, b.cacheWriteTokens),
                            added(a.reasoningTokens, b.reasoningTokens), cost);
}

AgentStepRecord ZorvaStore::appendAgentStep(std::string_view runID,
                                            const AgentStepDraft &draft) const {
    // Redaction runs before the transaction: it is pure and may take a while on large values.
    AgentStepRecord step;
    step.id = core::UUID::random().uuidString();
    step.runID = std::string(runID);
    step.kind = draft.kind;
    step.toolName = draft.toolName;
    step.text = core::Redactor::redact(draft.text);
    step.inputJSON = storedJSON(draft.input);
    step.outputJSON = storedJSON(draft.output);
    step.approval = draft.approval;
    step.createdAt = draft.createdAt;
    step.finishedAt = draft.finishedAt;
    step.usage = draft.usage;
    step.costUSD = draft.costUSD;

    // The closure works on a copy of the prepared step, because the ordinal is known only once the
    // run's stored steps have been queried.
    return write([&](Database &db) {
        AgentRunRecord run = requiredRun(db, runID);
        const auto highest = db.fetchValue<std::int64_t>(
            "SELECT MAX(ordinal) FROM agentStep WHERE runID = ?", {std::string(runID)});
        AgentStepRecord stored = step;
        // A run without steps has no maximum and starts at 0; after ordinals 0, 1 and 2 the next
        // is 3.
        stored.ordinal = highest ? *highest + 1 : 0;
        records::insert(db, stored);

        run.stepCount += 1;
        if (draft.kind == AgentStepKind::toolCall) {
            run.toolCallCount += 1;
        }
        if (draft.usage) {
            run.usage = sum(run.usage, *draft.usage);
        }
        if (draft.costUSD) {
            // The first step with a cost turns an absent total into a number; steps without one
            // leave the total as it is.
            run.costUSD = run.costUSD.value_or(0) + *draft.costUSD;
        }
        records::updateByID(db, run);
        return stored;
    });
}

void ZorvaStore::setAgentRunStatus(std::string_view id, AgentRunStatus status,
                                   const std::optional<std::string> &result,
                                   const std::optional<std::string> &error, core::Date at) const {
    // Both texts are redacted before the write opens, which keeps the transaction short.
    const auto redactedResult =
        result ? std::optional(core::Redactor::redact(*result)) : std::nullopt;
    const auto redactedError = error ? std::optional(core::Redactor::redact(*error)) : std::nullopt;
    write([&](Database &db) {
        AgentRunRecord run = requiredRun(db, id);
        run.status = status;
        // Only a given text replaces the stored one, so a status change alone keeps an earlier
        // result and error.
        if (redactedResult) {
            run.result = redactedResult;
        }
        if (redactedError) {
            run.error = redactedError;
        }
        run.finishedAt = isFinished(status) ? std::optional(at) : std::nullopt;
        records::updateByID(db, run);
    });
}

std::int64_t ZorvaStore::recoverInterruptedAgentRuns(core::Date at) const {
    return write([&](Database &db) {
        // This touches every run in either status, including one still in progress, so it belongs
        // at a point where no run is active. The literals must agree with the stored names of
        // AgentRunStatus.
        db.execute("UPDATE agentRun SET status = 'cancelled', finishedAt = ?"
                   " WHERE status IN ('running', 'awaitingApproval')",
                   {at});
        return db.changesCount();
    });
}

} // namespace zorva::persistence
