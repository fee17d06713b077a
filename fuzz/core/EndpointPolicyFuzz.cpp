// An endpoint address the user types: accepted only as https without credentials, or as plain
// http to a local host when allowed; refused with a ZorvaError otherwise.
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Transport/EndpointPolicy.hpp"
#include "ZorvaCore/Transport/HTTPHeaders.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace zorva::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto insecure =
        (data[0] & 1) != 0 ? InsecureHTTP::allowedOnLocalNetwork : InsecureHTTP::refused;
    const std::string_view address(reinterpret_cast<const char *>(data) + 1, size - 1);
    (void)EndpointPolicy::isLocalHost(address);
    try {
        const URL url = EndpointPolicy::validate(address, insecure);
        if (!url.scheme() || !url.host() || url.host()->empty() || url.user() || url.password()) {
            __builtin_trap();
        }
        const bool https = equalIgnoringASCIICase(*url.scheme(), "https");
        const bool localHTTP = equalIgnoringASCIICase(*url.scheme(), "http") &&
                               insecure == InsecureHTTP::allowedOnLocalNetwork &&
                               EndpointPolicy::isLocalHost(*url.host());
        if (!https && !localHTTP) {
            __builtin_trap();
        }
    } catch (const ZorvaError &) {
    }
    return 0;
}
