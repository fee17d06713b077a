/*
 * Gives stores their shared steps for secrets going in and coming out, both of which register the
 * value with the key mask.
 */
#include "ZorvaCore/Credentials/CredentialStore.hpp"

#include "ZorvaCore/Credentials/CredentialError.hpp"
#include "ZorvaCore/Errors/KeyMask.hpp"
#include "ZorvaCore/Support/Text.hpp"

namespace zorva::core {

std::string CredentialStore::storedForm(std::string_view secret) {
    const std::string_view trimmed = text::trimmed(secret);
    if (trimmed.empty()) {
        throw CredentialError::empty();
    }
    // Holds the trimmed text, the same form the caller stores.
    heldKeys().hold(trimmed);
    return std::string(trimmed);
}

std::optional<std::string> CredentialStore::held(std::optional<std::string> secret) {
    if (secret) {
        heldKeys().hold(*secret);
    }
    return secret;
}

} // namespace zorva::core
