#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace zorva::core {

// Points at one model: who serves it, which custom endpoint (for `custom` only) and the model's
// own identifier. Its one-line string form is kept in stored columns and settings.
struct ModelRef {
    ProviderKind provider;
    std::optional<std::string> endpointID;
    std::string modelID;

    ModelRef(ProviderKind provider, std::string modelID,
             std::optional<std::string> endpointID = std::nullopt)
        : provider(provider)
        , endpointID(std::move(endpointID))
        , modelID(std::move(modelID)) {}

    // "provider|endpoint|model"; the endpoint part is empty when absent.
    [[nodiscard]] std::string id() const;
    // The reference a string form names; absent when it names none. Everything after the second
    // "|" is the model identifier.
    [[nodiscard]] static std::optional<ModelRef> fromID(std::string_view text);

    static constexpr auto fields() {
        return std::tuple{field("provider", &ModelRef::provider),
                          field("endpointID", &ModelRef::endpointID),
                          field("modelID", &ModelRef::modelID)};
    }
    // Reads the coded form; there is no default reference to read it into.
    [[nodiscard]] static ModelRef fromJSON(const JSONValue &json, const CodingOptions &options);

    friend bool operator==(const ModelRef &a, const ModelRef &b) { return equalFields(a, b); }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::ModelRef> : zorva::core::FieldHash<zorva::core::ModelRef> {};
