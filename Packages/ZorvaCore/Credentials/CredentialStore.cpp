#include "ZorvaCore/Credentials/CredentialStore.hpp"

#include "ZorvaCore/Credentials/CredentialError.hpp"
#include "ZorvaCore/Support/Text.hpp"

namespace zorva::core {

std::string CredentialStore::storedForm(std::string_view secret) {
    const std::string_view trimmed = text::trimmed(secret);
    if (trimmed.empty()) {
        throw CredentialError::empty();
    }
    return std::string(trimmed);
}

} // namespace zorva::core
