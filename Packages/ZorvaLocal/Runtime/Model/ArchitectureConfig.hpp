#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorva::local {

// How rotary angles are scaled beyond the trained context.
struct RopeScaling {
    enum class Kind { none, linear, llama3, yarn, longrope };
    Kind kind = Kind::none;
    double factor = 1.0;
    double lowFreqFactor = 1.0;
    double highFreqFactor = 4.0;
    double originalMaxPositions = 0;
    double betaFast = 32.0;
    double betaSlow = 1.0;
    std::optional<double> mscale;
    std::optional<double> mscaleAllDim;
    std::optional<double> attentionFactor;
    std::vector<double> longFactor;
};

// The numbers of one decoder-only architecture, read from config.json and checked: every
// count is positive and bounded, and the head layout is consistent.
struct ArchitectureConfig {
    enum class Activation { silu, geluTanh };

    std::string modelType;
    std::int64_t hiddenSize = 0;
    std::int64_t layers = 0;
    std::int64_t heads = 0;
    std::int64_t kvHeads = 0;
    std::int64_t headDim = 0;
    std::int64_t rotaryDim = 0;
    std::int64_t intermediateSize = 0;
    std::int64_t vocabSize = 0;
    std::optional<std::int64_t> maxPositions;
    double normEps = 1e-6;
    double ropeTheta = 10000.0;
    double localRopeTheta = 10000.0; // sliding layers of gemma3_text
    RopeScaling ropeScaling;
    bool qkvBias = false;
    bool outputBias = false;
    bool mlpBias = false;
    bool tiedEmbeddings = false;
    bool qkNorm = false;
    bool gemmaNorms = false;       // weight + 1, four norms per layer, scaled embeddings
    bool fusedProjections = false; // qkv_proj and gate_up_proj
    Activation activation = Activation::silu;
    float queryScale = 1.0f;
    float attentionSoftcap = 0;
    float finalSoftcap = 0;
    std::optional<std::int64_t> slidingWindow;
    std::vector<bool> slidingLayers; // per layer: attends within the window only
    std::vector<bool> ropeLayers;    // per layer: applies rotary embedding
    std::vector<std::int32_t> eosTokenIds;
    // lfm2: per layer, a gated short convolution in place of attention.
    std::vector<bool> convLayers;
    std::int64_t convKernel = 0;
    bool convBias = false;
    // qwen3_moe: per layer, a mixture of experts in place of the dense feed-forward block; each
    // token runs through the `expertsPerToken` experts its router scores highest.
    std::vector<bool> sparseLayers;
    std::int64_t experts = 0;
    std::int64_t expertsPerToken = 0;
    std::int64_t expertIntermediateSize = 0;
    bool normalizeTopK = false; // the chosen experts' weights rescaled to sum to one

    // Throws ZorvaError::local: the support list's sentence for an unknown model type, or a
    // sentence naming the field that is missing or out of range.
    [[nodiscard]] static ArchitectureConfig fromJSON(const core::JSONValue &config);
};

} // namespace zorva::local
