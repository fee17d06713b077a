#pragma once

#include "ZorvaCore/Transport/URL.hpp"

#include <optional>
#include <string_view>

namespace zorva::core {

// The reference resolved against an absolute base URL by the rules of RFC 3986 section 5.2;
// absent when the base has no scheme or the reference or the result does not parse.
[[nodiscard]] std::optional<URL> resolvedURL(const URL &base, std::string_view reference);

} // namespace zorva::core
