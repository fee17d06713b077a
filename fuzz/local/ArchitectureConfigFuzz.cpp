// config.json of a model folder read as an architecture: what it accepts has positive, bounded
// counts and a consistent head layout, with one entry per layer in each per-layer list.
#include "LocalFuzz.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Model/ArchitectureConfig.hpp"

using namespace zorva::local;

namespace {

bool perLayer(const std::vector<bool> &list, std::int64_t layers) {
    return list.empty() || static_cast<std::int64_t>(list.size()) == layers;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto json = zorva::core::JSONValue::parse(zorva::fuzz::local::text(data, size));
    if (!json) {
        return 0;
    }
    try {
        const auto config = ArchitectureConfig::fromJSON(*json);
        if (config.hiddenSize < 1 || config.layers < 1 || config.heads < 1 || config.kvHeads < 1 ||
            config.headDim < 1 || config.vocabSize < 1 || config.intermediateSize < 1 ||
            config.heads % config.kvHeads != 0 || config.rotaryDim < 0 ||
            config.rotaryDim > config.headDim || !perLayer(config.slidingLayers, config.layers) ||
            !perLayer(config.ropeLayers, config.layers) ||
            !perLayer(config.convLayers, config.layers) ||
            !perLayer(config.sparseLayers, config.layers)) {
            __builtin_trap();
        }
    } catch (const zorva::core::ZorvaError &) {
    }
    return 0;
}
