/*
 * Gives each kind of calculator failure its sentence. The constructor builds the sentence once
 * from the kind and the detail and stores it, while errorDescription() builds it anew on each
 * call.
 */
#include "ZorvaAgents/Tools/CalculatorError.hpp"

#include "ZorvaAgents/Tools/Calculator.hpp"

namespace zorva::agents {

// errorDescription() can run in the initialiser list because m_kind and m_detail are declared, and
// so initialised, before m_description.
CalculatorError::CalculatorError(Kind kind, std::string detail)
    : m_kind(kind)
    , m_detail(std::move(detail))
    , m_description(errorDescription()) {}

std::string CalculatorError::errorDescription() const {
    switch (m_kind) {
    case Kind::syntax:
        return "Syntax error: " + m_detail + ".";
    case Kind::unknownName: {
        std::string names;
        for (const auto name : Calculator::functionNames) {
            names += names.empty() ? "" : ", ";
            names += name;
        }
        return "Unknown name \u201c" + m_detail +
               "\u201d. Constants: pi, e, tau. Functions: " + names + ".";
    }
    // The detail is returned as it stands, so arity() must be given a whole sentence with its full
    // stop.
    case Kind::arity:
        return m_detail;
    case Kind::domain:
        return "Math error: " + m_detail + ".";
    case Kind::divisionByZero:
        return "Math error: division by zero.";
    case Kind::overflow:
        return "Math error: the result is too large to represent.";
    case Kind::tooComplex:
        return "The expression is " + m_detail + ".";
    }
    return "The expression could not be evaluated.";
}

} // namespace zorva::agents
