/*
 * Asks the system resolver for a host's addresses as numeric text and checks them against the web
 * host policy; nothing is cached, so each call resolves anew.
 */
#include "ZorvaUI/Agents/AgentHostResolver.hpp"

#include "ZorvaAgents/Tools/WebHostPolicy.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <memory>

namespace zorva::ui::AgentHostResolver {

std::vector<std::string> addresses(const std::string &host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), "443", &hints, &found) != 0) {
        return {};
    }
    // Frees the whole chain on every way out, also when adding to the vector throws.
    const std::unique_ptr<addrinfo, void (*)(addrinfo *)> owned(found, freeaddrinfo);
    std::vector<std::string> out;
    for (const addrinfo *entry = found; entry != nullptr; entry = entry->ai_next) {
        std::array<char, 1025> text{};
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text.data(), text.size(), nullptr, 0,
                        NI_NUMERICHOST) == 0) {
            out.push_back(core::text::repairedUTF8(text.data()));
        }
    }
    return out;
}

// One blocked address among several is enough; an empty list gives false.
bool resolvesToBlockedAddress(const std::string &host) {
    return std::ranges::any_of(addresses(host), [](const std::string &address) {
        return agents::WebHostPolicy::isBlockedAddress(address);
    });
}

} // namespace zorva::ui::AgentHostResolver
