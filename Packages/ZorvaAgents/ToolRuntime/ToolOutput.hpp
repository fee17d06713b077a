#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <functional>
#include <string>
#include <tuple>

namespace zorva::agents {

// What a tool returns to the model. Every key is required when reading.
struct ToolOutput {
    std::string text;
    // The text reports a failure.
    bool isError = false;
    // The text was cut to a limit.
    bool truncated = false;

    static constexpr auto fields() {
        return std::tuple{core::field("text", &ToolOutput::text),
                          core::field("isError", &ToolOutput::isError),
                          core::field("truncated", &ToolOutput::truncated)};
    }
    friend bool operator==(const ToolOutput &a, const ToolOutput &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::ToolOutput> : zorva::core::FieldHash<zorva::agents::ToolOutput> {};
