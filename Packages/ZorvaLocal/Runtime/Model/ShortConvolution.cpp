// The gated short convolution that lfm2 layers run in place of attention: the input projected
// to two gates and a value, the first gate times the value convolved over the last few
// positions channel by channel, times the second gate, projected back.
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Model/Model.hpp"

namespace zorva::local {

void Model::bindConvolution(Layer &layer, const std::string &prefix) {
    const ArchitectureConfig &c = m_config;
    const std::int64_t hidden = c.hiddenSize;
    layer.convIn = loadLinear(prefix + "conv.in_proj", 3 * hidden, hidden, c.convBias);
    layer.convOut = loadLinear(prefix + "conv.out_proj", hidden, hidden, c.convBias);
    // A depthwise kernel: [channels, 1, taps] as trained, [channels, taps, 1] as converted for
    // channels-last frameworks; the elements lie in the same order either way.
    const std::string name = prefix + "conv.conv.weight";
    const TensorView &kernel = m_archive->require(name);
    const auto &shape = kernel.shape;
    const std::int64_t taps = c.convKernel;
    const bool known =
        (shape.size() == 3 && shape[0] == hidden &&
         ((shape[1] == 1 && shape[2] == taps) || (shape[1] == taps && shape[2] == 1))) ||
        (shape.size() == 2 && shape[0] == hidden && shape[1] == taps);
    const bool floating =
        kernel.dtype == DType::f32 || kernel.dtype == DType::f16 || kernel.dtype == DType::bf16;
    if (!known || !floating) {
        throw core::ZorvaError::local("The tensor \u201c" + name + "\u201d is not a " +
                                      std::to_string(taps) + "-tap kernel for each of the " +
                                      std::to_string(hidden) + " channels.");
    }
    layer.convKernel.resize(static_cast<std::size_t>(hidden * taps));
    for (std::size_t i = 0; i < layer.convKernel.size(); ++i) {
        layer.convKernel[i] = elementAt(kernel.dtype, kernel.bytes.data(), i);
    }
    if (c.convBias) {
        layer.convBias = loadFloats(prefix + "conv.conv.bias", hidden);
    }
}

void Model::convolutionBlock(const Layer &layer, std::size_t index, std::size_t tokens,
                             KVCache &cache) {
    const ArchitectureConfig &c = m_config;
    Scratch &s = m_scratch;
    const auto hidden = static_cast<std::size_t>(c.hiddenSize);
    const auto taps = static_cast<std::size_t>(c.convKernel);
    const std::size_t base = cache.length();

    norm(layer.inputNorm, s.x.data(), tokens, hidden, s.normed.data());
    project(layer.convIn, s.normed.data(), tokens, s.fused.data());
    // Each row of the projection: the input gate, the output gate, the value.
    const float *projected = s.fused.data();
    float *inputs = s.normed.data(); // the gated inputs, which the convolution reads
    for (std::size_t t = 0; t < tokens; ++t) {
        const float *row = projected + t * 3 * hidden;
        for (std::size_t ch = 0; ch < hidden; ++ch) {
            inputs[t * hidden + ch] = row[ch] * row[2 * hidden + ch];
        }
    }
    m_pool.parallelFor(hidden, 64, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = 0; t < tokens; ++t) {
            const std::size_t position = base + t;
            for (std::size_t ch = begin; ch < end; ++ch) {
                float sum = layer.convBias.empty() ? 0.0f : layer.convBias[ch];
                for (std::size_t k = 0; k < taps; ++k) {
                    // Tap k reads the input taps - 1 - k positions back; before the first
                    // position the inputs are zero.
                    const std::size_t back = taps - 1 - k;
                    if (back > position) {
                        continue;
                    }
                    const std::size_t at = position - back;
                    const float input = at >= base ? inputs[(at - base) * hidden + ch]
                                                   : cache.convInput(index, at)[ch];
                    sum += layer.convKernel[ch * taps + k] * input;
                }
                s.convolved[t * hidden + ch] = projected[t * 3 * hidden + hidden + ch] * sum;
            }
        }
    });
    for (std::size_t t = 0; t < tokens; ++t) {
        std::copy(inputs + t * hidden, inputs + (t + 1) * hidden, cache.convInput(index, base + t));
    }
    project(layer.convOut, s.convolved.data(), tokens, s.projected.data());
    for (std::size_t i = 0; i < tokens * hidden; ++i) {
        s.x[i] += s.projected[i];
    }
}

} // namespace zorva::local
