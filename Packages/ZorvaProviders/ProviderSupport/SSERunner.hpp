#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Transport/SSEParser.hpp"
#include "ZorvaCore/Transport/URLRequest.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::providers {

// A protocol's stream decoder as the runner drives it.
class SSEDecoder {
public:
    virtual ~SSEDecoder() = default;
    // The events of one server-sent event; throws ZorvaError.
    [[nodiscard]] virtual std::vector<core::StreamEvent> consume(const core::SSEEvent &event) = 0;
    // The answer's end was seen; nothing more is read.
    [[nodiscard]] virtual bool finished() const = 0;
};

// How one protocol sends a body and repairs it after a rejection.
struct SSEAttempts {
    // The request of one attempt, from the body as it now stands.
    std::function<core::URLRequest(const core::JSONValue::Object &body)> request;
    // Rewrites every rejection before it is judged; absent keeps it.
    std::function<ProviderHTTP::Failure(ProviderHTTP::Failure)> normalize;
    // Repairs the body after a rejection; true sends it again.
    std::function<bool(const ProviderHTTP::Failure &, core::JSONValue::Object &)> adjust;
    // Made for each accepted response.
    std::function<std::unique_ptr<SSEDecoder>()> decoder;
};

// Sends `body`, resending it after each rejection `attempts.adjust` repairs (at most three
// resends), then yields the decoded events of the accepted response until the decoder has
// finished. A rejection that stays is thrown as its mapped error, scrubbed of `secrets`; lines
// that end before the decoder finished throw the connection-closed network error.
void runSSEAttempts(const ProviderHTTP &http, const std::string &modelID,
                    core::JSONValue::Object body, const SSEAttempts &attempts,
                    const std::vector<std::string> &secrets, const EventContinuation &continuation,
                    const std::stop_token &stop);

} // namespace zorva::providers
