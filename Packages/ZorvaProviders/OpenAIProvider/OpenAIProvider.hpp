#pragma once

#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Provider/DiagnosticsSink.hpp"
#include "ZorvaCore/Transport/HTTPTransport.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"
#include "ZorvaProviders/ProviderSupport/ResolveKey.hpp"
#include "ZorvaProviders/ResponsesAPI/ResponsesModelPlan.hpp"
#include "ZorvaProviders/ResponsesAPI/ResponsesStreamRunner.hpp"

#include <memory>
#include <string_view>

namespace zorva::providers {

// The adapter of the openAI kind: its chat models from "models", answers over the Responses
// protocol with a per-model plan taken from the curated catalogue.
class OpenAIProvider final : public core::ChatProvider {
public:
    // The vendor's public API address, version path included.
    [[nodiscard]] static const core::URL &defaultBaseURL();

    OpenAIProvider(std::shared_ptr<core::HTTPTransport> transport, KeyFunction apiKey,
                   std::shared_ptr<core::DiagnosticsSink> diagnostics,
                   core::URL baseURL = defaultBaseURL());

    [[nodiscard]] core::ProviderKind kind() const override { return core::ProviderKind::openAI; }
    // The chat models, newest first.
    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token stop) const override;
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token stop) const override;
    void stream(const core::GenerationRequest &request, const core::EventSink &sink,
                std::stop_token stop) const override;

    // The chat-model filter of the model list.
    [[nodiscard]] static bool isChatModel(std::string_view modelID);
    [[nodiscard]] static ResponsesModelPlan plan(std::string_view modelID);

    // A keyed Responses answer to `url`: the key read at once by whichever thread answers (kind
    // `http.kind`) and sent as a Bearer token. The xAI adapter answers the same way.
    struct ResponsesRoute {
        ProviderHTTP http;
        KeyFunction apiKey;
        core::URL url;
        ResponsesModelPlan plan;
        std::optional<double> costTicksPerUSD;
        ResponsesFailureRewrite normalize;

        // The answer on the calling thread (ChatProvider::stream).
        void stream(const core::GenerationRequest &request, const core::EventSink &sink,
                    const std::stop_token &stop) const;
        void answer(const core::GenerationRequest &request, SecretBox &secrets,
                    const EventContinuation &continuation, const std::stop_token &stop) const;
    };

private:
    [[nodiscard]] ResponsesRoute route(const core::GenerationRequest &request) const;

    ProviderHTTP m_http;
    KeyFunction m_apiKey;
    core::URL m_baseURL;
};

} // namespace zorva::providers
