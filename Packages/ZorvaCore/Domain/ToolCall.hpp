#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"

#include <functional>
#include <optional>
#include <string>
#include <tuple>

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

    // A present state that is JSON null is written as null (and reads back absent).
    static constexpr auto fields() {
        return std::tuple{field("id", &ToolCall::id), field("name", &ToolCall::name),
                          field("arguments", &ToolCall::arguments),
                          field("providerState", &ToolCall::providerState)};
    }
    friend bool operator==(const ToolCall &a, const ToolCall &b) { return equalFields(a, b); }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::ToolCall> : zorva::core::FieldHash<zorva::core::ToolCall> {};
