/*
 * Turns a bitmap into one normalised square tile plus the prompt text that reserves its place, and
 * later turns that tile into feature rows for the language model. The processor resizes the
 * picture, the SigLIP encoder yields a grid of patches, and averagePooled shrinks the grid before
 * normalisation and projection. The token count given to the constructor ties the two halves
 * together: it sets both the placeholders in the prompt and the rows that encode returns.
 */
#include "ZorvaLocal/Runtime/Vision/Gemma3Vision.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaLocal/Runtime/Vision/VisionConfig.hpp"
#include "ZorvaLocal/VisionPreprocessor/BitmapImage.hpp"

#include <cmath>

namespace zorva::local {

Gemma3ImageProcessor Gemma3ImageProcessor::fromJSON(const core::JSONValue *config,
                                                    std::int64_t imageSize) {
    const vision::ConfigReader read(config, "image processor configuration");
    const vision::ConfigReader size(read.member("size"), "image processor configuration");
    Gemma3ImageProcessor p;
    p.size = imageSize;
    // The tile is always made imageSize by imageSize, so a configuration naming another height or
    // width is refused instead of being silently overridden.
    if (size.count("height", 4096, imageSize) != imageSize ||
        size.count("width", 4096, imageSize) != imageSize) {
        read.invalid("size");
    }
    p.normalization = vision::pixelNormalization(read, PixelNormalization{});
    return p;
}

ImageTensor Gemma3ImageProcessor::process(const BitmapImage &image) const {
    return imaging::normalized(imaging::resizedRGB(image, size, size, imaging::Resample::bilinear),
                               size, size, normalization);
}

Gemma3Vision::Gemma3Vision(SiglipEncoder encoder, std::int64_t tokens, vision::Norm norm,
                           std::vector<float> projection, std::int64_t textHidden,
                           Gemma3ImageProcessor processor)
    : m_encoder(std::move(encoder))
    , m_tokens(tokens)
    , m_norm(std::move(norm))
    , m_projectionWeights(std::move(projection))
    , m_processor(processor) {
    // The shift is applied once, to the object's own copy, so callers must pass the scale as
    // stored; a scale already shifted would gain a second 1.
    for (auto &scale : m_norm.weight) {
        scale += 1.0f;
    }
    // Reads the members, because the parameters have been moved from by now. The matrix has
    // textHidden rows, and encode takes the width of its output from that count.
    m_projection.weight =
        vision::floatMatrix(m_projectionWeights, textHidden, m_encoder.config().hidden);
}

ProcessedImage Gemma3Vision::process(const BitmapImage &image,
                                     const ImageProcessing & /*processing*/) const {
    ProcessedImage result;
    result.tiles.push_back(m_processor.process(image));
    result.featureRows = m_tokens;
    result.promptText = "\n\n<start_of_image>";
    // One placeholder per pooled row, so the prompt holds exactly featureRows of them.
    for (std::int64_t i = 0; i < m_tokens; ++i) {
        result.promptText += "<image_soft_token>";
    }
    result.promptText += "<end_of_image>\n\n";
    return result;
}

std::vector<float> Gemma3Vision::averagePooled(const std::vector<float> &patches, std::int64_t side,
                                               std::int64_t width, std::int64_t pool) {
    // pool should divide side, since the integer division leaves out trailing rows and columns. A
    // side of 64 with pool 4 gives 16 by 16 averages.
    const std::int64_t folded = side / pool;
    std::vector<float> out(static_cast<std::size_t>(folded * folded * width));
    const float share = 1.0f / static_cast<float>(pool * pool);
    for (std::int64_t h = 0; h < folded; ++h) {
        for (std::int64_t w = 0; w < folded; ++w) {
            float *row = out.data() + (h * folded + w) * width;
            for (std::int64_t dh = 0; dh < pool; ++dh) {
                for (std::int64_t dw = 0; dw < pool; ++dw) {
                    // Patches lie row by row: with side 4 and pool 2, block (1, 0) at offset (0,
                    // 1) reads patch 2 * 4 + 1 = 9.
                    const float *source =
                        patches.data() + ((h * pool + dh) * side + (w * pool + dw)) * width;
                    for (std::int64_t i = 0; i < width; ++i) {
                        row[i] += source[i];
                    }
                }
            }
            for (std::int64_t i = 0; i < width; ++i) {
                row[i] *= share;
            }
        }
    }
    return out;
}

std::vector<float> Gemma3Vision::encode(const ProcessedImage &image, ThreadPool &pool,
                                        const std::stop_token &stop) const {
    const SiglipConfig &c = m_encoder.config();
    core::throwIfCancelled(stop);
    std::vector<float> hidden;
    m_encoder.encode(image.tiles.front(), pool, stop, hidden);
    // Recovers the pooled grid's side: 256 tokens give 16, and a patch side of 64 then gives pools
    // of 4. The token count must be a perfect square whose root divides the patch side, as the
    // steps below read exactly m_tokens rows.
    const auto perSide = static_cast<std::int64_t>(std::llround(std::sqrt(m_tokens)));
    auto pooled = averagePooled(hidden, c.side(), c.hidden, c.side() / perSide);
    const auto rows = static_cast<std::size_t>(m_tokens);
    // Normalises in place, before the projection changes the row width.
    vision::layerNorm(m_norm, pooled.data(), rows, static_cast<std::size_t>(c.hidden),
                      static_cast<float>(c.eps), pooled.data());
    std::vector<float> features(rows * static_cast<std::size_t>(m_projection.weight.rows));
    kernels::PreparedInput scratch;
    vision::project(m_projection, pooled.data(), rows, features.data(), pool, scratch);
    return features;
}

} // namespace zorva::local
