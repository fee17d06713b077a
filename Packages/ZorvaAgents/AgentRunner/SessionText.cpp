/*
 * Trims a conversation to a token budget and turns errors into the text given for a failed tool.
 * fit() works on groups of messages, so an assistant message with tool calls and the results that
 * follow it stay or go together. describe() redacts the messages it passes on, except those of
 * ToolError, and falls back to a fixed sentence.
 */
#include "ZorvaAgents/AgentRunner/AgentSession.hpp"
#include "ZorvaAgents/Approvals/AuditRedactor.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaCore/Errors/LocalizedError.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"

namespace zorva::agents {

std::vector<core::PromptMessage> AgentSession::fit(const std::vector<core::PromptMessage> &messages,
                                                   std::int64_t inputBudget) {
    using Role = core::PromptMessage::Role;
    struct Group {
        std::size_t first = 0;
        std::size_t count = 0;
        std::int64_t estimate = 0;
    };
    std::vector<Group> groups;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto &message = messages[i];
        // Looks at the group's first message, so several results in a row all join: an assistant
        // message with two calls, tool, tool makes one group of three.
        const bool joins = message.role == Role::tool && !groups.empty() &&
                           messages[groups.back().first].role == Role::assistant &&
                           !messages[groups.back().first].toolCalls.empty();
        if (!joins) {
            groups.push_back(Group{i, 0, 0});
        }
        const auto estimate = core::TokenEstimator::estimate(message);
        groups.back().count += 1;
        groups.back().estimate += estimate;
        total += estimate;
    }
    if (total <= inputBudget || groups.size() < 2) {
        return messages;
    }
    std::optional<std::size_t> protectedGroup;
    for (std::size_t g = groups.size(); g-- > 0;) {
        if (messages[groups[g].first].role == Role::user) {
            protectedGroup = g;
            break;
        }
    }
    std::vector<bool> dropped(groups.size(), false);
    // Drops the oldest first, sparing the newest group and the last one opened by a user message.
    // With estimates 100 (user), 300 (assistant with results), 50 (user), 80 (assistant) and a
    // budget of 400, the total goes 530, 430, 130. The result can still exceed the budget when
    // only spared groups remain.
    for (std::size_t g = 0; g + 1 < groups.size() && total > inputBudget; ++g) {
        if (g != protectedGroup) {
            dropped[g] = true;
            total -= groups[g].estimate;
        }
    }
    std::vector<core::PromptMessage> kept;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (dropped[g]) {
            continue;
        }
        for (std::size_t i = 0; i < groups[g].count; ++i) {
            kept.push_back(messages[groups[g].first + i]);
        }
    }
    std::size_t lead = 0;
    // Dropping may leave an assistant group in front: with a budget of 450 in the example above,
    // only the first group goes, and the one of 300 is skipped here. At least one message stays.
    while (lead + 1 < kept.size() && kept[lead].role != Role::user) {
        ++lead;
    }
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(lead));
    return kept;
}

std::string AgentSession::describe(const std::exception &error) {
    if (const auto *tool = dynamic_cast<const ToolError *>(&error)) {
        return tool->message();
    }
    if (const auto *zorva = dynamic_cast<const core::ZorvaError *>(&error)) {
        return AuditRedactor::redact(zorva->message());
    }
    if (const auto *localized = dynamic_cast<const core::LocalizedError *>(&error)) {
        if (auto description = localized->errorDescription()) {
            return AuditRedactor::redact(*description);
        }
    }
    return "The tool failed.";
}

std::string AgentSession::describe(const std::exception_ptr &error) {
    try {
        // Rethrowing a null exception_ptr is undefined, hence the check.
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception &failure) {
        return describe(failure);
    } catch (...) {
        // Not an exception: described generically below.
    }
    return "The tool failed.";
}

} // namespace zorva::agents
