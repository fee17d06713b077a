#include "ZorvaPersistence/Agents/AgentStore.hpp"

#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Records/AgentRunRecord.hpp"
#include "ZorvaPersistence/Records/AgentStepRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

namespace zorva::persistence {
namespace {

// A tool input or output as stored: keys masked, compact, then the text redactor.
std::optional<std::string> storedJSON(const std::optional<core::JSONValue> &value) {
    if (!value) {
        return std::nullopt;
    }
    return core::Redactor::redact(core::Redactor::redactSensitiveKeys(*value).serialized(false));
}

AgentRunRecord requiredRun(Database &db, std::string_view id) {
    auto run = records::find<AgentRunRecord>(db, id);
    if (!run) {
        throw ZorvaStoreError::notFound("This item");
    }
    return *run;
}

} // namespace

AgentStepRecord appendAgentStep(const ZorvaStore &store, std::string_view runID,
                                const AgentStepDraft &draft) {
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

    return store.write([&](Database &db) {
        AgentRunRecord run = requiredRun(db, runID);
        const auto highest = db.fetchValue<std::int64_t>(
            "SELECT MAX(ordinal) FROM agentStep WHERE runID = ?", {std::string(runID)});
        AgentStepRecord stored = step;
        stored.ordinal = highest ? *highest + 1 : 0;
        records::insert(db, stored);

        run.stepCount += 1;
        if (draft.kind == AgentStepKind::toolCall) {
            run.toolCallCount += 1;
        }
        if (draft.usage) {
            run.usage = core::TokenUsage::sum(run.usage, *draft.usage);
        }
        if (draft.costUSD) {
            run.costUSD = run.costUSD.value_or(0) + *draft.costUSD;
        }
        records::updateByID(db, run);
        return stored;
    });
}

void setAgentRunStatus(const ZorvaStore &store, std::string_view id, AgentRunStatus status,
                       const std::optional<std::string> &result,
                       const std::optional<std::string> &error, core::Date at) {
    const auto redactedResult =
        result ? std::optional(core::Redactor::redact(*result)) : std::nullopt;
    const auto redactedError = error ? std::optional(core::Redactor::redact(*error)) : std::nullopt;
    store.write([&](Database &db) {
        AgentRunRecord run = requiredRun(db, id);
        run.status = status;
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

std::int64_t recoverInterruptedAgentRuns(const ZorvaStore &store, core::Date at) {
    return store.write([&](Database &db) {
        db.execute("UPDATE agentRun SET status = 'cancelled', finishedAt = ?"
                   " WHERE status IN ('running', 'awaitingApproval')",
                   {at});
        return db.changesCount();
    });
}

} // namespace zorva::persistence
