/*
 * Reads and checks the numbers of a vision transformer, binds its weights, and turns an image into
 * feature rows for the language model. fromJSON supplies the config that sizes the tensors bound
 * by the constructor; process resizes one image and writes its prompt text; encode takes that
 * result and runs the layers. Inside encode the merge blocks may be permuted so that each
 * attention window is one contiguous run of patches, and the permutation is undone at the end. A
 * `windowed` flag picks the key names, the feed-forward form and the attention range throughout.
 */
#include "ZorvaLocal/Runtime/Vision/Qwen2VLVision.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaLocal/Runtime/Kernels/Activation.hpp"
#include "ZorvaLocal/Runtime/ThreadPool.hpp"
#include "ZorvaLocal/Runtime/Vision/VisionConfig.hpp"

#include <cmath>

namespace zorva::local {

Qwen2VLVisionConfig Qwen2VLVisionConfig::fromJSON(const core::JSONValue &visionConfig,
                                                  bool windowed) {
    const vision::ConfigReader read(&visionConfig, "vision configuration");
    Qwen2VLVisionConfig c;
    c.windowed = windowed;
    c.layers = read.count("depth", 256);
    c.heads = read.count("num_heads", 256);
    if (windowed) {
        c.hidden = read.count("hidden_size", 1 << 14);
        c.intermediate = read.count("intermediate_size", 1 << 16);
        c.outHidden = read.count("out_hidden_size", 1 << 16);
    } else {
        // `hidden_size` changes meaning between the two forms: the patch width in the windowed
        // one, the output width here, where the patch width is `embed_dim`.
        c.hidden = read.count("embed_dim", 1 << 14);
        const double ratio = read.number("mlp_ratio", 4.0, 0.25, 16.0);
        // The product is truncated to a whole number: 1280 × 4.0 gives 5120.
        c.intermediate = static_cast<std::int64_t>(static_cast<double>(c.hidden) * ratio);
        c.outHidden = read.count("hidden_size", 1 << 16);
    }
    c.patchSize = read.count("patch_size", 256, c.patchSize);
    c.mergeSize = read.count("spatial_merge_size", 16, c.mergeSize);
    c.temporalPatchSize = read.count("temporal_patch_size", 16, c.temporalPatchSize);
    // The head must split into quarters because encode gives a quarter of its size in angles to
    // the row and another quarter to the column, each angle turning a pair of values. With hidden
    // 1280 and 16 heads, the head is 80 wide and each axis gets 20 angles.
    if (c.hidden % c.heads != 0 || c.headDim() % 4 != 0) {
        read.invalid("num_heads");
    }
    // Either spelling may be present, and each one present must say 3: patches are cut from three
    // colour channels. With neither, 3 is assumed.
    for (const char *key : {"in_chans", "in_channels"}) {
        if (read.member(key) != nullptr && read.count(key, 3) != 3) {
            read.invalid(key);
        }
    }
    // An absent value, or one that isn't a string, falls back to the activation that encode
    // applies for this form; any other name is refused, since encode has no branch for it.
    const auto *act = read.member("hidden_act");
    const std::string activation = act != nullptr && act->stringValue()
                                       ? *act->stringValue()
                                       : (windowed ? "silu" : "quick_gelu");
    if (activation != (windowed ? "silu" : "quick_gelu")) {
        read.invalid("hidden_act");
    }
    // Without windows every layer attends over the whole image. A windowed tower starts with no
    // such layer, and the list below switches single ones on; a repeated index changes nothing.
    c.fullAttention.assign(static_cast<std::size_t>(c.layers), !windowed);
    if (windowed) {
        c.windowSize = read.count("window_size", 1 << 14, c.windowSize);
        // The window in merge blocks, rounded down: 112 / (14 × 2) = 4. It must be at least 1, as
        // windowOrder steps its loops by this number and would never advance on 0.
        if (c.windowSize / (c.patchSize * c.mergeSize) < 1) {
            read.invalid("window_size");
        }
        if (const auto *list = read.member("fullatt_block_indexes")) {
            if (list->arrayValue() == nullptr) {
                read.invalid("fullatt_block_indexes");
            }
            for (const auto &entry : *list->arrayValue()) {
                const auto index = entry.intValue();
                if (!index || *index < 0 || *index >= c.layers) {
                    read.invalid("fullatt_block_indexes");
                }
                c.fullAttention[static_cast<std::size_t>(*index)] = true;
            }
        }
    }
    return c;
}

Qwen2VLVision::Qwen2VLVision(const vision::WeightReader &weights, const std::string &prefix,
                             Qwen2VLVisionConfig config, Qwen2VLImageProcessor processor)
    : m_config(std::move(config))
    , m_processor(processor) {
    // Read from the member from here on: `config` has been moved from.
    const Qwen2VLVisionConfig &c = m_config;
    // encode takes patches cut by the processor and multiplies them by weights shaped from the
    // configuration, so both must agree on every patch dimension.
    if (m_processor.patchSize != c.patchSize || m_processor.mergeSize != c.mergeSize ||
        m_processor.temporalPatchSize != c.temporalPatchSize) {
        throw core::ZorvaError::local("The image processor's patches do not match the vision "
                                      "configuration's.");
    }
    // The kernel covers exactly one patch, so the convolution amounts to one matrix product per
    // flattened patch. A row of the matrix has 3 × 2 × 14 × 14 = 1176 values at the default sizes,
    // in the order in which patches() lays them out.
    m_patchWeights = weights.convolution(prefix + "patch_embed.proj.weight", c.hidden, 3,
                                         {c.temporalPatchSize, c.patchSize, c.patchSize});
    m_patch.weight = vision::floatMatrix(m_patchWeights, c.hidden, m_processor.patchValues());
    m_layers.resize(static_cast<std::size_t>(c.layers));
    for (std::size_t i = 0; i < m_layers.size(); ++i) {
        const std::string p = prefix + "blocks." + std::to_string(i) + ".";
        Layer &layer = m_layers[i];
        layer.norm1 = weights.norm(p + "norm1", c.hidden, !c.windowed);
        layer.norm2 = weights.norm(p + "norm2", c.hidden, !c.windowed);
        // Query, key and value come from one matrix, side by side in each output row; encode
        // splits them.
        layer.qkv = weights.linear(p + "attn.qkv", 3 * c.hidden, c.hidden, true);
        layer.proj = weights.linear(p + "attn.proj", c.hidden, c.hidden, true);
        if (c.windowed) {
            layer.gate = weights.linear(p + "mlp.gate_proj", c.intermediate, c.hidden, true);
            layer.up = weights.linear(p + "mlp.up_proj", c.intermediate, c.hidden, true);
            layer.down = weights.linear(p + "mlp.down_proj", c.hidden, c.intermediate, true);
        } else {
            layer.fc1 = weights.linear(p + "mlp.fc1", c.intermediate, c.hidden, true);
            layer.fc2 = weights.linear(p + "mlp.fc2", c.hidden, c.intermediate, true);
        }
    }
    // The merger reads a whole block at once: with hidden 1280 and 2 × 2 patches, 5120 values. The
    // gap between the names `mlp.0` and `mlp.2` is the activation, which has no weights and is
    // applied in encode.
    const std::int64_t joined = c.hidden * c.mergeSize * c.mergeSize;
    m_mergeNorm = weights.norm(prefix + "merger.ln_q", c.hidden, !c.windowed);
    m_merge1 = weights.linear(prefix + "merger.mlp.0", joined, joined, true);
    m_merge2 = weights.linear(prefix + "merger.mlp.2", c.outHidden, joined, true);
}

ProcessedImage Qwen2VLVision::process(const BitmapImage &image,
                                      const ImageProcessing &processing) const {
    ProcessedImage result;
    result.tiles.push_back(m_processor.process(image, processing.maxPixels));
    const ImageTensor &tile = result.tiles.front();
    const std::int64_t block = m_config.patchSize * m_config.mergeSize;
    // One frame, then rows and columns of merge blocks. The resized sides are whole multiples of
    // the block, so nothing is cut off: a tile 448 wide and 308 high with blocks of 28 gives {1,
    // 11, 16} and 176 feature rows.
    result.positionGrid = {1, tile.height / block, tile.width / block};
    result.featureRows = result.positionGrid[1] * result.positionGrid[2];
    result.promptText = "<|vision_start|>";
    // One placeholder per feature row, matching the number of rows encode returns for this tile.
    for (std::int64_t i = 0; i < result.featureRows; ++i) {
        result.promptText += "<|image_pad|>";
    }
    result.promptText += "<|vision_end|>";
    return result;
}

// Needs `window` of at least 1. A 3 × 5 grid with window 2 gives the order 0 1 5 6, 2 3 7 8, 4 9,
// 10 11, 12 13, 14 and the ends 4, 8, 10, 12, 14, 15: windows at the right and bottom edges are
// clipped, not padded.
std::pair<std::vector<std::size_t>, std::vector<std::size_t>>
Qwen2VLVision::windowOrder(std::int64_t rows, std::int64_t cols, std::int64_t window) {
    std::vector<std::size_t> order;
    std::vector<std::size_t> ends;
    for (std::int64_t top = 0; top < rows; top += window) {
        for (std::int64_t left = 0; left < cols; left += window) {
            for (std::int64_t r = top; r < std::min(rows, top + window); ++r) {
                for (std::int64_t c = left; c < std::min(cols, left + window); ++c) {
                    order.push_back(static_cast<std::size_t>(r * cols + c));
                }
            }
            ends.push_back(order.size());
        }
    }
    return {std::move(order), std::move(ends)};
}

std::vector<float> Qwen2VLVision::encode(const ProcessedImage &image, ThreadPool &pool,
                                         const std::stop_token &stop) const {
    const Qwen2VLVisionConfig &c = m_config;
    const ImageTensor &tile = image.tiles.front();
    const std::int64_t gridH = tile.height / c.patchSize;
    const std::int64_t gridW = tile.width / c.patchSize;
    const auto merge = static_cast<std::size_t>(c.mergeSize);
    const std::size_t unit = merge * merge;
    const auto n = static_cast<std::size_t>(gridH * gridW);
    const auto d = static_cast<std::size_t>(c.hidden);
    const auto hd = static_cast<std::size_t>(c.headDim());
    const auto heads = static_cast<std::size_t>(c.heads);
    const auto inner = static_cast<std::size_t>(c.intermediate);
    const std::size_t half = hd / 2;
    const std::size_t quarter = hd / 4;
    const auto blockCols = static_cast<std::size_t>(gridW) / merge;

    // The merge blocks in the order the layers read them: windows for a windowed tower.
    std::vector<std::size_t> order(n / unit);
    // By default the order is the grid's own and a single window spans all blocks.
    std::vector<std::size_t> windowEnds{order.size()};
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    if (c.windowed) {
        std::tie(order, windowEnds) = windowOrder(gridH / c.mergeSize, gridW / c.mergeSize,
                                                  c.windowSize / (c.patchSize * c.mergeSize));
    }
    // Each patch's rows and columns turn its rotary angles: the first quarter of the head's
    // frequencies by the row, the second by the column.
    std::vector<double> inverse(quarter);
    // For a head of 8, `half` is 4 and `quarter` 2, giving the frequencies 1 and 1 / 10000^(2/4) =
    // 0.01, used for both axes.
    for (std::size_t j = 0; j < quarter; ++j) {
        inverse[j] =
            1.0 / std::pow(10000.0, static_cast<double>(2 * j) / static_cast<double>(half));
    }
    const auto patches = m_processor.patches(tile);
    std::vector<float> ordered(n * static_cast<std::size_t>(m_processor.patchValues()));
    std::vector<float> cos(n * half), sin(n * half);
    std::vector<std::pair<std::size_t, std::size_t>> window(n);
    const auto values = static_cast<std::size_t>(m_processor.patchValues());
    for (std::size_t u = 0, w = 0; u < order.size(); ++u) {
        // Windows are never empty, so one step is enough to reach the window holding block `u`.
        if (u == windowEnds[w]) {
            ++w;
        }
        // The ends count blocks while attention counts patches, hence the factor: with ends 4 and
        // 8 and 4 patches a block, the second window is patches 16 up to, not including, 32.
        const std::size_t from = (w == 0 ? 0 : windowEnds[w - 1]) * unit;
        const std::size_t to = windowEnds[w] * unit;
        const std::size_t source = order[u];
        for (std::size_t k = 0; k < unit; ++k) {
            const std::size_t at = u * unit + k;
            std::copy_n(patches.data() + (source * unit + k) * values, values,
                        ordered.data() + at * values);
            // The position comes from `source`, the block's place in the image, not from `u`, its
            // place in the reading order; otherwise reordering would shift the angles. With 16
            // block columns and merge 2, patch 3 of block 18 lies at row 1 × 2 + 1 = 3, column 2 ×
            // 2 + 1 = 5.
            const auto row = static_cast<double>(source / blockCols * merge + k / merge);
            const auto col = static_cast<double>(source % blockCols * merge + k % merge);
            for (std::size_t j = 0; j < half; ++j) {
                const double angle = (j < quarter ? row : col) * inverse[j % quarter];
                cos[at * half + j] = static_cast<float>(std::cos(angle));
                sin[at * half + j] = static_cast<float>(std::sin(angle));
            }
            window[at] = {from, to};
        }
    }

    kernels::PreparedInput scratch;
    std::vector<float> x(n * d);
    vision::project(m_patch, ordered.data(), n, x.data(), pool, scratch);
    // These buffers are reused by all layers. `gate` also holds the output of fc1 in the form
    // without windows, which leaves `up` empty.
    std::vector<float> normed(n * d), qkv(n * 3 * d), q(n * d), k(n * d), v(n * d), attended(n * d),
        gate(n * inner), up(c.windowed ? n * inner : 0);
    const auto eps = static_cast<float>(c.eps);
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    const auto within = [&window](std::size_t t) { return window[t]; };
    for (std::size_t l = 0; l < m_layers.size(); ++l) {
        core::throwIfCancelled(stop);
        const Layer &layer = m_layers[l];
        vision::layerNorm(layer.norm1, x.data(), n, d, eps, normed.data());
        vision::project(layer.qkv, normed.data(), n, qkv.data(), pool, scratch);
        for (std::size_t t = 0; t < n; ++t) {
            const float *row = qkv.data() + t * 3 * d;
            std::copy_n(row, d, q.data() + t * d);
            std::copy_n(row + d, d, k.data() + t * d);
            std::copy_n(row + 2 * d, d, v.data() + t * d);
            // Only queries and keys are turned, so position affects the attention weights but not
            // the values they mix.
            kernels::rotary(q.data() + t * d, heads, hd, hd, cos.data() + t * half,
                            sin.data() + t * half);
            kernels::rotary(k.data() + t * d, heads, hd, hd, cos.data() + t * half,
                            sin.data() + t * half);
        }
        // Full attention gets no range function. It can run on the reordered patches as they are,
        // because each patch carries its position in its angles.
        if (c.fullAttention[l]) {
            vision::attention(q.data(), k.data(), v.data(), n, heads, hd, scale, {},
                              attended.data(), pool);
        } else {
            vision::attention(q.data(), k.data(), v.data(), n, heads, hd, scale, within,
                              attended.data(), pool);
        }
        // `normed` is free to take the output here: its normalised input was already consumed by
        // the qkv projection.
        vision::project(layer.proj, attended.data(), n, normed.data(), pool, scratch);
        for (std::size_t i = 0; i < n * d; ++i) {
            x[i] += normed[i];
        }
        vision::layerNorm(layer.norm2, x.data(), n, d, eps, normed.data());
        if (c.windowed) {
            vision::project(layer.gate, normed.data(), n, gate.data(), pool, scratch);
            vision::project(layer.up, normed.data(), n, up.data(), pool, scratch);
            // The gated result is left in `gate`, which the down projection then reads.
            vision::gatedSilu(gate.data(), up.data(), gate.size(), pool);
            vision::project(layer.down, gate.data(), n, normed.data(), pool, scratch);
        } else {
            vision::project(layer.fc1, normed.data(), n, gate.data(), pool, scratch);
            vision::activate(gate.data(), gate.size(), kernels::PlainActivation::quickGelu, pool);
            vision::project(layer.fc2, gate.data(), n, normed.data(), pool, scratch);
        }
        for (std::size_t i = 0; i < n * d; ++i) {
            x[i] += normed[i];
        }
    }
    // Each merge block's patches side by side, through the merger's two layers.
    const std::size_t blocks = n / unit;
    const std::size_t joined = unit * d;
    const auto out = static_cast<std::size_t>(c.outHidden);
    // The norm runs per patch, over n rows of d values. The next projection reads the same buffer
    // as n / unit rows of unit × d values; no copy is needed because the patches of a block are
    // adjacent, which the reordering by whole blocks preserved.
    vision::layerNorm(m_mergeNorm, x.data(), n, d, eps, normed.data());
    std::vector<float> hidden(blocks * joined);
    vision::project(m_merge1, normed.data(), blocks, hidden.data(), pool, scratch);
    for (auto &value : hidden) {
        value = kernels::gelu(value);
    }
    std::vector<float> merged(blocks * out);
    vision::project(m_merge2, hidden.data(), blocks, merged.data(), pool, scratch);
    // Back to the grid's order.
    std::vector<float> features(blocks * out);
    // Row `u` belongs to block `order[u]`, so writing there inverts the permutation: in the 3 × 5
    // example of windowOrder, row 2 goes back to place 5. The feature rows then follow the grid
    // row by row, as the position grid from process describes it.
    for (std::size_t u = 0; u < blocks; ++u) {
        std::copy_n(merged.data() + u * out, out, features.data() + order[u] * out);
    }
    return features;
}

} // namespace zorva::local
