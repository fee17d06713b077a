#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace zorva::core {

// Why a credential store refused an operation. The description never holds a secret.
class CredentialError final : public std::exception {
public:
    enum class Case {
        keychain,
        empty,
    };

    // The secret store's own refusal, with its status code (KeychainCredentialStore lists them).
    [[nodiscard]] static CredentialError keychain(std::int32_t status);
    // Nothing was left of the secret after trimming.
    [[nodiscard]] static CredentialError empty();

    [[nodiscard]] Case errorCase() const noexcept { return m_case; }
    // The status of `keychain`; 0 for `empty`.
    [[nodiscard]] std::int32_t status() const noexcept { return m_status; }

    [[nodiscard]] std::optional<std::string> errorDescription() const { return m_description; }
    [[nodiscard]] const char *what() const noexcept override { return m_description.c_str(); }

    friend bool operator==(const CredentialError &a, const CredentialError &b) noexcept {
        return a.m_case == b.m_case && a.m_status == b.m_status;
    }
    [[nodiscard]] std::size_t hash() const noexcept;

private:
    CredentialError(Case errorCase, std::int32_t status);

    Case m_case;
    std::int32_t m_status;
    std::string m_description;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::CredentialError> {
    std::size_t operator()(const zorva::core::CredentialError &error) const noexcept {
        return error.hash();
    }
};
