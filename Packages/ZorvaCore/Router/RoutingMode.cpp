/*
 * Holds the wording shown for each routing mode: a short label and a one-sentence explanation.
 * Both are plain switches over the mode, so a new mode needs a case in each, or it gets empty
 * text.
 */
#include "ZorvaCore/Router/RoutingMode.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"

namespace zorva::core {

std::string_view title(RoutingMode mode) {
    switch (mode) {
    case RoutingMode::manual:
        return "Manual";
    case RoutingMode::localOnly:
        return "On-device only";
    case RoutingMode::cloudPreferred:
        return "Cloud preferred";
    case RoutingMode::balanced:
        return "Balanced";
    case RoutingMode::costOptimized:
        return "Lowest cost";
    case RoutingMode::performanceOptimized:
        return "Fastest";
    }
    return {};
}

std::string summary(RoutingMode mode) {
    // Copied into a std::string so that + can join it with the literals around it.
    const std::string device(DeviceName::noun);
    switch (mode) {
    case RoutingMode::manual:
        return "Always uses the model you chose.";
    case RoutingMode::localOnly:
        // An absolute promise to the user; it matches allowsCloud(), which refuses the cloud for
        // this mode alone.
        return "Uses models on this " + device + " only. Nothing is sent to a cloud model, ever.";
    case RoutingMode::cloudPreferred:
        return "Uses your cloud models, favourites first. Uses this " + device +
               " only when no cloud model is available.";
    case RoutingMode::balanced:
        return "Short everyday requests stay on this " + device +
               "; long, coding or reasoning requests go to a cloud model.";
    case RoutingMode::costOptimized:
        return "Picks the cheapest model that can do the task. On-device models cost nothing.";
    case RoutingMode::performanceOptimized:
        return "Picks the fastest suitable model, from speeds measured on this " + device + ".";
    }
    // Reached only by a value outside the listed modes, for example one cast from a number.
    return {};
}

} // namespace zorva::core
