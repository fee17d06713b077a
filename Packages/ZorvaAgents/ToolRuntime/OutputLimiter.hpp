#pragma once

#include "ZorvaAgents/ToolRuntime/ToolOutput.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace zorva::agents {

// Cuts tool output to a number of characters and marks the cut on a line of its own.
namespace OutputLimiter {

inline constexpr std::int64_t defaultMaxCharacters = 12'000;
// The marker line's beginning.
inline constexpr std::string_view markerPrefix = "[… output truncated:";
// No limit is taken below this.
inline constexpr std::int64_t smallestLimit = 64;

struct Capped {
    std::string text;
    bool truncated = false;
};

// The first `maxCharacters` characters (at least 64) and the marker when the text is longer;
// the text unchanged otherwise.
[[nodiscard]] Capped cap(std::string_view text, std::int64_t maxCharacters);
// Marked truncated when this cut the text or it already was.
[[nodiscard]] ToolOutput cap(const ToolOutput &output, std::int64_t maxCharacters);

} // namespace OutputLimiter

} // namespace zorva::agents
