// A redirect from the URL that answered to the one its Location names: followed only to the
// same host, never from https to anything else.
#include "ZorvaCore/Transport/HTTPHeaders.hpp"
#include "ZorvaCore/Transport/HTTPURLResponse.hpp"
#include "ZorvaCore/Transport/SameOriginRedirectPolicy.hpp"
#include "ZorvaCore/Transport/URLRequest.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

using namespace zorva::core;

namespace {

bool isHTTPS(const URL &url) {
    return url.scheme() && equalIgnoringASCIICase(*url.scheme(), "https");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto origin = URL::parse(input.ConsumeRandomLengthString(64));
    const auto target = URL::parse(input.ConsumeRemainingBytesAsString());
    if (!SameOriginRedirectPolicy::allows(origin, target)) {
        return 0;
    }
    if (!origin->host() || !target->host() ||
        !equalIgnoringASCIICase(*origin->host(), *target->host()) ||
        (isHTTPS(*origin) && !isHTTPS(*target))) {
        __builtin_trap();
    }
    const HTTPURLResponse response(origin, 302, HTTPHeaders{{"Location", target->string()}});
    if (!SameOriginRedirectPolicy().willPerformHTTPRedirection(response, URLRequest(*origin),
                                                               URLRequest(*target))) {
        __builtin_trap();
    }
    return 0;
}
