#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/ToolCall.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace zorva::providers::ProviderState {

// The most UTF-8 bytes of an envelope's compact JSON.
inline constexpr std::size_t maximumBytes = 262'144;

// The replay envelope {"format", "payload"}; absent for an empty text, empty array or null
// payload, and when the envelope would pass maximumBytes.
[[nodiscard]] std::optional<core::JSONValue> make(std::string_view format, core::JSONValue payload);

// The payload of the call's envelope when its format is exactly `format`.
[[nodiscard]] std::optional<core::JSONValue> payload(const core::ToolCall &call,
                                                     std::string_view format);
// The first payload of that format among the calls.
[[nodiscard]] std::optional<core::JSONValue> payload(const std::vector<core::ToolCall> &calls,
                                                     std::string_view format);

} // namespace zorva::providers::ProviderState

namespace zorva::providers::ToolArguments {

// A model's argument text as a JSON object: the object it holds (an empty object for blank
// text), else {"_raw": the text exactly as given}.
[[nodiscard]] core::JSONValue parse(std::string_view text);

// The "_raw" text of arguments that parse() could not read as an object.
[[nodiscard]] const std::string *rawText(const core::JSONValue &arguments);

} // namespace zorva::providers::ToolArguments
