/*
 * Builds credential account names from a fixed prefix and a kind or identifier; the differing
 * prefixes keep the two groups apart.
 */
#include "ZorvaCore/Credentials/CredentialAccount.hpp"

namespace zorva::core::CredentialAccount {

std::string provider(ProviderKind kind) {
    std::string account = "provider.";
    account += rawValue(kind);
    return account;
}

std::string endpoint(std::string_view identifier) {
    std::string account = "endpoint.";
    account += identifier;
    return account;
}

} // namespace zorva::core::CredentialAccount
