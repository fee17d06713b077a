#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>

namespace zorva::agents {

// The limits of one run. The constructor clamps each limit into its sane range; assigning a
// field afterwards stores what it is given. An absent optional limit is not applied.
struct AgentBudgets {
    std::int64_t maxSteps;
    std::int64_t maxToolCalls;
    std::optional<std::int64_t> maxOutputTokensPerTurn;
    std::optional<std::int64_t> maxTotalTokens;
    std::optional<double> maxTotalCostUSD;
    // Seconds.
    std::optional<double> wallClockLimit;
    // Characters of one tool result passed back to the model.
    std::int64_t maxToolOutputCharacters;
    // Identical calls in a row that end the run as a cycle.
    std::int64_t repeatLimit;
    // Repetitions of two alternating calls that end the run as a cycle.
    std::int64_t alternationLimit;
    // Fraction of a limit at which a budget warning is raised.
    double warningFraction;
    // Seconds without progress after which the stall watchdog ends the run.
    std::optional<double> stallTimeout;

    // Every argument defaults to the standard budgets.
    explicit AgentBudgets(std::int64_t maxSteps = 12, std::int64_t maxToolCalls = 30,
                          std::optional<std::int64_t> maxOutputTokensPerTurn = 2048,
                          std::optional<std::int64_t> maxTotalTokens = std::nullopt,
                          std::optional<double> maxTotalCostUSD = std::nullopt,
                          std::optional<double> wallClockLimit = 600.0,
                          std::int64_t maxToolOutputCharacters = 12000,
                          std::int64_t repeatLimit = 3, std::int64_t alternationLimit = 2,
                          double warningFraction = 0.8, std::optional<double> stallTimeout = 180.0);

    // Absent optional limits are left out, except an absent stall timeout, written as null so
    // that it reads back as absent rather than as the default.
    [[nodiscard]] core::JSONValue toJSON(const core::CodingOptions &options = {}) const;
    // Lenient: absent keys take their defaults, then the constructor's clamps apply.
    [[nodiscard]] static AgentBudgets fromJSON(const core::JSONValue &json,
                                               const core::CodingOptions &options = {});

    static constexpr auto fields() {
        using core::field;
        return std::tuple{field("maxSteps", &AgentBudgets::maxSteps),
                          field("maxToolCalls", &AgentBudgets::maxToolCalls),
                          field("maxOutputTokensPerTurn", &AgentBudgets::maxOutputTokensPerTurn),
                          field("maxTotalTokens", &AgentBudgets::maxTotalTokens),
                          field("maxTotalCostUSD", &AgentBudgets::maxTotalCostUSD),
                          field("wallClockLimit", &AgentBudgets::wallClockLimit),
                          field("maxToolOutputCharacters", &AgentBudgets::maxToolOutputCharacters),
                          field("repeatLimit", &AgentBudgets::repeatLimit),
                          field("alternationLimit", &AgentBudgets::alternationLimit),
                          field("warningFraction", &AgentBudgets::warningFraction),
                          field("stallTimeout", &AgentBudgets::stallTimeout)};
    }
    friend bool operator==(const AgentBudgets &a, const AgentBudgets &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::AgentBudgets>
    : zorva::core::FieldHash<zorva::agents::AgentBudgets> {};
