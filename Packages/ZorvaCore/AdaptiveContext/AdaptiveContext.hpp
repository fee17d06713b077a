#pragma once

#include "ZorvaCore/AdaptiveContext/ContextSummary.hpp"
#include "ZorvaCore/Budget/ContextBudget.hpp"
#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zorva::core {

// The outcome of planning one request with the rolling summary.
struct AdaptivePlan {
    // The system text to send.
    std::optional<std::string> system;
    // The budget plan that goes with `system`.
    ContextBudget::Plan plan;
    // The stored summary that `system` carries.
    std::optional<ContextSummary> summaryInUse;
    // Index, in the planned messages, of the last message a new summary has to cover.
    std::optional<std::int64_t> summarizeThrough;

    // Messages left out of the request.
    [[nodiscard]] std::int64_t droppedCount() const noexcept { return plan.droppedCount; }

    static constexpr auto fields() {
        return std::tuple{field("system", &AdaptivePlan::system),
                          field("plan", &AdaptivePlan::plan),
                          field("summaryInUse", &AdaptivePlan::summaryInUse),
                          field("summarizeThrough", &AdaptivePlan::summarizeThrough)};
    }
    friend bool operator==(const AdaptivePlan &a, const AdaptivePlan &b) {
        return equalFields(a, b);
    }
};

// A rolling summary in place of the turns the context budget drops. Stateless; never fails.
namespace AdaptiveContext {

// The output limit of a summary request.
inline constexpr std::int64_t summaryMaxOutputTokens = 450;

// The system text of a summary request.
extern const std::string_view summarizerInstruction;

// Plans with the budget, then, when turns are dropped, again with the stored summary in the
// system text when it still describes the conversation, and names the last message a new
// summary must cover when the dropped turns reach past it. `messageIDs` are the identifiers
// of the stored messages that `messages` were made from, one each, in the same order.
[[nodiscard]] AdaptivePlan plan(const std::optional<std::string> &system,
                                const std::vector<PromptMessage> &messages,
                                const std::vector<std::string> &messageIDs,
                                const std::optional<ContextSummary> &summary,
                                const ContextBudget &budget, std::int64_t toolsOverhead);

// The request that has `model` summarise `messages`, continuing `previous` when given.
[[nodiscard]] GenerationRequest summaryRequest(const ModelRef &model,
                                               const std::optional<ContextSummary> &previous,
                                               const std::vector<PromptMessage> &messages,
                                               std::int64_t maxCharacters);

// The messages as labelled blocks; each body is cut in its middle to an equal share of the
// allowance (at least 400 characters).
[[nodiscard]] std::string transcript(const std::vector<PromptMessage> &messages,
                                     std::int64_t maxCharacters);

// A model's answer without the summary tags, trimmed and cut to 4,000 characters; absent when
// fewer than 20 characters remain.
[[nodiscard]] std::optional<std::string> cleanSummary(std::string_view answer);

// The announcement and the summary, to follow the caller's system text.
[[nodiscard]] std::string systemAddendum(const ContextSummary &summary);

} // namespace AdaptiveContext
} // namespace zorva::core

template <>
struct std::hash<zorva::core::AdaptivePlan> : zorva::core::FieldHash<zorva::core::AdaptivePlan> {};
