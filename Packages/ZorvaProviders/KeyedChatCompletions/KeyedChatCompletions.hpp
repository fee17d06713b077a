#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaProviders/ChatCompletions/ChatCompletionsDialect.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"
#include "ZorvaProviders/ProviderSupport/ResolveKey.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::providers {

// The core of the vendors that speak Chat Completions behind a bearer key at a fixed base
// address: the authenticated GET of a JSON document, the model list, and streaming through the
// Chat Completions runner with the vendor's dialect. An immutable value.
class KeyedChatCompletions {
public:
    // Reads one entry of the vendor's model list; absent leaves the entry out.
    using EntryReader =
        std::function<std::optional<core::ModelInfo>(const core::JSONValue &, core::Date)>;

    KeyedChatCompletions(core::ProviderKind kind, ProviderHTTP http, KeyFunction apiKey,
                         core::URL baseURL, ChatCompletionsDialect dialect);

    [[nodiscard]] core::ProviderKind kind() const { return m_kind; }
    [[nodiscard]] const ProviderHTTP &http() const { return m_http; }
    [[nodiscard]] const KeyFunction &apiKey() const { return m_apiKey; }
    [[nodiscard]] const core::URL &baseURL() const { return m_baseURL; }
    [[nodiscard]] const ChatCompletionsDialect &dialect() const { return m_dialect; }

    // The JSON document at `url`, with "Authorization: Bearer" when a key is given. Never
    // reported or retried; a rejection is mapped (after the dialect's normalize) without a model.
    [[nodiscard]] core::JSONValue get(const core::URL &url, const std::optional<std::string> &key,
                                      const std::stop_token &stop) const;
    // The entries of the "models" list: its "data" array, or the document when it is an array.
    [[nodiscard]] std::vector<core::JSONValue> modelEntries(const std::optional<std::string> &key,
                                                            const std::stop_token &stop) const;
    // The answer from "chat/completions" on the calling thread (ChatProvider::stream; the key
    // is required).
    void stream(const core::GenerationRequest &request, const core::EventSink &sink,
                const std::stop_token &stop) const;

    // The vendor adapters' model list: the key read (`keyRequired`), one fetch time, every
    // entry through `reader`, in the list's order.
    [[nodiscard]] std::vector<core::ModelInfo>
    listModels(const EntryReader &reader, bool keyRequired, const std::stop_token &stop) const;

private:
    void answer(const core::GenerationRequest &request, SecretBox &secrets,
                const EventContinuation &continuation, const std::stop_token &stop) const;

    core::ProviderKind m_kind;
    ProviderHTTP m_http;
    KeyFunction m_apiKey;
    core::URL m_baseURL;
    ChatCompletionsDialect m_dialect;
};

// The repair that resends a rejected reasoning effort as the nearest level the vendor allows.
// Level scale: none, minimal, low, medium, high, xhigh, max.
namespace EffortFallback {

// The levels a rejection message names as allowed, in scale order.
[[nodiscard]] std::vector<std::string> allowed(std::string_view message);
// The allowed level nearest the requested one (ties go up); absent when none differs.
[[nodiscard]] std::optional<std::string> nearest(std::string_view requested,
                                                 const std::vector<std::string> &allowed);
// On a 400 or 422 about "reasoning_effort": the nearest allowed level, or no effort at all.
[[nodiscard]] bool adjust(const ProviderHTTP::Failure &failure, core::JSONValue &body);

} // namespace EffortFallback

// The owner part of a model identifier ("owner/name"): the first of at least two non-empty
// "/"-separated pieces.
[[nodiscard]] std::optional<std::string> modelOwner(std::string_view modelID);

} // namespace zorva::providers
