#pragma once

#include "ZorvaProviders/KeyedChatCompletions/KeyedVendorProvider.hpp"

namespace zorva::providers {

// The adapter of DeepInfra's chat service: the model list keeps the models tagged as chat
// models, with their limits, description, prices and capability tags from their metadata.
class DeepInfraProvider final : public KeyedVendorProvider {
public:
    [[nodiscard]] static const core::URL &defaultBaseURL();
    // Where the prices of the model list come from.
    static constexpr std::string_view pricingSource = "https://api.deepinfra.com/v1/openai/models";
    [[nodiscard]] static ChatCompletionsDialect dialect();
    [[nodiscard]] static std::optional<core::ModelInfo> modelInfo(const core::JSONValue &entry,
                                                                  core::Date fetchedAt);

    DeepInfraProvider(std::shared_ptr<core::HTTPTransport> transport, KeyFunction apiKey,
                      std::shared_ptr<core::DiagnosticsSink> diagnostics,
                      core::URL baseURL = defaultBaseURL());

    // Lists with or without a key.
    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token stop) const override;
    // Needs the key.
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token stop) const override;
};

} // namespace zorva::providers
