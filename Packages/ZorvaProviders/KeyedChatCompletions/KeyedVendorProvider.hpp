#pragma once

#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaProviders/KeyedChatCompletions/KeyedChatCompletions.hpp"

namespace zorva::providers {

// What the keyed vendor adapters share: their kind, their core and streaming through it.
class KeyedVendorProvider : public core::ChatProvider {
public:
    [[nodiscard]] core::ProviderKind kind() const override { return m_core.kind(); }
    [[nodiscard]] const KeyedChatCompletions &keyedCore() const { return m_core; }
    [[nodiscard]] core::AsyncStream<core::StreamEvent>
    stream(const core::GenerationRequest &request) const override {
        return m_core.stream(request);
    }

protected:
    KeyedVendorProvider(core::ProviderKind kind, std::shared_ptr<core::HTTPTransport> transport,
                        KeyFunction apiKey, std::shared_ptr<core::DiagnosticsSink> diagnostics,
                        core::URL baseURL, ChatCompletionsDialect dialect)
        : m_core(kind, ProviderHTTP{kind, std::move(transport), std::move(diagnostics)},
                 std::move(apiKey), std::move(baseURL), std::move(dialect)) {}

private:
    KeyedChatCompletions m_core;
};

} // namespace zorva::providers
