/*
 * Joins the tile processor, a SigLIP encoder and a projection into the path from bitmap to
 * language model features. process fixes the tiles, the prompt and the expected number of rows;
 * encode then fills that many rows, tile after tile in the same order. Between encoder and
 * projection, pixelShuffle trades grid positions for wider rows, which is why tokensPerTile
 * divides the patch count by the scale squared.
 */
#include "ZorvaLocal/Runtime/Vision/Idefics3Vision.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"

namespace zorva::local {

Idefics3Vision::Idefics3Vision(SiglipEncoder encoder, vision::Linear projection, std::int64_t scale,
                               Idefics3ImageProcessor processor)
    : m_encoder(std::move(encoder))
    , m_projection(std::move(projection))
    , m_scale(scale)
    , m_processor(processor) {}

std::vector<std::string> Idefics3Vision::reservedTexts() const {
    std::vector<std::string> texts{"<image>", "<fake_token_around_image>", "<global-img>"};
    // Covers each label promptText can write for a grid from the processor, which caps both sides
    // at maxTilesPerSide. With a cap of 8 that makes 64 labels besides the three fixed texts.
    for (std::int64_t r = 1; r <= Idefics3ImageProcessor::maxTilesPerSide; ++r) {
        for (std::int64_t c = 1; c <= Idefics3ImageProcessor::maxTilesPerSide; ++c) {
            texts.push_back("<row_" + std::to_string(r) + "_col_" + std::to_string(c) + ">");
        }
    }
    return texts;
}

ProcessedImage Idefics3Vision::process(const BitmapImage &image,
                                       const ImageProcessing & /*processing*/) const {
    ProcessedImage result = m_processor.process(image);
    result.promptText =
        Idefics3ImageProcessor::promptText(result.rows, result.cols, tokensPerTile());
    // Counts the whole-picture tile too: a 2 by 4 grid has 9 tiles, so 64 tokens per tile give 576
    // rows.
    result.featureRows = static_cast<std::int64_t>(result.tiles.size()) * tokensPerTile();
    return result;
}

std::vector<float> Idefics3Vision::pixelShuffle(const std::vector<float> &patches,
                                                std::int64_t side, std::int64_t width,
                                                std::int64_t scale) {
    // scale must divide side for the blocks to cover the grid. Values are moved, not averaged, so
    // the total stays the same: side 4, width 3 and scale 2 turn 16 rows of 3 into 4 rows of 12.
    const std::int64_t folded = side / scale;
    std::vector<float> out(patches.size());
    for (std::int64_t h = 0; h < folded; ++h) {
        for (std::int64_t w = 0; w < folded; ++w) {
            float *row = out.data() + (h * folded + w) * width * scale * scale;
            for (std::int64_t dh = 0; dh < scale; ++dh) {
                for (std::int64_t dw = 0; dw < scale; ++dw) {
                    const float *source =
                        patches.data() + ((h * scale + dh) * side + (w * scale + dw)) * width;
                    // In that example, block (0, 1) at offset (1, 0) copies patch 1 * 4 + 2 = 6
                    // into values 6 to 8 of output row 1.
                    std::copy(source, source + width, row + (dh * scale + dw) * width);
                }
            }
        }
    }
    return out;
}

std::vector<float> Idefics3Vision::encode(const ProcessedImage &image, ThreadPool &pool,
                                          const std::stop_token &stop) const {
    const SiglipConfig &c = m_encoder.config();
    const auto rows = static_cast<std::size_t>(tokensPerTile());
    const auto textHidden = static_cast<std::size_t>(m_projection.weight.rows);
    std::vector<float> features(image.tiles.size() * rows * textHidden);
    // Both buffers are declared outside the loop so that each tile can reuse them.
    std::vector<float> hidden;
    kernels::PreparedInput scratch;
    for (std::size_t i = 0; i < image.tiles.size(); ++i) {
        // Checked before each tile, so a stop request need not wait for the remaining ones.
        core::throwIfCancelled(stop);
        m_encoder.encode(image.tiles[i], pool, stop, hidden);
        const auto shuffled = pixelShuffle(hidden, c.side(), c.hidden, m_scale);
        // Each tile writes its own slice of features, keeping the rows in the order of the
        // prompt's tokens.
        vision::project(m_projection, shuffled.data(), rows,
                        features.data() + i * rows * textHidden, pool, scratch);
    }
    return features;
}

} // namespace zorva::local
