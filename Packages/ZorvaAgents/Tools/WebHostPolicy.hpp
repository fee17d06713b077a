#pragma once

#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Transport/URL.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace zorva::agents {

// Which web addresses an agent may reach: public https hosts on the default port (or one of
// `allowedPorts`), never a local name or a private, loopback, link-local or otherwise reserved
// address. A test of the address text; the connection itself is checked again on the resolved
// address.
struct WebHostPolicy {
    // Ports besides 443 an address may name.
    std::set<std::int64_t> allowedPorts;

    // Why the address may not be fetched; absent when it may.
    [[nodiscard]] std::optional<std::string> refusal(const core::URL &url) const;

    // The host with its percent escapes decoded, in lower case, without IPv6 brackets and
    // trailing dots; absent when empty.
    [[nodiscard]] static std::optional<std::string> normalisedHost(const core::URL &url);
    // Whether a numeric IPv4 or IPv6 address (a zone index allowed) lies in a private, local,
    // shared, reserved or multicast range; any other text counts as blocked.
    [[nodiscard]] static bool isBlockedAddress(std::string_view host);

    static constexpr auto fields() {
        return std::tuple{core::field("allowedPorts", &WebHostPolicy::allowedPorts)};
    }
    friend bool operator==(const WebHostPolicy &a, const WebHostPolicy &b) {
        return core::equalFields(a, b);
    }

private:
    // One IPv4 address in host byte order.
    [[nodiscard]] static bool blockedV4(std::uint32_t address);
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::WebHostPolicy>
    : zorva::core::FieldHash<zorva::agents::WebHostPolicy> {};
