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

bool flag(const JSONValue &config, const char *key, bool fallback) {
    const auto *value = config[key];
    return value != nullptr && value->boolValue() ? *value->boolValue() : fallback;
}

RopeScaling ropeScalingOf(const JSONValue &config) {
    RopeScaling scaling;
    const auto *table = config["rope_scaling"];
    if (table == nullptr || table->objectValue() == nullptr) {
        return scaling;
    }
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
    scaling.originalMaxPositions = number(*table, "original_max_position_embeddings",
                                          number(config, "original_max_position_embeddings",
                                                 number(config, "max_position_embeddings", 0)));
    scaling.betaFast = number(*table, "beta_fast", 32.0);
    scaling.betaSlow = number(*table, "beta_slow", 1.0);
    if (const auto *value = (*table)["mscale"]; value && value->doubleValue()) {
        scaling.mscale = value->doubleValue();
    }
    if (const auto *value = (*table)["mscale_all_dim"]; value && value->doubleValue()) {
        scaling.mscaleAllDim = value->doubleValue();
    }
    if (const auto *value = (*table)["attention_factor"]; value && value->doubleValue()) {
        scaling.attentionFactor = value->doubleValue();
    }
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

} // namespace

ArchitectureConfig ArchitectureConfig::fromJSON(const JSONValue &config) {
    ArchitectureConfig c;
    const auto *type = config["model_type"] ? config["model_type"]->stringValue() : nullptr;
    c.modelType = type != nullptr ? *type : "";
    const auto verdict = RuntimeSupport::installed().verdict(c.modelType, false);
    if (const auto reason = verdict.reason()) {
        throw core::ZorvaError::local(*reason);
    }
    const std::string &t = c.modelType;
    const auto *text = config["text_config"];
    const JSONValue &source = text != nullptr && text->objectValue() != nullptr ? *text : config;

    c.hiddenSize = count(source, "hidden_size", 1 << 16);
    c.layers = count(source, "num_hidden_layers", 1024);
    c.heads = count(source, "num_attention_heads", 1024);
    c.kvHeads = optionalCount(source, "num_key_value_heads", 1024).value_or(c.heads);
    c.headDim = optionalCount(source, "head_dim", 4096).value_or(c.hiddenSize / c.heads);
    c.intermediateSize = count(source, "intermediate_size", 1 << 20);
    c.vocabSize = count(source, "vocab_size", 1 << 22);
    c.maxPositions = optionalCount(source, "max_position_embeddings", std::int64_t{1} << 40);
    if (c.heads % c.kvHeads != 0 || c.headDim < 2 || c.headDim % 2 != 0 ||
        c.heads * c.headDim > (1 << 17)) {
        invalid("num_key_value_heads");
    }
    c.normEps = number(source, "rms_norm_eps", 1e-6);
    c.ropeTheta = number(source, "rope_theta", t == "gemma3_text" ? 1000000.0 : 10000.0);
    c.localRopeTheta = number(source, "rope_local_base_freq", 10000.0);
    c.ropeScaling = ropeScalingOf(source);
    const double partial = number(source, "partial_rotary_factor", 1.0);
    c.rotaryDim = static_cast<std::int64_t>(static_cast<double>(c.headDim) * partial);
    c.rotaryDim -= c.rotaryDim % 2;
    if (!(partial > 0 && partial <= 1) || c.rotaryDim < 2) {
        invalid("partial_rotary_factor");
    }
    if (c.ropeScaling.kind == RopeScaling::Kind::longrope &&
        c.ropeScaling.longFactor.size() != static_cast<std::size_t>(c.rotaryDim / 2)) {
        invalid("rope_scaling.long_factor");
    }
    c.tiedEmbeddings = flag(config, "tie_word_embeddings", t == "gemma3_text");
    c.queryScale = 1.0f / std::sqrt(static_cast<float>(c.headDim));
    c.eosTokenIds = tokenIds(config["eos_token_id"]);

    const auto window = optionalCount(source, "sliding_window", std::int64_t{1} << 40);
    c.slidingLayers.assign(static_cast<std::size_t>(c.layers), false);
    c.ropeLayers.assign(static_cast<std::size_t>(c.layers), true);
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
    } else if (t == "qwen3") {
        c.qkvBias = flag(source, "attention_bias", false);
        c.outputBias = c.qkvBias;
        c.qkNorm = true;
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
        c.queryScale = 1.0f / std::sqrt(static_cast<float>(number(source, "query_pre_attn_scalar",
                                                                  static_cast<double>(c.headDim))));
        c.slidingWindow = window.value_or(4096);
        const auto pattern = optionalCount(source, "sliding_window_pattern", 1024).value_or(6);
        const auto *types = source["layer_types"] ? source["layer_types"]->arrayValue() : nullptr;
        for (std::size_t i = 0; i < c.slidingLayers.size(); ++i) {
            if (types != nullptr && i < types->size() && (*types)[i].stringValue()) {
                c.slidingLayers[i] = *(*types)[i].stringValue() == "sliding_attention";
            } else {
                c.slidingLayers[i] = (static_cast<std::int64_t>(i) + 1) % pattern != 0;
            }
        }
    }
    if (t == "qwen2" || t == "qwen3" || t == "smollm3") {
        // These run full attention unless the configuration turns the window on.
        if (flag(source, "use_sliding_window", false) && window) {
            c.slidingWindow = window;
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
            if (list != nullptr && i < list->size()) {
                c.ropeLayers[i] = (*list)[i].intValue().value_or(1) != 0;
            } else {
                c.ropeLayers[i] = (static_cast<std::int64_t>(i) + 1) % interval != 0;
            }
        }
    }
    const auto softcap = [&](const char *key) {
        const double value = number(source, key, 0);
        if (value < 0) {
            invalid(key);
        }
        return static_cast<float>(value);
    };
    c.attentionSoftcap = softcap("attn_logit_softcapping");
    c.finalSoftcap = softcap("final_logit_softcapping");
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
