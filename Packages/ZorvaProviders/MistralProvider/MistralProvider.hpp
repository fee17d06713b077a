#pragma once

#include "ZorvaProviders/KeyedChatCompletions/KeyedVendorProvider.hpp"

namespace zorva::providers {

// The adapter of Mistral's chat models: thinking content chunks replayed, the seed sent as
// "random_seed", a rejected effort resent at the nearest allowed level, an unknown-model code
// reported as not found.
class MistralProvider final : public KeyedVendorProvider {
public:
    [[nodiscard]] static const core::URL &defaultBaseURL();
    [[nodiscard]] static ChatCompletionsDialect dialect();
    // A 400 whose code names an invalid model becomes a 404.
    [[nodiscard]] static ProviderHTTP::Failure normalize(const ProviderHTTP::Failure &failure);
    // A chat-completion model of the list; absent for any other.
    [[nodiscard]] static std::optional<core::ModelInfo> modelInfo(const core::JSONValue &entry,
                                                                  core::Date fetchedAt);

    MistralProvider(std::shared_ptr<core::HTTPTransport> transport, KeyFunction apiKey,
                    std::shared_ptr<core::DiagnosticsSink> diagnostics,
                    core::URL baseURL = defaultBaseURL());

    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token stop) const override;
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token stop) const override;
};

} // namespace zorva::providers
