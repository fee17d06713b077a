/*
 * Chooses how to drive a model from its type, name and chat template. resolve() starts from a
 * table row keyed by model type, lets certain model names override it, then corrects the thinking
 * behaviour by what the template contains, and settles the image limits last. The finished adapter
 * then answers two questions for a request: whether thinking applies, and which extra variables
 * the template receives.
 */
#include "ZorvaLocal/ModelFamilyAdapters/ModelFamilyAdapter.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <array>
#include <unordered_map>

namespace zorva::local {

namespace {

constexpr std::string_view thinkingKey = "enable_thinking";

ModelFamilyAdapter plain(std::string family) {
    ModelFamilyAdapter adapter;
    adapter.family = std::move(family);
    return adapter;
}

// The template key and the toggleable behaviour go together: templateContext() sends the switch
// only when both are set.
ModelFamilyAdapter toggleable(std::string family) {
    ModelFamilyAdapter adapter = plain(std::move(family));
    adapter.thinking = FamilyThinkingBehavior::toggleable;
    adapter.thinkingTemplateKey = std::string(thinkingKey);
    adapter.thinkingDefaultOn = true;
    adapter.reasoningMarkers = {ReasoningMarker::think()};
    return adapter;
}

ModelFamilyAdapter withVision(std::string family, std::int64_t longSide, std::int64_t images,
                              std::optional<std::int64_t> processorPixels) {
    ModelFamilyAdapter adapter = plain(std::move(family));
    // The pixel limit is the square of the long side, so 1344 allows 1,806,336 pixels. The
    // processor's own limit is kept apart and may be absent.
    adapter.vision = VisionLimits{longSide, longSide * longSide, images, processorPixels};
    return adapter;
}

// No template key is set, so templateContext() yields nothing for such a family.
ModelFamilyAdapter alwaysOn(std::string family) {
    ModelFamilyAdapter adapter = plain(std::move(family));
    adapter.thinking = FamilyThinkingBehavior::alwaysOn;
    adapter.reasoningMarkers = {ReasoningMarker::think()};
    return adapter;
}

// Built once, on first use (a function-local static, so safe from several threads).
const std::unordered_map<std::string, ModelFamilyAdapter> &byModelType() {
    static const std::unordered_map<std::string, ModelFamilyAdapter> table{
        {"qwen3", toggleable("qwen3")},
        {"smollm3", toggleable("smollm3")},
        {"qwen2", plain("qwen2")},
        {"llama", plain("llama")},
        {"phi3", plain("phi3")},
        {"lfm2", plain("lfm2")},
        {"gemma3_text", plain("gemma3")},
        {"gemma3", withVision("gemma3", 1344, 4, std::nullopt)},
        {"qwen2_5_vl", withVision("qwen2.5-vl", 1568, 4, 602'112)},
        {"qwen2_vl", withVision("qwen2-vl", 1568, 4, 602'112)},
        {"smolvlm", withVision("smolvlm2", 2048, 1, std::nullopt)},
        {"idefics3", withVision("smolvlm", 2048, 1, std::nullopt)},
    };
    return table;
}

// The last non-empty piece of the identifier split at "/", or the whole identifier.
std::string_view lastPathPart(std::string_view identifier) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= identifier.size()) {
        const auto slash = identifier.find('/', start);
        const auto end = slash == std::string_view::npos ? identifier.size() : slash;
        if (end > start) {
            last = identifier.substr(start, end - start);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return last.empty() ? identifier : last;
}

} // namespace

// Only the text after the last "add_generation_prompt" counts. A tail with "<think>" and no
// "</think>" leaves the block open; a tail holding both, or a template without that variable,
// gives false.
bool ModelFamilyAdapter::templateOpensThinking(std::string_view chatTemplate) {
    const auto at = chatTemplate.rfind("add_generation_prompt");
    if (at == std::string_view::npos) {
        return false;
    }
    const auto after = chatTemplate.substr(at + std::string_view("add_generation_prompt").size());
    return after.find("<think>") != std::string_view::npos &&
           after.find("</think>") == std::string_view::npos;
}

ModelFamilyAdapter ModelFamilyAdapter::resolve(const std::optional<std::string> &modelType,
                                               std::string_view modelID,
                                               const std::optional<std::string> &chatTemplate,
                                               bool hasVision) {
    const std::string type = core::text::lowercased(modelType.value_or(""));
    const std::string name = core::text::lowercased(lastPathPart(modelID));
    const auto row = byModelType().find(type);
    // A type without a row becomes a plain adapter under its own lowercased name, and an absent or
    // empty type becomes "unknown".
    const ModelFamilyAdapter base =
        row != byModelType().end() ? row->second : plain(type.empty() ? "unknown" : type);
    const std::string_view templateText = chatTemplate ? std::string_view(*chatTemplate) : "";

    ModelFamilyAdapter adapter = base;
    // The name outranks the table: a model of type qwen2 whose name contains "r1-distill" is
    // treated as always thinking, whatever its row says.
    if (name.find("deepseek-r1") != std::string::npos ||
        name.find("r1-distill") != std::string::npos) {
        adapter = alwaysOn("deepseek-r1");
        adapter.promptOpensReasoning = templateOpensThinking(templateText);
        // alwaysOn() starts from a plain adapter, so the row's image limits would be lost without
        // this copy.
        adapter.vision = base.vision;
    } else if (type == "lfm2" &&
               (name.starts_with("lfm2.5-1.2b-thinking") || name.starts_with("lfm2.5-2.6b") ||
                name.starts_with("lfm2.5-8b-a1b"))) {
        adapter = alwaysOn("lfm2.5-thinking");
    } else if (adapter.thinking == FamilyThinkingBehavior::toggleable &&
               adapter.thinkingTemplateKey) {
        // The template has the last word on a switchable family. If it never mentions the key, the
        // switch would have no effect, so the family becomes alwaysOn when "<think>" appears and
        // none otherwise. An absent or empty template proves nothing and leaves the row as it is.
        if (!templateText.empty() &&
            templateText.find(*adapter.thinkingTemplateKey) == std::string_view::npos) {
            if (templateText.find("<think>") != std::string_view::npos) {
                adapter.thinking = FamilyThinkingBehavior::alwaysOn;
            } else {
                adapter.thinking = FamilyThinkingBehavior::none;
                adapter.reasoningMarkers.clear();
            }
            adapter.thinkingTemplateKey.reset();
        }
    } else if (adapter.thinking == FamilyThinkingBehavior::none &&
               templateText.find(thinkingKey) != std::string_view::npos) {
        // The reverse case: a family listed as plain, or not listed, gains the switch when its
        // template mentions the key.
        adapter.thinking = FamilyThinkingBehavior::toggleable;
        adapter.thinkingTemplateKey = std::string(thinkingKey);
        adapter.thinkingDefaultOn = true;
        adapter.reasoningMarkers = {ReasoningMarker::think()};
    }

    // This runs after the branches above so that it holds for whichever adapter they chose: no
    // image tower means no limits, and a tower without limits from the table gets the conservative
    // ones.
    if (!hasVision) {
        adapter.vision.reset();
    } else if (!adapter.vision) {
        adapter.vision = VisionLimits::conservative();
    }
    return adapter;
}

// The request matters only for toggleable families; the other two have a fixed answer.
bool ModelFamilyAdapter::thinkingApplied(bool requested) const noexcept {
    switch (thinking) {
    case FamilyThinkingBehavior::none:
        return false;
    case FamilyThinkingBehavior::toggleable:
        return requested;
    case FamilyThinkingBehavior::alwaysOn:
        return true;
    }
    return false;
}

std::map<std::string, core::JSONValue> ModelFamilyAdapter::templateContext(bool enabled) const {
    if (thinking == FamilyThinkingBehavior::toggleable && thinkingTemplateKey) {
        return {{*thinkingTemplateKey, core::JSONValue(enabled)}};
    }
    return {};
}

} // namespace zorva::local
