// The Hub's header and name patterns: the "Link" header's next page, the "RateLimit" reset and
// the bits in a tag or a name.
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"
#include "ZorvaLocal/HubDiscovery/HubPatterns.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace zorva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (const auto pattern :
         {local::hubpatterns::Pattern::nextLink, local::hubpatterns::Pattern::rateLimitReset,
          local::hubpatterns::Pattern::quantizationBits}) {
        (void)local::hubpatterns::firstCapture(pattern, text);
    }
    static const core::URL endpoint = *core::URL::parse("https://hub.example/");
    const core::HTTPURLResponse response(endpoint, 200, {{"Link", text}});
    if (const auto next = local::HubDiscovery::nextPage(response, endpoint)) {
        if (next->host() != endpoint.host() || next->scheme() != endpoint.scheme()) {
            __builtin_trap(); // pages are only followed on the Hub's own origin
        }
    }
    if (const auto reset = local::HubDiscovery::rateLimitReset(text); reset && !(*reset >= 0)) {
        __builtin_trap();
    }
    (void)local::HubDiscovery::quantizationBits(nullptr, {text}, text);
    (void)local::HubDiscovery::isAllowedFile(text);
    return 0;
}
