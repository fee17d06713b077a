#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>

namespace zorva::core {

// Folds one more hash into a running seed, for records that hash by all of their fields.
inline void hashCombine(std::size_t &seed, std::size_t value) noexcept {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void hashField(std::size_t &seed, const T &value) {
    hashCombine(seed, std::hash<T>{}(value));
}

// Absent and present hash apart.
template <class T>
void hashField(std::size_t &seed, const std::optional<T> &value) {
    hashCombine(seed, value ? std::hash<T>{}(*value) + 1 : 0);
}

// A list or set of records: its length, then each member in order.
template <class Range>
void hashElements(std::size_t &seed, const Range &members) {
    using Member = std::decay_t<decltype(*std::begin(members))>;
    static_assert(!std::is_same_v<Member, std::string>, "texts hash through hashText");
    hashCombine(seed, std::size(members));
    for (const auto &member : members) {
        hashField(seed, member);
    }
}

} // namespace zorva::core
