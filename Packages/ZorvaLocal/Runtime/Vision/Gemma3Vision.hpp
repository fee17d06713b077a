#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaLocal/Runtime/Vision/ImageTensor.hpp"
#include "ZorvaLocal/Runtime/Vision/SiglipEncoder.hpp"
#include "ZorvaLocal/Runtime/Vision/VisionLayers.hpp"
#include "ZorvaLocal/Runtime/Vision/VisionModel.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zorva::local {

// The image processor of gemma3: the whole image resized to the encoder's square with a
// triangle filter, then rescaled and normalised.
struct Gemma3ImageProcessor {
    std::int64_t size = 896;
    PixelNormalization normalization;

    // From preprocessor_config.json (absent: the family's defaults) for an encoder that reads
    // images of `imageSize`. Throws ZorvaError::local for values it cannot compute with.
    [[nodiscard]] static Gemma3ImageProcessor fromJSON(const core::JSONValue *config,
                                                       std::int64_t imageSize);
    [[nodiscard]] ImageTensor process(const BitmapImage &image) const;
};

// The vision side of gemma3: a SigLIP encoder over the image, its patch grid averaged in square
// pools down to `tokens` rows, each normalised and projected into the language model, whose
// attention reads an image's tokens all at once.
class Gemma3Vision final : public VisionModel {
public:
    // `projection` is the language model's hidden size by the encoder's, row by row.
    Gemma3Vision(SiglipEncoder encoder, std::int64_t tokens, vision::Norm norm,
                 std::vector<float> projection, std::int64_t textHidden,
                 Gemma3ImageProcessor processor);

    [[nodiscard]] std::string_view marker() const override { return "<start_of_image>"; }
    [[nodiscard]] std::string_view imageToken() const override { return "<image_soft_token>"; }
    [[nodiscard]] std::vector<std::string> reservedTexts() const override {
        return {"<start_of_image>", "<end_of_image>", "<image_soft_token>"};
    }
    [[nodiscard]] bool readsImagesWhole() const override { return true; }
    [[nodiscard]] ProcessedImage process(const BitmapImage &image,
                                         const ImageProcessing &processing) const override;
    [[nodiscard]] std::vector<float> encode(const ProcessedImage &image, ThreadPool &pool,
                                            const std::stop_token &stop) const override;

    // The mean of each `pool` × `pool` block of a `side` × `side` grid of rows of `width`, block
    // by block, row by row.
    [[nodiscard]] static std::vector<float> averagePooled(const std::vector<float> &patches,
                                                          std::int64_t side, std::int64_t width,
                                                          std::int64_t pool);

private:
    SiglipEncoder m_encoder;
    std::int64_t m_tokens;
    vision::Norm m_norm; // its scale already one more, as the architecture applies it
    std::vector<float> m_projectionWeights;
    vision::Linear m_projection;
    Gemma3ImageProcessor m_processor;
};

} // namespace zorva::local
