#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaLocal/ModelFamilyAdapters/FamilyThinkingBehavior.hpp"
#include "ZorvaLocal/ModelFamilyAdapters/ReasoningMarker.hpp"
#include "ZorvaLocal/ModelFamilyAdapters/VisionLimits.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zorva::local {

// How one model family's output is read and its images fed: thinking, reasoning markers, image
// limits. Resolved once per load.
struct ModelFamilyAdapter {
    std::string family = "unknown";
    FamilyThinkingBehavior thinking = FamilyThinkingBehavior::none;
    std::optional<std::string> thinkingTemplateKey;
    bool thinkingDefaultOn = false;
    std::vector<ReasoningMarker> reasoningMarkers;
    // The rendered prompt ends inside an open reasoning block.
    bool promptOpensReasoning = false;
    std::optional<VisionLimits> vision;
    std::vector<std::string> stopStrings;

    // From the configuration's model type, the model identifier (only its last path part
    // counts), the chat template and whether the model has an image tower. Never fails.
    [[nodiscard]] static ModelFamilyAdapter resolve(const std::optional<std::string> &modelType,
                                                    std::string_view modelID,
                                                    const std::optional<std::string> &chatTemplate,
                                                    bool hasVision);

    // The template's generation prompt leaves a reasoning block open.
    [[nodiscard]] static bool templateOpensThinking(std::string_view chatTemplate);

    [[nodiscard]] bool thinkingApplied(bool requested) const noexcept;
    // Extra chat-template variables: the switch of a toggleable family, else nothing.
    [[nodiscard]] std::map<std::string, core::JSONValue> templateContext(bool thinking) const;

    static constexpr auto fields() {
        using A = ModelFamilyAdapter;
        using core::field;
        return std::tuple{field("family", &A::family),
                          field("thinking", &A::thinking),
                          field("thinkingTemplateKey", &A::thinkingTemplateKey),
                          field("thinkingDefaultOn", &A::thinkingDefaultOn),
                          field("reasoningMarkers", &A::reasoningMarkers),
                          field("promptOpensReasoning", &A::promptOpensReasoning),
                          field("vision", &A::vision),
                          field("stopStrings", &A::stopStrings)};
    }
    friend bool operator==(const ModelFamilyAdapter &a, const ModelFamilyAdapter &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::ModelFamilyAdapter>
    : zorva::core::FieldHash<zorva::local::ModelFamilyAdapter> {};
