#pragma once

#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaCore/Transport/HTTPURLResponse.hpp"
#include "ZorvaCore/Transport/URLRequest.hpp"

#include <stop_token>
#include <string>

namespace zorva::core {

// A whole response: its body and its head.
struct HTTPData {
    std::string data;
    HTTPURLResponse response;
};

// A response whose body arrives as lines (texts without their line ends).
struct HTTPLineStream {
    HTTPURLResponse response;
    AsyncStream<std::string> lines;
};

// Every HTTP exchange with providers, the hub, the catalogue and web search goes through this.
// Neither operation looks at the status code: a response of any status is returned. Both block
// until the body (send) or the head (stream) has arrived, give up with ZorvaError::cancelled
// when `stop` is requested, and fail with a ZorvaError. Implementations are shared by every
// task and keep no per-request state.
class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;

    [[nodiscard]] virtual HTTPData send(const URLRequest &request, const std::stop_token &stop) = 0;
    // The line stream ends normally at the end of the body or fails with a ZorvaError; dropping
    // it ends the transfer. Takes the request, so that a caller done with it hands over its body
    // instead of a copy.
    [[nodiscard]] virtual HTTPLineStream stream(URLRequest request,
                                                const std::stop_token &stop) = 0;
};

} // namespace zorva::core
