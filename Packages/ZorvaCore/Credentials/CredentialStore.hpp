#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::core {

// Where API keys live, each under an account name (CredentialAccount). Safe to call from any
// thread. Every operation may throw; the stores of the core throw CredentialError only.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret stored under the account, or nothing.
    [[nodiscard]] virtual std::optional<std::string> secret(std::string_view account) const = 0;
    // Stores the secret without white space and line breaks at both ends, replacing an earlier
    // one; CredentialError::empty, touching nothing, when nothing is left.
    virtual void setSecret(std::string_view secret, std::string_view account) = 0;
    // Removing a secret that is not there is no error.
    virtual void removeSecret(std::string_view account) = 0;
    // The accounts that hold a secret, sorted ascending.
    [[nodiscard]] virtual std::vector<std::string> accounts() const = 0;

protected:
    CredentialStore() = default;
    CredentialStore(const CredentialStore &) = default;
    CredentialStore &operator=(const CredentialStore &) = default;

    // The secret as it is stored: trimmed, or CredentialError::empty. Held by the key mask.
    [[nodiscard]] static std::string storedForm(std::string_view secret);
    // A secret read back, held by the key mask (heldKeys) so that no text the program lets out
    // quotes it.
    [[nodiscard]] static std::optional<std::string> held(std::optional<std::string> secret);
};

} // namespace zorva::core
