#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::local {

// The few facts of a model folder's own configuration files that loading needs: vision tower,
// architecture, context length, quantisation and the chat template with two hints about it.
struct ModelConfigSummary {
    bool hasVision = false;
    std::optional<std::int64_t> contextLength;
    std::optional<std::string> modelType;
    bool templateSupportsTools = false;
    bool templateSupportsThinking = false;
    std::optional<std::string> chatTemplate;
    std::optional<std::int64_t> quantizationBits;

    // Never fails: a missing, unreadable or ill-shaped file only leaves its facts absent.
    [[nodiscard]] static ModelConfigSummary read(const std::filesystem::path &folder);

    static constexpr auto fields() {
        using S = ModelConfigSummary;
        return std::tuple{core::field("hasVision", &S::hasVision),
                          core::field("contextLength", &S::contextLength),
                          core::field("modelType", &S::modelType),
                          core::field("templateSupportsTools", &S::templateSupportsTools),
                          core::field("templateSupportsThinking", &S::templateSupportsThinking),
                          core::field("template", &S::chatTemplate),
                          core::field("quantizationBits", &S::quantizationBits)};
    }
    friend bool operator==(const ModelConfigSummary &a, const ModelConfigSummary &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local
