#pragma once

#include "ZorvaCore/Credentials/EndpointProfile.hpp"
#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Provider/DiagnosticsSink.hpp"
#include "ZorvaCore/Transport/HTTPHeaders.hpp"
#include "ZorvaCore/Transport/HTTPTransport.hpp"
#include "ZorvaProviders/ChatCompletions/ChatCompletionsDialect.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"
#include "ZorvaProviders/ProviderSupport/ResolveKey.hpp"

#include <memory>
#include <optional>
#include <string>

namespace zorva::providers {

// The adapter of one custom endpoint that speaks Chat Completions. The profile gives the base
// address (checked against the endpoint policy at every call, so the key goes over plain HTTP
// only to a local host the profile allows), extra headers and a default model; the key is
// optional.
class OpenAICompatibleProvider final : public core::ChatProvider {
public:
    OpenAICompatibleProvider(core::EndpointProfile profile,
                             std::shared_ptr<core::HTTPTransport> transport, KeyFunction apiKey,
                             std::shared_ptr<core::DiagnosticsSink> diagnostics);

    [[nodiscard]] core::ProviderKind kind() const override { return core::ProviderKind::custom; }
    [[nodiscard]] const core::EndpointProfile &profile() const { return m_profile; }
    // The endpoint's models in its order, the default model first when it is not listed.
    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token stop) const override;
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token stop) const override;
    void stream(const core::GenerationRequest &request, const core::EventSink &sink,
                std::stop_token stop) const override;

    [[nodiscard]] static const ChatCompletionsDialect &dialect();

private:
    struct Target {
        core::URL base;
        core::HTTPHeaders headers;
        std::optional<std::string> key;
    };

    [[nodiscard]] Target target() const;
    // One answer, on whichever thread runs it.
    void answer(const core::GenerationRequest &request, SecretBox &secrets,
                const EventContinuation &continuation, const std::stop_token &stop) const;
    [[nodiscard]] std::vector<core::ModelInfo> listed(const Target &target,
                                                      const std::stop_token &stop) const;
    [[nodiscard]] std::optional<core::ModelInfo> defaultModel() const;
    [[nodiscard]] std::optional<core::ModelInfo> entryModel(const core::JSONValue &entry,
                                                            core::Date fetchedAt) const;

    core::EndpointProfile m_profile;
    ProviderHTTP m_http;
    KeyFunction m_apiKey;
};

} // namespace zorva::providers
