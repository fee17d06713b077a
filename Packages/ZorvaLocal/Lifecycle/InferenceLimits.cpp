/*
 * Turns a profile and the device's conditions into concrete caps, and lowers a request's
 * parameters to them. The adaptive profile resolves to one of two fixed sets, balanced or
 * efficiency, and the result names the set used, so `applied` is never adaptive.
 */
#include "ZorvaLocal/Lifecycle/InferenceLimits.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"

#include <algorithm>

namespace zorva::local {

namespace {

InferenceLimits efficiencyLimits(std::optional<std::string> note) {
    return {2048, 512, 45.0, InferenceProfile::efficiency, std::move(note)};
}

InferenceLimits balancedLimits() {
    return {std::nullopt, std::nullopt, 300.0, InferenceProfile::balanced, std::nullopt};
}

// An absent value counts as unlimited and takes the cap: with a cap of 2048, both 8192 and an
// absent value become 2048, while 1000 stays.
void lower(std::optional<std::int64_t> &value, const std::optional<std::int64_t> &cap) {
    if (cap) {
        value = value ? std::min(*value, *cap) : *cap;
    }
}

} // namespace

InferenceLimits InferenceLimits::resolve(InferenceProfile profile,
                                         const DeviceConditions &conditions) {
    switch (profile) {
    case InferenceProfile::performance:
        return {std::nullopt, std::nullopt, std::nullopt, InferenceProfile::performance,
                std::nullopt};
    case InferenceProfile::balanced:
        return balancedLimits();
    case InferenceProfile::efficiency:
        return efficiencyLimits(std::nullopt);
    case InferenceProfile::adaptive:
        // Tested before the heat, so this note wins when the device is also warm.
        if (conditions.lowPowerMode) {
            return efficiencyLimits("Low Power Mode is on, so shorter limits are used.");
        }
        if (conditions.thermal >= ThermalLevel::serious) {
            return efficiencyLimits("The " + std::string(core::DeviceName::noun) +
                                    " is warm, so shorter limits are used.");
        }
        return balancedLimits();
    }
    return balancedLimits();
}

void InferenceLimits::apply(core::GenerationParameters &parameters) const {
    lower(parameters.contextLength, contextCap);
    lower(parameters.maxOutputTokens, maxOutputTokens);
}

} // namespace zorva::local
