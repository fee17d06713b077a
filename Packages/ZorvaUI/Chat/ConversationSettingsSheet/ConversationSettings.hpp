#pragma once

// The private copy of one conversation's settings that the settings sheet edits, and how it
// is filled from and written back into the stored record. A value whose switch is off stays in
// the copy but is not written.

#include "ZorvaCore/Budget/TruncationStrategy.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Domain/ReasoningEffort.hpp"
#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zorva::ui {

struct ConversationSettings {
    std::string system;
    bool useTemperature = false;
    double temperature = 0.7;
    bool useMaxTokens = false;
    // Whole numbers.
    double maxTokens = 1024;
    core::ReasoningEffort reasoning = core::ReasoningEffort::off;
    bool useCap = false;
    double cap = 8000;
    core::TruncationStrategy strategy = core::TruncationStrategy::dropOldest;
    bool memory = true;
    bool denyDataCollection = false;
    bool allowFallbacks = true;
    bool useTopK = false;
    double topK = 40;
    bool useRepetition = false;
    double repetition = 1.1;
    bool useSeed = false;
    std::int64_t seed = 0;
    core::RoutingMode routingMode = core::RoutingMode::manual;
    bool summarize = true;
    std::optional<std::string> projectID;

    // Every field from the record; without a cap the budget is min(modelWindow, 8192).
    [[nodiscard]] static ConversationSettings from(const persistence::ConversationRecord &record,
                                                   std::int64_t modelWindow);
    // Writes the copy into the record: OpenRouter preferences only when `kind` (the model's,
    // read when the save began) is OpenRouter, top-k, penalty and seed only when it is MLX; a
    // temperature only when the model takes one. Every other field of the record stays.
    void applyTo(persistence::ConversationRecord &record, core::ProviderKind kind,
                 bool acceptsTemperature) const;

    friend bool operator==(const ConversationSettings &, const ConversationSettings &) = default;
};

// Whether the model takes a temperature: unknown models and models without a parameter list
// do.
[[nodiscard]] bool acceptsTemperature(const std::optional<core::ModelInfo> &info);
// The model's context length, else 4,096 on the device and 32,000 in the cloud; unclamped.
[[nodiscard]] std::int64_t modelWindow(const std::optional<core::ModelInfo> &info,
                                       const core::ModelRef &model);
// The answer-length slider's upper end: 8,192 without a known maximum, else the maximum kept
// within 256...16,384.
[[nodiscard]] std::int64_t answerLengthLimit(const std::optional<core::ModelInfo> &info);
// The context-cap slider's upper end: the window, at least 2,048.
[[nodiscard]] std::int64_t capLimit(std::int64_t modelWindow);
// A share in 0...1 as whole percent, halves away from zero; not finite reads as 0.
[[nodiscard]] std::int64_t percent(double fraction);

} // namespace zorva::ui
