#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Transport/URL.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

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

    [[nodiscard]] JSONValue toJSON(const CodingOptions &options = {}) const;
    [[nodiscard]] static EndpointProfile fromJSON(const JSONValue &json,
                                                  const CodingOptions &options = {});

    friend bool operator==(const EndpointProfile &a, const EndpointProfile &b);
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::EndpointProfile> {
    std::size_t operator()(const zorva::core::EndpointProfile &profile) const {
        return profile.hash();
    }
};
