/*
 * Builds small model folders, each with a safetensors file of random weights and a matching
 * config.json, for several architectures and number formats. A fixed list describes the models,
 * and writeTinyModel turns one description into tensors through a Writer and then writes the
 * configuration text. The weights depend on the model's name and on the order of the draws, so
 * reordering calls changes the values that follow. Several choices are read back from the extra
 * configuration text, so that text and the tensors have to stay in step.
 */
#include "TinyModels.hpp"

#include "ZorvaLocal/Runtime/Quantizer.hpp"
#include "ZorvaLocal/Runtime/SafetensorsWriter.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>

namespace zorva::local::testing {

namespace {

// Shared by all the tiny models. Two key/value heads for four query heads make the key and value
// projections half as wide as the query projection.
constexpr std::int64_t heads = 4;
constexpr std::int64_t kvHeads = 2;
constexpr std::int64_t intermediate = 128;

// FNV-1a over the bytes of the name, so a name gives the same seed on each platform. The cast to
// an unsigned byte keeps the result independent of whether char is signed.
std::uint32_t seedOf(const std::string &text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    }
    return hash;
}

// Collects a model's tensors in the order they are added, drawing all values from one generator
// seeded by the model's name. It keeps a reference to the model, which must outlive it.
class Writer {
public:
    Writer(const TinyModel &model)
        : m_model(model)
        , m_engine(seedOf(model.name)) {}

    std::vector<float> random(std::size_t count, float range, float offset = 0) {
        std::vector<float> values(count);
        for (auto &value : values) {
            // Maps a 32-bit draw to the span from offset - range to offset + range: a draw of
            // 2147483648 becomes 0.5, then 0, and gives the offset itself. The arithmetic is
            // spelled out because the standard fixes the output of mt19937 but not that of its
            // distributions.
            value =
                offset + range * static_cast<float>(
                                     static_cast<double>(m_engine()) / 4294967296.0 * 2.0 - 1.0);
        }
        return values;
    }

    void linear(const std::string &module, std::int64_t rows, std::int64_t cols, bool bias) {
        // The range shrinks with the square root of the width, which keeps outputs about as large
        // as inputs: 128 columns give roughly 0.15. The weights are drawn before the bias.
        const auto values = random(static_cast<std::size_t>(rows * cols),
                                   1.7f / std::sqrt(static_cast<float>(cols)));
        matrix(module, rows, cols, values);
        if (bias) {
            vector(module + ".bias", random(static_cast<std::size_t>(rows), 0.1f));
        }
    }

    // `stack` matrices of one shape in the tensors of one module, as converted mixtures of
    // experts keep them; quantised row by row, so each part is one expert's matrix.
    void stacked(const std::string &module, std::int64_t stack, std::int64_t rows,
                 std::int64_t cols) {
        const auto values = random(static_cast<std::size_t>(stack * rows * cols),
                                   1.7f / std::sqrt(static_cast<float>(cols)));
        // The experts are written as one tall matrix first, so they share the quantisation path of
        // ordinary modules.
        matrix(module, stack * rows, cols, values);
        // Only the shapes change, since the rows already lie one expert after another. With 4
        // experts and 64 columns at 4 bits in groups of 32, the codes become {4, rows, 8} and the
        // scales and biases {4, rows, 2}. The dot after the module name keeps longer names from
        // matching.
        for (auto &tensor : m_tensors) {
            if (tensor.name.starts_with(module + ".")) {
                tensor.shape = {stack, rows, tensor.shape[1]};
            }
        }
    }

    // A depthwise convolution kernel of `taps` per channel, in either stored layout.
    void kernel(const std::string &name, std::int64_t channels, std::int64_t taps,
                bool channelsLast) {
        // Kernels stay unquantised even in quantised models. Both layouts hold the same values in
        // the same order, because the axis that moves has length 1.
        const auto values = random(static_cast<std::size_t>(channels * taps), 0.6f);
        m_tensors.push_back({name, m_model.dtype,
                             channelsLast ? std::vector<std::int64_t>{channels, taps, 1}
                                          : std::vector<std::int64_t>{channels, 1, taps},
                             encodeFloats(values, m_model.dtype)});
    }

    void matrix(const std::string &module, std::int64_t rows, std::int64_t cols,
                const std::vector<float> &values) {
        // Starts from the model's general setting, which a dense listing removes and an override
        // replaces. Overrides are applied last and so win if a module is in both. Names must match
        // the full module path.
        std::optional<QuantizationSpec> spec = m_model.quant;
        if (std::find(m_model.denseModules.begin(), m_model.denseModules.end(), module) !=
            m_model.denseModules.end()) {
            spec.reset();
        }
        for (const auto &[name, override] : m_model.overrides) {
            if (name == module) {
                spec = override;
            }
        }
        if (!spec) {
            m_tensors.push_back({module + ".weight",
                                 m_model.dtype,
                                 {rows, cols},
                                 encodeFloats(values, m_model.dtype)});
            return;
        }
        auto data = quantize(values, rows, cols, *spec, m_model.dtype);
        // One scale and one bias per group, with the codes packed into 32-bit words. For 128
        // columns, 4 bits in groups of 32 give 16 words and 4 groups, while 8 bits in groups of 64
        // give 32 words and 2. The columns must be a multiple of the group size, and the bits of a
        // row a multiple of 32, or these divisions would cut the shape short.
        const std::int64_t groups = cols / spec->groupSize;
        m_tensors.push_back({module + ".weight",
                             DType::u32,
                             {rows, cols * spec->bits / 32},
                             std::move(data.codes)});
        m_tensors.push_back(
            {module + ".scales", m_model.dtype, {rows, groups}, std::move(data.scales)});
        m_tensors.push_back(
            {module + ".biases", m_model.dtype, {rows, groups}, std::move(data.biases)});
    }

    // Used for biases and norms, which are stored in the model's own number type even when its
    // matrices are quantised.
    void vector(const std::string &name, const std::vector<float> &values) {
        m_tensors.push_back({name,
                             m_model.dtype,
                             {static_cast<std::int64_t>(values.size())},
                             encodeFloats(values, m_model.dtype)});
    }

    void norm(const std::string &name, std::int64_t size) {
        // Gemma's norm adds 1 to the stored weight, so its values are drawn around 0, from -0.2 to
        // 0.2; the others lie between 0.8 and 1.2.
        const bool gemma = m_model.modelType == "gemma3_text";
        vector(name, random(static_cast<std::size_t>(size), 0.2f, gemma ? 0.0f : 1.0f));
    }

    void bias(const std::string &name, std::int64_t size) {
        vector(name, random(static_cast<std::size_t>(size), 0.1f));
    }

    // Moves the tensors out, so it belongs after the last tensor has been added.
    std::vector<TensorData> take() { return std::move(m_tensors); }

private:
    const TinyModel &m_model;
    std::mt19937 m_engine;
    std::vector<TensorData> m_tensors;
};

// Mirrors in text the choices that matrix makes, so a reader of the folder expects the formats
// that were written. The result begins with a comma because it follows other members, and it is
// empty for an unquantised model.
std::string quantizationConfig(const TinyModel &model) {
    if (!model.quant) {
        return "";
    }
    std::string text = R"(,"quantization":{"group_size":)" +
                       std::to_string(model.quant->groupSize) + R"(,"bits":)" +
                       std::to_string(model.quant->bits);
    for (const auto &module : model.denseModules) {
        // The value false marks a module left dense, while an override below gives its own group
        // size and bits.
        text += ",\"" + module + "\":false";
    }
    for (const auto &[module, spec] : model.overrides) {
        text += ",\"" + module + R"(":{"group_size":)" + std::to_string(spec.groupSize) +
                R"(,"bits":)" + std::to_string(spec.bits) + "}";
    }
    return text + "}";
}

// Sets what all descriptions need; the layer count, head size, tied flag and exceptions keep their
// defaults until the caller changes them. The extra text must be empty or begin with a comma, as
// it is pasted into the configuration.
TinyModel make(std::string name, std::string type, DType dtype,
               std::optional<QuantizationSpec> quant, std::string extra) {
    TinyModel model;
    model.name = std::move(name);
    model.modelType = std::move(type);
    model.dtype = dtype;
    model.quant = quant;
    model.extraConfig = std::move(extra);
    return model;
}

} // namespace

const std::vector<TinyModel> &tinyModels() {
    // Built once, on first use, and kept until the program ends, so references to the list and its
    // elements stay valid.
    static const std::vector<TinyModel> models = [] {
        std::vector<TinyModel> list;
        list.push_back(
            make("llama-f16", "llama", DType::f16, std::nullopt,
                 R"(,"rope_scaling":{"rope_type":"llama3","factor":8.0,"low_freq_factor":1.0,)"
                 R"("high_freq_factor":4.0,"original_max_position_embeddings":64})"));
        list.push_back(
            make("mistral-bf16", "mistral", DType::bf16, std::nullopt, R"(,"sliding_window":4)"));
        TinyModel qwen2 = make("qwen2-q4", "qwen2", DType::bf16, QuantizationSpec{4, 32}, "");
        qwen2.tied = true;
        // One module at 8 bits in groups of 64 and one left dense, inside a model otherwise at 4
        // bits in groups of 32, cover mixed formats in one file.
        qwen2.overrides = {{"model.layers.0.mlp.down_proj", {8, 64}}};
        qwen2.denseModules = {"model.layers.1.self_attn.o_proj"};
        list.push_back(qwen2);
        TinyModel qwen3 = make(
            "qwen3-q8", "qwen3", DType::f16, QuantizationSpec{8, 64},
            R"(,"rope_scaling":{"rope_type":"yarn","factor":4.0,"original_max_position_embeddings":32})");
        qwen3.headDim = 32;
        list.push_back(qwen3);
        TinyModel smol = make("smollm3-bf16", "smollm3", DType::bf16, std::nullopt,
                              R"(,"no_rope_layer_interval":2)");
        smol.tied = true;
        list.push_back(smol);
        list.push_back(make("phi3-q4", "phi3", DType::f16, QuantizationSpec{4, 64},
                            R"(,"partial_rotary_factor":0.5,"sliding_window":2047)"));
        list.push_back(
            make("phi3-longrope-bf16", "phi3", DType::bf16, std::nullopt,
                 R"(,"original_max_position_embeddings":32,"rope_scaling":{"type":"longrope",)"
                 R"("short_factor":[1,1,1,1,1,1,1,1],)"
                 R"("long_factor":[1.0,1.2,1.5,2.0,3.0,4.5,6.0,8.0]})"));
        TinyModel gemma = make(
            "gemma3-f16", "gemma3_text", DType::f16, std::nullopt,
            R"(,"query_pre_attn_scalar":24,"sliding_window":4,"sliding_window_pattern":2,)"
            R"("attn_logit_softcapping":50.0,"final_logit_softcapping":30.0,)"
            R"("rope_scaling":{"rope_type":"linear","factor":2.0},"rope_local_base_freq":10000.0,)"
            R"("hidden_activation":"gelu_pytorch_tanh")");
        gemma.layers = 3;
        gemma.headDim = 32;
        gemma.tied = true;
        list.push_back(gemma);
        // Convolution and attention layers; the feed-forward width derived from a nominal one.
        TinyModel lfm = make("lfm2-bf16", "lfm2", DType::bf16, std::nullopt,
                             R"(,"layer_types":["conv","full_attention","conv"],"conv_L_cache":3,)"
                             R"("norm_eps":1e-5,"block_ff_dim":192,"block_multiple_of":64)");
        lfm.layers = 3;
        lfm.tied = true;
        list.push_back(lfm);
        TinyModel lfmQuantised =
            make("lfm2-q4", "lfm2", DType::f16, QuantizationSpec{4, 32},
                 R"(,"full_attn_idxs":[0,2],"conv_L_cache":4,"conv_bias":true,"norm_eps":1e-5,)"
                 R"("block_auto_adjust_ff_dim":false)");
        // Four layers with attention at 0 and 2 leave 1 and 3 to convolve; the helper convolves
        // relies on the same indices.
        lfmQuantised.layers = 4;
        lfmQuantised.tied = true;
        list.push_back(lfmQuantised);
        // Experts stacked per projection and quantised, with a dense layer among the sparse.
        TinyModel moe =
            make("qwen3moe-q4", "qwen3_moe", DType::bf16, QuantizationSpec{4, 32},
                 R"(,"num_experts":4,"num_experts_per_tok":2,"moe_intermediate_size":64,)"
                 R"("norm_topk_prob":true,"mlp_only_layers":[1])");
        // The router of layer 0 gets a finer format than the experts it chooses between.
        moe.overrides = {{"model.layers.0.mlp.gate", {8, 64}}};
        list.push_back(moe);
        // One module per expert, unquantised, weights as routed.
        TinyModel moeDense = make("qwen3moe-bf16", "qwen3_moe", DType::bf16, std::nullopt,
                                  R"(,"num_experts":8,"num_experts_per_tok":3,)"
                                  R"("moe_intermediate_size":48,"norm_topk_prob":false)");
        moeDense.headDim = 32;
        list.push_back(moeDense);
        // These pairs are bits and group size. Codes of 3, 5 or 6 bits do not fill a 32-bit word
        // evenly, so some cross a word boundary, yet a whole group does fit: 64 codes of 5 bits
        // take exactly 10 words.
        for (const auto &[bits, group] :
             std::vector<std::pair<int, int>>{{2, 32}, {3, 32}, {5, 64}, {6, 64}}) {
            list.push_back(make("llama-q" + std::to_string(bits), "llama", DType::bf16,
                                QuantizationSpec{bits, group},
                                R"(,"attention_bias":true,"mlp_bias":true)"));
        }
        return list;
    }();
    return models;
}

// The reference points into the static list. An unknown name throws with that name as its message.
const TinyModel &tinyModel(const std::string &name) {
    for (const auto &model : tinyModels()) {
        if (model.name == name) {
            return model;
        }
    }
    throw std::invalid_argument(name);
}

std::vector<std::int32_t> tinyPrompt() {
    // Nine tokens, more than the sliding window of 4 that two of the models declare. Neither of
    // the end tokens 2 and 95 occurs among them.
    return {1, 17, 42, 5, 88, 63, 29, 3, 71};
}

namespace {

// Which layers of a tiny model convolve (lfm2) and which are sparse (qwen3_moe), as its
// configuration text says.
bool convolves(const TinyModel &model, std::int64_t layer) {
    if (model.modelType != "lfm2") {
        return false;
    }
    // Whether the layers are listed by type or by attention index decides which fixed pattern
    // applies. The indices are not parsed, so a changed list in the configuration needs a change
    // here too.
    if (model.extraConfig.find("layer_types") != std::string::npos) {
        return layer != 1;
    }
    return layer != 0 && layer != 2; // full_attn_idxs [0, 2]
}

bool sparse(const TinyModel &model, std::int64_t layer) {
    // Layers of this type are sparse unless the configuration names layer 1 as dense.
    return model.modelType == "qwen3_moe" &&
           !(model.extraConfig.find("mlp_only_layers\":[1]") != std::string::npos && layer == 1);
}

std::int64_t configNumber(const TinyModel &model, const std::string &key) {
    // The closing quote belongs to the search, so looking for num_experts does not stop at
    // num_experts_per_tok. The added 3 skips two quotes and the colon, and stoll reads up to the
    // first character that is no digit. A missing key gives 0.
    const auto at = model.extraConfig.find("\"" + key + "\":");
    return at == std::string::npos ? 0 : std::stoll(model.extraConfig.substr(at + key.size() + 3));
}

} // namespace

// Adds the tensors layer by layer under the names and shapes of the model's architecture, then
// saves them and writes the configuration beside them. The folder is created if needed and an
// earlier config.json is replaced.
void writeTinyModel(const std::filesystem::path &folder, const TinyModel &model) {
    std::filesystem::create_directories(folder);
    // With a head size of 32, queries span 128 values and keys and values 64 each.
    const std::int64_t qDim = heads * model.headDim;
    const std::int64_t kvDim = kvHeads * model.headDim;
    const bool phi = model.modelType == "phi3";
    const bool gemma = model.modelType == "gemma3_text";
    const bool lfm = model.modelType == "lfm2";
    const bool qkNorm =
        model.modelType == "qwen3" || model.modelType == "qwen3_moe" || gemma || lfm;
    // Just the presence of the key counts, not its value, so a description with attention_bias set
    // to false would still get biases. The type qwen2 has them without the key.
    const bool qkvBias =
        model.modelType == "qwen2" || model.extraConfig.find("attention_bias") != std::string::npos;
    // The type qwen2 has biases on queries, keys and values but not on the output projection.
    const bool outputBias = qkvBias && model.modelType != "qwen2";
    const bool mlpBias = model.extraConfig.find("mlp_bias") != std::string::npos;
    const bool convBias = model.extraConfig.find("conv_bias") != std::string::npos;
    // These three are 0 for models whose text lacks the key, and are then not used for any shape.
    const std::int64_t taps = configNumber(model, "conv_L_cache");
    const std::int64_t experts = configNumber(model, "num_experts");
    const std::int64_t expertInner = configNumber(model, "moe_intermediate_size");
    Writer writer(model);
    // The embedding goes through matrix, so it is quantised like other modules, but with a range
    // of 1 instead of one scaled to the width.
    writer.matrix("model.embed_tokens", tinyVocab, tinyHidden,
                  writer.random(static_cast<std::size_t>(tinyVocab * tinyHidden), 1.0f));
    for (std::int64_t i = 0; i < model.layers; ++i) {
        const std::string prefix = "model.layers." + std::to_string(i) + ".";
        if (convolves(model, i)) {
            // The input projection yields three parts, each as wide as the hidden state, which
            // explains the factor 3.
            writer.linear(prefix + "conv.in_proj", 3 * tinyHidden, tinyHidden, convBias);
            writer.linear(prefix + "conv.out_proj", tinyHidden, tinyHidden, convBias);
            // Quantised models store the kernel with channels last and the others with channels
            // first, so both layouts get covered.
            writer.kernel(prefix + "conv.conv.weight", tinyHidden, taps, model.quant.has_value());
            if (convBias) {
                writer.bias(prefix + "conv.conv.bias", tinyHidden);
            }
        } else if (phi) {
            // Queries, keys and values share one matrix here, stacked by rows: with a head size of
            // 32 that is 128 + 2 * 64 = 256 rows.
            writer.linear(prefix + "self_attn.qkv_proj", qDim + 2 * kvDim, tinyHidden, false);
        } else {
            writer.linear(prefix + "self_attn.q_proj", qDim, tinyHidden, qkvBias);
            writer.linear(prefix + "self_attn.k_proj", kvDim, tinyHidden, qkvBias);
            writer.linear(prefix + "self_attn.v_proj", kvDim, tinyHidden, qkvBias);
        }
        // The order of the random draws is that of the first architectures' goldens.
        if (sparse(model, i)) {
            // One row, and so one routing score, per expert.
            writer.linear(prefix + "mlp.gate", experts, tinyHidden, false);
            if (model.quant) {
                writer.stacked(prefix + "mlp.switch_mlp.gate_proj", experts, expertInner,
                               tinyHidden);
                writer.stacked(prefix + "mlp.switch_mlp.up_proj", experts, expertInner, tinyHidden);
                // The down projection swaps the sizes, since it leads from the expert's inner
                // width back to the hidden one.
                writer.stacked(prefix + "mlp.switch_mlp.down_proj", experts, tinyHidden,
                               expertInner);
            } else {
                for (std::int64_t e = 0; e < experts; ++e) {
                    const std::string expert = prefix + "mlp.experts." + std::to_string(e) + ".";
                    writer.linear(expert + "gate_proj", expertInner, tinyHidden, false);
                    writer.linear(expert + "up_proj", expertInner, tinyHidden, false);
                    writer.linear(expert + "down_proj", tinyHidden, expertInner, false);
                }
            }
        } else if (phi) {
            // Gate and up projection share one matrix, hence 2 * 128 = 256 rows.
            writer.linear(prefix + "mlp.gate_up_proj", 2 * intermediate, tinyHidden, false);
        } else {
            // The lfm2 names w1, w3 and w2 stand for the gate, up and down projections. For
            // lfm2-bf16 the nominal width of 192 reduces to two thirds, 128, already a multiple of
            // 64 and equal to the width used here.
            writer.linear(prefix + (lfm ? "feed_forward.w1" : "mlp.gate_proj"), intermediate,
                          tinyHidden, mlpBias);
            writer.linear(prefix + (lfm ? "feed_forward.w3" : "mlp.up_proj"), intermediate,
                          tinyHidden, mlpBias);
        }
        // Convolving layers have no attention and so no output projection. Drawing it earlier,
        // next to the other projections, would shift the random values of everything after it.
        if (!convolves(model, i)) {
            writer.linear(prefix + (lfm ? "self_attn.out_proj" : "self_attn.o_proj"), tinyHidden,
                          qDim, outputBias);
        }
        // A sparse layer already has a down projection for each of its experts.
        if (!sparse(model, i)) {
            writer.linear(prefix + (lfm ? "feed_forward.w2" : "mlp.down_proj"), tinyHidden,
                          intermediate, mlpBias);
        }
        writer.norm(prefix + (lfm ? "operator_norm.weight" : "input_layernorm.weight"), tinyHidden);
        writer.norm(prefix + (lfm ? "ffn_norm.weight" : "post_attention_layernorm.weight"),
                    tinyHidden);
        if (gemma) {
            writer.norm(prefix + "pre_feedforward_layernorm.weight", tinyHidden);
            writer.norm(prefix + "post_feedforward_layernorm.weight", tinyHidden);
        }
        // Query and key norms act on single heads, so their size is that of one head, and
        // convolving layers have none.
        if (qkNorm && !convolves(model, i)) {
            const std::string q = lfm ? "self_attn.q_layernorm.weight" : "self_attn.q_norm.weight";
            const std::string k = lfm ? "self_attn.k_layernorm.weight" : "self_attn.k_norm.weight";
            writer.norm(prefix + q, model.headDim);
            writer.norm(prefix + k, model.headDim);
        }
    }
    writer.norm(lfm ? "model.embedding_norm.weight" : "model.norm.weight", tinyHidden);
    // A tied model reuses the embedding as its output matrix, so no lm_head is stored and the
    // configuration says so below.
    if (!model.tied) {
        writer.linear("lm_head", tinyVocab, tinyHidden, false);
    }
    // Taking the tensors empties the writer, so this follows the last one added.
    writeSafetensors(folder / "model.safetensors", writer.take());
    const auto n = [](std::int64_t value) { return std::to_string(value); };
    // The extra members and the quantisation part bring their own leading commas, so they can be
    // appended straight before the closing brace, and empty ones leave valid JSON.
    const std::string config =
        R"({"model_type":")" + model.modelType + R"(","hidden_size":)" + n(tinyHidden) +
        R"(,"num_hidden_layers":)" + n(model.layers) + R"(,"num_attention_heads":)" + n(heads) +
        R"(,"num_key_value_heads":)" + n(kvHeads) + R"(,"head_dim":)" + n(model.headDim) +
        R"(,"intermediate_size":)" + n(intermediate) + R"(,"vocab_size":)" + n(tinyVocab) +
        R"(,"max_position_embeddings":128,"rms_norm_eps":1e-5,"rope_theta":10000.0)"
        R"(,"eos_token_id":[2,95],"tie_word_embeddings":)" +
        (model.tied ? "true" : "false") + model.extraConfig + quantizationConfig(model) + "}";
    std::ofstream out(folder / "config.json", std::ios::binary | std::ios::trunc);
    out.write(config.data(), static_cast<std::streamsize>(config.size()));
}

} // namespace zorva::local::testing
