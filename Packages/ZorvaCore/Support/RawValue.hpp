#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace zorva::core {

// The stored names of an enumeration, declared once beside it:
//   template <> struct EnumTraits<StopReason> {
//       static constexpr std::array cases{std::pair{StopReason::endOfTurn, "endOfTurn"sv}, ...};
//   };
// The order of `cases` is the declaration order (allCases).
template <class E>
struct EnumTraits;

template <class E>
concept RawValueEnum = requires { EnumTraits<E>::cases; };

template <RawValueEnum E>
[[nodiscard]] constexpr std::string_view rawValue(E value) {
    for (const auto &[c, name] : EnumTraits<E>::cases) {
        if (c == value) {
            return name;
        }
    }
    return {};
}

// The case whose stored name equals the text exactly (case-sensitive).
template <RawValueEnum E>
[[nodiscard]] constexpr std::optional<E> fromRawValue(std::string_view text) {
    for (const auto &[c, name] : EnumTraits<E>::cases) {
        if (name == text) {
            return c;
        }
    }
    return std::nullopt;
}

template <RawValueEnum E>
[[nodiscard]] constexpr auto allCases() {
    std::array<E, EnumTraits<E>::cases.size()> out{};
    std::transform(EnumTraits<E>::cases.begin(), EnumTraits<E>::cases.end(), out.begin(),
                   [](const auto &entry) { return entry.first; });
    return out;
}

} // namespace zorva::core
