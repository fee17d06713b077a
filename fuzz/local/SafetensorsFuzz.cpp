// A weight file from a model folder: every tensor the header names must lie inside the file
// with as many bytes as its shape and dtype say.
#include "LocalFuzz.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Safetensors.hpp"

using namespace zorva::local;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto folder = zorva::fuzz::local::freshFolder("safetensors");
    const auto path = folder / "model.safetensors";
    zorva::fuzz::local::writeFile(path, zorva::fuzz::local::text(data, size));
    try {
        const SafetensorsFile file(path);
        for (const auto &[name, view] : file.tensors()) {
            const auto count = static_cast<std::uint64_t>(view.elementCount());
            if (view.name != name || view.bytes.size() != count * dtypeSize(view.dtype) ||
                view.bytes.size() + 8 > file.mappedBytes()) {
                __builtin_trap();
            }
        }
    } catch (const zorva::core::ZorvaError &) {
    }
    return 0;
}
