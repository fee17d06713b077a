/*
 * Describes how a model's memory need is judged against a machine's memory. A MemoryGovernor is
 * built for a platform, which sets its share of physical memory, and its const methods combine a
 * ModelMemoryProfile with a MemoryReading. verdict() answers with a FitVerdict, which carries the
 * byte figures next to the state so that a caller can show them. Both value types list their
 * members in fields(), and equality and hashing go through core's field helpers, so a new member
 * belongs in that list too.
 */
#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::local {

// What the memory governor needs to know of a model.
struct ModelMemoryProfile {
    std::int64_t weightsBytes = 0;
    // Empty means the figure is not known, which stays distinct from a real 0; the same holds for
    // the two optionals below.
    std::optional<std::int64_t> kvBytesPerToken{};
    std::optional<std::int64_t> parameterCount{};
    std::optional<std::int64_t> modelContextLength{};

    static constexpr auto fields() {
        return std::tuple{
            core::field("weightsBytes", &ModelMemoryProfile::weightsBytes),
            core::field("kvBytesPerToken", &ModelMemoryProfile::kvBytesPerToken),
            core::field("parameterCount", &ModelMemoryProfile::parameterCount),
            core::field("modelContextLength", &ModelMemoryProfile::modelContextLength)};
    }
    friend bool operator==(const ModelMemoryProfile &a, const ModelMemoryProfile &b) {
        return core::equalFields(a, b);
    }
};

// Whether a model fits at one context, with the figures behind the answer.
struct FitVerdict {
    enum class State { comfortable, tight, unlikely, tooLarge };

    // A default-built verdict reads as comfortable and mayLoad() is true for it, so the state has
    // to be set before the answer counts.
    State state = State::comfortable;
    std::int64_t estimatedNeedBytes = 0;
    std::int64_t weightsBytes = 0;
    std::int64_t kvCacheBytes = 0;
    std::int64_t overheadBytes = 0;
    std::int64_t budgetBytes = 0;
    std::int64_t physicalBytes = 0;
    // Optional because the reading's own available figure can be missing; 0 would claim that no
    // memory is left.
    std::optional<std::int64_t> availableBytes{};
    std::int64_t contextTokens = 0;
    bool isEstimate = true;

    // Tight still loads; unlikely and tooLarge both refuse.
    [[nodiscard]] bool mayLoad() const noexcept {
        return state == State::comfortable || state == State::tight;
    }
    // One sentence for the user.
    [[nodiscard]] std::string explanation() const;

    static constexpr auto fields() {
        return std::tuple{core::field("state", &FitVerdict::state),
                          core::field("estimatedNeedBytes", &FitVerdict::estimatedNeedBytes),
                          core::field("weightsBytes", &FitVerdict::weightsBytes),
                          core::field("kvCacheBytes", &FitVerdict::kvCacheBytes),
                          core::field("overheadBytes", &FitVerdict::overheadBytes),
                          core::field("budgetBytes", &FitVerdict::budgetBytes),
                          core::field("physicalBytes", &FitVerdict::physicalBytes),
                          core::field("availableBytes", &FitVerdict::availableBytes),
                          core::field("contextTokens", &FitVerdict::contextTokens),
                          core::field("isEstimate", &FitVerdict::isEstimate)};
    }
    friend bool operator==(const FitVerdict &a, const FitVerdict &b) {
        return core::equalFields(a, b);
    }
};

// Pure arithmetic on a profile and a reading: the budget, the need at a context and the
// largest standard context that fits.
struct MemoryGovernor {
    static constexpr std::int64_t smallestContext = 1024;
    // The same number as runtimeOverheadBytes in HubCard.cpp, but a separate constant: a change
    // here does not reach the estimate on a Hub card.
    static constexpr std::int64_t defaultOverheadBytes = 367'001'600; // 350 MiB

    DeviceFacts::Platform platform;
    std::int64_t overheadBytes = defaultOverheadBytes;
    // Set once from the platform in the constructor; assigning platform later does not recompute
    // it.
    double physicalShare;
    double availableShare = 0.85;

    // Desktop platforms get a share of 0.7 and the others 0.5. Inside the initializers `platform`
    // is the parameter, not the member, so the result does not depend on member order.
    explicit MemoryGovernor(DeviceFacts::Platform platform)
        : platform(platform)
        , physicalShare(DeviceFacts::isDesktop(platform) ? 0.7 : 0.5) {}

    [[nodiscard]] std::int64_t budget(const MemoryReading &reading) const;
    [[nodiscard]] std::int64_t defaultContext(const MemoryReading &reading) const;
    [[nodiscard]] std::int64_t kvCacheBytes(const ModelMemoryProfile &profile,
                                            std::int64_t context) const;
    [[nodiscard]] FitVerdict verdict(const ModelMemoryProfile &profile, std::int64_t context,
                                     const MemoryReading &reading) const;
    // The result is optional, so a caller has to handle getting no recommendation.
    [[nodiscard]] std::optional<std::int64_t>
    recommendedMaxContext(const ModelMemoryProfile &profile, const MemoryReading &reading) const;

    // The byte count as every screen writes it (core::numbers::byteCount): "512 MB" below 2^30
    // bytes, "2.5 GB" from there (powers of two).
    [[nodiscard]] static std::string format(std::int64_t bytes);
};

} // namespace zorva::local

template <>
struct zorva::core::EnumTraits<zorva::local::FitVerdict::State> {
    using S = zorva::local::FitVerdict::State;
    // The size 4 must follow the enum. With a row too few the array still compiles, and its last
    // entry becomes State 0 (comfortable) with an empty name.
    static constexpr std::array<std::pair<S, std::string_view>, 4> cases{{
        {S::comfortable, "comfortable"},
        {S::tight, "tight"},
        {S::unlikely, "unlikely"},
        {S::tooLarge, "tooLarge"},
    }};
};

// Hashing goes through core's field helper, as operator== does, which keeps equal profiles on
// equal hashes.
template <>
struct std::hash<zorva::local::ModelMemoryProfile>
    : zorva::core::FieldHash<zorva::local::ModelMemoryProfile> {};
template <>
struct std::hash<zorva::local::FitVerdict> : zorva::core::FieldHash<zorva::local::FitVerdict> {};
