/*
 * Decides which messages of a conversation are sent when their token estimate exceeds the input
 * budget. Messages are first grouped into units, so that tool results are never separated from the
 * assistant message that called the tools. Each unit is then priced, older units are marked as
 * dropped while a running total is lowered, and the message list is rebuilt from the units left.
 * The input list is never changed, and the budget object holds only settings, so one object can
 * plan many requests.
 */
#include "ZorvaCore/Budget/ContextBudget.hpp"

#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaCore/Support/Numbers.hpp"

#include <algorithm>

namespace zorva::core {
namespace {

using Role = PromptMessage::Role;

constexpr std::int64_t minimumWindow = 256;
constexpr std::int64_t minimumInputBudget = 64;

// Token sums saturate: a caller's count may return anything.
using numbers::saturatingAdd;
using numbers::saturatingSubtract;

// The floor also covers a reserve larger than the window: a window of 256 with 4096 reserved gives
// 64, not a negative budget.
std::int64_t budgetOf(std::int64_t window, std::int64_t reservedForOutput) noexcept {
    return std::max(saturatingSubtract(window, reservedForOutput), minimumInputBudget);
}

} // namespace

double ContextBudget::Plan::fraction() const noexcept {
    // A default Plan has a budget of 0, so this guard also prevents a division by zero.
    if (inputBudget <= 0) {
        return 1.0;
    }
    return std::min(static_cast<double>(estimatedInputTokens) / static_cast<double>(inputBudget),
                    1.0);
}

ContextBudget::ContextBudget(std::int64_t window, std::int64_t reservedForOutput,
                             TruncationStrategy strategy)
    : window(std::max(window, minimumWindow))
    , reservedForOutput(std::max<std::int64_t>(reservedForOutput, 0))
    , strategy(strategy) {}

std::int64_t ContextBudget::inputBudget() const noexcept {
    return budgetOf(window, reservedForOutput);
}

std::vector<ContextBudget::Unit> ContextBudget::units(const std::vector<PromptMessage> &messages) {
    std::vector<Unit> out;
    bool lastCallsTools = false;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto &message = messages[i];
        // The flag is left as it is when a result joins, so several results in a row all join the
        // same unit. A tool message with no calling assistant before it becomes a unit of its own.
        if (message.role == Role::tool && !out.empty() && lastCallsTools) {
            out.back().end = i + 1;
            continue;
        }
        out.push_back(Unit{i, i + 1, message.role});
        lastCallsTools = message.role == Role::assistant && !message.toolCalls.empty();
    }
    return out;
}

std::size_t ContextBudget::firstExchangeEnd(const std::vector<Unit> &units) {
    if (units.empty()) {
        return 0;
    }
    // A leading user unit opens the first exchange, so the search for the next user unit has to
    // begin after it. For user, assistant, user, assistant the result is 2.
    const std::size_t start = units.front().firstRole == Role::user ? 1 : 0;
    std::size_t end = units.size();
    for (std::size_t i = start; i < units.size(); ++i) {
        if (units[i].firstRole == Role::user) {
            end = i;
            break;
        }
    }
    // Without a second user unit the search ends at the unit count; the cap leaves the last unit
    // outside the head, so user, assistant gives 1.
    return std::min(end, units.size() - 1);
}

ContextBudget::Plan ContextBudget::plan(const std::optional<std::string> &system,
                                        const std::vector<PromptMessage> &messages,
                                        std::int64_t toolsOverhead,
                                        const MessageCount &count) const {
    Plan result;
    result.systemTokens =
        saturatingAdd(toolsOverhead, system ? TokenEstimator::estimate(*system) : 0);
    result.inputBudget = inputBudget();
    const std::int64_t budget = result.inputBudget;

    const auto grouped = units(messages);
    std::vector<std::int64_t> unitTokens(grouped.size(), 0);
    std::int64_t total = result.systemTokens;
    for (std::size_t u = 0; u < grouped.size(); ++u) {
        for (std::size_t i = grouped[u].begin; i < grouped[u].end; ++i) {
            unitTokens[u] = saturatingAdd(unitTokens[u], count(messages[i]));
        }
        total = saturatingAdd(total, unitTokens[u]);
    }

    // Both early exits send the whole input, with droppedCount at 0 and droppedThrough empty; only
    // the fits flag differs.
    const auto unchanged = [&](bool fits) {
        result.messages = messages;
        result.estimatedInputTokens = total;
        result.fits = fits;
        return result;
    };
    if (total <= budget) {
        return unchanged(true);
    }
    // The last unit is always protected, so a single unit leaves nothing to drop.
    if (grouped.size() < 2 || strategy == TruncationStrategy::strict) {
        return unchanged(false);
    }

    // Units from the last one that begins with a user message onward are never dropped.
    std::size_t protectedStart = grouped.size() - 1;
    // The index is unsigned, so it is tested before it is decremented and the loop ends after unit
    // 0. With no user unit at all, only the last unit stays protected.
    for (std::size_t u = grouped.size(); u-- > 0;) {
        if (grouped[u].firstRole == Role::user) {
            protectedStart = u;
            break;
        }
    }

    std::vector<bool> dropped(grouped.size(), false);
    const auto drop = [&](std::size_t u) {
        dropped[u] = true;
        total = saturatingSubtract(total, unitTokens[u]);
    };
    // For five units user, assistant, user, assistant, user, the protected part starts at 4 and
    // the head ends at 2, so units 2 and 3 are the first to go. The minimum stops the head from
    // reaching into the protected part.
    const std::size_t keptHead = strategy == TruncationStrategy::keepFirstAndRecent
                                     ? std::min(protectedStart, firstExchangeEnd(grouped))
                                     : 0;
    for (std::size_t u = keptHead; u < protectedStart; ++u) {
        if (total > budget) {
            drop(u);
        }
    }
    // The first exchange is given up only when dropping everything between it and the protected
    // part was not enough.
    if (strategy == TruncationStrategy::keepFirstAndRecent && total > budget) {
        for (std::size_t u = 0; u < protectedStart; ++u) {
            if (!dropped[u] && total > budget) {
                drop(u);
            }
        }
    }
    // The history sent starts with a user turn.
    for (std::size_t u = 0; u < protectedStart; ++u) {
        if (dropped[u]) {
            continue;
        }
        if (grouped[u].firstRole == Role::user) {
            break;
        }
        // This happens even when the total already fits: if dropping a user unit was sufficient,
        // the assistant reply left at the front goes too.
        drop(u);
    }

    for (std::size_t u = 0; u < grouped.size(); ++u) {
        const auto &unit = grouped[u];
        if (dropped[u]) {
            // Counts messages, not units: a dropped unit spanning messages 2 to 4 adds 3 and sets
            // droppedThrough to 4. Later units overwrite that position, and with a kept head it
            // can lie beyond messages that are still sent.
            result.droppedCount += static_cast<std::int64_t>(unit.end - unit.begin);
            result.droppedThrough = static_cast<std::int64_t>(unit.end - 1);
        } else {
            result.messages.insert(result.messages.end(), messages.begin() + unit.begin,
                                   messages.begin() + unit.end);
        }
    }
    result.estimatedInputTokens = total;
    // Still false when the system tokens and the protected units alone exceed the budget.
    result.fits = budget >= total;
    return result;
}

ContextBudget ContextBudget::fromJSON(const JSONValue &json, const CodingOptions &options) {
    return decodeFields(CodingReader(json, options),
                        ContextBudget(0, 0, TruncationStrategy::dropOldest));
}

} // namespace zorva::core
