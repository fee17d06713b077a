#pragma once

#include "ZorvaAgents/Tools/WebFetching.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::ui {

// The application's transport of "web_fetch": one GET of one page, guarded so that an agent's
// request never reaches the user's machine or network. Each hop is checked by the caller's
// `validate`, resolved once and refused when any answer is a blocked address, and then loaded
// as a transfer of its own, pinned to the checked addresses, with the address of the socket
// itself checked just before it connects. Redirects are followed by hand, at most five; no
// proxy, cookie, cache or credential is used; https only, TLS 1.2 at least. The body stops at
// the byte limit. Failures are ToolErrors with a sentence for the model; cancellation stays
// ZorvaError::cancelled.
class AgentWebFetcher final : public agents::WebFetching {
public:
    static constexpr int maxRedirects = 5;

    AgentWebFetcher();

    [[nodiscard]] agents::WebFetchResponse fetch(const agents::WebFetchRequest &request,
                                                 std::stop_token stop) const override;

private:
    // Defined by the tests alone: the program never makes a fetcher with another network.
    friend struct AgentWebFetcherTesting;

    struct Network {
        std::function<std::vector<std::string>(const std::string &host)> resolve;
        std::optional<std::string> trustedCertificates;
        // Exactly 127.0.0.1 passes the address checks, for the tests' own server.
        bool allowsLoopbackServer = false;
    };
    explicit AgentWebFetcher(Network network);

    [[nodiscard]] bool isRefused(std::string_view address) const;

    Network m_network;
};

} // namespace zorva::ui
