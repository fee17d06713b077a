#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <exception>
#include <functional>
#include <string>
#include <tuple>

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

    static constexpr auto fields() {
        return std::tuple{field("case", &RoutingError::m_case),
                          field("message", &RoutingError::m_message)};
    }
    friend bool operator==(const RoutingError &a, const RoutingError &b) {
        return equalFields(a, b);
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
struct std::hash<zorva::core::RoutingError> : zorva::core::FieldHash<zorva::core::RoutingError> {};
