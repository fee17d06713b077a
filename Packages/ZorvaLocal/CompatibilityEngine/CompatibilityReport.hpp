/*
 * Holds the result of an assessment: the class, where its figures come from, the memory and
 * context numbers, and the sentences shown for them. The engine fills the report field by field,
 * and memoryRatio and isEstimate are derived from those fields on request. One list of named
 * members serves the generic helpers for comparing and hashing, and the enum tables at the end
 * give each case a fixed text name apart from its display title.
 */
#pragma once

#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/CompatibilityEngine/ModelMeasurement.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zorva::local {

// How well a model runs on a device, best first.
enum class CompatibilityClass {
    // Low memory ratio, the full requested context, a device no warmer than fair, and the card's
    // memory floor met.
    excellentFit,
    // Fits comfortably but misses at least one condition of an excellent fit.
    compatible,
    // Above the comfortable ratio, or nothing fits at the moment; canLoadNow tells whether it can
    // still be tried.
    memoryIntensive,
    // Set from the card's status, whatever the memory figures say.
    experimental,
    // At least one blocking reason was found.
    unsupported
};
[[nodiscard]] std::string_view title(CompatibilityClass value);

// Where the figures of a report come from.
enum class CompatibilityBasis { measuredOnThisDevice, measuredElsewhere, estimated };
[[nodiscard]] std::string_view title(CompatibilityBasis value);

// One model's verdict on one device, with the figures and sentences behind it.
struct CompatibilityReport {
    std::string modelID{};
    // The defaults refuse: a report nobody has filled in reads as unsupported and not loadable.
    CompatibilityClass compatibility = CompatibilityClass::unsupported;
    CompatibilityBasis basis = CompatibilityBasis::estimated;
    // Set when the basis is one of the measured ones, empty for an estimate.
    std::optional<ModelMeasurement> measurement{};
    std::int64_t weightsBytes = 0;
    // For the context that was chosen, or for the smallest one when nothing fits.
    std::int64_t kvCacheBytes = 0;
    // What the fixed need adds to the weights, including any excess from a peak measured on this
    // device.
    std::int64_t runtimeOverheadBytes = 0;
    std::int64_t estimatedNeedBytes = 0;
    std::int64_t budgetBytes = 0;
    std::int64_t physicalBudgetBytes = 0;
    // Empty when the available memory is unknown, which differs from a budget of 0.
    std::optional<std::int64_t> availableBudgetBytes{};
    std::int64_t physicalBytes = 0;
    std::optional<std::int64_t> availableBytes{};
    ThermalLevel thermal = ThermalLevel::nominal;
    double thermalFactor = 1.0;
    // The context before heat and memory reduce it.
    std::int64_t requestedContext = 0;
    // Empty when the model is blocked or no context fits.
    std::optional<std::int64_t> recommendedContext{};
    std::optional<std::string> contextNote{};
    std::string headline{};
    // Holds just the blocking reasons for an unsupported model; otherwise the memory sentences
    // come before those on heat and measurements.
    std::vector<std::string> reasons{};
    RuntimeSupport::Verdict runtime = RuntimeSupport::Text{};
    bool canLoadNow = false;
    FitVerdict fit{};

    // Need over budget; infinite for a budget of 0 or less.
    [[nodiscard]] double memoryRatio() const;
    // A run on another machine still counts as an estimate here.
    [[nodiscard]] bool isEstimate() const noexcept {
        return basis != CompatibilityBasis::measuredOnThisDevice;
    }

    // A new member must be added to this list too, or the helpers that work from it won't see it.
    static constexpr auto fields() {
        using R = CompatibilityReport;
        return std::tuple{core::field("modelID", &R::modelID),
                          core::field("compatibility", &R::compatibility),
                          core::field("basis", &R::basis),
                          core::field("measurement", &R::measurement),
                          core::field("weightsBytes", &R::weightsBytes),
                          core::field("kvCacheBytes", &R::kvCacheBytes),
                          core::field("runtimeOverheadBytes", &R::runtimeOverheadBytes),
                          core::field("estimatedNeedBytes", &R::estimatedNeedBytes),
                          core::field("budgetBytes", &R::budgetBytes),
                          core::field("physicalBudgetBytes", &R::physicalBudgetBytes),
                          core::field("availableBudgetBytes", &R::availableBudgetBytes),
                          core::field("physicalBytes", &R::physicalBytes),
                          core::field("availableBytes", &R::availableBytes),
                          core::field("thermal", &R::thermal),
                          core::field("thermalFactor", &R::thermalFactor),
                          core::field("requestedContext", &R::requestedContext),
                          core::field("recommendedContext", &R::recommendedContext),
                          core::field("contextNote", &R::contextNote),
                          core::field("headline", &R::headline),
                          core::field("reasons", &R::reasons),
                          core::field("runtime", &R::runtime),
                          core::field("canLoadNow", &R::canLoadNow),
                          core::field("fit", &R::fit)};
    }
    friend bool operator==(const CompatibilityReport &a, const CompatibilityReport &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct zorva::core::EnumTraits<zorva::local::CompatibilityClass> {
    using C = zorva::local::CompatibilityClass;
    // The size is written out, so a new case needs a row and a higher count; a count without its
    // row would leave an entry with an empty name.
    static constexpr std::array<std::pair<C, std::string_view>, 5> cases{{
        {C::excellentFit, "excellentFit"},
        {C::compatible, "compatible"},
        {C::memoryIntensive, "memoryIntensive"},
        {C::experimental, "experimental"},
        {C::unsupported, "unsupported"},
    }};
};

template <>
struct zorva::core::EnumTraits<zorva::local::CompatibilityBasis> {
    using B = zorva::local::CompatibilityBasis;
    static constexpr std::array<std::pair<B, std::string_view>, 3> cases{{
        {B::measuredOnThisDevice, "measuredOnThisDevice"},
        {B::measuredElsewhere, "measuredElsewhere"},
        {B::estimated, "estimated"},
    }};
};

template <>
struct std::hash<zorva::local::CompatibilityReport>
    : zorva::core::FieldHash<zorva::local::CompatibilityReport> {};
