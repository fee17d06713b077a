#pragma once

#include "ZorvaCore/Budget/TruncationStrategy.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::core {

// Fits a conversation into a model's window by dropping whole turns, oldest first, by the
// strategy. Pure computation; never fails.
struct ContextBudget {
    // What is sent after fitting.
    struct Plan {
        // The messages to send, in their input order.
        std::vector<PromptMessage> messages;
        std::int64_t droppedCount = 0;
        // Of what is sent, system tokens included.
        std::int64_t estimatedInputTokens = 0;
        std::int64_t inputBudget = 0;
        // Tools overhead plus the estimate of the system text.
        std::int64_t systemTokens = 0;
        bool fits = false;
        // Input position of the last message of the last dropped turn.
        std::optional<std::int64_t> droppedThrough;

        // estimatedInputTokens / inputBudget, at most 1; 1 when the budget is not positive.
        [[nodiscard]] double fraction() const noexcept;

        static constexpr auto fields() {
            return std::tuple{field("messages", &Plan::messages),
                              field("droppedCount", &Plan::droppedCount),
                              field("estimatedInputTokens", &Plan::estimatedInputTokens),
                              field("inputBudget", &Plan::inputBudget),
                              field("systemTokens", &Plan::systemTokens),
                              field("fits", &Plan::fits),
                              field("droppedThrough", &Plan::droppedThrough)};
        }
        friend bool operator==(const Plan &, const Plan &) = default;
    };

    // Consecutive messages that are dropped or kept together: an assistant message that calls
    // tools with the tool results after it, or any other single message.
    struct Unit {
        std::size_t begin = 0; // first message
        std::size_t end = 0;   // one past the last message
        PromptMessage::Role firstRole = PromptMessage::Role::user;

        friend bool operator==(const Unit &, const Unit &) = default;
    };

    using MessageCount = std::function<std::int64_t(const PromptMessage &)>;

    std::int64_t window;
    std::int64_t reservedForOutput;
    TruncationStrategy strategy;

    // Raises a window below 256 to 256 and a negative reserve to 0.
    ContextBudget(std::int64_t window, std::int64_t reservedForOutput, TruncationStrategy strategy);

    // window - reservedForOutput, never below 64.
    [[nodiscard]] std::int64_t inputBudget() const noexcept;

    // `count` is called once per message, in input order; callers pass the token estimator's
    // message estimate.
    [[nodiscard]] Plan plan(const std::optional<std::string> &system,
                            const std::vector<PromptMessage> &messages, std::int64_t toolsOverhead,
                            const MessageCount &count) const;

    // The grouping and the end of the first exchange that `plan` uses.
    [[nodiscard]] static std::vector<Unit> units(const std::vector<PromptMessage> &messages);
    // The index of the first unit after the first exchange (the first user message and all up
    // to the next one), at most the index of the last unit; 0 when there are no units.
    [[nodiscard]] static std::size_t firstExchangeEnd(const std::vector<Unit> &units);

    static constexpr auto fields() {
        return std::tuple{field("window", &ContextBudget::window),
                          field("reservedForOutput", &ContextBudget::reservedForOutput),
                          field("strategy", &ContextBudget::strategy)};
    }
    // Takes the values as stored, without the clamps of the constructor.
    [[nodiscard]] static ContextBudget fromJSON(const JSONValue &json,
                                                const CodingOptions &options);

    friend bool operator==(const ContextBudget &, const ContextBudget &) = default;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::ContextBudget> : zorva::core::FieldHash<zorva::core::ContextBudget> {
};

template <>
struct std::hash<zorva::core::ContextBudget::Plan>
    : zorva::core::FieldHash<zorva::core::ContextBudget::Plan> {};
