/*
 * Copies the process-wide active, cache and peak byte counts into an optional that is always
 * filled.
 */
#include "ZorvaLocal/MLXRuntime/MLXMemoryFigures.hpp"

#include "ZorvaLocal/Runtime/MemoryAccounting.hpp"

namespace zorva::local {

std::optional<MLXMemoryFigures> MLXMemoryFigures::read() {
    const auto figures = MemoryAccounting::processFigures();
    return MLXMemoryFigures{figures.activeBytes, figures.cacheBytes, figures.peakBytes};
}

} // namespace zorva::local
