#pragma once

#include "ZorvaCore/Budget/ContextBudget.hpp"
#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {

// One arena request sized for one model: the parameters after negotiation, the window, the
// answer limit, the reservation and the plan. The pre-run estimate and the launch of a lane both
// take it from here, so "does not fit" before a run and the refusal at launch always agree.
struct ArenaRequestPlan {
    // Negotiated when the model is described, else as chosen.
    core::GenerationParameters parameters;
    // The negotiator's notes; none without a description.
    std::vector<std::string> notes;
    // Trimmed; absent when nothing is left.
    std::optional<std::string> system;
    // The one user message with the prompt as typed.
    std::vector<core::PromptMessage> messages;
    std::int64_t window = 0;
    std::int64_t outputLimit = 0;
    std::int64_t reservation = 0;
    core::ContextBudget::Plan plan;
};

[[nodiscard]] ArenaRequestPlan arenaRequestPlan(const std::string &prompt,
                                                const std::string &system,
                                                const core::GenerationParameters &parameters,
                                                const core::ModelRef &model,
                                                const std::optional<core::ModelInfo> &info);

// Why a plan that does not fit is refused at launch.
[[nodiscard]] std::string arenaTooLongMessage(const core::ContextBudget::Plan &plan);

} // namespace zorva::ui
