// A whole model load: config.json and the safetensors header (the input's two parts), the
// tensors' bytes zeros of the length the header states. The configuration's shapes and dtypes
// are checked against the tensors: the load fails with ZorvaError::local, or the model it gives
// runs a pass over one token and gives a logit per entry of its vocabulary. A configuration
// with a vision part loads through the vision entry, its language model checked the same way.
#include "LocalFuzz.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Model/KVCache.hpp"
#include "ZorvaLocal/Runtime/Model/Model.hpp"
#include "ZorvaLocal/Runtime/Vision/VisionModel.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace zorva::local;
using zorva::core::JSONValue;
namespace fz = zorva::fuzz::local;

namespace {

// The tensors' bytes end at the largest end offset the header names, at most 4 MiB.
std::size_t dataLength(std::string_view header) {
    constexpr std::int64_t most = 4 << 20;
    std::int64_t end = 0;
    if (const auto json = JSONValue::parse(header); json && json->objectValue() != nullptr) {
        for (const auto &[name, entry] : *json->objectValue()) {
            const auto *offsets = entry["data_offsets"];
            if (offsets != nullptr && offsets->arrayValue() != nullptr &&
                offsets->arrayValue()->size() == 2) {
                end = std::max(end, (*offsets->arrayValue())[1].intValue().value_or(0));
            }
        }
    }
    return static_cast<std::size_t>(std::clamp<std::int64_t>(end, 0, most));
}

void check(Model &model) {
    const auto vocabulary = model.config().vocabSize;
    auto cache = model.makeCache();
    std::vector<float> logits;
    const std::int32_t token = 0;
    try {
        model.forward({&token, 1}, *cache, logits, false, {});
    } catch (const zorva::core::ZorvaError &) {
        return; // a token outside a vocabulary of none, for instance
    }
    if (static_cast<std::int64_t>(logits.size()) != vocabulary) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto input = fz::parts(fz::text(data, size), 2);
    const auto folder = fz::freshFolder("model");
    fz::writeFile(folder / "config.json", input[0]);
    std::string file(8, '\0');
    const auto headerLength = static_cast<std::uint64_t>(input[1].size());
    for (int i = 0; i < 8; ++i) {
        file[i] = static_cast<char>((headerLength >> (8 * i)) & 0xFFU);
    }
    file += input[1];
    file.append(dataLength(input[1]), '\0');
    fz::writeFile(folder / "model.safetensors", file);

    const auto config = JSONValue::parse(input[0]);
    const bool vision = config && (*config)["vision_config"] != nullptr;
    ModelLoadOptions options;
    options.threads = 1;
    try {
        if (vision) {
            auto checkpoint = loadVisionCheckpoint(folder, options, {}, {});
            if (!checkpoint.language || !checkpoint.vision) {
                __builtin_trap();
            }
            check(*checkpoint.language);
        } else {
            auto model = Model::load(folder, options, {}, {});
            check(*model);
        }
    } catch (const zorva::core::ZorvaError &error) {
        if (error.errorCase() != zorva::core::ZorvaError::Case::local &&
            error.errorCase() != zorva::core::ZorvaError::Case::unsupported) {
            __builtin_trap();
        }
    }
    return 0;
}
