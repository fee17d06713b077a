/*
 * Gives the display text for where an answer ran; a value outside the enum falls past the switch
 * and yields an empty string.
 */
#include "ZorvaCore/Router/ExecutionLocation.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"

namespace zorva::core {

std::string title(ExecutionLocation location) {
    switch (location) {
    case ExecutionLocation::onDevice:
        return "On this " + std::string(DeviceName::noun);
    case ExecutionLocation::cloud:
        return "Cloud";
    case ExecutionLocation::ownServer:
        return "Your server";
    }
    return {};
}

} // namespace zorva::core
