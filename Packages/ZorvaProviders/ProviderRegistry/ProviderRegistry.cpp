/*
 * Maps a provider kind to a newly made adapter and wires it to the credential store. A model
 * reference is first reduced to its kind and endpoint, then one switch picks the adapter class.
 * Vendor kinds go through the direct template, while a custom kind must first be found among the
 * configured endpoints. Adapters are given a function that reads the key and not the key itself,
 * so making one does not touch the stored secrets. Nothing is cached: each successful call gives a
 * new adapter, which shares the store, transport and sink with its caller.
 */
#include "ZorvaProviders/ProviderRegistry/ProviderRegistry.hpp"

#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaProviders/AnthropicProvider/AnthropicProvider.hpp"
#include "ZorvaProviders/CerebrasProvider/CerebrasProvider.hpp"
#include "ZorvaProviders/DeepInfraProvider/DeepInfraProvider.hpp"
#include "ZorvaProviders/DeepSeekProvider/DeepSeekProvider.hpp"
#include "ZorvaProviders/GeminiProvider/GeminiProvider.hpp"
#include "ZorvaProviders/MistralProvider/MistralProvider.hpp"
#include "ZorvaProviders/MoonshotProvider/MoonshotProvider.hpp"
#include "ZorvaProviders/OpenAICompatibleProvider/OpenAICompatibleProvider.hpp"
#include "ZorvaProviders/OpenAIProvider/OpenAIProvider.hpp"
#include "ZorvaProviders/OpenRouterProvider/OpenRouterProvider.hpp"
#include "ZorvaProviders/XAIProvider/XAIProvider.hpp"

#include <algorithm>
#include <utility>

namespace zorva::providers::ProviderRegistry {

using core::ProviderKind;
using core::ZorvaError;

// Must be kept in step with the switch in makeProvider: a kind listed here needs a case that
// returns an adapter. The two kinds left out, mlx and appleFoundation, are those for which the
// switch throws. The list is built once and handed out by reference, so callers must copy it to
// change it.
const std::vector<ProviderKind> &supportedKinds() {
    static const std::vector<ProviderKind> kinds{
        ProviderKind::openAI,     ProviderKind::anthropic, ProviderKind::google,
        ProviderKind::xAI,        ProviderKind::mistral,   ProviderKind::deepSeek,
        ProviderKind::moonshot,   ProviderKind::cerebras,  ProviderKind::deepInfra,
        ProviderKind::openRouter, ProviderKind::custom};
    return kinds;
}

// The account is worked out once, when the function is made, but the secret is looked up at each
// call, so a key changed in the store is picked up without a new adapter. The captured shared
// pointer keeps the store alive for as long as the function exists.
KeyFunction vendorKey(std::shared_ptr<core::CredentialStore> credentials, ProviderKind kind) {
    return
        [credentials = std::move(credentials), account = core::CredentialAccount::provider(kind)] {
            return credentials->secret(account);
        };
}

// The profile is held by value, so the function stays valid after the caller's endpoint list has
// changed or gone. The account comes from the profile's id, which keeps the keys of several custom
// endpoints apart.
KeyFunction endpointKey(std::shared_ptr<core::CredentialStore> credentials,
                        core::EndpointProfile profile) {
    return [credentials = std::move(credentials), profile = std::move(profile)] {
        return credentials->secret(core::CredentialAccount::endpoint(profile.id));
    };
}

namespace {

// A vendor adapter holding its kind, the transport and sink, the vendor key function and its
// default base address.
template <class Adapter>
std::shared_ptr<core::ChatProvider> direct(ProviderKind kind,
                                           std::shared_ptr<core::CredentialStore> credentials,
                                           std::shared_ptr<core::HTTPTransport> transport,
                                           std::shared_ptr<core::DiagnosticsSink> diagnostics) {
    // No base address is passed, so the adapter's default argument applies. An adapter used with
    // this template must therefore have a constructor that takes transport, key function and sink
    // in this order and can do without more.
    return std::make_shared<Adapter>(std::move(transport), vendorKey(std::move(credentials), kind),
                                     std::move(diagnostics));
}

} // namespace

// The pointers are moved in several cases, but each case returns or throws, so only one of these
// moves takes place in a call. The endpoint list and endpointID matter only to the custom kind.
std::shared_ptr<core::ChatProvider>
makeProvider(ProviderKind kind, const std::optional<std::string> &endpointID,
             std::shared_ptr<core::CredentialStore> credentials,
             const std::vector<core::EndpointProfile> &endpoints,
             std::shared_ptr<core::HTTPTransport> transport,
             std::shared_ptr<core::DiagnosticsSink> diagnostics) {
    switch (kind) {
    case ProviderKind::openAI:
        return direct<OpenAIProvider>(kind, std::move(credentials), std::move(transport),
                                      std::move(diagnostics));
    case ProviderKind::xAI:
        return direct<XAIProvider>(kind, std::move(credentials), std::move(transport),
                                   std::move(diagnostics));
    case ProviderKind::mistral:
        return direct<MistralProvider>(kind, std::move(credentials), std::move(transport),
                                       std::move(diagnostics));
    case ProviderKind::deepSeek:
        return direct<DeepSeekProvider>(kind, std::move(credentials), std::move(transport),
                                        std::move(diagnostics));
    case ProviderKind::moonshot:
        return direct<MoonshotProvider>(kind, std::move(credentials), std::move(transport),
                                        std::move(diagnostics));
    case ProviderKind::cerebras:
        return direct<CerebrasProvider>(kind, std::move(credentials), std::move(transport),
                                        std::move(diagnostics));
    case ProviderKind::deepInfra:
        return direct<DeepInfraProvider>(kind, std::move(credentials), std::move(transport),
                                         std::move(diagnostics));
    case ProviderKind::anthropic:
        return direct<AnthropicProvider>(kind, std::move(credentials), std::move(transport),
                                         std::move(diagnostics));
    case ProviderKind::google:
        return direct<GeminiProvider>(kind, std::move(credentials), std::move(transport),
                                      std::move(diagnostics));
    case ProviderKind::custom: {
        // A reference without an endpoint id gives the end iterator directly, so it fails with the
        // same error as an id that matches no profile. If two profiles shared an id, the first
        // would be used.
        const auto profile =
            endpointID
                ? std::find_if(endpoints.begin(), endpoints.end(),
                               [&](const core::EndpointProfile &p) { return p.id == *endpointID; })
                : endpoints.end();
        if (profile == endpoints.end())
            throw ZorvaError::invalidRequest(
                "This custom endpoint is no longer configured. Add it again in Models.");
        // Does not go through direct, because this adapter also needs the profile and its key
        // belongs to an endpoint account instead of a vendor one. The profile is passed twice
        // without being moved, since it still belongs to the caller's list.
        return std::make_shared<OpenAICompatibleProvider>(
            *profile, std::move(transport), endpointKey(std::move(credentials), *profile),
            std::move(diagnostics));
    }
    case ProviderKind::openRouter:
        return direct<OpenRouterProvider>(kind, std::move(credentials), std::move(transport),
                                          std::move(diagnostics));
    // These kinds are refused explicitly, so the user reads why there is no adapter instead of the
    // general message at the end.
    case ProviderKind::mlx:
    case ProviderKind::appleFoundation:
        throw ZorvaError::unsupported(
            std::string(core::displayName(kind)) +
            " models run on this device and are not served by a cloud adapter.");
    }
    // The switch has no default label, so a kind without a case ends up here, and compilers can
    // warn when a new enumerator is not handled.
    throw ZorvaError::unsupported(std::string(core::displayName(kind)) + " has no cloud adapter.");
}

std::shared_ptr<core::ChatProvider>
makeProvider(const core::ModelRef &ref, std::shared_ptr<core::CredentialStore> credentials,
             const std::vector<core::EndpointProfile> &endpoints,
             std::shared_ptr<core::HTTPTransport> transport,
             std::shared_ptr<core::DiagnosticsSink> diagnostics) {
    // The first argument is a ProviderKind, which selects the overload above. The rest of the
    // reference, such as the model it names, plays no part, so references that differ only in the
    // model get adapters wired alike.
    return makeProvider(ref.provider, ref.endpointID, std::move(credentials), endpoints,
                        std::move(transport), std::move(diagnostics));
}

} // namespace zorva::providers::ProviderRegistry

namespace zorva::providers {

std::shared_ptr<core::ChatProvider>
makeProvider(const core::ModelRef &ref, std::shared_ptr<core::CredentialStore> credentials,
             const std::vector<core::EndpointProfile> &endpoints,
             std::shared_ptr<core::HTTPTransport> transport,
             std::shared_ptr<core::DiagnosticsSink> diagnostics) {
    // The namespace must be spelled out: an unqualified call with these arguments would find this
    // very function and recurse.
    return ProviderRegistry::makeProvider(ref, std::move(credentials), endpoints,
                                          std::move(transport), std::move(diagnostics));
}

} // namespace zorva::providers
