#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <functional>
#include <tuple>
#include <variant>

namespace zorva::agents {

// A value of the calculator: an exact 64-bit integer for as long as the arithmetic allows, else
// a double.
class CalcValue {
public:
    struct Integer {
        std::int64_t value = 0;
        static constexpr auto fields() { return std::tuple{core::field("value", &Integer::value)}; }
    };
    struct Real {
        double value = 0;
        static constexpr auto fields() { return std::tuple{core::field("value", &Real::value)}; }
    };

    [[nodiscard]] static CalcValue integer(std::int64_t value) { return CalcValue(Integer{value}); }
    [[nodiscard]] static CalcValue real(double value) { return CalcValue(Real{value}); }

    [[nodiscard]] bool isInteger() const noexcept {
        return std::holds_alternative<Integer>(m_value);
    }
    // The integer; only for an integer value.
    [[nodiscard]] std::int64_t integerValue() const { return std::get<Integer>(m_value).value; }
    // The value as a double, an integer converted.
    [[nodiscard]] double toDouble() const noexcept {
        if (const auto *whole = std::get_if<Integer>(&m_value)) {
            return static_cast<double>(whole->value);
        }
        return std::get<Real>(m_value).value;
    }

    static constexpr auto fields() { return std::tuple{core::field("value", &CalcValue::m_value)}; }
    friend bool operator==(const CalcValue &a, const CalcValue &b) {
        return core::equalFields(a, b);
    }

private:
    explicit CalcValue(std::variant<Integer, Real> value)
        : m_value(value) {}

    std::variant<Integer, Real> m_value;
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::CalcValue> : zorva::core::FieldHash<zorva::agents::CalcValue> {};
