#pragma once

#include "ZorvaCore/Transport/URL.hpp"

#include <string_view>

namespace zorva::core {

// Whether the user allowed plain HTTP for an endpoint (only ever to a local host).
enum class InsecureHTTP { refused, allowedOnLocalNetwork };

// Which addresses the user may configure as a model endpoint.
struct EndpointPolicy {
    // The address, trimmed and parsed, when it is a full https URL without credentials, or a
    // plain-http URL to a local host that the user allowed. Throws ZorvaError::invalidRequest or
    // ZorvaError::insecureEndpoint with a sentence for the user otherwise.
    [[nodiscard]] static URL validate(std::string_view address, InsecureHTTP insecureHTTP);

    // Whether the host name or address reads as this machine or a private network:
    // "localhost", names under ".local", ::1, and IPv4 addresses in 10/8, 127/8, 100.64/10,
    // 169.254/16, 172.16/12 and 192.168/16 written as four plain decimal octets.
    //
    // This is a test of the text only, made for the endpoint rule above (plain HTTP to a server
    // on the user's own network). It is not a network guard: a name may resolve to any address,
    // and other spellings of an address are not recognised, so it must never decide whether a
    // connection to some host is safe to make.
    [[nodiscard]] static bool isLocalHost(std::string_view host);
};

} // namespace zorva::core
