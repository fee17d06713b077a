#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Transport/URL.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::core {

// A custom endpoint that speaks the Chat Completions protocol, as the user configured it. Its
// API key is not part of it: the credential store keeps that under
// CredentialAccount::endpoint(id).
struct EndpointProfile {
    // Unique among profiles; names the profile in model references and in the key's account.
    std::string id;
    std::string name;
    // As the user typed it; validated() checks it, nothing changes it.
    std::string baseURL;
    std::optional<std::string> defaultModelID{};
    // The user allows plain HTTP to a host on the local network.
    bool allowInsecureHTTP;
    // Sent with every request to the endpoint.
    std::map<std::string, std::string> extraHeaders;
    Date createdAt;

    // The gate every profile passes before it is stored or used: the base address under the
    // endpoint policy, then each extra header, which must have a plain name, carry no
    // credentials or fields the HTTP layer owns, and hold no line breaks or control characters.
    // Gives the parsed base address; throws ZorvaError::invalidRequest or
    // ZorvaError::insecureEndpoint. Changes nothing.
    [[nodiscard]] URL validated() const;

    static constexpr auto fields() {
        using P = EndpointProfile;
        return std::tuple{field("id", &P::id),
                          field("name", &P::name),
                          field("baseURL", &P::baseURL),
                          field("defaultModelID", &P::defaultModelID),
                          field("allowInsecureHTTP", &P::allowInsecureHTTP),
                          field("extraHeaders", &P::extraHeaders),
                          field("createdAt", &P::createdAt)};
    }
    friend bool operator==(const EndpointProfile &a, const EndpointProfile &b) {
        return equalFields(a, b);
    }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::EndpointProfile>
    : zorva::core::FieldHash<zorva::core::EndpointProfile> {};
