// Addresses a model asks web_fetch to reach: the policy's refusal, the normalised host and the
// address ranges of any host text.
#include "ZorvaAgents/Tools/WebHostPolicy.hpp"
#include "ZorvaCore/Transport/URL.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

using zorva::agents::WebHostPolicy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    WebHostPolicy policy;
    if (input.ConsumeBool()) {
        policy.allowedPorts.insert(input.ConsumeIntegral<std::uint16_t>());
    }
    const std::string text = input.ConsumeRemainingBytesAsString();
    (void)WebHostPolicy::isBlockedAddress(text);
    if (const auto url = zorva::core::URL::parse(text)) {
        (void)policy.refusal(*url);
        if (const auto host = WebHostPolicy::normalisedHost(*url)) {
            (void)WebHostPolicy::isBlockedAddress(*host);
        }
    }
    return 0;
}
