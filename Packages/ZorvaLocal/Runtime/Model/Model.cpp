/*
 * Loads a transformer language model from a folder or from a weight archive that is already open,
 * then turns batches of tokens into logits. Loading builds the model first and binds the tensors
 * afterwards, checking matrix shapes as it goes. A pass embeds the tokens into one shared scratch
 * area, sends them through the layers in order, each adding its attention (or convolution) and
 * feed-forward results to the running states, and projects the final states onto the vocabulary.
 * Keys and values go into the caller's cache at positions past its current length, and the tokens
 * are appended only after the last layer. The scratch area belongs to the model, so a mutex admits
 * one pass at a time, and its bytes count as active during a pass and as cache between passes.
 */
#include "ZorvaLocal/Runtime/Model/Model.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaLocal/Runtime/Kernels/Activation.hpp"
#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"
#include "ZorvaLocal/Runtime/Text/ModelFolder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zorva::local {

namespace {

using core::ZorvaError;

// The fewest cached positions a span of attention takes on its own.
constexpr std::size_t minimumSpan = 256;

// Widens a stored vector of whatever element type into floats of its own, so the norms and biases
// can be used without regard to how the archive stores them.
std::vector<float> floatsOf(const Vector &vector) {
    std::vector<float> values(static_cast<std::size_t>(vector.size));
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = elementAt(vector.dtype, vector.data, i);
    }
    return values;
}

// Takes the module name without its “.weight” ending, which the message adds. The passes trust
// these sizes when they index scratch buffers, so a mismatch has to stop the load here.
void expectShape(const Matrix &matrix, std::int64_t rows, std::int64_t cols,
                 const std::string &name) {
    if (matrix.rows != rows || matrix.cols != cols) {
        throw ZorvaError::local("The tensor “" + name + ".weight” has the shape " +
                                std::to_string(matrix.rows) + "×" + std::to_string(matrix.cols) +
                                " where the configuration needs " + std::to_string(rows) + "×" +
                                std::to_string(cols) + ".");
    }
}

// Reads one byte of every page so the first pass does not stall on page faults.
void touch(const std::byte *data, std::size_t bytes) {
    // The sink is volatile so the compiler must keep the reads; without it the loop has no visible
    // effect and could be removed.
    volatile std::uint8_t sink = 0;
    for (std::size_t i = 0; i < bytes; i += 4096) {
        sink = sink + static_cast<std::uint8_t>(data[i]);
    }
}

// Counts capacity rather than size, because a vector that shrinks through resize keeps its memory.
template <class T>
std::int64_t bytesOf(const std::vector<T> &values) {
    return static_cast<std::int64_t>(values.capacity() * sizeof(T));
}

} // namespace

// A buffer added to Scratch has to be added to this sum too, since the memory figures are settled
// from it after a pass and would otherwise miss its bytes.
std::int64_t Model::Scratch::byteCount() const noexcept {
    return bytesOf(x) + bytesOf(normed) + bytesOf(q) + bytesOf(k) + bytesOf(v) +
           bytesOf(attention) + bytesOf(projected) + bytesOf(gate) + bytesOf(up) + bytesOf(fused) +
           bytesOf(convolved) + bytesOf(routerLogits) + bytesOf(expertWeights) +
           bytesOf(expertInput) + bytesOf(expertOutput) + bytesOf(expertChoices) +
           bytesOf(expertTokens) + bytesOf(cosGlobal) + bytesOf(sinGlobal) + bytesOf(cosLocal) +
           bytesOf(sinLocal) + bytesOf(visible) + bytesOf(attentionStates) + bytesOf(positionEnds) +
           bytesOf(prepared.values) + bytesOf(prepared.groupSums) + bytesOf(prepared.activations) +
           bytesOf(prepared.activationScales) + bytesOf(prepared.activationSums) +
           bytesOf(prepared.tileHigh) + bytesOf(prepared.tileLow);
}

std::unique_ptr<Model> Model::load(const std::filesystem::path &folder,
                                   const ModelLoadOptions &options,
                                   const std::function<void(double)> &progress,
                                   const std::stop_token &stop) {
    const auto configPath = folder / "config.json";
    std::error_code error;
    // The link check comes first because exists() follows links and would accept a config.json
    // that points elsewhere.
    if (modelfolder::isLink(configPath)) {
        throw ZorvaError::local(modelfolder::linkRefusal("config.json"));
    }
    // With an error code exists() returns false instead of throwing, so a path that cannot be
    // examined is also reported as missing.
    if (!std::filesystem::exists(configPath, error)) {
        throw ZorvaError::local("This model is incomplete: config.json is missing from “" +
                                folder.filename().string() + "”.");
    }
    // A file that cannot be read and text that cannot be parsed both end up as an empty json, and
    // share the error below with a root that is not an object.
    const auto text = modelfolder::readFile(configPath, modelfolder::maxConfigBytes);
    const auto json = text ? core::JSONValue::parse(*text) : std::nullopt;
    if (!json || json->objectValue() == nullptr) {
        throw ZorvaError::local("The model configuration config.json cannot be read as JSON.");
    }
    auto config = ArchitectureConfig::fromJSON(*json);
    auto quantization = QuantizationTable::fromConfig(*json);
    core::throwIfCancelled(stop);
    auto archive = std::make_unique<WeightArchive>(folder);
    std::string prefix = "model.";
    std::string head = "lm_head";
    // The archive decides the prefix: if the embedding is found under “model.language_model.” that
    // prefix is used and the head stays “lm_head”; otherwise both move under “language_model.”.
    if (config.modelType == "gemma3") {
        // The language model of a checkpoint with an image tower, as published or converted.
        if (archive->find("model.language_model.embed_tokens.weight") == nullptr) {
            prefix = "language_model.model.";
            head = "language_model.lm_head";
        } else {
            prefix = "model.language_model.";
        }
        // Replaces the configured value with what the archive holds. A head counts as present if
        // it has either “.weight” or “.scales”; with neither, bind uses the embedding matrix as
        // the head.
        config.tiedEmbeddings = archive->find(head + ".weight") == nullptr &&
                                archive->find(head + ".scales") == nullptr;
    }
    // The constructor binds no tensors, so bind has to run before the model is handed out. If it
    // throws or is cancelled, the unique_ptr destroys the model and the destructor takes back the
    // memory it had counted.
    std::unique_ptr<Model> model(new Model(std::move(config), std::move(quantization),
                                           std::move(archive), options, std::move(prefix),
                                           std::move(head)));
    model->bind(progress, stop);
    return model;
}

// Starts from parts the caller already has: no configuration is read and no prefix is detected, so
// the prefix, the head name and config.tiedEmbeddings must already match the archive.
std::unique_ptr<Model> Model::load(std::unique_ptr<WeightArchive> archive,
                                   ArchitectureConfig config, QuantizationTable quantization,
                                   std::string prefix, std::string head,
                                   const ModelLoadOptions &options,
                                   const std::function<void(double)> &progress,
                                   const std::stop_token &stop) {
    std::unique_ptr<Model> model(new Model(std::move(config), std::move(quantization),
                                           std::move(archive), options, std::move(prefix),
                                           std::move(head)));
    model->bind(progress, stop);
    return model;
}

// Throws on every path. The configuration is read just to name the model type in the message,
// which stays “unknown” when the file or its model_type cannot be read.
void Model::loadVision(const std::filesystem::path &folder) {
    std::string type = "unknown";
    if (const auto text =
            modelfolder::readFile(folder / "config.json", modelfolder::maxConfigBytes)) {
        if (const auto json = core::JSONValue::parse(*text);
            json && (*json)["model_type"] && (*json)["model_type"]->stringValue()) {
            type = *(*json)["model_type"]->stringValue();
        }
    }
    throw ZorvaError::local("Unsupported model type “" + type + "” for image input: " +
                            runtimeNameAndVersion() + " has no vision architecture.");
}

// Members are initialized in the order of their declaration, so m_config must be declared before
// the two rope members, which read it. A cache element type other than f32 becomes f16.
Model::Model(ArchitectureConfig config, QuantizationTable quantization,
             std::unique_ptr<WeightArchive> archive, const ModelLoadOptions &options,
             std::string prefix, std::string head)
    : m_config(std::move(config))
    , m_quantization(std::move(quantization))
    , m_archive(std::move(archive))
    , m_prefix(std::move(prefix))
    , m_headName(std::move(head))
    , m_memory(std::make_shared<MemoryAccounting>())
    , m_pool(options.threads)
    , m_decodeInputs(options.decodeInputs)
    , m_promptInputs(options.promptInputs)
    , m_cacheElements(options.cacheElements == DType::f32 ? DType::f32 : DType::f16)
    , m_rope(m_config.rotaryDim, m_config.ropeTheta, m_config.ropeScaling, m_config.maxPositions)
    , m_localRope(m_config.rotaryDim, m_config.localRopeTheta, RopeScaling{},
                  m_config.maxPositions) {
    m_memory->addActive(static_cast<std::int64_t>(m_archive->mappedBytes()));
    // The releaser may be called while a pass is using the scratch buffers. Trying the lock
    // instead of waiting for it means such a call frees nothing, rather than pulling buffers from
    // under the pass or blocking its caller.
    m_memory->setReleaser([this] {
        if (const std::unique_lock pass(m_passMutex, std::try_to_lock); pass.owns_lock()) {
            clearCache();
        }
    });
}

Model::~Model() {
    // The accounting object is shared with the caches and may outlive the model, while the
    // releaser captures `this`, so it has to be detached before anything else is torn down.
    m_memory->setReleaser(nullptr);
    m_memory->removeActive(static_cast<std::int64_t>(m_archive->mappedBytes()));
    // Between passes the scratch bytes are booked as cache, so they are taken off that figure and
    // not off the active one.
    m_memory->removeCache(m_scratchBytes);
}

std::unique_ptr<KVCache> Model::makeCache() const {
    const ArchitectureConfig &c = m_config;
    KVCache::Shape shape;
    // A layer has either key and value rows or a convolution state, and the other size is zero.
    // The row width is the kvDim that attentionBlock uses to place its rows, so the two must stay
    // equal.
    for (const bool conv : c.convLayers) {
        shape.rowFloats.push_back(conv ? 0 : static_cast<std::size_t>(c.kvHeads * c.headDim));
        shape.convFloats.push_back(conv ? static_cast<std::size_t>(c.hiddenSize) : 0);
    }
    // A kernel of 3 needs the 2 positions before the current one. The test for zero keeps 0 - 1
    // from turning into a huge unsigned size.
    shape.convHistory = c.convKernel > 0 ? static_cast<std::size_t>(c.convKernel - 1) : 0;
    shape.elements = m_cacheElements;
    return std::make_unique<KVCache>(std::move(shape), m_memory);
}

// An empty bias is how the projections later know that there is none to add. The shape is checked
// before the weight's pages are touched, so a wrong tensor fails without being read through.
Model::Linear Model::loadLinear(const std::string &module, std::int64_t rows, std::int64_t cols,
                                bool bias) {
    Linear result{loadMatrix(*m_archive, module, m_quantization), {}};
    expectShape(result.weight, rows, cols, module);
    if (bias) {
        result.bias = floatsOf(loadVector(*m_archive, module + ".bias", rows));
    }
    touch(result.weight.data, result.weight.byteCount());
    return result;
}

std::vector<float> Model::loadFloats(const std::string &name, std::int64_t size) {
    return floatsOf(loadVector(*m_archive, name, size));
}

// Binds the tensors the configuration calls for, under the names of the model's family. Which
// fields of a layer get filled depends on the same flags that attentionBlock and feedForwardBlock
// test, so a new variant has to be handled in both places.
void Model::bind(const std::function<void(double)> &progress, const std::stop_token &stop) {
    const ArchitectureConfig &c = m_config;
    const std::int64_t qDim = c.heads * c.headDim;
    const std::int64_t kvDim = c.kvHeads * c.headDim;
    // One step covers the embedding, final norm and head, one each layer, and one the end. With 2
    // layers the reports are 0.25, 0.5, 0.75 and 1.0.
    const auto total = static_cast<double>(c.layers + 2);
    double done = 0;
    const auto step = [&] {
        // Cancellation is noticed at these steps, so a stop request waits until the layer being
        // bound is done.
        core::throwIfCancelled(stop);
        done += 1;
        if (progress) {
            progress(std::min(done / total, 1.0));
        }
    };
    // lfm2 names its modules its own way.
    const bool lfm = c.modelType == "lfm2";
    const std::string outputName = lfm ? "self_attn.out_proj" : "self_attn.o_proj";
    const std::string qNormName = lfm ? "self_attn.q_layernorm" : "self_attn.q_norm";
    const std::string kNormName = lfm ? "self_attn.k_layernorm" : "self_attn.k_norm";
    const std::string inputNormName = lfm ? "operator_norm" : "input_layernorm";
    const std::string secondNormName = lfm ? "ffn_norm" : "post_attention_layernorm";
    // The numbers do not follow the order of use: w1 is the gate, w3 is multiplied with it, and w2
    // projects the product back to the hidden size.
    const std::string gateName = lfm ? "feed_forward.w1" : "mlp.gate_proj";
    const std::string upName = lfm ? "feed_forward.w3" : "mlp.up_proj";
    const std::string downName = lfm ? "feed_forward.w2" : "mlp.down_proj";

    m_embedding = loadMatrix(*m_archive, m_prefix + "embed_tokens", m_quantization);
    expectShape(m_embedding, c.vocabSize, c.hiddenSize, m_prefix + "embed_tokens");
    touch(m_embedding.data, m_embedding.byteCount());
    m_finalNorm = loadFloats(lfm ? m_prefix + "embedding_norm.weight" : m_prefix + "norm.weight",
                             c.hiddenSize);
    // With tied embeddings the logits are the products of the final states with the token
    // embeddings, which works because both matrices are vocabSize × hiddenSize.
    if (c.tiedEmbeddings) {
        m_head = m_embedding;
    } else {
        m_head = loadLinear(m_headName, c.vocabSize, c.hiddenSize, false).weight;
    }
    step();
    m_layers.resize(static_cast<std::size_t>(c.layers));
    for (std::size_t i = 0; i < m_layers.size(); ++i) {
        Layer &layer = m_layers[i];
        const std::string prefix = m_prefix + "layers." + std::to_string(i) + ".";
        if (c.convLayers[i]) {
            bindConvolution(layer, prefix);
        } else if (c.fusedProjections) {
            // One matrix yields queries, keys and values in that order. With 8 heads, 2 key-value
            // heads and a headDim of 64 it has 512 + 2 × 128 = 768 rows, which attentionBlock
            // splits again.
            layer.qkv = loadLinear(prefix + "self_attn.qkv_proj", qDim + 2 * kvDim, c.hiddenSize,
                                   c.qkvBias);
        } else {
            layer.q = loadLinear(prefix + "self_attn.q_proj", qDim, c.hiddenSize, c.qkvBias);
            layer.k = loadLinear(prefix + "self_attn.k_proj", kvDim, c.hiddenSize, c.qkvBias);
            layer.v = loadLinear(prefix + "self_attn.v_proj", kvDim, c.hiddenSize, c.qkvBias);
        }
        if (!c.convLayers[i]) {
            layer.o = loadLinear(prefix + outputName, c.hiddenSize, qDim, c.outputBias);
            if (c.qkNorm) {
                // These norms have headDim weights, not qDim, because one set is applied to the
                // heads one at a time.
                layer.qNorm = loadFloats(prefix + qNormName + ".weight", c.headDim);
                layer.kNorm = loadFloats(prefix + kNormName + ".weight", c.headDim);
            }
        }
        if (c.sparseLayers[i]) {
            bindExperts(layer, prefix);
        } else if (c.fusedProjections) {
            // Holds the gate in its first intermediateSize rows and the up projection in the rest;
            // feedForwardBlock relies on that order.
            layer.gateUp = loadLinear(prefix + "mlp.gate_up_proj", 2 * c.intermediateSize,
                                      c.hiddenSize, c.mlpBias);
        } else {
            layer.gate = loadLinear(prefix + gateName, c.intermediateSize, c.hiddenSize, c.mlpBias);
            layer.up = loadLinear(prefix + upName, c.intermediateSize, c.hiddenSize, c.mlpBias);
        }
        if (!c.sparseLayers[i]) {
            layer.down = loadLinear(prefix + downName, c.hiddenSize, c.intermediateSize, c.mlpBias);
        }
        layer.inputNorm = loadFloats(prefix + inputNormName + ".weight", c.hiddenSize);
        // This norm has two roles. With gemmaNorms it is applied to the attention output before
        // the addition; otherwise it is applied to the input of the feed-forward step.
        layer.postAttentionNorm = loadFloats(prefix + secondNormName + ".weight", c.hiddenSize);
        if (c.gemmaNorms) {
            layer.preFeedforwardNorm =
                loadFloats(prefix + "pre_feedforward_layernorm.weight", c.hiddenSize);
            layer.postFeedforwardNorm =
                loadFloats(prefix + "post_feedforward_layernorm.weight", c.hiddenSize);
        }
        step();
    }
    step();
}

// The result lives in m_scratch.prepared, which holds one input at a time, so the products that
// use it must be finished before the next call. The setting follows the number of rows passed in:
// projecting only the last position onto the vocabulary uses m_decodeInputs even at the end of a
// long prompt.
void Model::prepare(const Matrix &weight, const float *x, std::size_t tokens) {
    kernels::prepareInput(weight, x, tokens, m_scratch.prepared,
                          tokens == 1 ? m_decodeInputs : m_promptInputs, m_pool);
}

// Writes tokens × rows floats to y, one token after another. The input is prepared once, then the
// workers compute separate ranges of the matrix's rows, so no two write the same element.
void Model::project(const Linear &linear, const float *x, std::size_t tokens, float *y) {
    const Matrix &w = linear.weight;
    prepare(w, x, tokens);
    const auto rows = static_cast<std::size_t>(w.rows);
    m_pool.parallelFor(rows, 16, [&](std::size_t begin, std::size_t end) {
        kernels::matmulRows(w, m_scratch.prepared, begin, end, y, rows);
    });
    if (!linear.bias.empty()) {
        for (std::size_t t = 0; t < tokens; ++t) {
            for (std::size_t r = 0; r < rows; ++r) {
                y[t * rows + r] += linear.bias[r];
            }
        }
    }
}

// Applies several matrices to one input and prepares that input once if their quantization and
// width agree. `projections` must not be empty, as the first entry sets the terms. `after` is
// called on ranges of output rows that are ready in every projection.
void Model::projectTogether(std::span<const Projection> projections, const float *x,
                            std::size_t tokens,
                            const std::function<void(std::size_t, std::size_t)> &after) {
    const Matrix &first = projections[0].linear->weight;
    const auto all = [&](auto same) {
        return std::all_of(projections.begin(), projections.end(),
                           [&](const Projection &p) { return same(p.linear->weight); });
    };
    const bool sameInput =
        all([&](const Matrix &w) { return w.quant == first.quant && w.cols == first.cols; });
    const bool sameRows = all([&](const Matrix &w) { return w.rows == first.rows; });
    // Matrices that differ in quantization or width cannot share a prepared input, and `after` has
    // no common row range if the heights differ. Each matrix is then projected in turn, and
    // `after` runs once at the end.
    if (!sameInput || (!sameRows && after)) {
        for (const auto &p : projections) {
            project(*p.linear, x, tokens, p.out);
        }
        if (after) {
            after(0, static_cast<std::size_t>(first.rows));
        }
        return;
    }
    prepare(first, x, tokens);
    // Rows [begin, end) of one projection, with its bias.
    const auto rowsOf = [&](const Projection &p, std::size_t begin, std::size_t end) {
        const auto rows = static_cast<std::size_t>(p.linear->weight.rows);
        kernels::matmulRows(p.linear->weight, m_scratch.prepared, begin, end, p.out, rows);
        if (!p.linear->bias.empty()) {
            for (std::size_t t = 0; t < tokens; ++t) {
                for (std::size_t r = begin; r < end; ++r) {
                    p.out[t * rows + r] += p.linear->bias[r];
                }
            }
        }
    };
    if (sameRows) {
        // The same rows of each matrix, then `after` on them.
        const auto rows = static_cast<std::size_t>(first.rows);
        // A worker finishes its rows in all the matrices before it calls `after`, so `after` finds
        // its values recently written. It may touch only the rows [begin, end), since others may
        // still be in progress.
        m_pool.parallelFor(rows, 16, [&](std::size_t begin, std::size_t end) {
            for (const auto &p : projections) {
                rowsOf(p, begin, end);
            }
            if (after) {
                after(begin, end);
            }
        });
        return;
    }
    // The matrices' rows one after the other, shared out as one range.
    std::size_t total = 0;
    for (const auto &p : projections) {
        total += static_cast<std::size_t>(p.linear->weight.rows);
    }
    // The shared range is cut back into per-matrix ranges. With 512, 128 and 128 rows, a worker
    // given [500, 660) takes rows 500 to 512 of the first matrix, 0 to 128 of the second and 0 to
    // 20 of the third, ends excluded.
    m_pool.parallelFor(total, 16, [&](std::size_t begin, std::size_t end) {
        std::size_t offset = 0;
        for (const auto &p : projections) {
            const auto rows = static_cast<std::size_t>(p.linear->weight.rows);
            const std::size_t low = std::max(begin, offset);
            const std::size_t high = std::min(end, offset + rows);
            if (low < high) {
                rowsOf(p, low - offset, high - offset);
            }
            offset += rows;
        }
    });
}

// Normalizes `tokens` rows of `width` floats, each on its own; attentionBlock also passes heads as
// the rows. Several callers pass the same pointer as input and output, so the kernel has to keep
// working in place.
void Model::norm(const std::vector<float> &weight, const float *x, std::size_t tokens,
                 std::size_t width, float *out) {
    for (std::size_t t = 0; t < tokens; ++t) {
        kernels::rmsNorm(x + t * width, weight.data(), width, static_cast<float>(m_config.normEps),
                         m_config.gemmaNorms, out + t * width);
    }
}

// Reads the states in s.x and adds the attention result to them. The caller must have sized the
// scratch buffers and reserved room in the cache, because rows are written past cache.length().
// That length stays the same through all layers of a pass, so they agree on the positions.
void Model::attentionBlock(const Layer &layer, std::size_t index, std::size_t tokens,
                           KVCache &cache, const std::vector<std::size_t> *visible) {
    const ArchitectureConfig &c = m_config;
    Scratch &s = m_scratch;
    const auto hidden = static_cast<std::size_t>(c.hiddenSize);
    const auto headDim = static_cast<std::size_t>(c.headDim);
    const auto heads = static_cast<std::size_t>(c.heads);
    const auto kvHeads = static_cast<std::size_t>(c.kvHeads);
    const std::size_t qDim = heads * headDim;
    const std::size_t kvDim = kvHeads * headDim;
    const std::size_t base = cache.length();

    norm(layer.inputNorm, s.x.data(), tokens, hidden, s.normed.data());
    if (c.fusedProjections) {
        const std::size_t width = qDim + 2 * kvDim;
        project(layer.qkv, s.normed.data(), tokens, s.fused.data());
        // Splits the fused rows into the layout that separate projections give, so that the code
        // below need not know which form the weights had.
        for (std::size_t t = 0; t < tokens; ++t) {
            const float *row = s.fused.data() + t * width;
            std::copy(row, row + qDim, s.q.data() + t * qDim);
            std::copy(row + qDim, row + qDim + kvDim, s.k.data() + t * kvDim);
            std::copy(row + qDim + kvDim, row + width, s.v.data() + t * kvDim);
        }
    } else {
        const Projection queriesKeysValues[] = {
            {&layer.q, s.q.data()}, {&layer.k, s.k.data()}, {&layer.v, s.v.data()}};
        projectTogether(queriesKeysValues, s.normed.data(), tokens, {});
    }
    // A layer slides only if it is marked as sliding and a window is configured. The local angles
    // are for sliding layers of models with gemmaNorms; other layers take the global ones.
    const bool sliding = c.slidingLayers[index] && c.slidingWindow;
    const auto half = static_cast<std::size_t>(c.rotaryDim / 2);
    const float *cosines = (sliding && c.gemmaNorms ? s.cosLocal : s.cosGlobal).data();
    const float *sines = (sliding && c.gemmaNorms ? s.sinLocal : s.sinGlobal).data();
    for (std::size_t t = 0; t < tokens; ++t) {
        float *q = s.q.data() + t * qDim;
        float *k = s.k.data() + t * kvDim;
        // The norms go before the rotation: their weights scale single elements, so applying them
        // to rotated values would give another result.
        if (c.qkNorm) {
            norm(layer.qNorm, q, heads, headDim, q);
            norm(layer.kNorm, k, kvHeads, headDim, k);
        }
        if (c.ropeLayers[index]) {
            kernels::rotary(q, heads, headDim, static_cast<std::size_t>(c.rotaryDim),
                            cosines + t * half, sines + t * half);
            kernels::rotary(k, kvHeads, headDim, static_cast<std::size_t>(c.rotaryDim),
                            cosines + t * half, sines + t * half);
        }
        // A byte offset. With base 10, t 2, a kvDim of 128 and f16 elements it is 12 × 128 × 2 =
        // 3072.
        const std::size_t row = (base + t) * kvDim * dtypeSize(cache.elements());
        // Keys are stored after the rotation, so later passes use them as they are. The loop has
        // to finish for all tokens before attend runs, which reads this pass's own keys and values
        // from the cache as well.
        kernels::storeCacheRow(k, kvDim, cache.elements(), cache.keys(index) + row);
        kernels::storeCacheRow(s.v.data() + t * kvDim, kvDim, cache.elements(),
                               cache.values(index) + row);
    }
    attend(index, tokens, cache, visible);
    project(layer.o, s.attention.data(), tokens, s.projected.data());
    // This norm acts on the block's output, before it joins the residual sum.
    if (c.gemmaNorms) {
        norm(layer.postAttentionNorm, s.projected.data(), tokens, hidden, s.projected.data());
    }
    for (std::size_t i = 0; i < tokens * hidden; ++i) {
        s.x[i] += s.projected[i];
    }
}

// Computes attention for the queries in s.q against the cached keys and values and leaves the
// result in s.attention. The work is cut by block of tokens, key-value head and span of positions.
// With one span per block an item finishes its own output; with more, the partial states are
// stored and merged in a second parallel step.
void Model::attend(std::size_t index, std::size_t tokens, KVCache &cache,
                   const std::vector<std::size_t> *visible) {
    const ArchitectureConfig &c = m_config;
    Scratch &s = m_scratch;
    const auto headDim = static_cast<std::size_t>(c.headDim);
    const auto heads = static_cast<std::size_t>(c.heads);
    const auto kvHeads = static_cast<std::size_t>(c.kvHeads);
    const std::size_t qDim = heads * headDim;
    const std::size_t kvDim = kvHeads * headDim;
    // The number of query heads that share a key-value head, 4 for 8 heads and 2 key-value heads.
    // heads must be a multiple of kvHeads, or the last query heads would be left out.
    const std::size_t group = heads / kvHeads;
    const std::size_t base = cache.length();
    const bool sliding = c.slidingLayers[index] && c.slidingWindow;
    const std::size_t window = sliding ? static_cast<std::size_t>(*c.slidingWindow) : 0;
    const std::size_t elementBytes = dtypeSize(cache.elements());
    // Blocks of tokens whose heads of one key-value head take the cached positions together,
    // about 32 queries each; a few blocks and a long cache split the positions into spans, so
    // that every thread has work (their states merge once all are done).
    const std::size_t blockTokens = std::min(tokens, std::max<std::size_t>(1, 32 / group));
    const std::size_t blocks = (tokens + blockTokens - 1) / blockTokens;
    const std::size_t seen = base + tokens;
    const std::size_t wanted = 4 * m_pool.size();
    // Decoding one token with 2 key-value heads and a pool size of 8 gives 2 items where 32 are
    // wanted, so 16 spans would be needed. With 1000 positions the minimum span allows 1000 / 256
    // = 3, and each then covers up to 334.
    const std::size_t perBlock =
        blocks * kvHeads >= wanted ? 1
                                   : std::min((wanted + blocks * kvHeads - 1) / (blocks * kvHeads),
                                              std::max<std::size_t>(1, seen / minimumSpan));
    const std::size_t spanLength = (seen + perBlock - 1) / perBlock;
    const std::size_t queries = blockTokens * group;
    const std::size_t stateFloats = kernels::attentionStateFloats(queries, headDim);
    const std::size_t items = blocks * kvHeads * perBlock;
    if (perBlock > 1) {
        // Sized before the workers start, because they keep pointers into this buffer and growing
        // it would move them.
        s.attentionStates.resize(items * stateFloats);
    }
    // The fields common to all items. The rows, limits and count are left empty here and set on
    // each item's own copy.
    const kernels::SharedQueries shape{nullptr, nullptr,      nullptr,           0,
                                       headDim, c.queryScale, c.attentionSoftcap};
    // The queries of a block: its tokens' heads of key-value head `kv`, with their positions.
    struct Block {
        std::vector<const float *> rows;
        std::vector<float *> out;
        std::vector<std::size_t> begins, ends;
    };
    const auto blockOf = [&](std::size_t block, std::size_t kv, Block &b) {
        b.rows.clear();
        b.out.clear();
        b.begins.clear();
        b.ends.clear();
        const std::size_t first = block * blockTokens;
        for (std::size_t t = first; t < std::min(tokens, first + blockTokens); ++t) {
            const std::size_t position = base + t;
            // The end is exclusive. A token sees up to and including itself, unless `visible`
            // extends that to the end of its block.
            const std::size_t end = visible != nullptr ? (*visible)[t] : position + 1;
            // With a window of 4, position 10 starts at 7 and sees 7 to 10, while position 2
            // starts at 0. Comparing before subtracting keeps the unsigned value from wrapping.
            const std::size_t begin =
                window != 0 && position + 1 > window ? position + 1 - window : 0;
            for (std::size_t h = kv * group; h < (kv + 1) * group; ++h) {
                // The output uses the same offset as the query, so s.attention keeps the layout of
                // s.q that the output projection expects.
                b.rows.push_back(s.q.data() + t * qDim + h * headDim);
                b.out.push_back(s.attention.data() + t * qDim + h * headDim);
                b.begins.push_back(begin);
                b.ends.push_back(end);
            }
        }
    };
    const auto headOf = [&](std::size_t kv) {
        // Points at this head's part of the first cached row; kvDim is the distance from there to
        // the same head in the next row.
        return kernels::CachedHead{cache.keys(index) + kv * headDim * elementBytes,
                                   cache.values(index) + kv * headDim * elementBytes, kvDim,
                                   cache.elements()};
    };
    m_pool.parallelFor(items, 1, [&](std::size_t begin, std::size_t end) {
        Block b;
        std::vector<float> scratch(kernels::attentionScratchFloats(queries, headDim));
        std::vector<float> own(perBlock > 1 ? 0 : stateFloats);
        for (std::size_t item = begin; item < end; ++item) {
            // The span varies fastest, then the head, then the block. With 2 heads and 3 spans,
            // item 10 is span 1 of head 1 in block 1. The merge below finds its states by this
            // same order, so the two must change together.
            const std::size_t span = item % perBlock;
            const std::size_t kv = item / perBlock % kvHeads;
            const std::size_t block = item / perBlock / kvHeads;
            blockOf(block, kv, b);
            kernels::SharedQueries q = shape;
            q.rows = b.rows.data();
            q.begins = b.begins.data();
            q.ends = b.ends.data();
            q.count = b.rows.size();
            // Narrows the span to the positions that at least one query of the block may see. The
            // limits of the single queries still travel in q.begins and q.ends.
            const std::size_t from =
                std::max(span * spanLength, *std::min_element(b.begins.begin(), b.begins.end()));
            const std::size_t to =
                std::min((span + 1) * spanLength, *std::max_element(b.ends.begin(), b.ends.end()));
            float *state =
                perBlock > 1 ? s.attentionStates.data() + item * stateFloats : own.data();
            // A sliding window can leave a span with nothing to see: if the span ends at 334 and
            // the smallest begin is 500, the range becomes the empty 500 to 500. The call is still
            // made, because the merge reads a state for every span.
            kernels::attendSpan(q, headOf(kv), from, std::max(from, to), scratch.data(), state);
            if (perBlock == 1) {
                const float *states[] = {state};
                kernels::finishAttention(states, 1, q.count, headDim, b.out.data());
            }
        }
    });
    if (perBlock == 1) {
        return;
    }
    // Each part is one block and key-value head, and this loop may start only once the states of
    // all its spans are written.
    m_pool.parallelFor(blocks * kvHeads, 1, [&](std::size_t begin, std::size_t end) {
        Block b;
        std::vector<const float *> states(perBlock);
        for (std::size_t part = begin; part < end; ++part) {
            blockOf(part / kvHeads, part % kvHeads, b);
            for (std::size_t span = 0; span < perBlock; ++span) {
                states[span] = s.attentionStates.data() + (part * perBlock + span) * stateFloats;
            }
            kernels::finishAttention(states.data(), perBlock, b.rows.size(), headDim, b.out.data());
        }
    });
}

// Uses s.gate and s.up as work space, so `input` and `out` must be other buffers, and `inner` must
// equal the row count of both `gate` and `up`.
void Model::gatedFeedForward(const Linear &gate, const Linear &up, const Linear &down,
                             const float *input, std::size_t tokens, std::size_t inner,
                             float *out) {
    Scratch &s = m_scratch;
    float *g = s.gate.data();
    const float *u = s.up.data();
    const bool gelu = m_config.activation == ArchitectureConfig::Activation::geluTanh;
    // The gated activation of the rows [begin, end) of every token, in place of the gate.
    const auto activate = [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = 0; t < tokens; ++t) {
            kernels::gatedActivation(g + t * inner + begin, u + t * inner + begin, end - begin,
                                     gelu);
        }
    };
    const Projection both[] = {{&gate, s.gate.data()}, {&up, s.up.data()}};
    // Handing the activation over as `after` lets a worker apply it to the rows it has just
    // computed, without a separate parallel step.
    projectTogether(both, input, tokens, activate);
    project(down, g, tokens, out);
}

void Model::feedForwardBlock(const Layer &layer, std::size_t tokens) {
    const ArchitectureConfig &c = m_config;
    Scratch &s = m_scratch;
    const auto hidden = static_cast<std::size_t>(c.hiddenSize);
    const auto inner = static_cast<std::size_t>(c.intermediateSize);
    // Without gemmaNorms there is no separate feed-forward norm, and the one bound as
    // postAttentionNorm serves here.
    norm(c.gemmaNorms ? layer.preFeedforwardNorm : layer.postAttentionNorm, s.x.data(), tokens,
         hidden, s.normed.data());
    if (!layer.experts.empty()) {
        expertsBlock(layer, tokens);
    } else if (c.fusedProjections) {
        project(layer.gateUp, s.normed.data(), tokens, s.fused.data());
        const float *fused = s.fused.data();
        const bool gelu = c.activation == ArchitectureConfig::Activation::geluTanh;
        m_pool.parallelFor(inner, 64, [&](std::size_t begin, std::size_t end) {
            for (std::size_t t = 0; t < tokens; ++t) {
                // A fused row holds the gate in its first half and the up values in its second.
                // The gate is copied out so that s.gate is packed at `inner` floats per token, as
                // the down projection reads it.
                const float *row = fused + t * 2 * inner;
                float *gate = s.gate.data() + t * inner;
                std::copy(row + begin, row + end, gate + begin);
                kernels::gatedActivation(gate + begin, row + inner + begin, end - begin, gelu);
            }
        });
        project(layer.down, s.gate.data(), tokens, s.projected.data());
    } else {
        gatedFeedForward(layer.gate, layer.up, layer.down, s.normed.data(), tokens, inner,
                         s.projected.data());
    }
    if (c.gemmaNorms) {
        norm(layer.postFeedforwardNorm, s.projected.data(), tokens, hidden, s.projected.data());
    }
    // Whichever branch ran, its output is expected in s.projected, one hidden-size row per token.
    for (std::size_t i = 0; i < tokens * hidden; ++i) {
        s.x[i] += s.projected[i];
    }
}

// Runs one pass over `tokens`, which continue at the cache's current length. An empty span returns
// at once and leaves `logits` as it was. Otherwise `logits` gets one vocabulary-sized row for the
// last token, or for every token with allPositions.
void Model::forward(std::span<const std::int32_t> tokens, KVCache &cache,
                    std::vector<float> &logits, bool allPositions, const std::stop_token &stop,
                    const PromptInputs *inputs) {
    const ArchitectureConfig &c = m_config;
    const std::size_t count = tokens.size();
    if (count == 0) {
        return;
    }
    const std::lock_guard pass(m_passMutex);
    // Checked before the cache or the scratch buffers change. A negative token is valid only if
    // `inputs` supplies a row for it, and the embedding loop below relies on that.
    for (const auto token : tokens) {
        if (token >= c.vocabSize ||
            (token < 0 && (inputs == nullptr || !inputs->rows || inputs->rows(token) == nullptr))) {
            throw ZorvaError::local("The token " + std::to_string(token) +
                                    " lies outside the model's vocabulary.");
        }
    }
    const std::size_t base = cache.length();
    Scratch &s = m_scratch;
    // Each token attends up to itself, or to the end of its block.
    bool blocks = false;
    if (inputs != nullptr) {
        for (const auto &[begin, end] : inputs->blocks) {
            // Blocks use absolute positions, so one that lies wholly before or after this pass
            // does not concern it.
            if (end <= base || begin >= base + count) {
                continue;
            }
            // The tokens of a block look ahead to its end, so their keys must all be stored in the
            // same pass.
            if (begin < base || end > base + count) {
                throw ZorvaError::local("A pass of the model would split an image's tokens.");
            }
            if (!blocks) {
                // Filled only when a block is met; otherwise attend gets a null pointer and works
                // out the same limits itself. With base 100 and a block from 110 to 130, entries
                // 10 to 29 become 130 and entry 30 stays 131.
                s.visible.resize(count);
                for (std::size_t t = 0; t < count; ++t) {
                    s.visible[t] = base + t + 1;
                }
                blocks = true;
            }
            for (std::size_t i = begin; i < end; ++i) {
                s.visible[i - base] = end;
            }
        }
    }
    // Must come before the layers, which write their rows straight into the cache's memory.
    cache.reserve(count);
    const auto hidden = static_cast<std::size_t>(c.hiddenSize);
    const auto qDim = static_cast<std::size_t>(c.heads * c.headDim);
    const auto kvDim = static_cast<std::size_t>(c.kvHeads * c.headDim);
    // The larger of the dense and expert widths, so the gate and up buffers fit either kind of
    // layer.
    const auto inner =
        static_cast<std::size_t>(std::max(c.intermediateSize, c.expertIntermediateSize));
    const auto half = static_cast<std::size_t>(c.rotaryDim / 2);
    const bool convolves = c.convKernel > 0;
    // The buffers still held from the last pass are in use again, so their bytes move to the
    // active figure until settle moves them back.
    m_memory->cacheToActive(m_scratchBytes);
    s.x.resize(count * hidden);
    s.normed.resize(count * hidden);
    s.q.resize(count * qDim);
    s.k.resize(count * kvDim);
    s.v.resize(count * kvDim);
    s.attention.resize(count * qDim);
    s.projected.resize(count * hidden);
    s.gate.resize(count * inner);
    s.up.resize(count * inner);
    // Fused queries, keys and values, fused gate and up, and the convolution share this buffer at
    // different times, so it gets the widest of the three.
    s.fused.resize(count * std::max({qDim + 2 * kvDim, 2 * inner, convolves ? 3 * hidden : 0}));
    s.convolved.resize(convolves ? count * hidden : 0);
    for (auto *angles : {&s.cosGlobal, &s.sinGlobal, &s.cosLocal, &s.sinLocal}) {
        angles->resize(count * half);
    }
    s.positionEnds.resize(count);
    std::int64_t next = cache.nextPosition();
    for (std::size_t t = 0; t < count; ++t) {
        std::array<std::int32_t, 3> position;
        // Given positions are indexed by place in the cache, not in this pass; tokens beyond the
        // list count on from the last position.
        if (inputs != nullptr && base + t < inputs->positions.size()) {
            position = inputs->positions[base + t];
        } else {
            position.fill(static_cast<std::int32_t>(next));
        }
        // The next position follows the largest of the three axes and never goes back. If `next`
        // is 5 and a token is given (5, 7, 6), it becomes 8, and a following token without a given
        // position takes 8 on all axes.
        next =
            std::max<std::int64_t>(next, *std::max_element(position.begin(), position.end()) + 1);
        s.positionEnds[t] = next;
        if (c.mropeSection.empty()) {
            m_rope.angles(position[0], s.cosGlobal.data() + t * half,
                          s.sinGlobal.data() + t * half);
        } else {
            m_rope.angles(position, c.mropeSection, s.cosGlobal.data() + t * half,
                          s.sinGlobal.data() + t * half);
        }
        m_localRope.angles(position[0], s.cosLocal.data() + t * half, s.sinLocal.data() + t * half);
        float *row = s.x.data() + t * hidden;
        if (tokens[t] < 0) {
            // Image features enter as they are, without the token embeddings' scale.
            const float *given = inputs->rows(tokens[t]);
            std::copy(given, given + hidden, row);
            continue;
        }
        dequantizeRow(m_embedding, tokens[t], row);
        if (c.gemmaNorms) {
            // For a hidden size of 1024 the factor is 32.
            const float scale = std::sqrt(static_cast<float>(hidden));
            for (std::size_t i = 0; i < hidden; ++i) {
                row[i] *= scale;
            }
        }
    }
    // Books the scratch memory once a pass is over. If the buffers grew from 100 to 140 bytes, 40
    // are added as active and then all 140 move to cache. Only then may the limit be tested, since
    // clearCache takes the bytes off the cache figure.
    const auto settle = [&] {
        const std::int64_t bytes = s.byteCount();
        m_memory->addActive(bytes - m_scratchBytes);
        m_scratchBytes = bytes;
        m_memory->activeToCache(m_scratchBytes);
        if (const auto limit = m_memory->cacheLimit();
            limit && m_memory->figures().cacheBytes > *limit) {
            clearCache();
        }
    };
    try {
        for (std::size_t i = 0; i < m_layers.size(); ++i) {
            core::throwIfCancelled(stop);
            if (c.convLayers[i]) {
                convolutionBlock(m_layers[i], i, count, cache);
            } else {
                attentionBlock(m_layers[i], i, count, cache, blocks ? &s.visible : nullptr);
            }
            feedForwardBlock(m_layers[i], count);
        }
    } catch (...) {
        // A cancelled or failed pass settles as well, or its buffers would stay booked as active.
        // Its tokens are not appended to the cache.
        settle();
        throw;
    }
    // Waits until the last layer is done, because the layers take their write position from the
    // cache's length.
    cache.appendTokens(tokens.data(), s.positionEnds.data(), count);
    // Unless all positions are wanted, the final norm and the large head projection run for the
    // last token alone.
    const std::size_t first = allPositions ? 0 : count - 1;
    const std::size_t rows = count - first;
    norm(m_finalNorm, s.x.data() + first * hidden, rows, hidden, s.normed.data());
    logits.resize(rows * static_cast<std::size_t>(c.vocabSize));
    project(Linear{m_head, {}}, s.normed.data(), rows, logits.data());
    if (c.finalSoftcap > 0) {
        for (auto &logit : logits) {
            // Keeps the logits between -finalSoftcap and finalSoftcap without changing their
            // order: with a cap of 30, a logit of 60 becomes about 28.9.
            logit = std::tanh(logit / c.finalSoftcap) * c.finalSoftcap;
        }
    }
    // Comes last because it may free the scratch buffers that the steps above still read.
    settle();
}

// Needs the scratch bytes to be booked as cache and no pass to be reading the buffers; the callers
// here hold m_passMutex. Assigning a new Scratch gives the memory back, which clearing the vectors
// would not do.
void Model::clearCache() {
    m_memory->removeCache(m_scratchBytes);
    m_scratch = Scratch{};
    m_scratchBytes = 0;
}

} // namespace zorva::local
