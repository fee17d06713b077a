/*
 * Keeps an agent's limits within usable ranges and converts them to and from JSON. Reading fills
 * in defaults and bounds the optional limits, then goes through the constructor, which raises the
 * plain counts to their minimums and bounds the warning fraction. An absent optional limit stays
 * absent on this path, except that a missing stallTimeout key gets a default.
 */
#include "ZorvaAgents/AgentModel/AgentBudgets.hpp"

#include <algorithm>
#include <cmath>

namespace zorva::agents {
namespace {

// Not finite becomes absent.
std::optional<double> finite(std::optional<double> value) {
    if (value && !std::isfinite(*value)) {
        return std::nullopt;
    }
    return value;
}

// Raises a present value to the minimum and leaves an absent one absent, so a limit that was not
// given never turns into the smallest one.
template <class T>
std::optional<T> atLeast(std::optional<T> value, T least) {
    if (value) {
        return std::max(*value, least);
    }
    return value;
}

} // namespace

// The output token, total token, cost and wall-clock limits are stored as passed; fromJSON bounds
// them before it calls this.
AgentBudgets::AgentBudgets(std::int64_t maxSteps, std::int64_t maxToolCalls,
                           std::optional<std::int64_t> maxOutputTokensPerTurn,
                           std::optional<std::int64_t> maxTotalTokens,
                           std::optional<double> maxTotalCostUSD,
                           std::optional<double> wallClockLimit,
                           std::int64_t maxToolOutputCharacters, std::int64_t repeatLimit,
                           std::int64_t alternationLimit, double warningFraction,
                           std::optional<double> stallTimeout)
    : maxSteps(std::max<std::int64_t>(maxSteps, 1))
    , maxToolCalls(std::max<std::int64_t>(maxToolCalls, 0))
    , maxOutputTokensPerTurn(maxOutputTokensPerTurn)
    , maxTotalTokens(maxTotalTokens)
    , maxTotalCostUSD(maxTotalCostUSD)
    , wallClockLimit(wallClockLimit)
    , maxToolOutputCharacters(std::max<std::int64_t>(maxToolOutputCharacters, 256))
    , repeatLimit(std::max<std::int64_t>(repeatLimit, 2))
    , alternationLimit(std::max<std::int64_t>(alternationLimit, 2))
    , warningFraction(warningFraction)
    , stallTimeout(atLeast(finite(stallTimeout), 0.05)) {
    // NaN fails the comparison and so is raised as well.
    if (!(this->warningFraction >= 0.1)) {
        // The parameter hides the member of the same name, so this-> is needed to change the
        // stored value.
        this->warningFraction = 0.1;
    }
    this->warningFraction = std::min(this->warningFraction, 1.0);
}

core::JSONValue AgentBudgets::toJSON(const core::CodingOptions &options) const {
    core::CodingWriter writer(options);
    writer.set("maxSteps", maxSteps)
        .set("maxToolCalls", maxToolCalls)
        .set("maxOutputTokensPerTurn", maxOutputTokensPerTurn)
        .set("maxTotalTokens", maxTotalTokens)
        .set("maxTotalCostUSD", maxTotalCostUSD)
        .set("wallClockLimit", wallClockLimit)
        .set("maxToolOutputCharacters", maxToolOutputCharacters)
        .set("repeatLimit", repeatLimit)
        .set("alternationLimit", alternationLimit)
        .set("warningFraction", warningFraction);
    // An absent timeout is written out explicitly, because fromJSON would read a missing key as
    // 180.
    if (stallTimeout) {
        writer.set("stallTimeout", *stallTimeout);
    } else {
        writer.set("stallTimeout", core::JSONValue());
    }
    return writer.finish();
}

AgentBudgets AgentBudgets::fromJSON(const core::JSONValue &json,
                                    const core::CodingOptions &options) {
    const core::CodingReader in(json, options);
    const auto maxSteps = in.optional<std::int64_t>("maxSteps").value_or(12);
    const auto maxToolCalls = in.optional<std::int64_t>("maxToolCalls").value_or(30);
    // The template argument is spelled out because the literal 1 would otherwise deduce int
    // against int64_t.
    const auto perTurn =
        atLeast<std::int64_t>(in.optional<std::int64_t>("maxOutputTokensPerTurn"), 1);
    const auto totalTokens = atLeast<std::int64_t>(in.optional<std::int64_t>("maxTotalTokens"), 1);
    // finite has to run first: std::max would let NaN or positive infinity through. A cost of -2.5
    // becomes 0.
    const auto cost = atLeast(finite(in.optional<double>("maxTotalCostUSD")), 0.0);
    const auto wallClock = atLeast(finite(in.optional<double>("wallClockLimit")), 1.0);
    const auto outputCharacters =
        in.optional<std::int64_t>("maxToolOutputCharacters").value_or(12000);
    const auto repeat = in.optional<std::int64_t>("repeatLimit").value_or(3);
    const auto alternation = in.optional<std::int64_t>("alternationLimit").value_or(2);
    auto fraction = in.optional<double>("warningFraction").value_or(0.8);
    // Without this the constructor would turn NaN into 0.1 and positive infinity into 1.
    if (!std::isfinite(fraction)) {
        fraction = 0.8;
    }
    // A missing key is the default; a null one turns the watchdog off.
    std::optional<double> stall = 180.0;
    // The key is looked up directly so that a missing one keeps 180. A value of 0.01 is later
    // raised to 0.05 by the constructor.
    if (in.object().find(std::string_view("stallTimeout")) != in.object().end()) {
        stall = in.optional<double>("stallTimeout");
    }
    return AgentBudgets(maxSteps, maxToolCalls, perTurn, totalTokens, cost, wallClock,
                        outputCharacters, repeat, alternation, fraction, stall);
}

} // namespace zorva::agents
