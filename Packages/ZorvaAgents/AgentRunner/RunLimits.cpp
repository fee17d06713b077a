/*
 * Decides when a run must end or warn: it turns a requested stop into a status, checks cost and
 * tokens against the profile's budgets, and spots calls that go round in circles. Budget warnings
 * share the set `warned`, which lets each key through once. cycle() adds the call to recentCalls
 * whenever it is asked, so it must be called once per tool call.
 */
#include "ZorvaAgents/AgentRunner/AgentSession.hpp"
#include "ZorvaAgents/Injection/ExfiltrationDetector.hpp"
#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Support/Numbers.hpp"

#include <algorithm>

namespace zorva::agents {

namespace {

// Lets a ratio that rounding left a hair under the warning fraction still count: with a fraction
// of 0.8, 0.7999999995 warns.
constexpr double fractionSlack = 1e-9;

std::string_view keyOf(BudgetKind kind) {
    // Uses the enumerator's value as index, so the case table must list the kinds in the order of
    // their values.
    return core::EnumTraits<BudgetKind>::cases[static_cast<std::size_t>(kind)].second;
}

std::string amount(BudgetKind kind, double value) {
    return kind == BudgetKind::cost ? core::CostEstimate::format(value)
                                    : core::numbers::decimal(static_cast<std::int64_t>(value));
}

// Strings folded as the cycle check compares them; everything else as it is.
core::JSONValue normalised(const core::JSONValue &value) {
    if (const auto *text = value.stringValue()) {
        return ExfiltrationDetector::fold(*text);
    }
    if (const auto *array = value.arrayValue()) {
        core::JSONValue::Array out;
        out.reserve(array->size());
        for (const auto &element : *array) {
            out.push_back(normalised(element));
        }
        return out;
    }
    if (const auto *object = value.objectValue()) {
        core::JSONValue::Object out;
        for (const auto &[key, member] : *object) {
            out.emplace(key, normalised(member));
        }
        return out;
    }
    return value;
}

constexpr char unitSeparator = '\x1f';

} // namespace

std::optional<AgentRunStatus> AgentSession::interruption() const {
    if (!stop.stop_requested()) {
        return std::nullopt;
    }
    // A watchdog sets its flag before it requests the stop, so a stop with neither flag set came
    // from elsewhere. If both are set, the deadline is reported.
    if (control->deadlineReached()) {
        return AgentRunStatus::budgetExceeded(BudgetKind::wallClock);
    }
    if (control->stalled()) {
        return AgentRunStatus::failed(
            "The model stopped responding, so the run was ended. What was done so far is kept.");
    }
    return AgentRunStatus::stopped();
}

void AgentSession::finish(AgentRunStatus status, std::string text) {
    // Copied here, since the event below takes both by move.
    result.emplace(status, text);
    emit(AgentEvent::runFinished(std::move(status), std::move(text)));
}

void AgentSession::warn(BudgetKind kind, double used, double limit, std::string_view unit) {
    // A limit of 0 or below, or NaN, gives no warning and is not divided by.
    if (!(limit > 0) || used / limit < profile.budgets.warningFraction - fractionSlack) {
        return;
    }
    // Steps and tool calls still warn on reaching the limit, as with 10 of 10; the other kinds
    // warn only below it.
    if (used >= limit && kind != BudgetKind::steps && kind != BudgetKind::toolCalls) {
        return;
    }
    if (!warned.emplace(keyOf(kind)).second) {
        return;
    }
    emit(AgentEvent::budgetWarning(BudgetWarning{kind, amount(kind, used) + " of " +
                                                           amount(kind, limit) + " " +
                                                           std::string(unit) + " used."}));
}

std::optional<BudgetKind> AgentSession::exceededBudget() {
    const auto &budgets = profile.budgets;
    if (const auto limit = budgets.maxTotalCostUSD) {
        if (cost.knownTurns() > 0) {
            const double spent = cost.knownUSD();
            // A limit of 0 is reached by the first turn with a known cost, even a cost of 0.
            if (*limit <= spent) {
                return BudgetKind::cost;
            }
            // The emplace stands last, so the key is used up only once the threshold is reached.
            if (*limit > 0 && spent / *limit >= budgets.warningFraction - fractionSlack &&
                warned.emplace("cost").second) {
                emit(AgentEvent::budgetWarning(BudgetWarning{
                    BudgetKind::cost, core::CostEstimate::format(spent) + " of " +
                                          core::CostEstimate::format(*limit) + " budget used."}));
            }
        }
        if (cost.unknownTurns() != 0 && warned.emplace("cost-unknown").second) {
            emit(AgentEvent::budgetWarning(BudgetWarning{
                BudgetKind::cost, "The cost of this run is unknown for this model, so the cost "
                                  "limit cannot be enforced."}));
        }
    }
    const auto limit = budgets.maxTotalTokens;
    if (!limit) {
        return std::nullopt;
    }
    const auto total = usage.totalTokens();
    if (!total) {
        return std::nullopt;
    }
    if (*total >= *limit) {
        return BudgetKind::tokens;
    }
    warn(BudgetKind::tokens, static_cast<double>(*total), static_cast<double>(*limit), "tokens");
    return std::nullopt;
}

std::string AgentSession::signature(const core::ToolCall &call) {
    return call.name + unitSeparator + normalised(call.arguments).serialized(false);
}

std::optional<std::string> AgentSession::cycle(const core::ToolCall &call) {
    const auto latest = signature(call);
    recentCalls.push_back(latest);
    if (recentCalls.size() > recentCallsWindow) {
        recentCalls.erase(recentCalls.begin(),
                          recentCalls.end() - static_cast<std::ptrdiff_t>(recentCallsWindow));
    }
    // Counts equal signatures back from the newest: A, B, B, B gives 3. The list was trimmed
    // above, so no streak longer than recentCallsWindow can be seen.
    const auto repeats = std::find_if(recentCalls.rbegin(), recentCalls.rend(),
                                      [&latest](const auto &s) { return s != latest; }) -
                         recentCalls.rbegin();
    if (repeats >= profile.budgets.repeatLimit) {
        return "the agent called " + call.name + " with the same arguments " +
               core::numbers::decimal(repeats) + " times in a row.";
    }
    // Two calls per round: a limit of 3 needs the last six to read A, B, A, B, A, B. Limits below
    // 2 count as 2, so four calls are the least.
    const auto window =
        static_cast<std::size_t>(2 * std::max<std::int64_t>(profile.budgets.alternationLimit, 2));
    if (recentCalls.size() < window) {
        return std::nullopt;
    }
    const auto first = recentCalls.end() - static_cast<std::ptrdiff_t>(window);
    const auto &a = first[0];
    const auto &b = first[1];
    // Equal neighbours are a repeat, which the check above judges by its own limit.
    if (a == b) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < window; ++i) {
        if (first[static_cast<std::ptrdiff_t>(i)] != (i % 2 == 0 ? a : b)) {
            return std::nullopt;
        }
    }
    // The window is even, so its last call is b and `call` supplies that name. The name of a has
    // to be cut from its signature, as the first non-empty piece before a separator.
    std::string nameOfA;
    for (std::size_t start = 0; start <= a.size() && nameOfA.empty();) {
        const auto end = std::min(a.find(unitSeparator, start), a.size());
        nameOfA = a.substr(start, end - start);
        start = end + 1;
        if (end == a.size()) {
            break;
        }
    }
    if (nameOfA.empty()) {
        nameOfA = "another tool";
    }
    return "the agent kept alternating between the same two calls (" + nameOfA + " and " +
           call.name + ").";
}

} // namespace zorva::agents
