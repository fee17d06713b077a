#pragma once

#include "ZorvaProviders/KeyedChatCompletions/KeyedVendorProvider.hpp"

namespace zorva::providers {

// The adapter of Moonshot's models: the effort written by its own thinking hook, reasoning text
// replayed as "reasoning_content", rejected sampling or thinking fields dropped and resent.
class MoonshotProvider final : public KeyedVendorProvider {
public:
    // The international address.
    [[nodiscard]] static const core::URL &defaultBaseURL();
    // The address for mainland China; offered as a base URL, never chosen by the system.
    [[nodiscard]] static const core::URL &chinaBaseURL();
    [[nodiscard]] static ChatCompletionsDialect dialect();
    // The thinking hook: "thinking" disabled for off, else "reasoning_effort" low, high or max.
    static void prepare(const core::GenerationRequest &request, core::JSONValue &body);
    // On a 400, drops the one temperature, top-p or thinking field the message rejects.
    [[nodiscard]] static bool adjust(const ProviderHTTP::Failure &failure, core::JSONValue &body);
    // A model that produces text; absent for any other.
    [[nodiscard]] static std::optional<core::ModelInfo> modelInfo(const core::JSONValue &entry,
                                                                  core::Date fetchedAt);

    MoonshotProvider(std::shared_ptr<core::HTTPTransport> transport, KeyFunction apiKey,
                     std::shared_ptr<core::DiagnosticsSink> diagnostics,
                     core::URL baseURL = defaultBaseURL());

    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token stop) const override;
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token stop) const override;
};

} // namespace zorva::providers
