#pragma once

#include <exception>
#include <string>

namespace zorva::local {

// A failure with a kind callers switch on and a complete English sentence.
template <class KindType>
class KindedError : public std::exception {
public:
    using Kind = KindType;

    KindedError(Kind kind, std::string message)
        : m_kind(kind)
        , m_message(std::move(message)) {}

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const std::string &message() const noexcept { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_message.c_str(); }

private:
    Kind m_kind;
    std::string m_message;
};

} // namespace zorva::local
