#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaLocal/Runtime/Vision/ImageTensor.hpp"
#include "ZorvaLocal/Runtime/Vision/VisionLayers.hpp"

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::local {

// The numbers of a SigLIP-style vision transformer (vision_config), checked.
struct SiglipConfig {
    std::int64_t hidden = 0;
    std::int64_t layers = 0;
    std::int64_t heads = 0;
    std::int64_t intermediate = 0;
    std::int64_t imageSize = 0;
    std::int64_t patchSize = 0;
    double eps = 1e-6;

    [[nodiscard]] std::int64_t side() const noexcept { return imageSize / patchSize; }
    [[nodiscard]] std::int64_t patches() const noexcept { return side() * side(); }
    [[nodiscard]] std::int64_t headDim() const noexcept { return hidden / heads; }

    // Throws ZorvaError::local naming a missing or out-of-range field.
    [[nodiscard]] static SiglipConfig fromJSON(const core::JSONValue &visionConfig);
};

// A SigLIP-style vision transformer: square patches embedded by a strided convolution, learned
// positions, pre-norm encoder layers with full attention, a final layer norm.
class SiglipEncoder {
public:
    // Binds the tensors under `prefix` ("model.vision_model."). Throws ZorvaError::local.
    SiglipEncoder(const vision::WeightReader &weights, const std::string &prefix,
                  SiglipConfig config);

    [[nodiscard]] const SiglipConfig &config() const noexcept { return m_config; }

    // The final hidden states of the patches of one imageSize × imageSize image, row by row
    // (patches × hidden). Checks `stop` between layers (CancellationError).
    void encode(const ImageTensor &image, ThreadPool &pool, const std::stop_token &stop,
                std::vector<float> &out) const;

private:
    struct Layer {
        vision::Norm norm1, norm2;
        vision::Linear q, k, v, o, fc1, fc2;
    };

    SiglipConfig m_config;
    std::vector<float> m_patchWeights;
    vision::Linear m_patch;
    std::vector<float> m_positions; // patches × hidden
    std::vector<Layer> m_layers;
    vision::Norm m_postNorm;
};

} // namespace zorva::local
