#pragma once

#include "ZorvaCore/Support/TextEquality.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace zorva::core {

// The one failure of a routing decision: no model can take the request. The message is a
// complete sentence for the user and is the error's description.
class RoutingError final : public std::exception {
public:
    enum class Case { noSuitableModel };

    [[nodiscard]] static RoutingError noSuitableModel(std::string message) {
        return RoutingError(Case::noSuitableModel, std::move(message));
    }

    [[nodiscard]] Case errorCase() const noexcept { return m_case; }
    [[nodiscard]] const std::string &message() const noexcept { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_message.c_str(); }

    friend bool operator==(const RoutingError &a, const RoutingError &b) {
        return a.m_case == b.m_case && equalText(a.m_message, b.m_message);
    }

private:
    RoutingError(Case errorCase, std::string message)
        : m_case(errorCase)
        , m_message(std::move(message)) {}

    Case m_case;
    std::string m_message;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::RoutingError> {
    std::size_t operator()(const zorva::core::RoutingError &error) const noexcept {
        // Canonically equivalent messages compare equal, so they hash alike.
        std::size_t seed = static_cast<std::size_t>(error.errorCase());
        zorva::core::hashText(seed, error.message());
        return seed;
    }
};
