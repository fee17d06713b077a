#include "TinyVisionModels.hpp"

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaLocal/Runtime/Quantizer.hpp"
#include "ZorvaLocal/Runtime/SafetensorsWriter.hpp"

#include <cmath>
#include <fstream>
#include <random>

namespace zorva::local::testing {

namespace {

constexpr std::int64_t visionHidden = 32;
constexpr std::int64_t visionInner = 64;
constexpr std::int64_t imageSize = 16;
constexpr std::int64_t patch = 4;
constexpr std::int64_t scale = 2;
constexpr std::int64_t textLayers = 2;
constexpr std::int64_t textHeads = 4;
constexpr std::int64_t textKVHeads = 2;
constexpr std::int64_t textHeadDim = 16;
constexpr std::int64_t textInner = 128;

// The tokenizer's pieces after the printable ASCII characters and the line break.
const std::vector<std::string> &specialPieces() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> result{"<|im_start|>", "<end_of_utterance>", "<image>",
                                        "<fake_token_around_image>", "<global-img>"};
        for (int r = 1; r <= 4; ++r) {
            for (int c = 1; c <= 4; ++c) {
                result.push_back("<row_" + std::to_string(r) + "_col_" + std::to_string(c) + ">");
            }
        }
        return result;
    }();
    return list;
}

std::string tokenizerJSON() {
    core::JSONValue::Object vocab;
    core::JSONValue::Array added;
    std::int64_t id = 0;
    for (char c = ' '; c <= '~'; ++c) {
        vocab.emplace(std::string(1, c), core::JSONValue(id++));
    }
    vocab.emplace("\n", core::JSONValue(id++));
    for (const auto &piece : specialPieces()) {
        added.push_back(
            core::JSONValue::object({{"id", id++}, {"content", piece}, {"special", true}}));
    }
    for (; id < tinyVisionVocab; ++id) {
        vocab.emplace("<" + std::to_string(id) + ">", core::JSONValue(id));
    }
    return core::JSONValue::object(
               {{"added_tokens", core::JSONValue(std::move(added))},
                {"normalizer", nullptr},
                {"pre_tokenizer", nullptr},
                {"post_processor", nullptr},
                {"decoder", core::JSONValue::object({{"type", "Fuse"}})},
                {"model", core::JSONValue::object({{"type", "BPE"},
                                                   {"vocab", core::JSONValue(std::move(vocab))},
                                                   {"merges", core::JSONValue::Array{}}})}})
        .serialized(false);
}

class Writer {
public:
    explicit Writer(const TinyVisionModel &model)
        : m_model(model)
        , m_engine(static_cast<std::uint32_t>(std::hash<std::string>{}(model.name))) {}

    std::vector<float> random(std::size_t count, float range, float offset = 0) {
        std::vector<float> values(count);
        for (auto &value : values) {
            value =
                offset + range * static_cast<float>(
                                     static_cast<double>(m_engine()) / 4294967296.0 * 2.0 - 1.0);
        }
        return values;
    }

    void linear(const std::string &module, std::int64_t rows, std::int64_t cols, bool bias) {
        matrix(module, rows, cols,
               random(static_cast<std::size_t>(rows * cols),
                      1.7f / std::sqrt(static_cast<float>(cols))));
        if (bias) {
            vector(module + ".bias", random(static_cast<std::size_t>(rows), 0.1f));
        }
    }

    void matrix(const std::string &module, std::int64_t rows, std::int64_t cols,
                const std::vector<float> &values) {
        if (!m_model.quant) {
            add(module + ".weight", {rows, cols}, values);
            return;
        }
        auto data = quantize(values, rows, cols, *m_model.quant, m_model.dtype);
        const std::int64_t groups = cols / m_model.quant->groupSize;
        m_tensors.push_back({module + ".weight",
                             DType::u32,
                             {rows, cols * m_model.quant->bits / 32},
                             std::move(data.codes)});
        m_tensors.push_back(
            {module + ".scales", m_model.dtype, {rows, groups}, std::move(data.scales)});
        m_tensors.push_back(
            {module + ".biases", m_model.dtype, {rows, groups}, std::move(data.biases)});
    }

    void add(const std::string &name, std::vector<std::int64_t> shape,
             const std::vector<float> &values) {
        m_tensors.push_back(
            {name, m_model.dtype, std::move(shape), encodeFloats(values, m_model.dtype)});
    }

    void vector(const std::string &name, const std::vector<float> &values) {
        add(name, {static_cast<std::int64_t>(values.size())}, values);
    }

    void norm(const std::string &module, std::int64_t size, bool bias) {
        vector(module + ".weight", random(static_cast<std::size_t>(size), 0.2f, 1.0f));
        if (bias) {
            vector(module + ".bias", random(static_cast<std::size_t>(size), 0.1f));
        }
    }

    std::vector<TensorData> take() { return std::move(m_tensors); }

private:
    const TinyVisionModel &m_model;
    std::mt19937 m_engine;
    std::vector<TensorData> m_tensors;
};

void writeFile(const std::filesystem::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace

const std::vector<TinyVisionModel> &tinyVisionModels() {
    static const std::vector<TinyVisionModel> models{
        {"idefics3-f16", "idefics3", false, DType::f16, std::nullopt},
        {"smolvlm-q8", "smolvlm", true, DType::bf16, QuantizationSpec{8, 32}},
    };
    return models;
}

std::string tinyVisionTemplate() {
    return "<|im_start|>{% for message in messages %}{{ message['role'] | capitalize }}"
           "{% if message['content'][0]['type'] == 'image' %}{{ ':' }}{% else %}{{ ': ' }}{% endif "
           "%}"
           "{% for line in message['content'] %}{% if line['type'] == 'text' %}{{ line['text'] }}"
           "{% elif line['type'] == 'image' %}{{ '<image>' }}{% endif %}{% endfor %}"
           "<end_of_utterance>\n{% endfor %}{% if add_generation_prompt %}{{ 'Assistant:' }}{% "
           "endif %}";
}

void writeTinyVisionModel(const std::filesystem::path &folder, const TinyVisionModel &model) {
    std::filesystem::create_directories(folder);
    const std::string text = model.converted ? "language_model.model." : "model.text_model.";
    const std::string head = model.converted ? "language_model.lm_head" : "lm_head";
    const std::string vision = model.converted ? "vision_model." : "model.vision_model.";
    const std::string connector = model.converted ? "connector." : "model.connector.";
    Writer w(model);
    // Vision tower.
    const auto kernel = w.random(static_cast<std::size_t>(visionHidden * 3 * patch * patch), 0.3f);
    if (model.converted) {
        // Channels last: (out, ky, kx, in).
        std::vector<float> last(kernel.size());
        for (std::int64_t o = 0; o < visionHidden; ++o) {
            for (std::int64_t c = 0; c < 3; ++c) {
                for (std::int64_t s = 0; s < patch * patch; ++s) {
                    last[static_cast<std::size_t>((o * patch * patch + s) * 3 + c)] =
                        kernel[static_cast<std::size_t>((o * 3 + c) * patch * patch + s)];
                }
            }
        }
        w.add(vision + "embeddings.patch_embedding.weight", {visionHidden, patch, patch, 3}, last);
    } else {
        w.add(vision + "embeddings.patch_embedding.weight", {visionHidden, 3, patch, patch},
              kernel);
    }
    w.vector(vision + "embeddings.patch_embedding.bias", w.random(visionHidden, 0.1f));
    const std::int64_t patches = (imageSize / patch) * (imageSize / patch);
    w.add(vision + "embeddings.position_embedding.weight", {patches, visionHidden},
          w.random(static_cast<std::size_t>(patches * visionHidden), 0.5f));
    for (int i = 0; i < 2; ++i) {
        const std::string p = vision + "encoder.layers." + std::to_string(i) + ".";
        for (const char *name : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
            w.linear(p + "self_attn." + name, visionHidden, visionHidden, true);
        }
        w.linear(p + "mlp.fc1", visionInner, visionHidden, true);
        w.linear(p + "mlp.fc2", visionHidden, visionInner, true);
        w.norm(p + "layer_norm1", visionHidden, true);
        w.norm(p + "layer_norm2", visionHidden, true);
    }
    w.norm(vision + "post_layernorm", visionHidden, true);
    w.linear(connector + "modality_projection.proj", tinyVisionTextHidden,
             visionHidden * scale * scale, false);
    // Language model.
    w.matrix(text + "embed_tokens", tinyVisionVocab, tinyVisionTextHidden,
             w.random(static_cast<std::size_t>(tinyVisionVocab * tinyVisionTextHidden), 1.0f));
    for (std::int64_t i = 0; i < textLayers; ++i) {
        const std::string p = text + "layers." + std::to_string(i) + ".";
        w.linear(p + "self_attn.q_proj", textHeads * textHeadDim, tinyVisionTextHidden, false);
        w.linear(p + "self_attn.k_proj", textKVHeads * textHeadDim, tinyVisionTextHidden, false);
        w.linear(p + "self_attn.v_proj", textKVHeads * textHeadDim, tinyVisionTextHidden, false);
        w.linear(p + "self_attn.o_proj", tinyVisionTextHidden, textHeads * textHeadDim, false);
        w.linear(p + "mlp.gate_proj", textInner, tinyVisionTextHidden, false);
        w.linear(p + "mlp.up_proj", textInner, tinyVisionTextHidden, false);
        w.linear(p + "mlp.down_proj", tinyVisionTextHidden, textInner, false);
        w.norm(p + "input_layernorm", tinyVisionTextHidden, false);
        w.norm(p + "post_attention_layernorm", tinyVisionTextHidden, false);
    }
    w.norm(text + "norm", tinyVisionTextHidden, false);
    w.linear(head, tinyVisionVocab, tinyVisionTextHidden, false);
    writeSafetensors(folder / "model.safetensors", w.take());

    const auto n = [](std::int64_t value) { return std::to_string(value); };
    std::string quantization;
    if (model.quant) {
        quantization = R"(,"quantization":{"group_size":)" + n(model.quant->groupSize) +
                       R"(,"bits":)" + n(model.quant->bits) + "}";
    }
    writeFile(folder / "config.json",
              R"({"model_type":")" + model.modelType + R"(","scale_factor":)" + n(scale) +
                  R"(,"eos_token_id":97,"vision_config":{"hidden_size":)" + n(visionHidden) +
                  R"(,"intermediate_size":)" + n(visionInner) +
                  R"(,"num_attention_heads":2,"num_hidden_layers":2,"image_size":)" + n(imageSize) +
                  R"(,"patch_size":)" + n(patch) +
                  R"(,"layer_norm_eps":1e-6,"hidden_act":"gelu_pytorch_tanh"},"text_config":)" +
                  R"({"model_type":"llama","hidden_size":)" + n(tinyVisionTextHidden) +
                  R"(,"num_hidden_layers":)" + n(textLayers) + R"(,"num_attention_heads":)" +
                  n(textHeads) + R"(,"num_key_value_heads":)" + n(textKVHeads) + R"(,"head_dim":)" +
                  n(textHeadDim) + R"(,"intermediate_size":)" + n(textInner) + R"(,"vocab_size":)" +
                  n(tinyVisionVocab) +
                  R"(,"max_position_embeddings":512,"rms_norm_eps":1e-5,"rope_theta":10000.0})" +
                  quantization + "}");
    writeFile(folder / "preprocessor_config.json",
              R"({"do_convert_rgb":true,"do_image_splitting":true,"do_normalize":true,)"
              R"("do_pad":true,"do_rescale":true,"do_resize":true,"image_mean":[0.5,0.5,0.5],)"
              R"("image_std":[0.5,0.5,0.5],"max_image_size":{"longest_edge":16},"resample":1,)"
              R"("rescale_factor":0.00392156862745098,"size":{"longest_edge":32}})");
    writeFile(folder / "tokenizer.json", tokenizerJSON());
    writeFile(folder / "tokenizer_config.json",
              core::JSONValue::object(
                  {{"eos_token", "<end_of_utterance>"}, {"chat_template", tinyVisionTemplate()}})
                  .serialized(false));
}

} // namespace zorva::local::testing
