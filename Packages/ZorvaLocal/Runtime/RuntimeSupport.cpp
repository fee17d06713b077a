/*
 * Decides whether a model's architecture can be loaded, and whether as a text model or with image
 * input. The verdict trims the name, looks it up in the two sets held by the RuntimeSupport
 * object, and carries a sentence for the user when the answer is no.
 */
#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"

#include "ZorvaCore/Support/Text.hpp"

namespace zorva::local {

std::optional<std::string> RuntimeSupport::Verdict::reason() const {
    if (const auto *unsupported = std::get_if<Unsupported>(&m_case)) {
        return unsupported->reason;
    }
    return std::nullopt;
}

const RuntimeSupport &RuntimeSupport::installed() {
    // Built once, on the first call, and shared from then on. "gemma3" stands in both sets, so
    // needsVision decides which verdict it gets.
    static const RuntimeSupport support{
        runtimeNameAndVersion(),
        {"llama", "mistral", "qwen2", "qwen3", "qwen3_moe", "smollm3", "phi3", "gemma3",
         "gemma3_text", "lfm2"},
        {"idefics3", "smolvlm", "qwen2_vl", "qwen2_5_vl", "gemma3"}};
    return support;
}

RuntimeSupport::Verdict RuntimeSupport::verdict(std::string_view architecture,
                                                bool needsVision) const {
    const std::string name(core::text::trimmed(architecture));
    if (name.empty()) {
        return Unsupported{
            "The model does not declare its architecture (no model_type in config.json)."};
    }
    if (needsVision) {
        if (visionArchitectures.contains(name)) {
            return Vision{};
        }
        if (textArchitectures.contains(name)) {
            return Unsupported{runtime + " loads \u201c" + name +
                               "\u201d as a text model only; its image input is not supported."};
        }
    } else {
        if (textArchitectures.contains(name)) {
            return Text{};
        }
        // A model known just for vision is still accepted when no image input is needed, and the
        // verdict stays Vision.
        if (visionArchitectures.contains(name)) {
            return Vision{};
        }
    }
    return Unsupported{"The architecture \u201c" + name + "\u201d is not one that " + runtime +
                       " can load."};
}

} // namespace zorva::local
