#pragma once

#include "ZorvaCore/Credentials/CredentialStore.hpp"
#include "ZorvaCore/Credentials/EndpointProfile.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Provider/DiagnosticsSink.hpp"
#include "ZorvaCore/Transport/HTTPTransport.hpp"
#include "ZorvaProviders/ProviderSupport/ResolveKey.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The one place a cloud adapter is made: for a model reference or a provider kind, wired with
// the transport, the diagnostics sink, a key function over the credential store and the
// vendor's default base address. Stateless; callable from any thread.
namespace zorva::providers::ProviderRegistry {

// Every kind but the on-device ones, in declaration order.
[[nodiscard]] const std::vector<core::ProviderKind> &supportedKinds();

// Throws ZorvaError: invalidRequest for a custom endpoint that is not configured, unsupported
// for an on-device kind. Only the reference's provider and endpoint are read.
[[nodiscard]] std::shared_ptr<core::ChatProvider>
makeProvider(const core::ModelRef &ref, std::shared_ptr<core::CredentialStore> credentials,
             const std::vector<core::EndpointProfile> &endpoints,
             std::shared_ptr<core::HTTPTransport> transport,
             std::shared_ptr<core::DiagnosticsSink> diagnostics);
[[nodiscard]] std::shared_ptr<core::ChatProvider>
makeProvider(core::ProviderKind kind, const std::optional<std::string> &endpointID,
             std::shared_ptr<core::CredentialStore> credentials,
             const std::vector<core::EndpointProfile> &endpoints,
             std::shared_ptr<core::HTTPTransport> transport,
             std::shared_ptr<core::DiagnosticsSink> diagnostics);

// Key functions that read the store at every call and pass its failures on unchanged.
[[nodiscard]] KeyFunction vendorKey(std::shared_ptr<core::CredentialStore> credentials,
                                    core::ProviderKind kind);
[[nodiscard]] KeyFunction endpointKey(std::shared_ptr<core::CredentialStore> credentials,
                                      core::EndpointProfile profile);

} // namespace zorva::providers::ProviderRegistry

namespace zorva::providers {

// ProviderRegistry::makeProvider for a model reference.
[[nodiscard]] std::shared_ptr<core::ChatProvider>
makeProvider(const core::ModelRef &ref, std::shared_ptr<core::CredentialStore> credentials,
             const std::vector<core::EndpointProfile> &endpoints,
             std::shared_ptr<core::HTTPTransport> transport,
             std::shared_ptr<core::DiagnosticsSink> diagnostics);

} // namespace zorva::providers
