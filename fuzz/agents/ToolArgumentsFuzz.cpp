// A built-in tool's arguments from a model, read leniently: integers stay within their clamp.
#include "ZorvaAgents/Tools/ToolArguments.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace arguments = zorva::agents::ToolArguments;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string key = input.ConsumeRandomLengthString(16);
    const auto low = input.ConsumeIntegral<std::int64_t>();
    // Drawn from low upwards, and the fallback then between the two, so low <= fallback <= high
    // holds. The provider aborts on a range whose minimum exceeds its maximum.
    const auto high = input.ConsumeIntegralInRange<std::int64_t>(low, INT64_MAX);
    const auto fallback = input.ConsumeIntegralInRange<std::int64_t>(low, high);
    const auto json = zorva::core::JSONValue::parse(input.ConsumeRemainingBytesAsString());
    if (!json) {
        return 0;
    }
    (void)arguments::string(*json, key);
    (void)arguments::number(*json, key);
    (void)arguments::boolean(*json, key, true);
    // With low 5, high 9 and fallback 7, any answer from 5 to 9 passes and 10 traps, whether it
    // came from the JSON or from the fallback.
    const auto value = arguments::integer(*json, key, fallback, low, high);
    if (value < low || value > high) {
        __builtin_trap();
    }
    return 0;
}
