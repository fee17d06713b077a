#pragma once

#include "ZorvaProviders/KeyedChatCompletions/KeyedVendorProvider.hpp"

namespace zorva::providers {

// The adapter of Cerebras's models: the keyed model list says which models the key may use, the
// public list (read without the key) describes them.
class CerebrasProvider final : public KeyedVendorProvider {
public:
    [[nodiscard]] static const core::URL &defaultBaseURL();
    // Where the prices of the public list come from.
    static constexpr std::string_view pricingSource = "https://api.cerebras.ai/public/v1/models";
    [[nodiscard]] static ChatCompletionsDialect dialect();
    // The public list's address for a base URL: ".../public/<last path component>/models".
    [[nodiscard]] static core::URL publicModelsURL(const core::URL &baseURL);
    // A keyed model with its public description, when there is one.
    [[nodiscard]] static core::ModelInfo modelInfo(const std::string &id,
                                                   const core::JSONValue &listed,
                                                   const core::JSONValue *detail,
                                                   core::Date fetchedAt);

    CerebrasProvider(std::shared_ptr<core::HTTPTransport> transport, KeyFunction apiKey,
                     std::shared_ptr<core::DiagnosticsSink> diagnostics,
                     core::URL baseURL = defaultBaseURL());

    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token stop) const override;
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token stop) const override;
};

} // namespace zorva::providers
