#pragma once

#include "ZorvaCore/Domain/ProviderKind.hpp"

#include <string>
#include <string_view>

// The account names of stored keys, so that every part of the system names a key alike.
namespace zorva::core::CredentialAccount {

// "provider." followed by the kind's stored name: provider.openAI, provider.google.
[[nodiscard]] std::string provider(ProviderKind kind);
// "endpoint." followed by a custom endpoint's identifier, unchanged.
[[nodiscard]] std::string endpoint(std::string_view identifier);

} // namespace zorva::core::CredentialAccount
