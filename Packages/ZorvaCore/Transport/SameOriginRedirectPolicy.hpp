#pragma once

#include "ZorvaCore/Transport/HTTPURLResponse.hpp"
#include "ZorvaCore/Transport/URLRequest.hpp"

#include <optional>

namespace zorva::core {

// Decides for every redirect whether the session follows it: only to the same host, with the
// same port unless the scheme changes too, and never from https to anything else.
class SameOriginRedirectPolicy {
public:
    // The proposed request, unchanged, when the redirect may be followed; absent to refuse, in
    // which case the redirect response itself reaches the caller.
    [[nodiscard]] std::optional<URLRequest>
    willPerformHTTPRedirection(const HTTPURLResponse &response, const URLRequest &originalRequest,
                               URLRequest proposed) const;

    // The rule itself, from the URL that answered to the URL it points to.
    [[nodiscard]] static bool allows(const std::optional<URL> &origin,
                                     const std::optional<URL> &target);
};

} // namespace zorva::core
