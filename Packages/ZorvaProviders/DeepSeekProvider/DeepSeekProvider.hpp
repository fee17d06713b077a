#pragma once

#include "ZorvaProviders/KeyedChatCompletions/KeyedVendorProvider.hpp"

namespace zorva::providers {

// The adapter of DeepSeek's models: thinking switched by a "thinking" object and graded by
// "reasoning_effort", "reasoning_content" replayed on tool turns, two vendor failure texts
// rewritten; the model list adds the curated catalogue's capabilities and prices.
class DeepSeekProvider final : public KeyedVendorProvider {
public:
    // No version path: "models" and "chat/completions" are appended directly.
    [[nodiscard]] static const core::URL &defaultBaseURL();
    [[nodiscard]] static ChatCompletionsDialect dialect();
    // The reasoning switch, and an empty "reasoning_content" on every assistant turn of a
    // thinking conversation with tools that lacks one.
    static void prepare(const core::GenerationRequest &request, core::JSONValue &body);
    // An unknown model name becomes a 404; masked key fragments ("***abcd") become "•••".
    [[nodiscard]] static ProviderHTTP::Failure normalize(const ProviderHTTP::Failure &failure);
    [[nodiscard]] static std::optional<core::ModelInfo> modelInfo(const core::JSONValue &entry,
                                                                  core::Date fetchedAt);

    DeepSeekProvider(std::shared_ptr<core::HTTPTransport> transport, KeyFunction apiKey,
                     std::shared_ptr<core::DiagnosticsSink> diagnostics,
                     core::URL baseURL = defaultBaseURL());

    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token stop) const override;
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token stop) const override;
};

} // namespace zorva::providers
