/*
 * Walks a record's field list and lets overload resolution choose how each member is compared or
 * hashed. Both walks read the same T::fields(), and a type given its own equality here needs a
 * matching hash, or equal records could hash differently.
 */
#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// Equality and hashing of row records over all their fields: texts compare by canonical
// equivalence (and hash alike when equivalent), dates by their value, every other field by its
// own == and std::hash.
namespace zorva::persistence::records {

[[nodiscard]] inline bool fieldEqual(const std::string &a, const std::string &b) {
    return core::equalText(a, b);
}
[[nodiscard]] inline bool fieldEqual(const std::optional<std::string> &a,
                                     const std::optional<std::string> &b) {
    return core::equalText(a, b);
}
[[nodiscard]] inline bool fieldEqual(const std::vector<std::string> &a,
                                     const std::vector<std::string> &b) {
    return core::equalText(a, b);
}
// The non-template overloads above win for an exact type match, so texts do not reach this plain
// ==.
template <class T>
[[nodiscard]] bool fieldEqual(const T &a, const T &b) {
    return a == b;
}

inline void fieldHash(std::size_t &seed, const std::string &value) {
    core::hashText(seed, value);
}
inline void fieldHash(std::size_t &seed, const std::optional<std::string> &value) {
    core::hashText(seed, value);
}
inline void fieldHash(std::size_t &seed, const std::vector<std::string> &value) {
    core::hashText(seed, value);
}
inline void fieldHash(std::size_t &seed, core::Date value) {
    core::hashField(seed, value.time_since_epoch().count());
}
// Declared ahead so that the vector and optional templates below can find it for their elements.
template <class T>
void fieldHash(std::size_t &seed, const T &value);
template <class T>
void fieldHash(std::size_t &seed, const std::vector<T> &values) {
    // The size goes in first to keep neighbouring lists apart: {1},{2,3} feeds 1,1,2,2,3 while
    // {1,2},{3} feeds 2,1,2,1,3.
    core::hashField(seed, values.size());
    for (const auto &value : values) {
        fieldHash(seed, value);
    }
}
template <class T>
void fieldHash(std::size_t &seed, const std::optional<T> &value) {
    if (value) {
        // The marker separates an absent value, which feeds only 0, from a present zero, which
        // feeds 1 and then the value.
        core::hashCombine(seed, 1);
        fieldHash(seed, *value);
    } else {
        core::hashCombine(seed, 0);
    }
}
template <class T>
void fieldHash(std::size_t &seed, const T &value) {
    core::hashField(seed, value);
}

// Every field of two records equal.
template <ZorvaRecord T>
[[nodiscard]] bool equalFields(const T &a, const T &b) {
    return std::apply(
        [&](const auto &...fields) {
            // The fold stops at the first unequal field.
            return (fieldEqual(a.*(fields.member), b.*(fields.member)) && ...);
        },
        T::fields());
}

// A hash over every field, agreeing with equalFields.
template <ZorvaRecord T>
[[nodiscard]] std::size_t hashFields(const T &record) {
    std::size_t seed = 0;
    // The comma fold runs left to right, so the order of fields() is part of the hash.
    std::apply([&](const auto &...fields) { (fieldHash(seed, record.*(fields.member)), ...); },
               T::fields());
    return seed;
}

} // namespace zorva::persistence::records
