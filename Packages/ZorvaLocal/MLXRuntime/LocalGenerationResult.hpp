#pragma once

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalGenerationMetrics.hpp"

#include <optional>

namespace zorva::local {

// The outcome of one on-device generation: its metrics, and the failure when it failed.
struct LocalGenerationResult {
    LocalGenerationMetrics metrics;
    std::optional<core::ZorvaError> error;
};

} // namespace zorva::local
