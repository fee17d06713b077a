#pragma once

#include "ZorvaCore/Support/Dates.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace zorva::core {

// Folds one more hash into a running seed, for records that hash by all of their fields.
inline void hashCombine(std::size_t &seed, std::size_t value) noexcept {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

inline void hashField(std::size_t &seed, Date value) noexcept {
    hashCombine(seed, std::hash<Date::rep>{}(value.time_since_epoch().count()));
}

template <class T>
void hashField(std::size_t &seed, const std::optional<T> &value);
template <class T>
void hashField(std::size_t &seed, const std::vector<T> &values);

template <class T>
void hashField(std::size_t &seed, const T &value) {
    hashCombine(seed, std::hash<T>{}(value));
}

// Absent and present hash apart.
template <class T>
void hashField(std::size_t &seed, const std::optional<T> &value) {
    if (!value) {
        hashCombine(seed, 0);
        return;
    }
    std::size_t inner = 1;
    hashField(inner, *value);
    hashCombine(seed, inner);
}

// The length, then each element in order.
template <class T>
void hashField(std::size_t &seed, const std::vector<T> &values) {
    hashCombine(seed, values.size());
    for (const auto &value : values) {
        hashField(seed, value);
    }
}

} // namespace zorva::core
