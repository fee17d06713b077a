// A server's retry-after and retry-after-ms headers, as numbers or HTTP dates from any moment:
// the delay honoured is never negative, NaN or longer than a day.
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Transport/HTTPURLResponse.hpp"
#include "ZorvaCore/Transport/RetryDelay.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using namespace zorva::core;

namespace {

bool sane(std::optional<double> delay) {
    return !delay || (*delay >= 0 && *delay <= RetryDelay::longest);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const double seconds = input.ConsumeFloatingPoint<double>();
    const auto direct = RetryDelay::sane(seconds);
    if (!sane(direct) || direct.has_value() == std::isnan(seconds)) {
        __builtin_trap();
    }
    const Date now{std::chrono::duration_cast<Date::duration>(std::chrono::seconds(
        input.ConsumeIntegralInRange<std::int64_t>(-1'000'000'000'000LL, 1'000'000'000'000LL)))};
    HTTPHeaders headers;
    if (input.ConsumeBool()) {
        headers.add("Retry-After", input.ConsumeRandomLengthString(40));
    }
    headers.add("retry-after-ms", input.ConsumeRemainingBytesAsString());
    const HTTPURLResponse response(std::nullopt, 429, std::move(headers));
    if (!sane(response.retryAfter(now))) {
        __builtin_trap();
    }
    return 0;
}
