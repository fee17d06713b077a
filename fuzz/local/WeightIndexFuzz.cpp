// The weights of a model folder: model.safetensors.index.json and the shards it names. The
// input is the index, then the bytes of two shards, split at the part mark.
#include "LocalFuzz.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Safetensors.hpp"

using namespace zorva::local;
namespace fz = zorva::fuzz::local;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto input = fz::parts(fz::text(data, size), 3);
    const auto folder = fz::freshFolder("weights");
    fz::writeFile(folder / "model.safetensors.index.json", input[0]);
    fz::writeFile(folder / "model-00001-of-00002.safetensors", input[1]);
    fz::writeFile(folder / "model-00002-of-00002.safetensors", input[2]);
    try {
        const WeightArchive archive(folder);
        std::size_t seen = 0;
        for (const auto *name : {"model.embed_tokens.weight", "lm_head.weight", "a", "b"}) {
            if (const auto *view = archive.find(name)) {
                seen += view->name == name ? 1 : 0;
            }
        }
        if (seen > archive.tensorCount()) {
            __builtin_trap();
        }
    } catch (const zorva::core::ZorvaError &) {
    }
    return 0;
}
