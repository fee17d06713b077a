#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Transport/URLRequest.hpp"
#include "ZorvaProviders/ChatCompletions/ChatCompletionsDialect.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::providers {

// Builds the HTTP request of one attempt from the body; may throw a ProviderHTTP::Failure (then
// judged like a rejection) or any other error (which ends the run unchanged).
using ChatCompletionsRequestBuilder = std::function<core::URLRequest(const core::JSONValue &body)>;

// Carries one request through a Chat Completions endpoint: encodes the body once, sends it,
// repairs and resends it after a rejection (four attempts at most), reports every response,
// then frames and decodes the stream and yields each event at once. Returns when the answer
// ended properly; throws otherwise (rejections mapped and scrubbed of `secrets`). Never ends
// the caller's stream itself.
void runChatCompletionsStream(const ProviderHTTP &http, const core::GenerationRequest &request,
                              const ChatCompletionsDialect &dialect,
                              const std::vector<std::string> &secrets,
                              const ChatCompletionsRequestBuilder &makeRequest,
                              const EventContinuation &continuation, const std::stop_token &stop);

} // namespace zorva::providers
