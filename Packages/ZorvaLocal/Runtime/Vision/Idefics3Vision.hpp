#pragma once

#include "ZorvaLocal/Runtime/Vision/Idefics3ImageProcessor.hpp"
#include "ZorvaLocal/Runtime/Vision/SiglipEncoder.hpp"
#include "ZorvaLocal/Runtime/Vision/VisionModel.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorva::local {

// The vision side of idefics3 and SmolVLM: each tile through a SigLIP encoder, its patch grid
// folded by the pixel shuffle (scale × scale neighbours side by side) and projected into the
// language model.
class Idefics3Vision final : public VisionModel {
public:
    Idefics3Vision(SiglipEncoder encoder, vision::Linear projection, std::int64_t scale,
                   Idefics3ImageProcessor processor);

    [[nodiscard]] std::string_view marker() const override { return "<image>"; }
    [[nodiscard]] std::string_view imageToken() const override { return "<image>"; }
    [[nodiscard]] std::vector<std::string> reservedTexts() const override;
    [[nodiscard]] ProcessedImage process(const BitmapImage &image,
                                         const ImageProcessing &processing) const override;
    [[nodiscard]] std::vector<float> encode(const ProcessedImage &image, ThreadPool &pool,
                                            const std::stop_token &stop) const override;

    [[nodiscard]] std::int64_t tokensPerTile() const noexcept {
        return m_encoder.config().patches() / (m_scale * m_scale);
    }

    // The patch grid of `side` × `side` rows of `width` with each scale × scale block of
    // neighbours joined into one row (row-major blocks; within a row the block's rows, then its
    // columns, then the features).
    [[nodiscard]] static std::vector<float> pixelShuffle(const std::vector<float> &patches,
                                                         std::int64_t side, std::int64_t width,
                                                         std::int64_t scale);

private:
    SiglipEncoder m_encoder;
    vision::Linear m_projection;
    std::int64_t m_scale;
    Idefics3ImageProcessor m_processor;
};

} // namespace zorva::local
