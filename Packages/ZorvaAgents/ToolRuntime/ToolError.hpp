#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <exception>
#include <functional>
#include <string>
#include <tuple>

namespace zorva::agents {

// A tool's failure, with the text given to the model and the user.
class ToolError final : public std::exception {
public:
    explicit ToolError(std::string message, bool isTransient = false)
        : m_message(std::move(message))
        , m_isTransient(isTransient) {}

    [[nodiscard]] const std::string &message() const noexcept { return m_message; }
    // The failure may go away on a second try.
    [[nodiscard]] bool isTransient() const noexcept { return m_isTransient; }
    [[nodiscard]] const char *what() const noexcept override { return m_message.c_str(); }

    static constexpr auto fields() {
        return std::tuple{core::field("message", &ToolError::m_message),
                          core::field("isTransient", &ToolError::m_isTransient)};
    }
    friend bool operator==(const ToolError &a, const ToolError &b) {
        return core::equalFields(a, b);
    }

private:
    std::string m_message;
    bool m_isTransient;
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::ToolError> : zorva::core::FieldHash<zorva::agents::ToolError> {};
