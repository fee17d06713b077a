#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ReasoningEffort.hpp"
#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaProviders/GeminiProvider/ThoughtSignatureStore.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"
#include "ZorvaProviders/ProviderSupport/ResolveKey.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace zorva::providers {

// The provider of Google's Gemini models over the generateContent protocol: lists the account's
// text models, verifies a key and streams answers. An immutable value, usable from any thread.
class GeminiProvider final : public core::ChatProvider {
public:
    // Calls the decoder made up an identifier for; they are never sent back.
    static constexpr std::string_view inventedCallPrefix = "gemini-call-";
    // The replay format of a call's thought signature.
    static constexpr std::string_view signatureFormat = "gemini.thoughtSignature";
    static constexpr std::string_view keyHeader = "x-goog-api-key";
    static constexpr double requestTimeout = 60;
    static constexpr int maxListPages = 20;
    static constexpr int maxResends = 3;
    static constexpr std::size_t errorBodyLimit = 64'000;

    [[nodiscard]] static core::URL defaultBaseURL();

    GeminiProvider(std::shared_ptr<core::HTTPTransport> transport, KeyFunction apiKey,
                   std::shared_ptr<core::DiagnosticsSink> diagnostics = nullptr,
                   core::URL baseURL = defaultBaseURL());

    [[nodiscard]] core::ProviderKind kind() const override { return core::ProviderKind::google; }
    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token stop) const override;
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token stop) const override;
    void stream(const core::GenerationRequest &request, const core::EventSink &sink,
                std::stop_token stop) const override;

    [[nodiscard]] const ProviderHTTP &http() const noexcept { return m_http; }
    [[nodiscard]] const core::URL &baseURL() const noexcept { return m_baseURL; }

    // The request encoder.
    [[nodiscard]] static core::JSONValue::Object body(const core::GenerationRequest &request,
                                                      const ThoughtSignatureStore &signatures);
    [[nodiscard]] static core::JSONValue::Array
    contents(const std::vector<core::PromptMessage> &messages,
             const ThoughtSignatureStore &signatures);
    [[nodiscard]] static std::optional<core::JSONValue>
    thinkingConfig(std::optional<core::ReasoningEffort> effort, std::string_view modelID);
    // Repairs the body after a normalized rejection; true when it changed and is to be resent.
    [[nodiscard]] static bool adjust(const ProviderHTTP::Failure &failure,
                                     core::JSONValue::Object &body);
    // An invalid or expired key reads as 401; a billing or credit 429 as an exhausted resource
    // without the vendor's text.
    [[nodiscard]] static ProviderHTTP::Failure normalize(ProviderHTTP::Failure failure);

    [[nodiscard]] static std::optional<core::ModelInfo> modelInfo(const core::JSONValue &model,
                                                                  core::Date fetchedAt);
    [[nodiscard]] static bool isTextModel(std::string_view modelID);

private:
    // One answer, on whichever thread runs it.
    void answer(const core::GenerationRequest &request, SecretBox &secrets,
                const EventContinuation &continuation, const std::stop_token &stop) const;

    ProviderHTTP m_http;
    KeyFunction m_apiKey;
    core::URL m_baseURL;
};

} // namespace zorva::providers
