/*
 * Carries values between C++ types and SQLite columns. DatabaseValue holds one value in a variant,
 * and its constructors choose the storage class from the argument's type. The
 * DatabaseValueConvertible specialisations write through those constructors and read through the
 * typed accessors or the numeric helpers in detail. Numeric, Boolean and date reads share those
 * helpers, so an INTEGER and a whole REAL can stand in for each other there, while text and blobs
 * are taken only from their own storage class.
 */
#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/RawValue.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace zorva::persistence {

using Blob = std::vector<std::uint8_t>;

// One SQLite value: NULL, INTEGER, REAL, TEXT or BLOB. Dates become REAL seconds since
// 2001-01-01 00:00:00 UTC, Booleans INTEGER 0 or 1, absent optionals NULL.
class DatabaseValue {
public:
    // The order must match the alternatives of m_value, because storage() casts the variant's
    // index to this enum: a string sits at index 3, which is text.
    enum class Storage { null, integer, real, text, blob };

    DatabaseValue() noexcept = default;
    DatabaseValue(std::nullptr_t) noexcept {}
    DatabaseValue(bool value) noexcept
        : m_value(std::int64_t{value ? 1 : 0}) {}
    // One template for the integer types: with only the bool and double constructors, an int
    // argument would be ambiguous.
    template <std::integral Integer>
    requires(!std::same_as<Integer, bool>) DatabaseValue(Integer value)
    noexcept
        : m_value(static_cast<std::int64_t>(value)) {}
    DatabaseValue(double value) noexcept
        : m_value(value) {}
    DatabaseValue(std::string value) noexcept
        : m_value(std::move(value)) {}
    // Copies the characters, so the view need not outlive the value.
    DatabaseValue(std::string_view value)
        : m_value(std::string(value)) {}
    // Without this overload a string literal would pick the bool constructor, since pointer to
    // bool is a built-in conversion and ranks before one to std::string, and would be stored as 1.
    // The pointer must not be null.
    DatabaseValue(const char *value)
        : m_value(std::string(value)) {}
    DatabaseValue(Blob value) noexcept
        : m_value(std::move(value)) {}
    DatabaseValue(core::Date date) noexcept
        : m_value(core::dates::secondsSinceReferenceDate(date)) {}
    template <core::RawValueEnum E>
    DatabaseValue(E value)
        : m_value(std::string(core::rawValue(value))) {}
    // An empty optional leaves the variant at its default, which is NULL; a present one goes
    // through the constructor for its payload type.
    template <class T>
    DatabaseValue(const std::optional<T> &value) {
        if (value) {
            *this = DatabaseValue(*value);
        }
    }

    [[nodiscard]] Storage storage() const noexcept { return static_cast<Storage>(m_value.index()); }
    [[nodiscard]] bool isNull() const noexcept { return storage() == Storage::null; }

    // Each gives its own storage's payload, null for every other.
    [[nodiscard]] const std::int64_t *integer() const noexcept {
        return std::get_if<std::int64_t>(&m_value);
    }
    [[nodiscard]] const double *real() const noexcept { return std::get_if<double>(&m_value); }
    [[nodiscard]] const std::string *text() const noexcept {
        return std::get_if<std::string>(&m_value);
    }
    [[nodiscard]] const Blob *blob() const noexcept { return std::get_if<Blob>(&m_value); }

    // Compares the storage class as well as the payload, so INTEGER 1 and REAL 1.0 are not equal.
    friend bool operator==(const DatabaseValue &, const DatabaseValue &) = default;

private:
    // The null alternative comes first because a default-constructed variant holds its first
    // alternative.
    std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob> m_value;
};

// How a type reads from and writes to one column. `supported` is false for types without a
// column form of their own (the record mapping stores those as JSON text). Reading is strict:
// a NULL for a required value or a value of another storage class throws core::DecodingError
// whose coding path is the column name.
template <class T, class = void>
struct DatabaseValueConvertible {
    static constexpr bool supported = false;
};

namespace detail {
// Being noreturn, it can end a function that returns a value without a return statement after it.
[[noreturn]] void throwColumnMismatch(std::string_view column, std::string_view expected,
                                      const DatabaseValue &value);
std::int64_t integerColumn(std::string_view column, const DatabaseValue &value);
double realColumn(std::string_view column, const DatabaseValue &value);
} // namespace detail

template <>
struct DatabaseValueConvertible<std::string> {
    static constexpr bool supported = true;
    static DatabaseValue toDatabaseValue(const std::string &value) { return value; }
    static std::string fromDatabaseValue(const DatabaseValue &value, std::string_view column) {
        if (const auto *text = value.text()) {
            return *text;
        }
        detail::throwColumnMismatch(column, "text", value);
    }
};

template <>
struct DatabaseValueConvertible<bool> {
    static constexpr bool supported = true;
    static DatabaseValue toDatabaseValue(bool value) { return value; }
    static bool fromDatabaseValue(const DatabaseValue &value, std::string_view column) {
        // Not limited to 0 and 1: 2 and 1.0 read as true, while 0.5 is a type mismatch.
        return detail::integerColumn(column, value) != 0;
    }
};

template <std::integral Integer>
requires(!std::same_as<Integer, bool>) struct DatabaseValueConvertible<Integer> {
    static constexpr bool supported = true;
    static DatabaseValue toDatabaseValue(Integer value) { return value; }
    static Integer fromDatabaseValue(const DatabaseValue &value, std::string_view column) {
        const std::int64_t wide = detail::integerColumn(column, value);
        // A column holds 64 bits whatever the field's width. Reading 300 into a std::uint8_t is
        // refused here, where the cast alone would give 44.
        if (!std::in_range<Integer>(wide)) {
            throw core::DecodingError::dataCorrupted(std::string(column),
                                                     "Integer out of range for its field.");
        }
        return static_cast<Integer>(wide);
    }
};

template <>
struct DatabaseValueConvertible<double> {
    static constexpr bool supported = true;
    static DatabaseValue toDatabaseValue(double value) { return value; }
    static double fromDatabaseValue(const DatabaseValue &value, std::string_view column) {
        return detail::realColumn(column, value);
    }
};

template <>
struct DatabaseValueConvertible<core::Date> {
    static constexpr bool supported = true;
    static DatabaseValue toDatabaseValue(core::Date value) { return value; }
    static core::Date fromDatabaseValue(const DatabaseValue &value, std::string_view column) {
        // Goes through realColumn, so a date stored as an INTEGER is read as whole seconds.
        return core::dates::fromSecondsSinceReferenceDate(detail::realColumn(column, value));
    }
};

template <>
struct DatabaseValueConvertible<Blob> {
    static constexpr bool supported = true;
    static DatabaseValue toDatabaseValue(const Blob &value) { return value; }
    static Blob fromDatabaseValue(const DatabaseValue &value, std::string_view column) {
        // TEXT is refused, although its bytes could be copied.
        if (const auto *blob = value.blob()) {
            return *blob;
        }
        detail::throwColumnMismatch(column, "a blob", value);
    }
};

template <core::RawValueEnum E>
struct DatabaseValueConvertible<E> {
    static constexpr bool supported = true;
    static DatabaseValue toDatabaseValue(E value) { return value; }
    static E fromDatabaseValue(const DatabaseValue &value, std::string_view column) {
        const auto *text = value.text();
        if (text == nullptr) {
            detail::throwColumnMismatch(column, "text", value);
        }
        if (const auto parsed = core::fromRawValue<E>(*text)) {
            return *parsed;
        }
        // The storage class is right but the text matches no raw value of E, so this is reported
        // as corrupt data and not as a type mismatch.
        throw core::DecodingError::dataCorrupted(std::string(column),
                                                 "Cannot initialize from invalid value " + *text);
    }
};

template <class T>
struct DatabaseValueConvertible<std::optional<T>> {
    // An optional has a column form exactly when its payload has one.
    static constexpr bool supported = DatabaseValueConvertible<T>::supported;
    static DatabaseValue toDatabaseValue(const std::optional<T> &value) {
        return value ? DatabaseValueConvertible<T>::toDatabaseValue(*value) : DatabaseValue();
    }
    static std::optional<T> fromDatabaseValue(const DatabaseValue &value, std::string_view column) {
        // Only NULL gives an empty optional; a value of the wrong storage class still throws from
        // the payload's conversion.
        if (value.isNull()) {
            return std::nullopt;
        }
        return DatabaseValueConvertible<T>::fromDatabaseValue(value, column);
    }
};

// Lets templates accept only types with a column form; a type without a specialisation falls back
// to the primary template and fails.
template <class T>
concept DatabaseValueType = DatabaseValueConvertible<T>::supported;

} // namespace zorva::persistence
