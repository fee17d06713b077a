/*
 * Chooses a buffer-cache limit from the device facts and hands cache requests on to the
 * process-wide memory accounting.
 */
#include "ZorvaLocal/LocalEngine/MLXCache.hpp"

#include "ZorvaLocal/Runtime/MemoryAccounting.hpp"

#include <algorithm>

namespace zorva::local {

std::int64_t mlxCacheLimit(const DeviceFacts &facts) {
    if (DeviceFacts::isDesktop(facts.platform)) {
        // 16 GiB gives 1 GiB; 64 GiB would give 4 GiB and is capped.
        return std::min<std::int64_t>(facts.physicalMemoryBytes / 16, 2'147'483'648);
    }
    return 50'331'648;
}

void setMLXCacheLimit(std::int64_t bytes) {
    MemoryAccounting::setProcessCacheLimit(bytes);
}

void clearMLXCache() {
    MemoryAccounting::clearProcessCache();
}

} // namespace zorva::local
