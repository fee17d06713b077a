/*
 * Supplies the English titles of permission levels and approval rules.
 */
#include "ZorvaAgents/Permissions/PermissionLevel.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"

namespace zorva::agents {

// Returns an owned string because two of the titles are put together at run time from the device
// noun. PermissionEngine lower-cases the result for its refusal sentence.
std::string title(PermissionLevel level) {
    switch (level) {
    case PermissionLevel::readOnly:
        return "Computation only";
    case PermissionLevel::sensitiveData:
        return "Reads your data";
    case PermissionLevel::localModification:
        return "Changes data on this " + std::string(core::DeviceName::noun);
    case PermissionLevel::externalNetwork:
        return "Reaches a website";
    case PermissionLevel::externalSideEffects:
        return "Acts outside this " + std::string(core::DeviceName::noun);
    }
    return {};
}

// A view is enough here, since string literals last for the whole program. A value outside the
// enumerators gives an empty title.
std::string_view title(ApprovalRule rule) {
    switch (rule) {
    case ApprovalRule::allow:
        return "Without asking";
    case ApprovalRule::askOncePerRun:
        return "Ask once per run";
    case ApprovalRule::askEveryTime:
        return "Ask every time";
    case ApprovalRule::alwaysAsk:
        return "Always ask, no shortcuts";
    case ApprovalRule::never:
        return "Never allowed";
    }
    return {};
}

} // namespace zorva::agents
