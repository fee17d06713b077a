/*
 * Gives the fixed display text and icon name for each Capability. Each function is one switch
 * without a default, so a compiler that checks enum switches can point out an enumerator left out
 * of either. The views refer to string literals and stay valid for the whole run.
 */
#include "ZorvaCore/Domain/Capability.hpp"

namespace zorva::core {

std::string_view label(Capability capability) {
    switch (capability) {
    case Capability::text:
        return "Text";
    case Capability::vision:
        return "Vision";
    case Capability::tools:
        return "Tools";
    case Capability::reasoning:
        return "Reasoning";
    case Capability::structuredOutput:
        return "Structured";
    case Capability::promptCaching:
        return "Caching";
    case Capability::audioInput:
        return "Audio";
    case Capability::documents:
        return "Files";
    }
    // Reached only with a value that is no enumerator, such as one cast from an integer.
    return {};
}

std::string_view symbol(Capability capability) {
    switch (capability) {
    case Capability::text:
        return "text.alignleft";
    case Capability::vision:
        return "eye";
    case Capability::tools:
        return "wrench.and.screwdriver";
    case Capability::reasoning:
        return "brain";
    case Capability::structuredOutput:
        return "curlybraces";
    case Capability::promptCaching:
        return "bolt.horizontal";
    case Capability::audioInput:
        return "waveform";
    case Capability::documents:
        return "doc";
    }
    return {};
}

} // namespace zorva::core
