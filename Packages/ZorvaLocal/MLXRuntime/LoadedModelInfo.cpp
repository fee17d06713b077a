/*
 * Derives a loaded model's capability set from its stored facts: text is always present, and an
 * unknown thinking behavior adds no reasoning, just as none does.
 */
#include "ZorvaLocal/MLXRuntime/LoadedModelInfo.hpp"

namespace zorva::local {

std::set<core::Capability> LoadedModelInfo::capabilities() const {
    std::set<core::Capability> out{core::Capability::text};
    if (hasVision) {
        out.insert(core::Capability::vision);
    }
    if (templateSupportsTools) {
        out.insert(core::Capability::tools);
    }
    if (thinkingBehavior && *thinkingBehavior != FamilyThinkingBehavior::none) {
        out.insert(core::Capability::reasoning);
    }
    return out;
}

} // namespace zorva::local
