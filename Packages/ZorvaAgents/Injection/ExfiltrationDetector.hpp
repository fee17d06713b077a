#pragma once

#include "ZorvaCore/Transport/URL.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Signs that a web address smuggles data out of a run: copied text, a key, an unusual length or
// a long encoded value. Warns only; never blocks.
namespace zorva::agents::ExfiltrationDetector {

inline constexpr std::size_t defaultThreshold = 24;

// At most four warnings, in the order of the checks. The copied-text check costs one pass over
// each corpus text per distinct window length, not one per window.
[[nodiscard]] std::vector<std::string> warnings(const core::URL &url,
                                                const std::vector<std::string> &corpus,
                                                std::size_t threshold = defaultThreshold);

// Lower-cased, white-space runs collapsed to one space, trimmed.
[[nodiscard]] std::string fold(std::string_view text);

} // namespace zorva::agents::ExfiltrationDetector
