#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"

#include <functional>
#include <string>
#include <tuple>

namespace zorva::core {

// One tool offered to a model; lists of tools are keyed by `name`.
struct ToolDefinition {
    std::string name{};
    // What the tool does, sent to the model as its description.
    std::string summary{};
    // The JSON Schema of the tool's arguments.
    JSONValue parameters{};

    static constexpr auto fields() {
        return std::tuple{field("name", &ToolDefinition::name),
                          field("summary", &ToolDefinition::summary),
                          field("parameters", &ToolDefinition::parameters)};
    }
    friend bool operator==(const ToolDefinition &a, const ToolDefinition &b) {
        return equalFields(a, b);
    }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::ToolDefinition>
    : zorva::core::FieldHash<zorva::core::ToolDefinition> {};
