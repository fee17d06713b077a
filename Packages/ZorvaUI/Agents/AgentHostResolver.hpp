#pragma once

#include <string>
#include <vector>

// Name resolution for the agents' web access: the system resolver's numeric answers for a host,
// and whether any of them lies where agents may not connect.
namespace zorva::ui::AgentHostResolver {

// The host's addresses (IPv4 or IPv6 text) for https, in the resolver's order; empty when it
// cannot be resolved. Blocks while the resolver works.
[[nodiscard]] std::vector<std::string> addresses(const std::string &host);
// Whether any address the host resolves to is blocked by the web host policy; a host that does
// not resolve is not (its load fails on its own).
[[nodiscard]] bool resolvesToBlockedAddress(const std::string &host);

} // namespace zorva::ui::AgentHostResolver
