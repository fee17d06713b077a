#pragma once

#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Provider/DiagnosticsSink.hpp"
#include "ZorvaCore/Transport/HTTPHeaders.hpp"
#include "ZorvaCore/Transport/HTTPTransport.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaProviders/ChatCompletions/ChatCompletionsDialect.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"
#include "ZorvaProviders/ProviderSupport/ResolveKey.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::providers {

// The adapter of the aggregator kind openRouter: many vendors' models on one Chat Completions
// endpoint, with routing preferences and replayed reasoning details. Every request carries the
// application's attribution headers.
class OpenRouterProvider final : public core::ChatProvider {
public:
    // The vendor's public API address ("/api/v1").
    [[nodiscard]] static const core::URL &defaultBaseURL();
    // Sent as "HTTP-Referer".
    static constexpr std::string_view referer = "https://zorva.app";
    // Sent as "X-Title" and "X-OpenRouter-Title".
    static constexpr std::string_view title = "TEVK Zorva";

    OpenRouterProvider(std::shared_ptr<core::HTTPTransport> transport, KeyFunction apiKey,
                       std::shared_ptr<core::DiagnosticsSink> diagnostics,
                       core::URL baseURL = defaultBaseURL());

    [[nodiscard]] core::ProviderKind kind() const override {
        return core::ProviderKind::openRouter;
    }
    // The public catalogue's text models, in its order; read without a key when there is none.
    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token stop) const override;
    // Checks the key and reads the remaining credit.
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token stop) const override;
    void stream(const core::GenerationRequest &request, const core::EventSink &sink,
                std::stop_token stop) const override;

    // The attribution headers, and "Authorization" for a present, non-empty key.
    [[nodiscard]] static core::HTTPHeaders headers(const std::optional<std::string> &key);
    // One catalogue entry; absent when it is no usable text model.
    [[nodiscard]] static std::optional<core::ModelInfo> modelInfo(const core::JSONValue &entry,
                                                                  core::Date fetchedAt);
    [[nodiscard]] static const ChatCompletionsDialect &dialect();

private:
    // One answer, on whichever thread runs it.
    void answer(const core::GenerationRequest &request, SecretBox &secrets,
                const EventContinuation &continuation, const std::stop_token &stop) const;
    [[nodiscard]] core::JSONValue get(std::string_view path, const std::optional<std::string> &key,
                                      const std::stop_token &stop) const;

    ProviderHTTP m_http;
    KeyFunction m_apiKey;
    core::URL m_baseURL;
};

} // namespace zorva::providers
