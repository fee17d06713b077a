#pragma once

// What the Gemini, Anthropic and registry tests add to the shared adapter test support: the
// real transport, the stand-in's address, and a transport that sends vendor addresses to the
// stand-in.

#include "ProviderTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"

#include <memory>
#include <string>
#include <utility>

namespace zorva::testsupport {

inline std::shared_ptr<core::HTTPTransport> realTransport() {
    return std::make_shared<core::URLSessionTransport>();
}

inline core::URL serverURL(const WireServer &server, const std::string &path) {
    return core::URL::parse(server.url(path)).value();
}

// The real transport, with every vendor host swapped for the local stand-in, so that the
// adapters keep the addresses the registry gave them.
class StandInTransport final : public core::HTTPTransport {
public:
    explicit StandInTransport(std::string standIn)
        : m_standIn(std::move(standIn)) {}

    core::HTTPData send(const core::URLRequest &request, const std::stop_token &stop) override {
        return m_inner.send(redirected(request), stop);
    }
    core::HTTPLineStream stream(core::URLRequest request, const std::stop_token &stop) override {
        return m_inner.stream(redirected(request), stop);
    }

private:
    core::URLRequest redirected(const core::URLRequest &request) const {
        const std::string &text = request.url.string();
        const std::string origin = *request.url.scheme() + "://" + *request.url.host();
        core::URLRequest copy = request;
        copy.url = core::URL::parse(m_standIn + text.substr(origin.size())).value();
        return copy;
    }

    std::string m_standIn;
    core::URLSessionTransport m_inner;
};

// The stand-in, started when made: a base listed before the fixture parts that take its address.
struct WireStandIn {
    WireStandIn() { server.start(); }
    WireServer server;
};

} // namespace zorva::testsupport
