#pragma once

#include <cstddef>
#include <functional>
#include <optional>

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

} // namespace zorva::core
