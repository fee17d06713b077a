#pragma once

#include <exception>
#include <string>

namespace zorva::local {

// A tokenizer that cannot be loaded or used; the message is a complete English sentence.
class TokenizerError : public std::exception {
public:
    enum class Kind {
        unreadable,          // a file is missing, unreadable or too large
        malformed,           // a file is not of the shape the format requires
        unsupported,         // a component or option this tokenizer does not implement
        missingChatTemplate, // the model has no chat template
        templateFailed,      // the chat template could not be rendered
    };

    TokenizerError(Kind kind, std::string message)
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
