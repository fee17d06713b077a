/*
 * Estimates whether a model fits in memory and how long a context it can have. The need is the sum
 * of weights, key-value cache and a fixed overhead; it is held against a budget from the current
 * memory reading and against a ceiling of 80% of physical memory. verdict grades one context
 * length, while recommendedMaxContext searches for the largest listed length that passes both
 * limits.
 */
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"

#include "ZorvaCore/Support/Numbers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace zorva::local {
namespace {

std::int64_t share(std::int64_t bytes, double fraction) {
    return static_cast<std::int64_t>(static_cast<double>(bytes) * fraction);
}

std::int64_t physicalLimit(const MemoryReading &reading) {
    return share(reading.physicalBytes, 0.8);
}

} // namespace

std::int64_t MemoryGovernor::budget(const MemoryReading &reading) const {
    std::int64_t result = share(reading.physicalBytes, physicalShare);
    // Without a figure for available memory, the share of physical memory alone sets the budget.
    if (reading.availableBytes) {
        result = std::min(result, share(*reading.availableBytes, availableShare));
    }
    return std::max<std::int64_t>(result, 0);
}

std::int64_t MemoryGovernor::defaultContext(const MemoryReading &reading) const {
    // Physical memory in GiB. On a device that is not a desktop, 8 GiB passes the 7 mark but not
    // 11 and gets 4096 tokens.
    const double g = static_cast<double>(reading.physicalBytes) / double(1 << 30);
    if (DeviceFacts::isDesktop(platform)) {
        return g >= 32 ? 16384 : 8192;
    }
    return g >= 11 ? 8192 : g >= 7 ? 4096 : 2048;
}

std::int64_t MemoryGovernor::kvCacheBytes(const ModelMemoryProfile &profile,
                                          std::int64_t context) const {
    if (profile.kvBytesPerToken) {
        return *profile.kvBytesPerToken * context;
    }
    // An unknown parameter count is taken as two per byte of weights. Weights of 2 GB give 4
    // billion parameters and 280,000 bytes per token, so 4096 tokens need 1,146,880,000 bytes.
    const std::int64_t parameters =
        profile.parameterCount.value_or(std::max<std::int64_t>(profile.weightsBytes * 2, 1));
    double perToken = static_cast<double>(parameters) / 1e9 * 70'000.0;
    // The floor applies below roughly 343 million parameters; the cap of 400,000 further down
    // applies above roughly 5.7 billion.
    if (std::isnan(perToken) || perToken < 24'000.0) {
        perToken = 24'000.0;
    }
    perToken = std::min(perToken, 400'000.0);
    return static_cast<std::int64_t>(perToken) * context;
}

FitVerdict MemoryGovernor::verdict(const ModelMemoryProfile &profile, std::int64_t context,
                                   const MemoryReading &reading) const {
    // Capped to the model's own length first, then raised to at least 256, so a model length of
    // 100 is still judged at 256. contextTokens reports this adjusted value, not the one asked
    // for.
    if (profile.modelContextLength && *profile.modelContextLength < context) {
        context = *profile.modelContextLength;
    }
    context = std::max<std::int64_t>(context, 256);
    FitVerdict v;
    v.kvCacheBytes = kvCacheBytes(profile, context);
    v.estimatedNeedBytes = profile.weightsBytes + v.kvCacheBytes + overheadBytes;
    v.weightsBytes = profile.weightsBytes;
    v.overheadBytes = overheadBytes;
    v.budgetBytes = budget(reading);
    v.physicalBytes = reading.physicalBytes;
    v.availableBytes = reading.availableBytes;
    v.contextTokens = context;
    v.isEstimate = true;
    const auto need = static_cast<double>(v.estimatedNeedBytes);
    // The order matters: the physical ceiling is tested first, so a need above it is tooLarge even
    // when it also exceeds the budget. Below the ceiling, with a budget of 10 GB, a need of 11 GB
    // is unlikely, 7 GB is tight and 5 GB is comfortable.
    if (v.estimatedNeedBytes > physicalLimit(reading)) {
        v.state = FitVerdict::State::tooLarge;
    } else if (v.budgetBytes < v.estimatedNeedBytes) {
        v.state = FitVerdict::State::unlikely;
    } else if (static_cast<double>(v.budgetBytes) * 0.6 < need) {
        v.state = FitVerdict::State::tight;
    } else {
        v.state = FitVerdict::State::comfortable;
    }
    return v;
}

std::optional<std::int64_t>
MemoryGovernor::recommendedMaxContext(const ModelMemoryProfile &profile,
                                      const MemoryReading &reading) const {
    const std::int64_t cap = DeviceFacts::isDesktop(platform) ? 32768 : 8192;
    // An unknown model length does not restrict the search, since 32768 is also the highest cap.
    const std::int64_t limit = std::min(cap, profile.modelContextLength.value_or(32768));
    const std::int64_t available = budget(reading);
    const std::int64_t ceiling = physicalLimit(reading);
    constexpr std::array<std::int64_t, 6> ladder{32768, 16384, 8192, 4096, 2048, 1024};
    // Runs from largest to smallest, so the first fit is the answer. A model length of 6000 skips
    // the steps down to 8192 and starts at 4096.
    for (const std::int64_t step : ladder) {
        if (step > limit) {
            continue;
        }
        const std::int64_t need =
            profile.weightsBytes + kvCacheBytes(profile, step) + overheadBytes;
        if (need <= ceiling && need <= available) {
            return step;
        }
    }
    // A very short model length can rule out every step of the ladder, so that length is tried by
    // itself.
    if (profile.modelContextLength && *profile.modelContextLength < smallestContext &&
        verdict(profile, *profile.modelContextLength, reading).mayLoad()) {
        return *profile.modelContextLength;
    }
    return std::nullopt;
}

std::string MemoryGovernor::format(std::int64_t bytes) {
    return core::numbers::byteCount(bytes);
}

std::string FitVerdict::explanation() const {
    std::string_view title;
    switch (state) {
    case State::comfortable:
        title = "Should run comfortably";
        break;
    case State::tight:
        title = "Should run, with little memory to spare";
        break;
    case State::unlikely:
        title = "Unlikely to run";
        break;
    case State::tooLarge:
        title = "Too large for this device";
        break;
    }
    return fmt::format("{}: about {} needed at {} tokens of context, {} usable on this device. "
                       "This is an estimate, not a guarantee.",
                       title, MemoryGovernor::format(estimatedNeedBytes), contextTokens,
                       MemoryGovernor::format(budgetBytes));
}

} // namespace zorva::local
