#pragma once

#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Provider/DiagnosticsSink.hpp"
#include "ZorvaCore/Transport/HTTPTransport.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaProviders/OpenAIProvider/OpenAIProvider.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"
#include "ZorvaProviders/ProviderSupport/ResolveKey.hpp"
#include "ZorvaProviders/ResponsesAPI/ResponsesModelPlan.hpp"

#include <memory>
#include <string_view>

namespace zorva::providers {

// The adapter of the xAI kind: answers over the Responses protocol with the cost the vendor
// states, its models from "language-models" completed by the context lengths of "models".
class XAIProvider final : public core::ChatProvider {
public:
    // The vendor's public API address, version path included.
    [[nodiscard]] static const core::URL &defaultBaseURL();
    // Units of the usage's "cost_in_usd_ticks" (and of list prices per token) per dollar.
    static constexpr double ticksPerUSD = 10'000'000'000.0;

    XAIProvider(std::shared_ptr<core::HTTPTransport> transport, KeyFunction apiKey,
                std::shared_ptr<core::DiagnosticsSink> diagnostics,
                core::URL baseURL = defaultBaseURL());

    [[nodiscard]] core::ProviderKind kind() const override { return core::ProviderKind::xAI; }
    // The text models, newest first.
    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token stop) const override;
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token stop) const override;
    void stream(const core::GenerationRequest &request, const core::EventSink &sink,
                std::stop_token stop) const override;

    [[nodiscard]] static ResponsesModelPlan plan(std::string_view modelID);
    // The vendor's failures rewritten: a key complaint under 400 becomes 401, request UUIDs in
    // the message are masked.
    [[nodiscard]] static ProviderHTTP::Failure normalize(ProviderHTTP::Failure failure);

private:
    [[nodiscard]] OpenAIProvider::ResponsesRoute
    route(const core::GenerationRequest &request) const;

    ProviderHTTP m_http;
    KeyFunction m_apiKey;
    core::URL m_baseURL;
};

} // namespace zorva::providers
