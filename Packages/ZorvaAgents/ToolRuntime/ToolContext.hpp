#pragma once

#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Support/UUID.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>

namespace zorva::agents {

// What a tool is told about the call it runs.
struct ToolContext {
    core::UUID runID;
    std::string callID;
    // The limit the tool should cut its own output to (normally with OutputLimiter).
    std::int64_t maxOutputCharacters = 0;

    static constexpr auto fields() {
        return std::tuple{core::field("runID", &ToolContext::runID),
                          core::field("callID", &ToolContext::callID),
                          core::field("maxOutputCharacters", &ToolContext::maxOutputCharacters)};
    }
    friend bool operator==(const ToolContext &a, const ToolContext &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::ToolContext> : zorva::core::FieldHash<zorva::agents::ToolContext> {
};
