#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace zorva::core {

// One tool call made by a model. A tool message answers it by `id`.
struct ToolCall {
    // The call identifier the provider assigned; also the call's identity in lists.
    std::string id{};
    std::string name{};
    // The parsed arguments, as a rule an object.
    JSONValue arguments{};
    // Opaque vendor state that travels with the call into later requests; only the provider
    // adapters read it.
    std::optional<JSONValue> providerState{};

    [[nodiscard]] JSONValue toJSON(const CodingOptions &options = {}) const;
    [[nodiscard]] static ToolCall fromJSON(const JSONValue &json,
                                           const CodingOptions &options = {});

    friend bool operator==(const ToolCall &a, const ToolCall &b);
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::ToolCall> {
    std::size_t operator()(const zorva::core::ToolCall &call) const { return call.hash(); }
};
