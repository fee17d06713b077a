#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"
#include "ZorvaProviders/ProviderSupport/ResolveKey.hpp"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::providers {

// The provider of Anthropic's models over the Messages protocol: lists the models a key can
// use, verifies the key and streams answers. An immutable value, usable from any thread.
class AnthropicProvider final : public core::ChatProvider {
public:
    // Wire values the vendor's published reference does not show; kept verbatim here.
    static constexpr std::string_view apiVersion = "2026-10-21";
    static constexpr std::string_view bindingBeta = "thinking-binding-controls-2026-08-01";
    static constexpr std::string_view betweenToolsType = "between_tools";
    static constexpr std::string_view blockBindingKey = "block_binding";
    static constexpr std::string_view eagerInputStreamingKey = "eager_input_streaming";

    // The replay format of the thinking blocks that ride on a tool call.
    static constexpr std::string_view thinkingFormat = "anthropic.thinking";
    // Tool blocks the decoder named itself start with this.
    static constexpr std::string_view inventedCallPrefix = "toolu_";
    static inline const std::set<std::string, std::less<>> thinkingBlockTypes{"thinking",
                                                                              "redacted_thinking"};
    static constexpr double requestTimeout = 60;
    static constexpr int maxListPages = 20;
    static constexpr int maxResends = 3;
    static constexpr std::size_t errorBodyLimit = 64'000;

    [[nodiscard]] static core::URL defaultBaseURL();

    AnthropicProvider(std::shared_ptr<core::HTTPTransport> transport, KeyFunction apiKey,
                      std::shared_ptr<core::DiagnosticsSink> diagnostics = nullptr,
                      core::URL baseURL = defaultBaseURL());

    [[nodiscard]] core::ProviderKind kind() const override { return core::ProviderKind::anthropic; }
    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token stop) const override;
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token stop) const override;
    void stream(const core::GenerationRequest &request, const core::EventSink &sink,
                std::stop_token stop) const override;

    [[nodiscard]] const ProviderHTTP &http() const noexcept { return m_http; }
    [[nodiscard]] const core::URL &baseURL() const noexcept { return m_baseURL; }

    // The request encoder.
    [[nodiscard]] static core::JSONValue::Object body(const core::GenerationRequest &request);
    [[nodiscard]] static core::JSONValue::Array
    messages(const std::vector<core::PromptMessage> &messages);
    [[nodiscard]] static bool replaysThinking(const core::JSONValue::Object &body);
    static void removeBlockBinding(core::JSONValue::Object &body);
    static void stripThinkingBlocks(core::JSONValue::Object &body);
    // Rewrites the body after a rejection; true when it changed and is to be resent.
    [[nodiscard]] static bool adjust(const ProviderHTTP::Failure &failure,
                                     core::JSONValue::Object &body);

    [[nodiscard]] static std::optional<core::ModelInfo> modelInfo(const core::JSONValue &model,
                                                                  core::Date fetchedAt);

private:
    // One answer, on whichever thread runs it.
    void answer(const core::GenerationRequest &request, SecretBox &secrets,
                const EventContinuation &continuation, const std::stop_token &stop) const;

    ProviderHTTP m_http;
    KeyFunction m_apiKey;
    core::URL m_baseURL;
};

} // namespace zorva::providers
