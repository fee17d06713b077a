// A vision checkpoint's numbers: the vision part of config.json and preprocessor_config.json
// (the input's two parts), read by every family's readers. Each refuses what it cannot compute
// with (ZorvaError::local) or gives positive sizes that divide as they must, and the image
// processors' resizing of a few image sizes gives whole merge blocks within the pixel budget.
#include "LocalFuzz.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Vision/Gemma3Vision.hpp"
#include "ZorvaLocal/Runtime/Vision/Idefics3ImageProcessor.hpp"
#include "ZorvaLocal/Runtime/Vision/Qwen2VLImageProcessor.hpp"
#include "ZorvaLocal/Runtime/Vision/Qwen2VLVision.hpp"
#include "ZorvaLocal/Runtime/Vision/SiglipEncoder.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

using namespace zorva::local;
using zorva::core::JSONValue;
using zorva::core::ZorvaError;
namespace fz = zorva::fuzz::local;

namespace {

// Runs one reader with its checks and accepts a ZorvaError only if its case is local. A refusal
// ends just this lambda, so the reads after it still run. A failed check inside the lambda traps
// rather than throws, so the catch here cannot swallow it.
template <class Read>
void refusedAsLocal(Read read) {
    try {
        read();
    } catch (const ZorvaError &error) {
        if (error.errorCase() != ZorvaError::Case::local) {
            __builtin_trap();
        }
    }
}

// Pixels are scaled with these values, so a NaN or an infinity would spread through the whole
// image, and a zero std would be a division by zero. A mean of zero is allowed.
void checkNormalization(const PixelNormalization &normalization) {
    if (!std::isfinite(normalization.rescale)) {
        __builtin_trap();
    }
    for (int c = 0; c < 3; ++c) {
        if (!std::isfinite(normalization.mean[c]) || !std::isfinite(normalization.std[c]) ||
            normalization.std[c] == 0) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto input = fz::parts(fz::text(data, size), 2);
    const auto config = JSONValue::parse(input[0]);
    const auto preprocessor = JSONValue::parse(input[1]);
    // Points into preprocessor, which has to outlive the reads below. A second part that does not
    // parse becomes a null pointer, and the image processors are still read with it.
    const JSONValue *processor = preprocessor ? &*preprocessor : nullptr;
    const JSONValue *vision = config ? (*config)["vision_config"] : nullptr;
    std::optional<std::int64_t> imageSize;
    if (vision != nullptr) {
        refusedAsLocal([&] {
            const auto siglip = SiglipConfig::fromJSON(*vision);
            // heads is tested before it is used as a divisor: the || chain stops at the first true
            // condition, so heads of 0 traps here without reaching the remainder. With hidden 1152
            // and heads 16, each head gets 72.
            if (siglip.hidden <= 0 || siglip.layers <= 0 || siglip.heads <= 0 ||
                siglip.intermediate <= 0 || siglip.patchSize <= 0 || siglip.side() <= 0 ||
                siglip.hidden % siglip.heads != 0 || !std::isfinite(siglip.eps)) {
                __builtin_trap();
            }
            // Set only once the configuration was accepted. A refused or absent vision part leaves
            // it empty, and the fallback further down applies.
            imageSize = siglip.imageSize;
        });
        // The same JSON is read both ways. Only the windowed reading needs a window size and one
        // fullAttention entry per layer, so 32 layers need 32 entries.
        for (const bool windowed : {false, true}) {
            refusedAsLocal([&] {
                const auto qwen = Qwen2VLVisionConfig::fromJSON(*vision, windowed);
                if (qwen.hidden <= 0 || qwen.layers <= 0 || qwen.heads <= 0 ||
                    qwen.hidden % qwen.heads != 0 || qwen.intermediate <= 0 ||
                    qwen.outHidden <= 0 || qwen.patchSize <= 0 || qwen.mergeSize <= 0 ||
                    qwen.temporalPatchSize <= 0 ||
                    (windowed &&
                     (qwen.windowSize <= 0 ||
                      qwen.fullAttention.size() != static_cast<std::size_t>(qwen.layers)))) {
                    __builtin_trap();
                }
            });
        }
    }
    refusedAsLocal([&] {
        const auto qwen = Qwen2VLImageProcessor::fromJSON(processor);
        checkNormalization(qwen.normalization);
        // With patchSize 14 and mergeSize 2 a block is 28 pixels. The checks that follow trap on a
        // size of zero or less before block divides anything.
        const std::int64_t block = qwen.patchSize * qwen.mergeSize;
        if (qwen.patchSize <= 0 || qwen.mergeSize <= 0 || qwen.temporalPatchSize <= 0 ||
            qwen.minPixels <= 0 || qwen.minPixels > qwen.maxPixels) {
            __builtin_trap();
        }
        for (const auto &image :
             {std::pair<std::int64_t, std::int64_t>{1, 1}, {640, 480}, {28, 5000}, {4000, 3000}}) {
            // Each image size has its own guard, so refusing one, such as the very narrow 28 by
            // 5000, does not skip the sizes after it.
            refusedAsLocal([&] {
                const auto [w, h] = qwen.resizedSize(image.first, image.second);
                // The sign is tested as well as the remainder, because a width of 0 would pass as
                // a multiple of any block.
                if (w <= 0 || h <= 0 || w % block != 0 || h % block != 0) {
                    __builtin_trap();
                }
            });
        }
    });
    const std::int64_t side = imageSize.value_or(364);
    refusedAsLocal([&] {
        const auto idefics = Idefics3ImageProcessor::fromJSON(processor, side);
        checkNormalization(idefics.normalization);
        // longestEdge counts only when resize is on, so other values are accepted while it is off.
        if (idefics.tileSize <= 0 || (idefics.resize && idefics.longestEdge <= 0)) {
            __builtin_trap();
        }
    });
    refusedAsLocal([&] {
        const auto gemma = Gemma3ImageProcessor::fromJSON(processor, side);
        checkNormalization(gemma.normalization);
        if (gemma.size <= 0) {
            __builtin_trap();
        }
    });
    return 0;
}
