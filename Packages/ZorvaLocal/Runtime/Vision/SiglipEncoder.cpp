/*
 * Turns one square image of fixed size into a row of hidden values per patch. The checked
 * configuration fixes the shapes of all tensors the constructor binds, and encode then flattens
 * the patches, embeds them, adds a learned position to each and runs the layers in turn. Each
 * layer adds its attention and feed-forward results onto the running state `x`. encode is const
 * and keeps its working buffers local to the call.
 */
#include "ZorvaLocal/Runtime/Vision/SiglipEncoder.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaLocal/Runtime/Vision/VisionConfig.hpp"

#include <cmath>

namespace zorva::local {

SiglipConfig SiglipConfig::fromJSON(const core::JSONValue &visionConfig) {
    const vision::ConfigReader read(&visionConfig, "vision configuration");
    SiglipConfig c;
    c.hidden = read.count("hidden_size", 1 << 14);
    c.layers = read.count("num_hidden_layers", 256);
    c.heads = read.count("num_attention_heads", 256);
    c.intermediate = read.count("intermediate_size", 1 << 16);
    c.imageSize = read.count("image_size", 4096);
    c.patchSize = read.count("patch_size", 256);
    c.eps = read.number("layer_norm_eps", 1e-6, 1e-12, 1.0);
    // The heads share the hidden width evenly; a remainder would leave values belonging to no
    // head.
    if (c.hidden % c.heads != 0 || c.headDim() < 2) {
        read.invalid("num_attention_heads");
    }
    // Patches must tile the image exactly, and their number is capped at 65536 because the buffers
    // and the attention grow with it. An image of 896 with patches of 14 gives 64 a side, 4096 in
    // all.
    if (c.imageSize % c.patchSize != 0 || c.patches() > (1 << 16)) {
        read.invalid("patch_size");
    }
    // The three accepted names all lead to the tanh form of GELU that encode applies. An absent or
    // non-string value passes as that form too, while plain `gelu` is refused.
    if (const auto *act = read.member("hidden_act");
        act != nullptr && act->stringValue() && *act->stringValue() != "gelu_pytorch_tanh" &&
        *act->stringValue() != "gelu_tanh" && *act->stringValue() != "gelu_new") {
        read.invalid("hidden_act");
    }
    return c;
}

SiglipEncoder::SiglipEncoder(const vision::WeightReader &weights, const std::string &prefix,
                             SiglipConfig config)
    : m_config(config) {
    const SiglipConfig &c = m_config;
    const std::string embeddings = prefix + "embeddings.";
    // The kernel is as large as a patch, so embedding is one matrix product per flattened patch:
    // for patches of 14, 3 × 14 × 14 = 588 values in, `hidden` values out, plus the bias.
    m_patchWeights = weights.convolution(embeddings + "patch_embedding.weight", c.hidden, 3,
                                         {c.patchSize, c.patchSize});
    m_patch.weight = vision::floatMatrix(m_patchWeights, c.hidden, 3 * c.patchSize * c.patchSize);
    m_patch.bias = weights.vector(embeddings + "patch_embedding.bias", c.hidden);
    // One learned row per patch of the configured image size, which is why encode accepts no other
    // size.
    m_positions = weights.dense(embeddings + "position_embedding", c.patches(), c.hidden);
    m_layers.resize(static_cast<std::size_t>(c.layers));
    for (std::size_t i = 0; i < m_layers.size(); ++i) {
        const std::string p = prefix + "encoder.layers." + std::to_string(i) + ".";
        Layer &layer = m_layers[i];
        layer.norm1 = weights.norm(p + "layer_norm1", c.hidden, true);
        layer.norm2 = weights.norm(p + "layer_norm2", c.hidden, true);
        layer.q = weights.linear(p + "self_attn.q_proj", c.hidden, c.hidden, true);
        layer.k = weights.linear(p + "self_attn.k_proj", c.hidden, c.hidden, true);
        layer.v = weights.linear(p + "self_attn.v_proj", c.hidden, c.hidden, true);
        layer.o = weights.linear(p + "self_attn.out_proj", c.hidden, c.hidden, true);
        layer.fc1 = weights.linear(p + "mlp.fc1", c.intermediate, c.hidden, true);
        layer.fc2 = weights.linear(p + "mlp.fc2", c.hidden, c.intermediate, true);
    }
    m_postNorm = weights.norm(prefix + "post_layernorm", c.hidden, true);
}

void SiglipEncoder::encode(const ImageTensor &image, ThreadPool &pool, const std::stop_token &stop,
                           std::vector<float> &out) const {
    const SiglipConfig &c = m_config;
    if (image.width != c.imageSize || image.height != c.imageSize) {
        throw core::ZorvaError::local("The vision encoder reads images of " +
                                      std::to_string(c.imageSize) + " pixels a side.");
    }
    const auto n = static_cast<std::size_t>(c.patches());
    const auto d = static_cast<std::size_t>(c.hidden);
    const auto ps = static_cast<std::size_t>(c.patchSize);
    const auto side = static_cast<std::size_t>(c.side());
    const auto inner = static_cast<std::size_t>(c.intermediate);
    const auto width = static_cast<std::size_t>(image.width);
    // Each patch's pixels in the kernel's order: channel, row, column.
    std::vector<float> patches(n * 3 * ps * ps);
    // Patches are numbered row by row. With 64 a side and patches of 14, patch 65 is in patch row
    // 1, column 1, so its top left pixel is at (14, 14).
    for (std::size_t p = 0; p < n; ++p) {
        const std::size_t top = (p / side) * ps;
        const std::size_t left = (p % side) * ps;
        float *row = patches.data() + p * 3 * ps * ps;
        for (std::size_t ch = 0; ch < 3; ++ch) {
            for (std::size_t y = 0; y < ps; ++y) {
                const float *source = image.plane(ch) + (top + y) * width + left;
                std::copy(source, source + ps, row + (ch * ps + y) * ps);
            }
        }
    }
    kernels::PreparedInput scratch;
    std::vector<float> x(n * d);
    vision::project(m_patch, patches.data(), n, x.data(), pool, scratch);
    // Positions enter only here; without them attention could not tell where a patch lies.
    for (std::size_t i = 0; i < n * d; ++i) {
        x[i] += m_positions[i];
    }
    std::vector<float> normed(n * d), q(n * d), k(n * d), v(n * d), attended(n * d),
        hidden(n * inner);
    const auto eps = static_cast<float>(c.eps);
    const float scale = 1.0f / std::sqrt(static_cast<float>(c.headDim()));
    for (const Layer &layer : m_layers) {
        core::throwIfCancelled(stop);
        vision::layerNorm(layer.norm1, x.data(), n, d, eps, normed.data());
        vision::project(layer.q, normed.data(), n, q.data(), pool, scratch);
        vision::project(layer.k, normed.data(), n, k.data(), pool, scratch);
        vision::project(layer.v, normed.data(), n, v.data(), pool, scratch);
        vision::attention(q.data(), k.data(), v.data(), n, static_cast<std::size_t>(c.heads),
                          static_cast<std::size_t>(c.headDim()), scale, {}, attended.data(), pool);
        // `normed` is reused for the output, as q, k and v have already been computed from it.
        vision::project(layer.o, attended.data(), n, normed.data(), pool, scratch);
        for (std::size_t i = 0; i < n * d; ++i) {
            x[i] += normed[i];
        }
        vision::layerNorm(layer.norm2, x.data(), n, d, eps, normed.data());
        vision::project(layer.fc1, normed.data(), n, hidden.data(), pool, scratch);
        vision::activate(hidden.data(), hidden.size(), kernels::PlainActivation::geluTanh, pool);
        vision::project(layer.fc2, hidden.data(), n, normed.data(), pool, scratch);
        for (std::size_t i = 0; i < n * d; ++i) {
            x[i] += normed[i];
        }
    }
    // `out` is touched only after the last layer, so a cancelled run leaves the caller's vector as
    // it was; earlier contents are replaced, not appended to.
    out.resize(n * d);
    vision::layerNorm(m_postNorm, x.data(), n, d, eps, out.data());
}

} // namespace zorva::local
