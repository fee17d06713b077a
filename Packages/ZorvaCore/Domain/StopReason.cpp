/*
 * Maps the reason an answer ended to a short display text.
 */
#include "ZorvaCore/Domain/StopReason.hpp"

namespace zorva::core {

std::string_view label(StopReason reason) {
    switch (reason) {
    case StopReason::endOfTurn:
        return "Complete";
    case StopReason::maxTokens:
        return "Reached the output limit";
    case StopReason::toolCalls:
        return "Called tools";
    case StopReason::stopSequence:
        return "Stop sequence";
    case StopReason::contentFilter:
        return "Stopped by the provider's filter";
    case StopReason::cancelled:
        return "Stopped";
    case StopReason::error:
        return "Failed";
    case StopReason::unknown:
        return "Ended";
    }
    // The switch has no default label, so a value outside the enumerators falls through to here
    // and gives an empty view instead of running off the function's end.
    return {};
}

} // namespace zorva::core
