#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

// A value type lists its fields once, with the name of each in its coded form:
//
//   struct ModelRef {
//       ProviderKind provider;
//       std::optional<std::string> endpointID;
//       std::string modelID;
//
//       static constexpr auto fields() {
//           return std::tuple{field("provider", &ModelRef::provider),
//                             field("endpointID", &ModelRef::endpointID),
//                             field("modelID", &ModelRef::modelID)};
//       }
//       friend bool operator==(const ModelRef &a, const ModelRef &b) { return equalFields(a, b); }
//   };
//   template <> struct std::hash<ModelRef> : zorva::core::FieldHash<ModelRef> {};
//
// Equality and hashing walk the list: texts (alone, optional, in lists and sets, as the keys and
// values of maps) compare by canonical equivalence and hash alike when equivalent, dates by their
// value, bytes by their contents, an enumeration with payloads (std::variant) by its case and then
// its payload (by the payload's own list when it has one, so a case needs no == or std::hash of
// its own), every other field by its own == and std::hash. The default JSON form (Coding.hpp)
// walks the same list.
//
// A member that is itself field-listed can be `flattened(&T::member)`: it compares and hashes as
// one value, while its fields stand in the coded form as keys of the owner's own object.
namespace zorva::core {

template <class Owner, class Value>
struct Field {
    using owner_type = Owner;
    using value_type = Value;
    std::string_view name;
    Value Owner::*member;
};

template <class Owner, class Value>
[[nodiscard]] constexpr Field<Owner, Value> field(std::string_view name, Value Owner::*member) {
    return Field<Owner, Value>{name, member};
}

template <class T>
concept FieldListed = requires {
    T::fields();
};

// A field-listed member whose own fields are coded as the owner's keys.
template <class Owner, class Value>
struct FlattenedField {
    using owner_type = Owner;
    using value_type = Value;
    Value Owner::*member;
};

template <class Owner, FieldListed Value>
[[nodiscard]] constexpr FlattenedField<Owner, Value> flattened(Value Owner::*member) {
    return FlattenedField<Owner, Value>{member};
}

template <class F>
inline constexpr bool isFlattenedField = false;
template <class Owner, class Value>
inline constexpr bool isFlattenedField<FlattenedField<Owner, Value>> = true;

template <FieldListed T, class Visit>
constexpr void forEachField(Visit &&visit) {
    std::apply([&](const auto &...fields) { (visit(fields), ...); }, T::fields());
}

template <FieldListed T>
[[nodiscard]] bool equalFields(const T &a, const T &b);
template <FieldListed T>
[[nodiscard]] std::size_t hashFields(const T &value);

// ---- one field's equality ----

[[nodiscard]] inline bool fieldEqual(const std::string &a, const std::string &b) {
    return equalText(a, b);
}
[[nodiscard]] inline bool fieldEqual(const std::optional<std::string> &a,
                                     const std::optional<std::string> &b) {
    return equalText(a, b);
}
[[nodiscard]] inline bool fieldEqual(const std::vector<std::string> &a,
                                     const std::vector<std::string> &b) {
    return equalText(a, b);
}
[[nodiscard]] inline bool fieldEqual(const std::set<std::string> &a,
                                     const std::set<std::string> &b) {
    return equalText(a, b);
}
[[nodiscard]] inline bool fieldEqual(const std::optional<std::set<std::string>> &a,
                                     const std::optional<std::set<std::string>> &b) {
    return equalText(a, b);
}
template <class V>
[[nodiscard]] bool fieldEqual(const std::map<std::string, V> &a, const std::map<std::string, V> &b);
template <class... Cases>
[[nodiscard]] bool fieldEqual(const std::variant<Cases...> &a, const std::variant<Cases...> &b);

template <class T>
[[nodiscard]] bool fieldEqual(const T &a, const T &b) {
    return a == b;
}
// Pair by pair in the map's order.
template <class V>
bool fieldEqual(const std::map<std::string, V> &a, const std::map<std::string, V> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto &x, const auto &y) {
        return fieldEqual(x.first, y.first) && fieldEqual(x.second, y.second);
    });
}
// A case's payload compares by its own list when it has one.
template <class Case>
[[nodiscard]] bool payloadEqual(const Case &a, const Case &b) {
    if constexpr (FieldListed<Case>) {
        return equalFields(a, b);
    } else {
        return fieldEqual(a, b);
    }
}
template <class... Cases>
bool fieldEqual(const std::variant<Cases...> &a, const std::variant<Cases...> &b) {
    if (a.index() != b.index()) {
        return false;
    }
    return std::visit(
        [&b](const auto &payload) {
            return payloadEqual(payload, *std::get_if<std::remove_cvref_t<decltype(payload)>>(&b));
        },
        a);
}

// ---- one field's hash ----

inline void fieldHash(std::size_t &seed, const std::string &value) {
    hashText(seed, value);
}
inline void fieldHash(std::size_t &seed, const std::optional<std::string> &value) {
    hashText(seed, value);
}
inline void fieldHash(std::size_t &seed, const std::vector<std::string> &value) {
    hashText(seed, value);
}
inline void fieldHash(std::size_t &seed, const std::set<std::string> &value) {
    hashText(seed, value);
}
inline void fieldHash(std::size_t &seed, const std::optional<std::set<std::string>> &value) {
    hashText(seed, value);
}
inline void fieldHash(std::size_t &seed, Date value) {
    hashField(seed, value.time_since_epoch().count());
}
// Bytes hash as one block: a file's contents can be large.
inline void fieldHash(std::size_t &seed, const std::vector<std::uint8_t> &bytes) {
    hashField(seed, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}
template <class T>
void fieldHash(std::size_t &seed, const T &value);
template <class T>
void fieldHash(std::size_t &seed, const std::optional<T> &value);
template <class T>
void fieldHash(std::size_t &seed, const std::vector<T> &values);
template <class T>
void fieldHash(std::size_t &seed, const std::set<T> &values);
template <class V>
void fieldHash(std::size_t &seed, const std::map<std::string, V> &values);
template <class... Cases>
void fieldHash(std::size_t &seed, const std::variant<Cases...> &value);

template <class T>
void fieldHash(std::size_t &seed, const std::optional<T> &value) {
    if (value) {
        hashCombine(seed, 1);
        fieldHash(seed, *value);
    } else {
        hashCombine(seed, 0);
    }
}
template <class T>
void fieldHash(std::size_t &seed, const std::vector<T> &values) {
    hashCombine(seed, values.size());
    for (const auto &value : values) {
        fieldHash(seed, value);
    }
}
template <class T>
void fieldHash(std::size_t &seed, const std::set<T> &values) {
    hashCombine(seed, values.size());
    for (const auto &value : values) {
        fieldHash(seed, value);
    }
}
template <class V>
void fieldHash(std::size_t &seed, const std::map<std::string, V> &values) {
    hashCombine(seed, values.size());
    for (const auto &[key, value] : values) {
        fieldHash(seed, key);
        fieldHash(seed, value);
    }
}
template <class... Cases>
void fieldHash(std::size_t &seed, const std::variant<Cases...> &value) {
    hashCombine(seed, value.index());
    std::visit(
        [&seed](const auto &payload) {
            if constexpr (FieldListed<std::remove_cvref_t<decltype(payload)>>) {
                hashCombine(seed, hashFields(payload));
            } else {
                fieldHash(seed, payload);
            }
        },
        value);
}
template <class T>
void fieldHash(std::size_t &seed, const T &value) {
    hashField(seed, value);
}

// ---- the whole list ----

// Every listed field of the two values equal.
template <FieldListed T>
bool equalFields(const T &a, const T &b) {
    return std::apply(
        [&](const auto &...fields) {
            return (fieldEqual(a.*(fields.member), b.*(fields.member)) && ...);
        },
        T::fields());
}

// A hash over every listed field, agreeing with equalFields.
template <FieldListed T>
std::size_t hashFields(const T &value) {
    std::size_t seed = 0;
    std::apply([&](const auto &...fields) { (fieldHash(seed, value.*(fields.member)), ...); },
               T::fields());
    return seed;
}

// The std::hash of a field-listed type: `template <> struct std::hash<T> : FieldHash<T> {};`.
template <FieldListed T>
struct FieldHash {
    [[nodiscard]] std::size_t operator()(const T &value) const { return hashFields(value); }
};

} // namespace zorva::core
