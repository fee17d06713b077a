/*
 * Reads numbers out of column values, taking integers and reals for each other where the value
 * allows it, and turns what does not fit into an error that tells NULL from a wrong type.
 */
#include "ZorvaPersistence/SQLite/DatabaseValue.hpp"

#include <cmath>

namespace zorva::persistence::detail {

void throwColumnMismatch(std::string_view column, std::string_view expected,
                         const DatabaseValue &value) {
    if (value.isNull()) {
        throw core::DecodingError::valueNotFound(std::string(column), expected);
    }
    throw core::DecodingError::typeMismatch(std::string(column), expected);
}

std::int64_t integerColumn(std::string_view column, const DatabaseValue &value) {
    if (const auto *integer = value.integer()) {
        return *integer;
    }
    // A REAL that holds a whole number, as SQLite itself would convert it.
    if (const auto *real = value.real()) {
        // The bound stays below 2^63, about 9.22e18, where the cast would stop being defined. So
        // 3.0 gives 3, while 3.5 or an infinity is a mismatch.
        if (std::isfinite(*real) && std::trunc(*real) == *real && std::abs(*real) < 9.2e18) {
            return static_cast<std::int64_t>(*real);
        }
    }
    throwColumnMismatch(column, "an integer", value);
}

double realColumn(std::string_view column, const DatabaseValue &value) {
    if (const auto *real = value.real()) {
        return *real;
    }
    // Integers beyond 2^53 may be rounded to the nearest double.
    if (const auto *integer = value.integer()) {
        return static_cast<double>(*integer);
    }
    throwColumnMismatch(column, "a number", value);
}

} // namespace zorva::persistence::detail
