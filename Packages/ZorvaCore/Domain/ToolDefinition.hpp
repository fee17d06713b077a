#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"

#include <cstddef>
#include <functional>
#include <string>

namespace zorva::core {

// One tool offered to a model; lists of tools are keyed by `name`.
struct ToolDefinition {
    std::string name{};
    // What the tool does, sent to the model as its description.
    std::string summary{};
    // The JSON Schema of the tool's arguments.
    JSONValue parameters{};

    [[nodiscard]] JSONValue toJSON(const CodingOptions &options = {}) const;
    [[nodiscard]] static ToolDefinition fromJSON(const JSONValue &json,
                                                 const CodingOptions &options = {});

    friend bool operator==(const ToolDefinition &a, const ToolDefinition &b);
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::ToolDefinition> {
    std::size_t operator()(const zorva::core::ToolDefinition &tool) const { return tool.hash(); }
};
