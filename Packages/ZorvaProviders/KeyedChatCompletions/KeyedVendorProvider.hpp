#pragma once

#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaProviders/KeyedChatCompletions/KeyedChatCompletions.hpp"
#include "ZorvaProviders/ProviderSupport/ModelListing.hpp"

#include <string_view>

namespace zorva::providers {

// What the keyed vendor adapters share: their kind, their core, streaming through it, and the
// model list read entry by entry with the key check counting it.
class KeyedVendorProvider : public core::ChatProvider {
public:
    // How the vendor's model list is read.
    struct Listing {
        KeyedChatCompletions::EntryReader reader;
        // Whether listing needs a key (a key check always does).
        bool keyRequired = true;
        // What follows the count in the key check's detail.
        std::string_view verifiedEnding;
    };

    [[nodiscard]] core::ProviderKind kind() const override { return m_core.kind(); }
    [[nodiscard]] const KeyedChatCompletions &keyedCore() const { return m_core; }
    void stream(const core::GenerationRequest &request, const core::EventSink &sink,
                std::stop_token stop) const override {
        m_core.stream(request, sink, stop);
    }
    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token stop) const override {
        return m_core.listModels(m_listing.reader, m_listing.keyRequired, stop);
    }
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token stop) const override {
        return ModelListing::accepted(m_core.listModels(m_listing.reader, true, stop).size(),
                                      m_listing.verifiedEnding);
    }

protected:
    KeyedVendorProvider(core::ProviderKind kind, std::shared_ptr<core::HTTPTransport> transport,
                        KeyFunction apiKey, std::shared_ptr<core::DiagnosticsSink> diagnostics,
                        core::URL baseURL, ChatCompletionsDialect dialect, Listing listing)
        : m_core(kind, ProviderHTTP{kind, std::move(transport), std::move(diagnostics)},
                 std::move(apiKey), std::move(baseURL), std::move(dialect))
        , m_listing(std::move(listing)) {}

private:
    KeyedChatCompletions m_core;
    Listing m_listing;
};

} // namespace zorva::providers
