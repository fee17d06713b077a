/*
 * Maps a thermal level to generation rules and applies them to a request's sizes. decision() picks
 * the factors and flags for a level, and ThermalDecision::limit() multiplies the requested output
 * length and context by those factors. levels() supplies the input as a stream that polls
 * currentThermalLevel().
 */
#include "ZorvaLocal/Governors/ThermalGovernor.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"

#include <algorithm>

namespace zorva::local {

ThermalDecision ThermalGovernor::decision(ThermalLevel level) const {
    ThermalDecision d;
    d.level = level;
    switch (level) {
    // Nominal and fair keep the defaults of ThermalDecision: generation allowed and both factors
    // 1.
    case ThermalLevel::nominal:
    case ThermalLevel::fair:
        break;
    case ThermalLevel::serious:
        d.maxTokensFactor = seriousMaxTokensFactor;
        d.contextFactor = seriousContextFactor;
        d.warning = "The device is hot. Answers are shortened and the context is reduced until it "
                    "cools down.";
        break;
    case ThermalLevel::critical:
        // This flag is what refuses generation. The zero factors alone would not, since limit()
        // raises its results to the floors of 64 and 1024.
        d.allowsNewGeneration = false;
        d.shouldUnload = true;
        d.maxTokensFactor = 0.0;
        d.contextFactor = 0.0;
        d.warning = "The device is too hot to run a model. The model was unloaded; try again when "
                    "it has cooled down.";
        break;
    }
    return d;
}

std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>
ThermalDecision::limit(std::optional<std::int64_t> maxTokens,
                       std::optional<std::int64_t> context) const {
    if (maxTokensFactor >= 1 && contextFactor >= 1) {
        return {maxTokens, context};
    }
    // A missing length counts as 1024, so at factor 0.5 it becomes 512. A request for 100 gives
    // 50, which the floor below raises to 64.
    const auto tokens = static_cast<std::int64_t>(
        static_cast<double>(maxTokens.value_or(ThermalGovernor::defaultMaxTokens)) *
        maxTokensFactor);
    std::optional<std::int64_t> limitedContext;
    // A missing context stays missing. At factor 0.5, 8192 becomes 4096, while 1500 gives 750 and
    // is raised to 1024.
    if (context) {
        limitedContext = std::max<std::int64_t>(
            1024, static_cast<std::int64_t>(static_cast<double>(*context) * contextFactor));
    }
    return {std::max<std::int64_t>(64, tokens), limitedContext};
}

core::AsyncStream<ThermalLevel> ThermalGovernor::levels(SystemRoots roots, double interval) {
    return core::AsyncStream<ThermalLevel>(
        [roots = std::move(roots), interval](const core::StreamContinuation<ThermalLevel> &out,
                                             std::stop_token stop) {
            ThermalLevel last = currentThermalLevel(roots);
            out.yield(last);
            while (!stop.stop_requested()) {
                try {
                    // A stop during the sleep arrives as CancellationError and ends the stream
                    // quietly.
                    core::sleepFor(interval, stop);
                } catch (const core::CancellationError &) {
                    return;
                }
                const ThermalLevel now = currentThermalLevel(roots);
                if (now != last) {
                    last = now;
                    out.yield(now);
                }
            }
        },
        core::StreamBuffering::newestOnly);
}

} // namespace zorva::local
