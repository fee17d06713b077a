#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

#include <hwy/targets.h>

namespace zorva::local::kernels {

std::vector<std::int64_t> availableTargets() {
    return hwy::SupportedAndGeneratedTargets();
}

const char *targetName(std::int64_t target) {
    return hwy::TargetName(target);
}

void forceTarget(std::int64_t target) {
    hwy::SetSupportedTargetsForTest(target);
}

} // namespace zorva::local::kernels
