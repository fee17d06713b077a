/*
 * Picks one sentence for the user from the permission level; the declared risk and the other
 * fields play no part in the choice.
 */
#include "ZorvaAgents/ToolRuntime/ToolDescriptor.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"

namespace zorva::agents {

std::string ToolDescriptor::sideEffects() const {
    // There is no default label, so a compiler can warn about a level without a sentence; a value
    // outside the enumeration reaches the empty string below.
    switch (permission) {
    case PermissionLevel::readOnly:
        return "None.";
    case PermissionLevel::sensitiveData:
        return "None. It reads data you keep in the app or shared with it.";
    case PermissionLevel::localModification:
        return "Saves or changes data on this " + std::string(core::DeviceName::noun) +
               ", after you confirm.";
    case PermissionLevel::externalNetwork:
        return "Sends a request to a website; the address is visible to that site.";
    case PermissionLevel::externalSideEffects:
        return "Changes something outside this " + std::string(core::DeviceName::noun) +
               ", or cannot be undone.";
    }
    return {};
}

} // namespace zorva::agents
