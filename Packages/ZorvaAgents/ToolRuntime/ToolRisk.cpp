/*
 * Gives each risk class its wording for the user and its default permission level.
 */
#include "ZorvaAgents/ToolRuntime/ToolRisk.hpp"

namespace zorva::agents {

std::string_view label(ToolRisk risk) {
    switch (risk) {
    case ToolRisk::safe:
        return "No access to your data";
    case ToolRisk::readsUserData:
        return "Reads your data";
    case ToolRisk::writesUserData:
        return "Writes a file";
    case ToolRisk::sendsDataExternally:
        return "Sends data to a website";
    case ToolRisk::destructive:
        return "Changes or deletes data";
    }
    return {};
}

PermissionLevel defaultPermission(ToolRisk risk) {
    // Pairs the two enumerations by position, so writesUserData, at index 2, takes the third
    // permission level. Reordering either one, or inserting a case, changes the pairing.
    return core::allCases<PermissionLevel>()[static_cast<std::size_t>(risk)];
}

} // namespace zorva::agents
