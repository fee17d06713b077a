#pragma once

#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"
#include "ZorvaLocal/Runtime/Matrix.hpp"
#include "ZorvaLocal/Runtime/MemoryAccounting.hpp"
#include "ZorvaLocal/Runtime/Model/ArchitectureConfig.hpp"
#include "ZorvaLocal/Runtime/Model/KVCache.hpp"
#include "ZorvaLocal/Runtime/Model/RotaryEmbedding.hpp"
#include "ZorvaLocal/Runtime/Quantization.hpp"
#include "ZorvaLocal/Runtime/Safetensors.hpp"
#include "ZorvaLocal/Runtime/ThreadPool.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

namespace zorva::local {

struct ModelLoadOptions {
    std::size_t threads = 0; // 0: one per core
    // How quantised matrices take a single token's inputs (decode) and a batch's (prompts).
    kernels::InputPrecision decodeInputs = kernels::InputPrecision::int8;
    kernels::InputPrecision promptInputs = kernels::InputPrecision::int8;
    // The element type of the key-value cache: f16 halves its bytes, f32 keeps every bit.
    DType cacheElements = DType::f16;
};

// A decoder-only language model in memory: its weights stay in the mapped files (quantised
// ones quantised), and one forward pass runs a batch of tokens through every layer. A layer
// mixes its positions by attention or by a gated short convolution, then runs a dense
// feed-forward block or a mixture of experts.
class Model {
public:
    // Loads a model folder (config.json and its safetensors). `progress` receives fractions
    // from 0 to 1 as tensors are bound; `stop` is checked between tensors. Throws
    // ZorvaError::local on a faulty folder and CancellationError when stopped.
    [[nodiscard]] static std::unique_ptr<Model> load(const std::filesystem::path &folder,
                                                     const ModelLoadOptions &options,
                                                     const std::function<void(double)> &progress,
                                                     const std::stop_token &stop);

    // The language model inside a larger checkpoint (the text part of a vision model): its own
    // configuration, its tensors under `prefix` ("model.text_model.") and its output matrix
    // `head` ("lm_head"), bound from `archive`, which the model keeps.
    [[nodiscard]] static std::unique_ptr<Model>
    load(std::unique_ptr<WeightArchive> archive, ArchitectureConfig config,
         QuantizationTable quantization, std::string prefix, std::string head,
         const ModelLoadOptions &options, const std::function<void(double)> &progress,
         const std::stop_token &stop);

    // The vision entry's refusal for a model type without a vision architecture: the
    // "unsupported model type" error.
    [[noreturn]] static void loadVision(const std::filesystem::path &folder);

    // The row of the input embeddings that a negative token stands for (an image's features),
    // or nullptr when it stands for none.
    using EmbeddingLookup = std::function<const float *(std::int32_t token)>;

    // What a prompt with images gives its passes beside its tokens, each indexed by the token's
    // place in the prompt (its position in the cache).
    struct PromptInputs {
        EmbeddingLookup rows;
        // Each token's rotary position on the time, height and width axes of a model with
        // multimodal rotary positions; empty, or past its end: each after the one before.
        std::vector<std::array<std::int32_t, 3>> positions;
        // Ranges [begin, end) of tokens that all attend each other (an image's tokens, where the
        // architecture reads an image at once), in order; a pass never splits one.
        std::vector<std::pair<std::size_t, std::size_t>> blocks;
    };

    Model(const Model &) = delete;
    Model &operator=(const Model &) = delete;
    ~Model();

    [[nodiscard]] const ArchitectureConfig &config() const noexcept { return m_config; }
    [[nodiscard]] const QuantizationTable &quantization() const noexcept { return m_quantization; }
    [[nodiscard]] const std::shared_ptr<MemoryAccounting> &memory() const noexcept {
        return m_memory;
    }
    [[nodiscard]] std::size_t threads() const noexcept { return m_pool.size(); }
    // The weights and the workers, for the parts of a checkpoint beside the language model.
    [[nodiscard]] const WeightArchive &archive() const noexcept { return *m_archive; }
    [[nodiscard]] ThreadPool &pool() noexcept { return m_pool; }
    [[nodiscard]] std::unique_ptr<KVCache> makeCache() const;

    // Runs `tokens` at the places after the cache's, appending their keys and values, and
    // writes the logits of the last token (or of every token when `allPositions`) to `logits`.
    // Checks `stop` between layers (CancellationError). A negative token takes its row from
    // `inputs`, which also gives the tokens' positions and blocks. Throws ZorvaError::local for
    // a token outside the vocabulary or without a row, or a pass that splits a block.
    void forward(std::span<const std::int32_t> tokens, KVCache &cache, std::vector<float> &logits,
                 bool allPositions, const std::stop_token &stop,
                 const PromptInputs *inputs = nullptr);

    // Releases scratch kept between passes. Not while a pass runs: the runtime's process-wide
    // clearing goes through the model's accounting, which skips a model in a pass.
    void clearCache();

private:
    struct Linear {
        Matrix weight;
        std::vector<float> bias;
    };
    struct Expert {
        Linear gate, up, down;
    };
    struct Layer {
        Linear q, k, v, o, qkv;
        Linear gate, up, down, gateUp;
        std::vector<float> inputNorm, postAttentionNorm, preFeedforwardNorm, postFeedforwardNorm;
        std::vector<float> qNorm, kNorm;
        // A convolution layer: the projection to gates and inputs, the kernel (per channel, its
        // taps oldest first) with its bias, and the output projection.
        Linear convIn, convOut;
        std::vector<float> convKernel, convBias;
        // A sparse layer: the router and the experts.
        Linear router;
        std::vector<Expert> experts;
    };
    struct Scratch {
        std::vector<float> x, normed, q, k, v, attention, projected, gate, up, fused, convolved;
        // Of a sparse layer: each token's chosen experts and their weights, and one expert's
        // share of the batch gathered.
        std::vector<float> routerLogits, expertWeights, expertInput, expertOutput;
        std::vector<std::int32_t> expertChoices;
        std::vector<std::size_t> expertTokens;
        std::vector<float> cosGlobal, sinGlobal, cosLocal, sinLocal;
        std::vector<std::size_t> visible;
        // Attention's per-thread scratch and the states of spans of positions, per work item.
        std::vector<float> attentionStates;
        std::vector<std::int64_t> positionEnds;
        kernels::PreparedInput prepared;
        [[nodiscard]] std::int64_t byteCount() const noexcept;
    };

    Model(ArchitectureConfig config, QuantizationTable quantization,
          std::unique_ptr<WeightArchive> archive, const ModelLoadOptions &options,
          std::string prefix = "model.", std::string head = "lm_head");

    void bind(const std::function<void(double)> &progress, const std::stop_token &stop);
    [[nodiscard]] Linear loadLinear(const std::string &module, std::int64_t rows, std::int64_t cols,
                                    bool bias);
    [[nodiscard]] std::vector<float> loadFloats(const std::string &name, std::int64_t size);
    void bindConvolution(Layer &layer, const std::string &prefix);
    void bindExperts(Layer &layer, const std::string &prefix);
    struct Projection {
        const Linear *linear;
        float *out;
    };

    void project(const Linear &linear, const float *x, std::size_t tokens, float *y);
    void prepare(const Matrix &weight, const float *x, std::size_t tokens);
    // Projects `x` through matrices that take the same input form in one pass of the pool (their
    // rows side by side when they have the same count, else one after the other); otherwise
    // one matrix after the other. `after`, for matrices of the same rows, runs on each part of
    // the rows once all are done.
    void projectTogether(std::span<const Projection> projections, const float *x,
                         std::size_t tokens,
                         const std::function<void(std::size_t, std::size_t)> &after);
    void norm(const std::vector<float> &weight, const float *x, std::size_t tokens,
              std::size_t width, float *out);
    // `visible`, when given, holds each token's end of the positions it attends.
    void attentionBlock(const Layer &layer, std::size_t index, std::size_t tokens, KVCache &cache,
                        const std::vector<std::size_t> *visible);
    // Attention of the pass's queries over the cache of layer `index` (keys and values of the
    // pass included), into the scratch's attention rows.
    void attend(std::size_t index, std::size_t tokens, KVCache &cache,
                const std::vector<std::size_t> *visible);
    void convolutionBlock(const Layer &layer, std::size_t index, std::size_t tokens,
                          KVCache &cache);
    void feedForwardBlock(const Layer &layer, std::size_t tokens);
    // The gated feed-forward of `tokens` rows of `input` through three matrices, into `out`.
    void gatedFeedForward(const Linear &gate, const Linear &up, const Linear &down,
                          const float *input, std::size_t tokens, std::size_t inner, float *out);
    void expertsBlock(const Layer &layer, std::size_t tokens);

    ArchitectureConfig m_config;
    QuantizationTable m_quantization;
    std::unique_ptr<WeightArchive> m_archive;
    std::string m_prefix;
    std::string m_headName;
    std::shared_ptr<MemoryAccounting> m_memory;
    ThreadPool m_pool;
    kernels::InputPrecision m_decodeInputs;
    kernels::InputPrecision m_promptInputs;
    DType m_cacheElements;
    Matrix m_embedding;
    Matrix m_head;
    std::vector<float> m_finalNorm;
    std::vector<Layer> m_layers;
    RotaryEmbedding m_rope;
    RotaryEmbedding m_localRope;
    Scratch m_scratch;
    std::int64_t m_scratchBytes = 0;
    // Held by each pass, so that a clearing from another thread never frees scratch in use.
    std::mutex m_passMutex;
};

} // namespace zorva::local
