#pragma once

// What the Gemini, Anthropic and registry tests add to the shared adapter test support: the
// real transport, the stand-in's address and a stream drained by value.

#include "ProviderTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"

#include <memory>
#include <string>

namespace zorva::testsupport {

inline std::shared_ptr<core::HTTPTransport> realTransport() {
    return std::make_shared<core::URLSessionTransport>();
}

// drain() of a stream given by value.
inline DrainedEvents drained(core::AsyncStream<core::StreamEvent> stream) {
    return drain(stream);
}

inline core::URL serverURL(const WireServer &server, const std::string &path) {
    return core::URL::parse(server.url(path)).value();
}

} // namespace zorva::testsupport
