/*
 * Adjusts a copy of the request to one model through a fixed series of independent rules. Each
 * rule acts only on a value that is actually set, and pairs its change with a note, so a request
 * that already suits the model comes back unchanged and without notes. The order of the rules is
 * the order of the notes.
 */
#include "ZorvaCore/Budget/ParameterNegotiator.hpp"

#include "ZorvaCore/Support/Numbers.hpp"

namespace zorva::core::ParameterNegotiator {
namespace {

// A model without a reported set accepts every parameter; names compare exactly.
bool refuses(const ModelInfo &model, const std::string &name) {
    return model.supportedParameters && !model.supportedParameters->contains(name);
}

// Unlike the parameter set, capabilities have no unknown state: one that is not listed counts as
// missing.
bool lacks(const ModelInfo &model, Capability capability) {
    return !model.capabilities.contains(capability);
}

} // namespace

Result negotiate(const GenerationParameters &parameters, const std::vector<ToolDefinition> &tools,
                 HasImages images, const ModelInfo &model) {
    Result result{parameters, tools, {}};
    auto &out = result.parameters;
    auto &notes = result.notes;
    const bool onDeviceMLX = model.ref.provider == ProviderKind::mlx;

    if (out.temperature && refuses(model, "temperature")) {
        out.temperature.reset();
        notes.emplace_back("Temperature is not accepted by this model.");
    }
    if (out.topP && refuses(model, "top_p")) {
        out.topP.reset();
        notes.emplace_back("Top-p is not accepted by this model.");
    }
    if (out.seed && refuses(model, "seed")) {
        out.seed.reset();
        notes.emplace_back("Seed is not accepted by this model.");
    }
    if (!out.stop.empty() && refuses(model, "stop")) {
        out.stop.clear();
        notes.emplace_back("Stop sequences are not accepted by this model.");
    }
    // This rule and the next depend on the provider alone; the model's reported parameter set is
    // not consulted.
    if (out.topK && !onDeviceMLX) {
        out.topK.reset();
        notes.emplace_back("Top-k applies to on-device MLX models only.");
    }
    if (out.repetitionPenalty && !onDeviceMLX) {
        out.repetitionPenalty.reset();
        notes.emplace_back("The repetition penalty applies to on-device MLX models only.");
    }
    // An explicit "off" passes through without a note, since it asks nothing of the model.
    if (out.reasoning && *out.reasoning != ReasoningEffort::off &&
        lacks(model, Capability::reasoning)) {
        out.reasoning.reset();
        notes.emplace_back("This model has no reasoning control.");
    }
    // An empty tool list is skipped, so no note appears when there was nothing to remove.
    if (!result.tools.empty() && lacks(model, Capability::tools)) {
        result.tools.clear();
        notes.emplace_back("This model does not support tools.");
    }
    if (images == HasImages::yes && lacks(model, Capability::vision)) {
        notes.emplace_back("This model cannot read images; they were left out.");
    }
    // The limit is only ever lowered: 8000 against a maximum of 4096 becomes 4096, while 2000
    // stays. If either side is absent, nothing is changed or filled in.
    if (out.maxOutputTokens && model.maxOutputTokens &&
        *model.maxOutputTokens < *out.maxOutputTokens) {
        out.maxOutputTokens = *model.maxOutputTokens;
        notes.push_back("Output limit lowered to the model's maximum (" +
                        numbers::decimal(*model.maxOutputTokens) + ").");
    }
    return result;
}

} // namespace zorva::core::ParameterNegotiator
