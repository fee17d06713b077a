#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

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

    // The description follows from the case and status.
    static constexpr auto fields() {
        return std::tuple{field("case", &CredentialError::m_case),
                          field("status", &CredentialError::m_status)};
    }
    friend bool operator==(const CredentialError &a, const CredentialError &b) noexcept {
        return equalFields(a, b);
    }

private:
    CredentialError(Case errorCase, std::int32_t status);

    Case m_case;
    std::int32_t m_status;
    std::string m_description;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::CredentialError>
    : zorva::core::FieldHash<zorva::core::CredentialError> {};
