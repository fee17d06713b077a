#pragma once

// The agents' connect check against the tests' own TLS server: public-looking names through a
// name table of the test, the test certificate trusted, and 127.0.0.1 let through the address
// checks.

#include "LocalHTTPServer.hpp"
#include "ZorvaUI/Agents/AgentNetwork.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zorva::ui::testing {

using HostTable = std::map<std::string, std::vector<std::string>>;

[[nodiscard]] inline AgentNetwork tableNetwork(HostTable names, bool allowsLoopbackServer = true) {
    return AgentNetwork{
        .resolve =
            [names = std::move(names)](const std::string &host) {
                const auto found = names.find(host);
                return found == names.end() ? std::vector<std::string>() : found->second;
            },
        .trustedCertificates = testsupport::TestCertificate::shared().certificatePEM,
        .allowsLoopbackServer = allowsLoopbackServer};
}

} // namespace zorva::ui::testing
