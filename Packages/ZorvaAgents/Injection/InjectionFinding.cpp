/*
 * Gives each injection category its fixed phrase. The switch has no default, so a compiler that
 * warns about unhandled enumerators points here when a category is added; a value outside the list
 * yields an empty view.
 */
#include "ZorvaAgents/Injection/InjectionFinding.hpp"

namespace zorva::agents {

std::string_view label(InjectionFinding::Category category) {
    switch (category) {
    case InjectionFinding::Category::overridesInstructions:
        return "tries to override the instructions";
    case InjectionFinding::Category::requestsSecrets:
        return "asks for secrets or keys";
    case InjectionFinding::Category::requestsToolUse:
        return "asks for a tool to be used";
    case InjectionFinding::Category::exfiltration:
        return "tries to send data to an address";
    }
    return {};
}

} // namespace zorva::agents
