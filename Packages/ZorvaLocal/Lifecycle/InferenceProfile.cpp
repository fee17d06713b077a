/*
 * Gives each profile its display name and a description worded for the kind of device. A value
 * outside the enumerators yields empty text from both functions.
 */
#include "ZorvaLocal/Lifecycle/InferenceProfile.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"

namespace zorva::local {

std::string_view title(InferenceProfile profile) noexcept {
    switch (profile) {
    case InferenceProfile::performance:
        return "Performance";
    case InferenceProfile::balanced:
        return "Balanced";
    case InferenceProfile::efficiency:
        return "Efficiency";
    case InferenceProfile::adaptive:
        return "Adaptive";
    }
    return {};
}

std::string summary(InferenceProfile profile) {
    // Made a std::string so that the literals below can be joined to it with `+`.
    const std::string noun(core::DeviceName::noun);
    switch (profile) {
    case InferenceProfile::performance:
        return "Largest context and answers this " + noun +
               " allows. The model stays in memory. Uses the most energy.";
    // The wording has to agree with the idle times in InferenceLimits, which are 300 seconds for
    // balanced and 45 for efficiency.
    case InferenceProfile::balanced:
        return "The default limits. The model is released after a few minutes without use.";
    case InferenceProfile::efficiency:
        return "Shorter context and answers, and the model is released soon after each use, to "
               "save battery and memory.";
    case InferenceProfile::adaptive:
        return "Balanced when the " + noun +
               " is cool; switches to efficiency when it is warm or in Low Power Mode.";
    }
    return {};
}

} // namespace zorva::local
