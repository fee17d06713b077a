#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaLocal/Runtime/Vision/Qwen2VLImageProcessor.hpp"
#include "ZorvaLocal/Runtime/Vision/VisionLayers.hpp"
#include "ZorvaLocal/Runtime/Vision/VisionModel.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zorva::local {

// The numbers of the vision transformer of qwen2_vl (`windowed` false) or qwen2_5_vl (true),
// checked.
struct Qwen2VLVisionConfig {
    bool windowed = false;
    std::int64_t hidden = 0; // of the patches
    std::int64_t layers = 0;
    std::int64_t heads = 0;
    std::int64_t intermediate = 0;
    std::int64_t outHidden = 0; // of the merged tokens: the language model's
    std::int64_t patchSize = 14;
    std::int64_t mergeSize = 2;
    std::int64_t temporalPatchSize = 2;
    std::int64_t windowSize = 112;   // pixels a side
    std::vector<bool> fullAttention; // per layer of a windowed tower
    double eps = 1e-6;

    [[nodiscard]] std::int64_t headDim() const noexcept { return hidden / heads; }

    // From vision_config of the model type. Throws ZorvaError::local.
    [[nodiscard]] static Qwen2VLVisionConfig fromJSON(const core::JSONValue &visionConfig,
                                                      bool windowed);
};

// The vision side of qwen2_vl and qwen2_5_vl: patches of the image embedded by a convolution
// over (time, row, column), encoder layers with two-dimensional rotary positions (rows, then
// columns of the patch grid) attending over the whole image or, in the windowed tower's other
// layers, within windows of patches; then each merge block of patches joined and projected into
// the language model. The language model places the image tokens on the grid of merge blocks
// with multimodal rotary positions.
class Qwen2VLVision final : public VisionModel {
public:
    // Binds the tensors under `prefix` ("visual."). Throws ZorvaError::local.
    Qwen2VLVision(const vision::WeightReader &weights, const std::string &prefix,
                  Qwen2VLVisionConfig config, Qwen2VLImageProcessor processor);

    [[nodiscard]] std::string_view marker() const override {
        return "<|vision_start|><|image_pad|><|vision_end|>";
    }
    [[nodiscard]] std::string_view imageToken() const override { return "<|image_pad|>"; }
    [[nodiscard]] std::vector<std::string> reservedTexts() const override {
        return {"<|vision_start|>", "<|vision_end|>", "<|vision_pad|>", "<|image_pad|>",
                "<|video_pad|>"};
    }
    [[nodiscard]] ProcessedImage process(const BitmapImage &image,
                                         const ImageProcessing &processing) const override;
    [[nodiscard]] std::vector<float> encode(const ProcessedImage &image, ThreadPool &pool,
                                            const std::stop_token &stop) const override;

    [[nodiscard]] const Qwen2VLImageProcessor &processor() const noexcept { return m_processor; }

    // The order a windowed layer reads the merge blocks of a `rows` × `cols` grid of blocks in:
    // windows of `window` × `window` blocks row by row, the blocks of a window row by row; and
    // where each window's blocks end in that order.
    [[nodiscard]] static std::pair<std::vector<std::size_t>, std::vector<std::size_t>>
    windowOrder(std::int64_t rows, std::int64_t cols, std::int64_t window);

private:
    struct Layer {
        vision::Norm norm1, norm2;
        vision::Linear qkv, proj;
        vision::Linear fc1, fc2;       // qwen2_vl
        vision::Linear gate, up, down; // qwen2_5_vl
    };

    Qwen2VLVisionConfig m_config;
    Qwen2VLImageProcessor m_processor;
    std::vector<float> m_patchWeights;
    vision::Linear m_patch;
    std::vector<Layer> m_layers;
    vision::Norm m_mergeNorm;
    vision::Linear m_merge1, m_merge2;
};

} // namespace zorva::local
