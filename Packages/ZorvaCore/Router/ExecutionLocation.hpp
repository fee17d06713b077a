#pragma once

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace zorva::core {

// Where an answer ran. Stored by its case name.
enum class ExecutionLocation {
    onDevice,
    cloud,
    ownServer,
};

template <>
struct EnumTraits<ExecutionLocation> {
    static constexpr std::array<std::pair<ExecutionLocation, std::string_view>, 3> cases{{
        {ExecutionLocation::onDevice, "onDevice"},
        {ExecutionLocation::cloud, "cloud"},
        {ExecutionLocation::ownServer, "ownServer"},
    }};
};

// On this computer for the on-device providers, the user's own server for a custom endpoint,
// the cloud for every vendor.
[[nodiscard]] constexpr ExecutionLocation executionLocation(ProviderKind provider) {
    if (isLocal(provider)) {
        return ExecutionLocation::onDevice;
    }
    return provider == ProviderKind::custom ? ExecutionLocation::ownServer
                                            : ExecutionLocation::cloud;
}

[[nodiscard]] std::string title(ExecutionLocation location);

} // namespace zorva::core
