#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Lenient reading of a built-in tool's arguments: an absent or mistyped member takes its
// default.
namespace zorva::agents::ToolArguments {

// The member when it is a string, else the empty text.
[[nodiscard]] std::string string(const core::JSONValue &arguments, std::string_view key);
// The member when it is a JSON number, else absent.
[[nodiscard]] std::optional<double> number(const core::JSONValue &arguments, std::string_view key);
// The member when it is a boolean, else `fallback`.
[[nodiscard]] bool boolean(const core::JSONValue &arguments, std::string_view key, bool fallback);
// The member when it is an exact integer, clamped to [low, high]; else `fallback`.
[[nodiscard]] std::int64_t integer(const core::JSONValue &arguments, std::string_view key,
                                   std::int64_t fallback, std::int64_t low, std::int64_t high);

} // namespace zorva::agents::ToolArguments
