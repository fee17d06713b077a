#pragma once

#include "ZorvaCore/Domain/Capability.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/MetadataSource.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/Pricing.hpp"
#include "ZorvaCore/Support/Dates.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace zorva::core {

// The description of one model, as the provider adapters and catalogues produce it and the
// router, the context budget and the model pickers read it.
struct ModelInfo {
    ModelRef ref;
    std::string displayName{};
    std::optional<std::string> summary{};
    // The context window in tokens.
    std::optional<std::int64_t> contextLength{};
    // The largest answer in tokens.
    std::optional<std::int64_t> maxOutputTokens{};
    std::set<Capability> capabilities{};
    MetadataSource source;
    std::optional<Pricing> pricing{};
    // Request parameters the provider reports the model accepts, under its own names.
    std::optional<std::set<std::string>> supportedParameters{};
    // The organisation that made the model.
    std::optional<std::string> vendor{};
    // When the provider published the model.
    std::optional<Date> createdAt{};

    // The string form of `ref`.
    [[nodiscard]] std::string id() const { return ref.id(); }

    static constexpr auto fields() {
        return std::tuple{field("ref", &ModelInfo::ref),
                          field("displayName", &ModelInfo::displayName),
                          field("summary", &ModelInfo::summary),
                          field("contextLength", &ModelInfo::contextLength),
                          field("maxOutputTokens", &ModelInfo::maxOutputTokens),
                          field("capabilities", &ModelInfo::capabilities),
                          field("source", &ModelInfo::source),
                          field("pricing", &ModelInfo::pricing),
                          field("supportedParameters", &ModelInfo::supportedParameters),
                          field("vendor", &ModelInfo::vendor),
                          field("createdAt", &ModelInfo::createdAt)};
    }
    friend bool operator==(const ModelInfo &a, const ModelInfo &b) { return equalFields(a, b); }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::ModelInfo> : zorva::core::FieldHash<zorva::core::ModelInfo> {};
