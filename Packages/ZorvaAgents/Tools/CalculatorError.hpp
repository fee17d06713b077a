/*
 * Carries the reason an expression failed as a kind and a text. Code outside the class builds an
 * error through one static function per kind, which pairs the kind with its detail, and the
 * private constructor then derives the description from both. Comparison goes by the field list,
 * not by the description.
 */
#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <exception>
#include <functional>
#include <string>
#include <tuple>

namespace zorva::agents {

// Why the calculator could not evaluate an expression.
class CalculatorError final : public std::exception {
public:
    enum class Kind { syntax, unknownName, arity, domain, divisionByZero, overflow, tooComplex };

    [[nodiscard]] static CalculatorError syntax(std::string message) {
        return {Kind::syntax, std::move(message)};
    }
    [[nodiscard]] static CalculatorError unknownName(std::string name) {
        return {Kind::unknownName, std::move(name)};
    }
    [[nodiscard]] static CalculatorError arity(std::string message) {
        return {Kind::arity, std::move(message)};
    }
    [[nodiscard]] static CalculatorError domain(std::string message) {
        return {Kind::domain, std::move(message)};
    }
    [[nodiscard]] static CalculatorError divisionByZero() { return {Kind::divisionByZero, {}}; }
    [[nodiscard]] static CalculatorError overflow() { return {Kind::overflow, {}}; }
    [[nodiscard]] static CalculatorError tooComplex(std::string message) {
        return {Kind::tooComplex, std::move(message)};
    }

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    // The case's text: a message, or the unknown name; empty for the cases without one.
    [[nodiscard]] const std::string &detail() const noexcept { return m_detail; }
    // One sentence for the model.
    [[nodiscard]] std::string errorDescription() const;
    // The pointer stays valid while this object lives and is not assigned to. The text is built
    // beforehand, so nothing has to be allocated here, where throwing is not allowed.
    [[nodiscard]] const char *what() const noexcept override { return m_description.c_str(); }

    // m_description is left out because it follows from the two fields listed.
    static constexpr auto fields() {
        return std::tuple{core::field("kind", &CalculatorError::m_kind),
                          core::field("detail", &CalculatorError::m_detail)};
    }
    friend bool operator==(const CalculatorError &a, const CalculatorError &b) {
        return core::equalFields(a, b);
    }

private:
    CalculatorError(Kind kind, std::string detail);

    // The order of these members matters: m_description is computed from the two before it and
    // must stay after them.
    Kind m_kind;
    std::string m_detail;
    std::string m_description;
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::CalculatorError>
    : zorva::core::FieldHash<zorva::agents::CalculatorError> {};
