/*
 * Maps a reasoning effort to its display text; a value outside the four enumerators yields an
 * empty view.
 */
#include "ZorvaCore/Domain/ReasoningEffort.hpp"

namespace zorva::core {

std::string_view title(ReasoningEffort effort) {
    switch (effort) {
    case ReasoningEffort::off:
        return "Off";
    case ReasoningEffort::low:
        return "Low";
    case ReasoningEffort::medium:
        return "Medium";
    case ReasoningEffort::high:
        return "High";
    }
    return {};
}

} // namespace zorva::core
