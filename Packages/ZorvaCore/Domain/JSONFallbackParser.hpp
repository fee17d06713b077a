#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"

#include <optional>
#include <string_view>

namespace zorva::core {

// Parses text that JSONValue::parse() refused only for a number past 64 bits: such a number reads
// as the nearest double. Kept out of the main parser's file, which then compiles one parser.
[[nodiscard]] std::optional<JSONValue> parseWithWideNumbers(std::string_view text);

} // namespace zorva::core
