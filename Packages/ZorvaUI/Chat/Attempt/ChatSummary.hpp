#pragma once

// The rolling summary of older turns that an attempt asks for when they no longer fit: the
// same model summarises them through the same orchestrator, continuing the previous summary.

#include "ZorvaCore/AdaptiveContext/ContextSummary.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"
#include "ZorvaUI/Chat/Attempt/ChatAttempt.hpp"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::ui {

// Characters of transcript a summary request may hold for a window: what the window leaves
// after the summary's own output and 500 tokens, at three characters a token, from 1,500 to
// 24,000.
[[nodiscard]] std::int64_t summaryTranscriptLimit(std::int64_t window);

// Summarises prompt[first ... through], first being where `previous` ends (0 without one),
// records the request's usage, stores the new summary with the conversation and hands the
// re-read conversation to the sink. Absent when `through` is out of range, the model fails or
// answers too little, or storing fails. Never throws; `stop` ends the request.
[[nodiscard]] std::optional<core::ContextSummary>
summarize(const AttemptInput &input, AttemptSink &sink,
          const std::vector<core::PromptMessage> &prompt, const std::vector<std::string> &ids,
          std::int64_t through, const std::optional<core::ContextSummary> &previous,
          std::int64_t window, std::stop_token stop);

} // namespace zorva::ui
