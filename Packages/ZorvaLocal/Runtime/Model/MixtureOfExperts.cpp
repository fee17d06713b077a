// The sparse feed-forward block of qwen3_moe: a router scores every expert for each token, the
// token runs through its highest-scoring few, and their outputs add up by the router's weights.
// Tokens that chose the same expert run through it together.
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Model/Model.hpp"

#include <algorithm>
#include <numeric>

namespace zorva::local {

// Fills in the router and one gate, up and down projection per expert, from either of two tensor
// layouts. Whether the stacked gate tensor exists decides the layout for all three projections, so
// a checkpoint cannot mix them.
void Model::bindExperts(Layer &layer, const std::string &prefix) {
    const ArchitectureConfig &c = m_config;
    const std::int64_t hidden = c.hiddenSize;
    const std::int64_t inner = c.expertIntermediateSize;
    layer.router = loadLinear(prefix + "mlp.gate", c.experts, hidden, false);
    layer.experts.resize(static_cast<std::size_t>(c.experts));
    const std::string stacked = prefix + "mlp.switch_mlp.";
    if (m_archive->find(stacked + "gate_proj.weight") == nullptr) {
        // One module per expert, as trained.
        for (std::size_t e = 0; e < layer.experts.size(); ++e) {
            const std::string expert = prefix + "mlp.experts." + std::to_string(e) + ".";
            layer.experts[e].gate = loadLinear(expert + "gate_proj", inner, hidden, false);
            layer.experts[e].up = loadLinear(expert + "up_proj", inner, hidden, false);
            layer.experts[e].down = loadLinear(expert + "down_proj", hidden, inner, false);
        }
        return;
    }
    // The experts of each projection stacked in one tensor, as converted checkpoints keep them.
    const auto bind = [&](const char *name, std::int64_t rows, std::int64_t cols,
                          Linear Expert::*member) {
        const auto matrices =
            loadStackedMatrices(*m_archive, stacked + name, m_quantization, c.experts);
        // The first matrix speaks for the rest, as they are slices of one tensor.
        if (matrices[0].rows != rows || matrices[0].cols != cols) {
            throw core::ZorvaError::local(
                "The tensor \u201c" + stacked + name + ".weight\u201d holds experts of " +
                std::to_string(matrices[0].rows) + "\u00d7" + std::to_string(matrices[0].cols) +
                " where the configuration needs " + std::to_string(rows) + "\u00d7" +
                std::to_string(cols) + ".");
        }
        for (std::size_t e = 0; e < layer.experts.size(); ++e) {
            (layer.experts[e].*member).weight = matrices[e];
        }
    };
    // The gate and up projections widen from hidden to inner size, and the down projection has the
    // two swapped because it leads back.
    bind("gate_proj", inner, hidden, &Expert::gate);
    bind("up_proj", inner, hidden, &Expert::up);
    bind("down_proj", hidden, inner, &Expert::down);
}

// Reads the rows in s.normed and leaves the block's result in s.projected. Both must already hold
// `tokens` rows of the hidden size, as neither is resized here.
void Model::expertsBlock(const Layer &layer, std::size_t tokens) {
    const ArchitectureConfig &c = m_config;
    Scratch &s = m_scratch;
    const auto hidden = static_cast<std::size_t>(c.hiddenSize);
    const auto experts = static_cast<std::size_t>(c.experts);
    const auto chosen = static_cast<std::size_t>(c.expertsPerToken);
    const auto inner = static_cast<std::size_t>(c.expertIntermediateSize);

    s.routerLogits.resize(tokens * experts);
    project(layer.router, s.normed.data(), tokens, s.routerLogits.data());
    s.expertChoices.resize(tokens * chosen);
    s.expertWeights.resize(tokens * chosen);
    std::vector<std::int32_t> order(experts);
    for (std::size_t t = 0; t < tokens; ++t) {
        float *probabilities = s.routerLogits.data() + t * experts;
        // Runs in place over all experts, so the logits are gone afterwards and the unnormalised
        // weights are shares among all experts, not just the chosen ones.
        kernels::softmax(probabilities, experts);
        // The most probable first; of equal ones the lower index.
        std::iota(order.begin(), order.end(), 0);
        // Only the first `chosen` places are put in order, which needs `chosen` to be no larger
        // than `experts`; expertLayout() checks that. The tie rule keeps the choice the same from
        // run to run.
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(chosen),
                          order.end(), [&](std::int32_t a, std::int32_t b) {
                              return probabilities[a] > probabilities[b] ||
                                     (probabilities[a] == probabilities[b] && a < b);
                          });
        float sum = 0;
        for (std::size_t j = 0; j < chosen; ++j) {
            sum += probabilities[order[j]];
        }
        // With probabilities 0.5, 0.3, 0.1 and 0.1 and two experts chosen, the weights are 0.5 and
        // 0.3, or 0.625 and 0.375 when normalised.
        for (std::size_t j = 0; j < chosen; ++j) {
            s.expertChoices[t * chosen + j] = order[j];
            s.expertWeights[t * chosen + j] =
                c.normalizeTopK ? probabilities[order[j]] / sum : probabilities[order[j]];
        }
    }
    // Cleared first because each expert adds its share to the rows below; leftovers from earlier
    // work would end up in the sum.
    std::fill(s.projected.begin(),
              s.projected.begin() + static_cast<std::ptrdiff_t>(tokens * hidden), 0.0f);
    std::vector<float> weights;
    for (std::size_t e = 0; e < experts; ++e) {
        s.expertTokens.clear();
        weights.clear();
        // Each token owns `chosen` consecutive entries, so dividing the index gives the token:
        // with 2 per token, entry 5 belongs to token 2. A token's choices are distinct, so it
        // appears at most once per expert.
        for (std::size_t i = 0; i < tokens * chosen; ++i) {
            if (s.expertChoices[i] == static_cast<std::int32_t>(e)) {
                s.expertTokens.push_back(i / chosen);
                weights.push_back(s.expertWeights[i]);
            }
        }
        const std::size_t count = s.expertTokens.size();
        if (count == 0) {
            continue;
        }
        s.expertInput.resize(count * hidden);
        s.expertOutput.resize(count * hidden);
        // Gathers the scattered rows into one block, so the expert handles its tokens in a single
        // call. Row j here, expertTokens[j] and weights[j] belong together.
        for (std::size_t j = 0; j < count; ++j) {
            const float *row = s.normed.data() + s.expertTokens[j] * hidden;
            std::copy(row, row + hidden, s.expertInput.data() + j * hidden);
        }
        const Expert &expert = layer.experts[e];
        gatedFeedForward(expert.gate, expert.up, expert.down, s.expertInput.data(), count, inner,
                         s.expertOutput.data());
        // Sends each output row back to its token's place, scaled by the router's weight. After
        // the last expert each row holds the weighted sum over that token's chosen experts.
        for (std::size_t j = 0; j < count; ++j) {
            float *out = s.projected.data() + s.expertTokens[j] * hidden;
            const float *row = s.expertOutput.data() + j * hidden;
            for (std::size_t i = 0; i < hidden; ++i) {
                out[i] += weights[j] * row[i];
            }
        }
    }
}

} // namespace zorva::local
