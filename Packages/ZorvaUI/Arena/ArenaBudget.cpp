/*
 * Turns a prompt and a model into a sized request: parameters are negotiated first, then the
 * window, answer limit and reservation are worked out, and a strict budget plans the messages
 * last. Each step uses the one before, so the order matters. The caller reads from the plan
 * whether the prompt fits.
 */
#include "ZorvaUI/Arena/ArenaBudget.hpp"

#include "ZorvaCore/Budget/ParameterNegotiator.hpp"
#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaUI/Chat/Attempt/PromptAssembly.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zorva::ui {
namespace {

constexpr std::int64_t smallestArenaWindow = 256;
constexpr std::int64_t defaultOutputLimit = 1024;

} // namespace

ArenaRequestPlan arenaRequestPlan(const std::string &prompt, const std::string &system,
                                  const core::GenerationParameters &parameters,
                                  const core::ModelRef &model,
                                  const std::optional<core::ModelInfo> &info) {
    ArenaRequestPlan result;
    result.parameters = parameters;
    // Without a description there is nothing to negotiate against, so the parameters stay as
    // chosen and the notes empty.
    if (info) {
        auto negotiated = core::ParameterNegotiator::negotiate(
            parameters, {}, core::ParameterNegotiator::HasImages::no, *info);
        result.parameters = std::move(negotiated.parameters);
        result.notes = std::move(negotiated.notes);
    }
    const auto trimmed = core::text::trimmed(system);
    if (!trimmed.empty()) {
        result.system = std::string(trimmed);
    }
    result.messages.push_back(core::PromptMessage::user(prompt));

    result.window = prompt::statedWindow(info, model.provider);
    // The negotiated limit wins, then the model's own, then the default: with no chosen limit, a
    // model stating 4096 gives 4096, and one stating none gives 1024.
    if (result.parameters.maxOutputTokens) {
        result.outputLimit = *result.parameters.maxOutputTokens;
    } else if (info && info->maxOutputTokens) {
        result.outputLimit = *info->maxOutputTokens;
    } else {
        result.outputLimit = defaultOutputLimit;
    }
    result.reservation = prompt::answerReserve(result.window, result.outputLimit);
    // Only the budget sees the raised window: a stated window of 100 is planned as 256, while
    // `window` stays 100 and the reservation is still worked out from 100.
    const core::ContextBudget budget(std::max(result.window, smallestArenaWindow),
                                     result.reservation, core::TruncationStrategy::strict);
    result.plan =
        budget.plan(result.system, result.messages, 0, [](const core::PromptMessage &message) {
            return core::TokenEstimator::estimate(message);
        });
    return result;
}

std::string arenaTooLongMessage(const core::ContextBudget::Plan &plan) {
    return fmt::format("The prompt is estimated at {} tokens, more than the {} this model can take "
                       "once the answer is reserved.",
                       plan.estimatedInputTokens, plan.inputBudget);
}

} // namespace zorva::ui
