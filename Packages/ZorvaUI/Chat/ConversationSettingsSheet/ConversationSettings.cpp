/*
 * Converts between the stored conversation record and the flat copy a form can edit, and works out
 * the limits that form needs from what is known of the model. from() turns each optional value
 * into a switch and a number, and applyTo() turns them back, with a switch that is off becoming an
 * empty optional. The free functions fall back to fixed numbers when the model's details are
 * unknown.
 */
#include "ZorvaUI/Chat/ConversationSettingsSheet/ConversationSettings.hpp"

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Domain/RoutingPreferences.hpp"

#include <algorithm>
#include <cmath>

namespace zorva::ui {
namespace {

constexpr std::int64_t defaultBudget = 8192;
constexpr std::int64_t unknownLocalWindow = 4096;
constexpr std::int64_t unknownCloudWindow = 32000;

// Drops the fraction towards zero, so 1024.9 becomes 1024. The value must be finite and fit the
// integer type.
std::int64_t whole(double value) {
    return static_cast<std::int64_t>(std::trunc(value));
}

} // namespace

ConversationSettings ConversationSettings::from(const persistence::ConversationRecord &record,
                                                std::int64_t modelWindow) {
    // Starts from the member defaults, so a value missing from the record leaves its switch off
    // and a usable number behind it, such as 0.7 for the temperature.
    ConversationSettings s;
    const core::GenerationParameters &p = record.parameters;
    s.system = record.systemPrompt;
    if (p.temperature) {
        s.useTemperature = true;
        s.temperature = *p.temperature;
    }
    if (p.maxOutputTokens) {
        s.useMaxTokens = true;
        s.maxTokens = static_cast<double>(*p.maxOutputTokens);
    }
    s.reasoning = p.reasoning.value_or(core::ReasoningEffort::off);
    if (record.contextWindowCap) {
        s.useCap = true;
        s.cap = static_cast<double>(*record.contextWindowCap);
    } else {
        // The switch stays off here; this only prepares the slider. A window of 4096 gives 4096,
        // one of 32000 gives 8192.
        s.cap = static_cast<double>(std::min(modelWindow, defaultBudget));
    }
    s.strategy = record.truncationStrategy;
    s.memory = record.memoryEnabled;
    s.denyDataCollection = record.routing ? record.routing->denyDataCollection : false;
    s.allowFallbacks = record.routing ? record.routing->allowFallbacks : true;
    s.routingMode = record.routingMode.value_or(core::RoutingMode::manual);
    s.summarize = record.summarizeOlderTurns;
    s.projectID = record.projectID;
    // A stored top-k below 1 counts as not set.
    if (p.topK && *p.topK >= 1) {
        s.useTopK = true;
        s.topK = static_cast<double>(*p.topK);
    }
    // A penalty of 1.0 or less counts as not set, so the switch shows off for it.
    if (p.repetitionPenalty && *p.repetitionPenalty > 1.0) {
        s.useRepetition = true;
        s.repetition = *p.repetitionPenalty;
    }
    if (p.seed) {
        s.useSeed = true;
        s.seed = *p.seed;
    }
    return s;
}

void ConversationSettings::applyTo(persistence::ConversationRecord &record, core::ProviderKind kind,
                                   bool acceptsTemperature) const {
    core::GenerationParameters &p = record.parameters;
    record.systemPrompt = system;
    // Clears a stored temperature as well, when the switch is off or the model does not take one.
    p.temperature =
        useTemperature && acceptsTemperature ? std::optional(temperature) : std::nullopt;
    p.maxOutputTokens = useMaxTokens ? std::optional(whole(maxTokens)) : std::nullopt;
    // Off is stored as no value, which from() reads back as off; the manual routing mode below
    // works the same way.
    p.reasoning = reasoning == core::ReasoningEffort::off ? std::nullopt : std::optional(reasoning);
    record.contextWindowCap = useCap ? std::optional(whole(cap)) : std::nullopt;
    record.truncationStrategy = strategy;
    record.memoryEnabled = memory;
    if (kind == core::ProviderKind::openRouter) {
        const core::RoutingPreferences preferences{.providerOrder = {},
                                                   .allowFallbacks = allowFallbacks,
                                                   .denyDataCollection = denyDataCollection,
                                                   .fallbackModels = {}};
        // With nothing stored, from() reads data collection as not denied and fallbacks as
        // allowed.
        record.routing = preferences.isDefault() ? std::nullopt : std::optional(preferences);
    }
    // For another provider the stored sampling values stay untouched, so they are still there if
    // the conversation returns to such a model.
    if (kind == core::ProviderKind::mlx) {
        p.topK = useTopK ? std::optional(whole(topK)) : std::nullopt;
        p.repetitionPenalty = useRepetition ? std::optional(repetition) : std::nullopt;
        p.seed = useSeed ? std::optional(seed) : std::nullopt;
    }
    record.routingMode =
        routingMode == core::RoutingMode::manual ? std::nullopt : std::optional(routingMode);
    record.summarizeOlderTurns = summarize;
    record.projectID = projectID;
}

bool acceptsTemperature(const std::optional<core::ModelInfo> &info) {
    if (!info || !info->supportedParameters) {
        return true;
    }
    return info->supportedParameters->contains("temperature");
}

std::int64_t modelWindow(const std::optional<core::ModelInfo> &info, const core::ModelRef &model) {
    if (info && info->contextLength) {
        return *info->contextLength;
    }
    return core::isLocal(model.provider) ? unknownLocalWindow : unknownCloudWindow;
}

std::int64_t answerLengthLimit(const std::optional<core::ModelInfo> &info) {
    if (!info || !info->maxOutputTokens) {
        return 8192;
    }
    // A maximum of 100 gives 256, 4000 stays 4000, and 100000 gives 16384.
    return std::clamp<std::int64_t>(*info->maxOutputTokens, 256, 16384);
}

std::int64_t capLimit(std::int64_t modelWindow) {
    return std::max<std::int64_t>(modelWindow, 2048);
}

std::int64_t percent(double fraction) {
    // Checked first because converting NaN or infinity to an integer is undefined. For finite
    // input, 0.125 gives 12.5 and rounds to 13.
    if (!std::isfinite(fraction)) {
        return 0;
    }
    return static_cast<std::int64_t>(std::round(fraction * 100));
}

} // namespace zorva::ui
