#pragma once

#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Transport/URL.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>

namespace zorva::agents {

// One page to load for "web_fetch".
struct WebFetchRequest {
    // Already accepted by the host policy.
    core::URL url;
    // The most body bytes to keep.
    std::int64_t maxBytes = 0;
    // Seconds the whole load may take.
    double timeout = 0;
    // Asked before every redirect is followed (from any thread): a refusal text, or absent
    // when the hop may go on.
    std::function<std::optional<std::string>(const core::URL &)> validate;
};

// What loading a page gave.
struct WebFetchResponse {
    // Of the last response.
    std::int64_t status = 0;
    // As sent; empty when there was none.
    std::string contentType;
    // At most the request's maxBytes bytes.
    std::string body;
    // Where the load ended, after redirects.
    core::URL finalURL;
    // Reading stopped at the byte limit.
    bool truncated = false;

    static constexpr auto fields() {
        using core::field;
        return std::tuple{field("status", &WebFetchResponse::status),
                          field("contentType", &WebFetchResponse::contentType),
                          field("body", &WebFetchResponse::body),
                          field("finalURL", &WebFetchResponse::finalURL),
                          field("truncated", &WebFetchResponse::truncated)};
    }
    friend bool operator==(const WebFetchResponse &a, const WebFetchResponse &b) {
        return core::equalFields(a, b);
    }
};

// The transport of "web_fetch", which the application supplies; safe to call from any thread.
class WebFetching {
public:
    virtual ~WebFetching() = default;
    // Loads the page with GET, consulting `validate` for every redirect; throws on failure.
    [[nodiscard]] virtual WebFetchResponse fetch(const WebFetchRequest &request,
                                                 std::stop_token stop) const = 0;
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::WebFetchResponse>
    : zorva::core::FieldHash<zorva::agents::WebFetchResponse> {};
