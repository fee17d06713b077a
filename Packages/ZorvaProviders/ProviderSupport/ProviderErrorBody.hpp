#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zorva::providers {

// A vendor's error body read into machine words, message, parameter and retry delay. All
// absent: the body was not JSON.
struct ProviderErrorBody {
    // Error code, type, status word and reasons, joined by single spaces.
    std::optional<std::string> code;
    std::optional<std::string> message;
    // The request parameter the vendor names.
    std::optional<std::string> param;
    // Seconds, from the body itself.
    std::optional<double> retryDelay;

    // Reads every vendor shape; members that are missing or of another type are not read.
    [[nodiscard]] static ProviderErrorBody parse(const core::JSONValue &document);
    // The body's bytes: parse() of its JSON, or the empty body when it is not JSON (an HTML
    // page, an empty or cut-off body, hostile nesting).
    [[nodiscard]] static ProviderErrorBody parse(std::string_view bytes);

    friend bool operator==(const ProviderErrorBody &, const ProviderErrorBody &) = default;
};

} // namespace zorva::providers
