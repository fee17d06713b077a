#pragma once

#include <optional>
#include <string>
#include <string_view>

// The Hub's regular expressions, compiled once.
namespace zorva::local::hubpatterns {

enum class Pattern {
    nextLink,         // <([^<>]+)>;\s*rel="next"
    rateLimitReset,   // t=(\d+)
    quantizationBits, // (?<![0-9a-z])(\d{1,2})[-_ ]?bit(?![a-z])
};

// The first capture group of the first match in the text; absent without a match.
[[nodiscard]] std::optional<std::string> firstCapture(Pattern pattern, std::string_view text);

} // namespace zorva::local::hubpatterns
