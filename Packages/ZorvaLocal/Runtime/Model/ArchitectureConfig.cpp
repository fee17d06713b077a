/*
 * Turns a model's parsed JSON configuration into an ArchitectureConfig, throwing a ZorvaError at
 * the first value it cannot accept. The small readers at the top fix how a missing, null or
 * malformed key is treated, and the layout helpers build on them. fromJSON() first asks the
 * support list about the model type, then reads the sizes shared by the architectures, and then
 * lets a branch per model type adjust biases, norms and the per-layer vectors. Later steps rely on
 * earlier ones: the rotary width needs the head size, and the layout helpers need per-layer
 * vectors that already have one entry per layer.
 */
#include "ZorvaLocal/Runtime/Model/ArchitectureConfig.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"

#include <cmath>

namespace zorva::local {

namespace {

using core::JSONValue;

[[noreturn]] void invalid(const std::string &field) {
    throw core::ZorvaError::local("The model configuration has an invalid “" + field + "”.");
}

// Missing and null both mean "not given" and leave the default to the caller, while a value that
// is present but unusable throws. The accepted range is 1 to `limit`, so zero is refused as well.
// Comparing the integer with the double value refuses fractions: 2.5 cannot pass as 2.
std::optional<std::int64_t> optionalCount(const JSONValue &config, const char *key,
                                          std::int64_t limit) {
    const auto *value = config[key];
    if (value == nullptr || value->isNull()) {
        return std::nullopt;
    }
    const auto number = value->intValue();
    if (value->kind() != JSONValue::Kind::number || !number || *number < 1 || *number > limit ||
        static_cast<double>(*number) != *value->doubleValue()) {
        invalid(key);
    }
    return number;
}

std::int64_t count(const JSONValue &config, const char *key, std::int64_t limit) {
    const auto value = optionalCount(config, key, limit);
    if (!value) {
        throw core::ZorvaError::local("The model configuration lacks “" + std::string(key) + "”.");
    }
    return *value;
}

// The fallback covers only a missing or null key; a string, a boolean or a non-finite number
// throws instead of being replaced. The sign is not checked here, so callers that need a range
// test it themselves or go through positive().
double number(const JSONValue &config, const char *key, double fallback) {
    const auto *value = config[key];
    if (value == nullptr || value->isNull()) {
        return fallback;
    }
    const auto result =
        value->kind() == JSONValue::Kind::number ? value->doubleValue() : std::nullopt;
    if (!result || !std::isfinite(*result)) {
        invalid(key);
    }
    return *result;
}

// A number the arithmetic divides by or takes the logarithm of: refused unless positive.
double positive(const JSONValue &config, const char *key, double fallback, const char *what) {
    const double value = number(config, key, fallback);
    if (!(value > 0)) {
        throw core::ZorvaError::local("The model configuration has an invalid \u201c" +
                                      std::string(key) + "\u201d: " + what +
                                      " must be a positive number.");
    }
    return value;
}

// More lenient than the numeric readers: a value that is not a boolean yields the fallback instead
// of an error.
bool flag(const JSONValue &config, const char *key, bool fallback) {
    const auto *value = config[key];
    return value != nullptr && value->boolValue() ? *value->boolValue() : fallback;
}

// Without a table, or with type "default", the result keeps Kind::none and the other keys of the
// table are not looked at. The keys are read alike for each remaining kind, and the checks at the
// end then demand only what the chosen kind needs.
RopeScaling ropeScalingOf(const JSONValue &config) {
    RopeScaling scaling;
    const auto *table = config["rope_scaling"];
    if (table == nullptr || table->objectValue() == nullptr) {
        return scaling;
    }
    // "rope_type" wins over the older "type" when both are there.
    const auto *typeValue = (*table)["rope_type"] ? (*table)["rope_type"] : (*table)["type"];
    const std::string type =
        typeValue != nullptr && typeValue->stringValue() ? *typeValue->stringValue() : "default";
    if (type == "default") {
        return scaling;
    }
    if (type == "linear") {
        scaling.kind = RopeScaling::Kind::linear;
    } else if (type == "llama3") {
        scaling.kind = RopeScaling::Kind::llama3;
    } else if (type == "yarn") {
        scaling.kind = RopeScaling::Kind::yarn;
    } else if (type == "longrope" || type == "su") {
        scaling.kind = RopeScaling::Kind::longrope;
    } else {
        throw core::ZorvaError::local("The rotary scaling “" + type +
                                      "” of this model is not supported.");
    }
    scaling.factor = number(*table, "factor", 1.0);
    if (!(scaling.factor > 0)) {
        invalid("rope_scaling.factor");
    }
    scaling.lowFreqFactor = number(*table, "low_freq_factor", 1.0);
    scaling.highFreqFactor = number(*table, "high_freq_factor", 4.0);
    // Looked up in the table, then beside it, then as the model's maximum positions; 0 stands for
    // not found, which only the linear kind accepts below. The inner calls are arguments and run
    // first, so a malformed outer value throws even when the table has its own.
    scaling.originalMaxPositions = number(*table, "original_max_position_embeddings",
                                          number(config, "original_max_position_embeddings",
                                                 number(config, "max_position_embeddings", 0)));
    scaling.betaFast = number(*table, "beta_fast", 32.0);
    scaling.betaSlow = number(*table, "beta_slow", 1.0);
    // These three stay absent when the table gives no number, so that code using them can tell
    // "not given" from any real value.
    if (const auto *value = (*table)["mscale"]; value && value->doubleValue()) {
        scaling.mscale = value->doubleValue();
    }
    if (const auto *value = (*table)["mscale_all_dim"]; value && value->doubleValue()) {
        scaling.mscaleAllDim = value->doubleValue();
    }
    if (const auto *value = (*table)["attention_factor"]; value && value->doubleValue()) {
        scaling.attentionFactor = value->doubleValue();
    }
    // The two frequency factors must satisfy 0 < low < high; the defaults 1 and 4 do. The
    // comparisons are written negated so that a NaN would fail them too.
    if (scaling.kind == RopeScaling::Kind::llama3 &&
        (!(scaling.originalMaxPositions > 0) || !(scaling.highFreqFactor > scaling.lowFreqFactor) ||
         !(scaling.lowFreqFactor > 0))) {
        invalid("rope_scaling");
    }
    if (scaling.kind == RopeScaling::Kind::yarn && !(scaling.originalMaxPositions > 0)) {
        invalid("rope_scaling.original_max_position_embeddings");
    }
    if (scaling.kind == RopeScaling::Kind::longrope) {
        const auto *factors = (*table)["long_factor"];
        if (factors == nullptr || factors->arrayValue() == nullptr ||
            !(scaling.originalMaxPositions > 0)) {
            invalid("rope_scaling.long_factor");
        }
        // Only the sign of each entry is checked here. The number of entries depends on the rotary
        // width, which is not known yet, so fromJSON() compares it afterwards.
        for (const auto &entry : *factors->arrayValue()) {
            const auto value = entry.doubleValue();
            if (!value || !(*value > 0)) {
                invalid("rope_scaling.long_factor");
            }
            scaling.longFactor.push_back(*value);
        }
    }
    return scaling;
}

// Accepts a single id or a list of them. Entries that are not integers from 0 up to 2^30 - 1 are
// dropped without an error, and a missing key gives an empty list.
std::vector<std::int32_t> tokenIds(const JSONValue *value) {
    std::vector<std::int32_t> ids;
    if (value == nullptr) {
        return ids;
    }
    const auto add = [&](const JSONValue &entry) {
        if (const auto id = entry.intValue(); id && *id >= 0 && *id < (1 << 30)) {
            ids.push_back(static_cast<std::int32_t>(*id));
        }
    };
    if (const auto *list = value->arrayValue()) {
        for (const auto &entry : *list) {
            add(entry);
        }
    } else {
        add(*value);
    }
    return ids;
}

// Which layers convolve instead of attending ("layer_types", or the older list of attention
// layers), and the convolution's kernel.
void convolutionLayout(const JSONValue &source, ArchitectureConfig &c) {
    c.convKernel = optionalCount(source, "conv_L_cache", 64).value_or(3);
    c.convBias = flag(source, "conv_bias", false);
    const auto *types = source["layer_types"] ? source["layer_types"]->arrayValue() : nullptr;
    const auto *attention =
        source["full_attn_idxs"] ? source["full_attn_idxs"]->arrayValue() : nullptr;
    // "layer_types" takes precedence; the index list is consulted only without it. With neither,
    // convLayers keeps what the caller put there.
    if (types != nullptr) {
        if (types->size() != c.convLayers.size()) {
            invalid("layer_types");
        }
        for (std::size_t i = 0; i < types->size(); ++i) {
            const auto *type = (*types)[i].stringValue();
            if (type == nullptr || (*type != "conv" && *type != "full_attention")) {
                invalid("layer_types");
            }
            c.convLayers[i] = *type == "conv";
        }
    } else if (attention != nullptr) {
        // The list names the attention layers, so all layers start as convolutions and the named
        // ones are cleared. With 4 layers and [1, 3], layers 0 and 2 convolve. A repeated index
        // changes nothing.
        c.convLayers.assign(c.convLayers.size(), true);
        for (const auto &entry : *attention) {
            const auto index = entry.intValue();
            if (!index || *index < 0 || *index >= c.layers) {
                invalid("full_attn_idxs");
            }
            c.convLayers[static_cast<std::size_t>(*index)] = false;
        }
    }
}

// The experts and which layers use them: every `decoder_sparse_step`-th layer not named in
// "mlp_only_layers".
void expertLayout(const JSONValue &source, ArchitectureConfig &c) {
    c.experts = count(source, "num_experts", 1024);
    c.expertsPerToken = count(source, "num_experts_per_tok", 1024);
    c.expertIntermediateSize = count(source, "moe_intermediate_size", 1 << 20);
    c.normalizeTopK = flag(source, "norm_topk_prob", false);
    // The router picks this many distinct experts per token by sorting a list of all of them, so
    // asking for more than exist would run past the end of that list.
    if (c.expertsPerToken > c.experts) {
        invalid("num_experts_per_tok");
    }
    const auto step = optionalCount(source, "decoder_sparse_step", 1024).value_or(1);
    std::vector<bool> dense(c.sparseLayers.size(), false);
    if (const auto *list =
            source["mlp_only_layers"] ? source["mlp_only_layers"]->arrayValue() : nullptr) {
        for (const auto &entry : *list) {
            const auto index = entry.intValue();
            if (!index || *index < 0 || *index >= c.layers) {
                invalid("mlp_only_layers");
            }
            dense[static_cast<std::size_t>(*index)] = true;
        }
    }
    // Layers are counted from one for the step: with 4 layers and a step of 2, layers 1 and 3 are
    // sparse, and naming 3 in "mlp_only_layers" leaves only layer 1. A step of 1 makes each layer
    // sparse unless it is named.
    for (std::size_t i = 0; i < c.sparseLayers.size(); ++i) {
        c.sparseLayers[i] = !dense[i] && (static_cast<std::int64_t>(i) + 1) % step == 0;
    }
}

} // namespace

ArchitectureConfig ArchitectureConfig::fromJSON(const JSONValue &config) {
    ArchitectureConfig c;
    const auto *type = config["model_type"] ? config["model_type"]->stringValue() : nullptr;
    c.modelType = type != nullptr ? *type : "";
    // Asked before any size is read, so an unsupported model is refused for its type and not for
    // some field it happens to lack.
    const auto verdict = RuntimeSupport::installed().verdict(c.modelType, false);
    if (const auto reason = verdict.reason()) {
        throw core::ZorvaError::local(*reason);
    }
    const std::string &t = c.modelType;
    const auto *text = config["text_config"];
    // A nested "text_config" object supplies the decoder's numbers when present. The model type,
    // the tied embeddings and the end tokens are still read from the outer object.
    const JSONValue &source = text != nullptr && text->objectValue() != nullptr ? *text : config;

    c.hiddenSize = count(source, "hidden_size", 1 << 16);
    c.layers = count(source, "num_hidden_layers", 1024);
    c.heads = count(source, "num_attention_heads", 1024);
    c.kvHeads = optionalCount(source, "num_key_value_heads", 1024).value_or(c.heads);
    // The division drops any remainder, and gives 0 when there are more heads than hidden units;
    // the head check further down refuses that.
    c.headDim = optionalCount(source, "head_dim", 4096).value_or(c.hiddenSize / c.heads);
    const bool lfm = t == "lfm2";
    if (lfm) {
        // The feed-forward width as the architecture derives it from its nominal one.
        c.intermediateSize = optionalCount(source, "block_ff_dim", 1 << 20)
                                 .value_or(count(source, "intermediate_size", 1 << 20));
        // Takes two thirds of the nominal width, scales it and rounds up to a multiple. With
        // 10000, a multiplier of 1 and a multiple of 256: 20000 / 3 = 6666, then (6666 + 255) /
        // 256 = 27, so the width becomes 6912.
        if (flag(source, "block_auto_adjust_ff_dim", true)) {
            auto width = 2 * c.intermediateSize / 3;
            const double multiplier = number(source, "block_ffn_dim_multiplier", 1.0);
            if (!(multiplier > 0 && multiplier <= 16)) {
                invalid("block_ffn_dim_multiplier");
            }
            width = static_cast<std::int64_t>(multiplier * static_cast<double>(width));
            const auto multiple = optionalCount(source, "block_multiple_of", 1 << 16).value_or(256);
            c.intermediateSize = multiple * ((width + multiple - 1) / multiple);
        }
    } else {
        c.intermediateSize = count(source, "intermediate_size", 1 << 20);
    }
    c.vocabSize = count(source, "vocab_size", 1 << 22);
    c.maxPositions = optionalCount(source, "max_position_embeddings", std::int64_t{1} << 40);
    // Each key-value head serves an equal group of query heads, so 32 heads with 8 key-value heads
    // form groups of 4, while 32 with 5 is refused. Head sizes must be even because rotary
    // embedding turns pairs of components. The bound on heads times head size limits the width of
    // one projected row.
    if (c.heads % c.kvHeads != 0 || c.headDim < 2 || c.headDim % 2 != 0 ||
        c.heads * c.headDim > (1 << 17)) {
        invalid("num_key_value_heads");
    }
    c.normEps = positive(source, lfm ? "norm_eps" : "rms_norm_eps", lfm ? 1e-5 : 1e-6,
                         "the normalisation\u2019s epsilon");
    // Newer configurations keep the rotary base in "rope_parameters".
    const auto *ropeParameters = source["rope_parameters"];
    // The nested object is used only when "rope_theta" is absent from the source itself; a
    // top-level one wins, and if it is null the default applies.
    const JSONValue &ropeSource = source["rope_theta"] == nullptr && ropeParameters != nullptr &&
                                          ropeParameters->objectValue() != nullptr
                                      ? *ropeParameters
                                      : source;
    c.ropeTheta = positive(ropeSource, "rope_theta",
                           t == "gemma3_text" || lfm ? 1000000.0 : 10000.0, "the rotary base");
    c.localRopeTheta = positive(source, "rope_local_base_freq", 10000.0, "the rotary base");
    c.ropeScaling = ropeScalingOf(source);
    // Only this share of each head is rotated, rounded down to an even width: a head size of 128
    // with 0.25 gives 32, and 10 with 0.5 gives 5 and then 4. At least one pair must remain.
    const double partial = number(source, "partial_rotary_factor", 1.0);
    c.rotaryDim = static_cast<std::int64_t>(static_cast<double>(c.headDim) * partial);
    c.rotaryDim -= c.rotaryDim % 2;
    if (!(partial > 0 && partial <= 1) || c.rotaryDim < 2) {
        invalid("partial_rotary_factor");
    }
    // One factor per rotated pair: a rotary width of 96 needs exactly 48 entries.
    if (c.ropeScaling.kind == RopeScaling::Kind::longrope &&
        c.ropeScaling.longFactor.size() != static_cast<std::size_t>(c.rotaryDim / 2)) {
        invalid("rope_scaling.long_factor");
    }
    // An explicit "tie_word_embeddings" decides. Without it gemma3_text ties, lfm2 follows
    // "tie_embedding" and ties if that is missing too, and the others do not tie.
    c.tiedEmbeddings = flag(config, "tie_word_embeddings",
                            t == "gemma3_text" || (lfm && flag(config, "tie_embedding", true)));
    // The usual attention scale, one over the root of the head size: 64 gives 0.125. The
    // gemma3_text branch replaces it.
    c.queryScale = 1.0f / std::sqrt(static_cast<float>(c.headDim));
    c.eosTokenIds = tokenIds(config["eos_token_id"]);

    const auto window = optionalCount(source, "sliding_window", std::int64_t{1} << 40);
    // The four vectors get one entry per layer before the branches run, because the helpers check
    // against their size or assign into them by index. The defaults describe a layer with full
    // attention, rotary embedding and a dense feed-forward block.
    c.slidingLayers.assign(static_cast<std::size_t>(c.layers), false);
    c.ropeLayers.assign(static_cast<std::size_t>(c.layers), true);
    c.convLayers.assign(static_cast<std::size_t>(c.layers), false);
    c.sparseLayers.assign(static_cast<std::size_t>(c.layers), false);
    if (t == "llama" || t == "mistral" || t == "smollm3") {
        c.qkvBias = flag(source, "attention_bias", false);
        c.outputBias = c.qkvBias;
        c.mlpBias = flag(source, "mlp_bias", false);
        if (t == "mistral" && window) {
            c.slidingWindow = window;
            c.slidingLayers.assign(c.slidingLayers.size(), true);
        }
    } else if (t == "qwen2") {
        c.qkvBias = true;
    } else if (t == "qwen3" || t == "qwen3_moe") {
        c.qkvBias = flag(source, "attention_bias", false);
        c.outputBias = c.qkvBias;
        c.qkNorm = true;
        if (t == "qwen3_moe") {
            expertLayout(source, c);
        }
    } else if (lfm) {
        c.qkNorm = true;
        convolutionLayout(source, c);
    } else if (t == "phi3") {
        c.fusedProjections = true;
        if (window) {
            c.slidingWindow = window;
            c.slidingLayers.assign(c.slidingLayers.size(), true);
        }
    } else if (t == "gemma3_text") {
        c.gemmaNorms = true;
        c.qkNorm = true;
        c.activation = Activation::geluTanh;
        // Goes under a square root in a denominator, hence positive(). Without the key the result
        // equals the default scale set above.
        c.queryScale = 1.0f / std::sqrt(static_cast<float>(positive(source, "query_pre_attn_scalar",
                                                                    static_cast<double>(c.headDim),
                                                                    "the query scale")));
        c.slidingWindow = window.value_or(4096);
        const auto pattern = optionalCount(source, "sliding_window_pattern", 1024).value_or(6);
        const auto *types = source["layer_types"] ? source["layer_types"]->arrayValue() : nullptr;
        // A string in "layer_types" decides for its own layer; layers the list does not reach
        // follow the pattern, in which every `pattern`-th layer attends in full. With 6, layers 0
        // to 4 slide and layer 5 does not.
        for (std::size_t i = 0; i < c.slidingLayers.size(); ++i) {
            if (types != nullptr && i < types->size() && (*types)[i].stringValue()) {
                c.slidingLayers[i] = *(*types)[i].stringValue() == "sliding_attention";
            } else {
                c.slidingLayers[i] = (static_cast<std::int64_t>(i) + 1) % pattern != 0;
            }
        }
    }
    if (t == "qwen2" || t == "qwen3" || t == "qwen3_moe" || t == "smollm3") {
        // These run full attention unless the configuration turns the window on.
        if (flag(source, "use_sliding_window", false) && window) {
            c.slidingWindow = window;
            // Layers from this index on slide and those before it attend in full: with 28 layers
            // and 21, layers 21 to 27 slide. Without the key all of them do.
            const auto from = optionalCount(source, "max_window_layers", 1024).value_or(0);
            for (std::size_t i = 0; i < c.slidingLayers.size(); ++i) {
                c.slidingLayers[i] = static_cast<std::int64_t>(i) >= from;
            }
        }
    }
    if (t == "smollm3") {
        const auto *list =
            source["no_rope_layers"] ? source["no_rope_layers"]->arrayValue() : nullptr;
        const auto interval = optionalCount(source, "no_rope_layer_interval", 1024).value_or(4);
        for (std::size_t i = 0; i < c.ropeLayers.size(); ++i) {
            // Despite the key's name, a 1 in the list means the layer does apply rotary embedding
            // and a 0 means it does not. Entries that are not integers count as 1. Past the end of
            // the list the interval decides: with 4, layers 3, 7, 11 and so on go without.
            if (list != nullptr && i < list->size()) {
                c.ropeLayers[i] = (*list)[i].intValue().value_or(1) != 0;
            } else {
                c.ropeLayers[i] = (static_cast<std::int64_t>(i) + 1) % interval != 0;
            }
        }
    }
    // A missing key and an explicit 0 both give 0; only negative values are refused.
    const auto softcap = [&](const char *key) {
        const double value = number(source, key, 0);
        if (value < 0) {
            invalid(key);
        }
        return static_cast<float>(value);
    };
    c.attentionSoftcap = softcap("attn_logit_softcapping");
    c.finalSoftcap = softcap("final_logit_softcapping");
    // Read after the model branches, so a named activation overrides the one a branch chose;
    // without a name that choice stands. An unknown name throws, since running another function
    // would quietly change the model's output.
    const auto *activation =
        source["hidden_activation"] ? source["hidden_activation"] : source["hidden_act"];
    if (activation != nullptr && activation->stringValue()) {
        const std::string &name = *activation->stringValue();
        if (name == "silu" || name == "swish") {
            c.activation = Activation::silu;
        } else if (name == "gelu_pytorch_tanh" || name == "gelu_new" || name == "gelu_tanh") {
            c.activation = Activation::geluTanh;
        } else {
            throw core::ZorvaError::local("The activation “" + name +
                                          "” of this model is not supported.");
        }
    }
    return c;
}

} // namespace zorva::local
