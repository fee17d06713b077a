/*
 * Generates small random-weight checkpoints of vision-language models, each a folder with weights,
 * configuration, image preprocessing settings and a tokenizer. writeTinyVisionModel picks a layout
 * by model type. That layout's code feeds tensors one by one through a Writer, saves them as
 * safetensors, then writes JSON from the same size constants. Random values come from one engine
 * seeded by the model's name, so the order of the tensor calls is part of the result: inserting or
 * moving one changes the values drawn after it. Some sizes and token ids are repeated as literals
 * in the JSON and have to be changed together with the constants and the tokenizer.
 */
#include "TinyVisionModels.hpp"

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaLocal/Runtime/Quantizer.hpp"
#include "ZorvaLocal/Runtime/SafetensorsWriter.hpp"

#include <cmath>
#include <fstream>
#include <random>

namespace zorva::local::testing {

namespace {

// Column counts passed to Writer::matrix have to be multiples of the quantisation group. With
// groups of 32, a width of 32 gives exactly one group per row, and 16 would give none.
constexpr std::int64_t visionHidden = 32;
constexpr std::int64_t visionInner = 64;
// The patch size has to divide this: 16 / 4 gives a side of 4 patches, 16 in all. The side also
// has to be a multiple of `scale`, since the patches are joined in 2 × 2 blocks.
constexpr std::int64_t imageSize = 16;
constexpr std::int64_t patch = 4;
constexpr std::int64_t scale = 2;
constexpr std::int64_t textLayers = 2;
constexpr std::int64_t textHeads = 4;
// Half of textHeads, so each key and value head is shared by two query heads and the k_proj and
// v_proj matrices have 32 rows against 64 for q_proj.
constexpr std::int64_t textKVHeads = 2;
constexpr std::int64_t textHeadDim = 16;
constexpr std::int64_t textInner = 128;

// The tokenizer's pieces after the printable ASCII characters and the line break.
const std::vector<std::string> &specialPieces() {
    // The order of this list fixes the token ids, because tokenizerJSON numbers the pieces in
    // sequence from 96. New pieces belong at the end: one inserted before <end_of_utterance> would
    // move it away from 97, the eos_token_id in the configurations.
    static const std::vector<std::string> list = [] {
        std::vector<std::string> result{"<|im_start|>", "<end_of_utterance>", "<image>",
                                        "<fake_token_around_image>", "<global-img>"};
        // Tile markers for a grid of up to 4 × 4, counted from 1. These 16 pieces take ids 101 to
        // 116, row by row, so <row_2_col_1> is 105.
        for (int r = 1; r <= 4; ++r) {
            for (int c = 1; c <= 4; ++c) {
                result.push_back("<row_" + std::to_string(r) + "_col_" + std::to_string(c) + ">");
            }
        }
        for (const char *piece :
             {"<|vision_start|>", "<|vision_end|>", "<|vision_pad|>", "<|image_pad|>",
              "<|video_pad|>", "<start_of_image>", "<end_of_image>", "<image_soft_token>"}) {
            result.push_back(piece);
        }
        return result;
    }();
    return list;
}

// Builds a character-level BPE tokenizer: with an empty merge list nothing is joined, so ordinary
// text becomes one token per character. "Hi" gives 40 and 73, the ASCII codes less 32. A single
// counter runs through all the steps, which keeps the ids unique and without gaps.
std::string tokenizerJSON() {
    core::JSONValue::Object vocab;
    core::JSONValue::Array added;
    std::int64_t id = 0;
    // Space to tilde are 95 characters and take ids 0 to 94.
    for (char c = ' '; c <= '~'; ++c) {
        vocab.emplace(std::string(1, c), core::JSONValue(id++));
    }
    // The chat templates put line breaks between turns, so the line break needs a token of its
    // own, id 95.
    vocab.emplace("\n", core::JSONValue(id++));
    // Special pieces are matched whole before the BPE model sees the text. They are listed only as
    // added tokens, which leaves their ids, 96 to 124, out of the model's vocabulary.
    for (const auto &piece : specialPieces()) {
        added.push_back(
            core::JSONValue::object({{"id", id++}, {"content", piece}, {"special", true}}));
    }
    // Filler entries such as "<125>" give the remaining ids a text, so that whatever id the random
    // weights make the model choose below tinyVisionVocab can be decoded.
    for (; id < tinyVisionVocab; ++id) {
        vocab.emplace("<" + std::to_string(id) + ">", core::JSONValue(id));
    }
    // The null stages leave text unchanged on its way in, and Fuse joins the decoded tokens with
    // nothing between them, so characters come back without added spaces.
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

// Collects the tensors of one checkpoint in call order. Weight matrices go through matrix, which
// quantises them if the model asks for it, while add and vector store their values dense in the
// model's dtype.
class Writer {
public:
    explicit Writer(const TinyVisionModel &model)
        : m_model(model)
        , m_engine(static_cast<std::uint32_t>(std::hash<std::string>{}(model.name))) {}

    // Draws `count` values spread evenly over offset ± range. Dividing by 2^32 maps a draw to [0,
    // 1), then to [-1, 1): a draw of 0 gives offset - range and a draw of 2^31 gives offset
    // itself. The standard fixes the sequence of mt19937 but not the algorithm of its
    // distributions, so the scaling is spelled out here.
    std::vector<float> random(std::size_t count, float range, float offset = 0) {
        std::vector<float> values(count);
        for (auto &value : values) {
            value =
                offset + range * static_cast<float>(
                                     static_cast<double>(m_engine()) / 4294967296.0 * 2.0 - 1.0);
        }
        return values;
    }

    // Weights are stored outputs × inputs, so `rows` is the output width. An even spread of ±a has
    // variance a²/3. With a = 1.7/√cols that is about 0.96/cols, so a sum over `cols` inputs keeps
    // roughly their scale and activations neither vanish nor blow up from layer to layer. With 32
    // inputs, a is about 0.30.
    void linear(const std::string &module, std::int64_t rows, std::int64_t cols, bool bias) {
        matrix(module, rows, cols,
               random(static_cast<std::size_t>(rows * cols),
                      1.7f / std::sqrt(static_cast<float>(cols))));
        if (bias) {
            // The additive bias stays dense in quantised models too. Its name ends in ".bias",
            // distinct from the ".biases" that matrix writes as the offsets of the quantisation
            // groups.
            vector(module + ".bias", random(static_cast<std::size_t>(rows), 0.1f));
        }
    }

    void matrix(const std::string &module, std::int64_t rows, std::int64_t cols,
                const std::vector<float> &values) {
        if (!m_model.quant) {
            add(module + ".weight", {rows, cols}, values);
            return;
        }
        // One matrix becomes three tensors under the same module name: packed codes, and a scale
        // and an offset for each group of columns.
        auto data = quantize(values, rows, cols, *m_model.quant, m_model.dtype);
        const std::int64_t groups = cols / m_model.quant->groupSize;
        // The shape counts 32-bit words, not weights. A row of 128 columns at 8 bits takes 128 × 8
        // / 32 = 32 words and, with groups of 32, has 4 scales and 4 biases. Both divisions
        // truncate, so the columns have to fill whole words and whole groups.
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
        // Scales lie around one, from 0.8 to 1.2, so a normalised activation keeps its size.
        vector(module + ".weight", random(static_cast<std::size_t>(size), 0.2f, 1.0f));
        if (bias) {
            vector(module + ".bias", random(static_cast<std::size_t>(size), 0.1f));
        }
    }

    // Moves the tensors out, so it is called once, after the last tensor has been added.
    std::vector<TensorData> take() { return std::move(m_tensors); }

private:
    // Held by reference: the model has to outlive the writer.
    const TinyVisionModel &m_model;
    std::mt19937 m_engine;
    std::vector<TensorData> m_tensors;
};

void writeFile(const std::filesystem::path &path, const std::string &text) {
    // Binary mode keeps line breaks as they are on every platform, and truncation replaces a file
    // left from an earlier run.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace

const std::vector<TinyVisionModel> &tinyVisionModels() {
    // In this table the dense models use the published tensor layout and the quantised ones the
    // converted layout, so the two choices are exercised together and not separately.
    static const std::vector<TinyVisionModel> models{
        {"idefics3-f16", "idefics3", false, DType::f16, std::nullopt},
        {"smolvlm-q8", "smolvlm", true, DType::bf16, QuantizationSpec{8, 32}},
        {"qwen2-vl-f16", "qwen2_vl", false, DType::f16, std::nullopt},
        {"qwen2.5-vl-q8", "qwen2_5_vl", true, DType::bf16, QuantizationSpec{8, 32}},
        {"gemma3-q8", "gemma3", true, DType::bf16, QuantizationSpec{8, 32}},
    };
    return models;
}

std::string tinyVisionTemplate() {
    // The start marker appears once for the whole conversation, not once per message. The space
    // after the colon is left out when the first part is an image, so `content` has to be a
    // non-empty list of parts. A user turn of an image and "Hi" renders as
    // "<|im_start|>User:<image>Hi<end_of_utterance>", a line break, then "Assistant:" if a reply
    // is requested.
    return "<|im_start|>{% for message in messages %}{{ message['role'] | capitalize }}"
           "{% if message['content'][0]['type'] == 'image' %}{{ ':' }}{% else %}{{ ': ' }}{% endif "
           "%}"
           "{% for line in message['content'] %}{% if line['type'] == 'text' %}{{ line['text'] }}"
           "{% elif line['type'] == 'image' %}{{ '<image>' }}{% endif %}{% endfor %}"
           "<end_of_utterance>\n{% endfor %}{% if add_generation_prompt %}{{ 'Assistant:' }}{% "
           "endif %}";
}

std::string tinyVisionTemplate(const std::string &modelType) {
    // Here each message opens with its own start marker, and the assistant's role is renamed to
    // "model", in past turns and in the generation prompt alike.
    if (modelType == "gemma3") {
        return "{% for message in messages %}<|im_start|>"
               "{{ 'model' if message['role'] == 'assistant' else message['role'] }}\n"
               "{% for part in message['content'] %}{% if part['type'] == 'image' %}"
               "{{ '<start_of_image>' }}"
               "{% elif part['type'] == 'text' %}{{ part['text'] }}{% endif %}{% endfor %}"
               "<end_of_utterance>\n{% endfor %}"
               "{% if add_generation_prompt %}{{ '<|im_start|>model\n' }}{% endif %}";
    }
    if (modelType == "qwen2_vl" || modelType == "qwen2_5_vl") {
        // An image is a single pad token between its start and end markers, whatever its size.
        return "{% for message in messages %}<|im_start|>{{ message['role'] }}\n"
               "{% for part in message['content'] %}{% if part['type'] == 'image' %}"
               "{{ '<|vision_start|><|image_pad|><|vision_end|>' }}"
               "{% elif part['type'] == 'text' %}{{ part['text'] }}{% endif %}{% endfor %}"
               "<end_of_utterance>\n{% endfor %}"
               "{% if add_generation_prompt %}{{ '<|im_start|>assistant\n' }}{% endif %}";
    }
    // Other types, which in the table are idefics3 and smolvlm, share the default template.
    return tinyVisionTemplate();
}

namespace {

// The language model of the tiny checkpoints: llama's layout, with the query, key and value
// biases of qwen2 where `qkvBias`.
void writeTextModel(Writer &w, const std::string &text, const std::string &head, bool qkvBias) {
    // `text` is a prefix that already ends in a dot, while `head` is a full module name, because
    // the output head can sit outside the text model's prefix. The embedding goes through matrix
    // and so is quantised along with the linear layers.
    w.matrix(text + "embed_tokens", tinyVisionVocab, tinyVisionTextHidden,
             w.random(static_cast<std::size_t>(tinyVisionVocab * tinyVisionTextHidden), 1.0f));
    for (std::int64_t i = 0; i < textLayers; ++i) {
        const std::string p = text + "layers." + std::to_string(i) + ".";
        w.linear(p + "self_attn.q_proj", textHeads * textHeadDim, tinyVisionTextHidden, qkvBias);
        w.linear(p + "self_attn.k_proj", textKVHeads * textHeadDim, tinyVisionTextHidden, qkvBias);
        w.linear(p + "self_attn.v_proj", textKVHeads * textHeadDim, tinyVisionTextHidden, qkvBias);
        w.linear(p + "self_attn.o_proj", tinyVisionTextHidden, textHeads * textHeadDim, false);
        w.linear(p + "mlp.gate_proj", textInner, tinyVisionTextHidden, false);
        w.linear(p + "mlp.up_proj", textInner, tinyVisionTextHidden, false);
        w.linear(p + "mlp.down_proj", tinyVisionTextHidden, textInner, false);
        w.norm(p + "input_layernorm", tinyVisionTextHidden, false);
        w.norm(p + "post_attention_layernorm", tinyVisionTextHidden, false);
    }
    w.norm(text + "norm", tinyVisionTextHidden, false);
    // The head is a matrix of its own, not tied to the embedding.
    w.linear(head, tinyVisionVocab, tinyVisionTextHidden, false);
}

// A patch kernel of `out` × `in` × spatial, stored channels-first or, converted, channels-last.
void writeKernel(Writer &w, const std::string &name, std::int64_t out,
                 std::vector<std::int64_t> spatial, bool channelsLast) {
    // Number of spatial positions in one filter: 4 × 4 = 16 for a flat patch, 2 × 4 × 4 = 32 with
    // two frames.
    std::int64_t taps = 1;
    for (const auto k : spatial) {
        taps *= k;
    }
    // Values are drawn in channels-first order for both layouts, so the layout changes where a
    // value is stored but not which value a given filter, channel and position gets.
    const auto kernel = w.random(static_cast<std::size_t>(out * 3 * taps), 0.3f);
    std::vector<std::int64_t> shape{out};
    if (!channelsLast) {
        shape.push_back(3);
        shape.insert(shape.end(), spatial.begin(), spatial.end());
        w.add(name, shape, kernel);
        return;
    }
    std::vector<float> last(kernel.size());
    for (std::int64_t o = 0; o < out; ++o) {
        for (std::int64_t c = 0; c < 3; ++c) {
            for (std::int64_t s = 0; s < taps; ++s) {
                // Moves the channel index from before the positions to after them, with the
                // positions kept in order. With 16 taps, filter 1, channel 2, position 5 is read
                // from (1 × 3 + 2) × 16 + 5 = 85 and stored at (1 × 16 + 5) × 3 + 2 = 65.
                last[static_cast<std::size_t>((o * taps + s) * 3 + c)] =
                    kernel[static_cast<std::size_t>((o * 3 + c) * taps + s)];
            }
        }
    }
    shape.insert(shape.end(), spatial.begin(), spatial.end());
    shape.push_back(3);
    // Kernels are added directly, so they stay dense in quantised models.
    w.add(name, shape, last);
}

// The SigLIP tower of the idefics3 and gemma3 checkpoints, under `vision`.
void writeSiglip(Writer &w, const std::string &vision, bool converted) {
    writeKernel(w, vision + "embeddings.patch_embedding.weight", visionHidden, {patch, patch},
                converted);
    w.vector(vision + "embeddings.patch_embedding.bias", w.random(visionHidden, 0.1f));
    // One position vector per patch of a full image: 4 × 4 = 16. The table is stored dense, though
    // it is two-dimensional.
    const std::int64_t patches = (imageSize / patch) * (imageSize / patch);
    w.add(vision + "embeddings.position_embedding.weight", {patches, visionHidden},
          w.random(static_cast<std::size_t>(patches * visionHidden), 0.5f));
    // The two layers are matched by a literal "num_hidden_layers":2 in the vision_config of both
    // configurations that use this tower.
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
}

std::string quantizationJSON(const TinyVisionModel &model) {
    if (!model.quant) {
        return "";
    }
    // Starts with a comma and is empty for dense models, so it can only be appended after an
    // existing member, just before the closing brace of the top-level object.
    return R"(,"quantization":{"group_size":)" + std::to_string(model.quant->groupSize) +
           R"(,"bits":)" + std::to_string(model.quant->bits) + "}";
}

void writeTokenizer(const std::filesystem::path &folder, const TinyVisionModel &model) {
    writeFile(folder / "tokenizer.json", tokenizerJSON());
    // The end token is given here by its text and in config.json by its id, 97. Both have to name
    // the same piece.
    writeFile(folder / "tokenizer_config.json",
              core::JSONValue::object({{"eos_token", "<end_of_utterance>"},
                                       {"chat_template", tinyVisionTemplate(model.modelType)}})
                  .serialized(false));
}

// qwen2_vl as published (a flat configuration, "visual." and "model."), qwen2_5_vl as
// converted ("vision_tower." and "language_model.") with a windowed tower.
void writeQwen2VL(const std::filesystem::path &folder, const TinyVisionModel &model) {
    // This flag selects more than windows: the windowed tower also has norms without bias and a
    // gated MLP of three matrices, where the other has biased norms and the two layers fc1 and
    // fc2.
    const bool windowed = model.modelType == "qwen2_5_vl";
    const std::string vision = model.converted ? "vision_tower." : "visual.";
    const std::string text = model.converted ? "language_model.model." : "model.";
    const std::string head = model.converted ? "language_model.lm_head" : "lm_head";
    constexpr std::int64_t qwenPatch = 4;
    constexpr std::int64_t layers = 3;
    Writer w(model);
    writeKernel(w, vision + "patch_embed.proj.weight", visionHidden, {2, qwenPatch, qwenPatch},
                model.converted);
    for (std::int64_t i = 0; i < layers; ++i) {
        const std::string p = vision + "blocks." + std::to_string(i) + ".";
        w.norm(p + "norm1", visionHidden, !windowed);
        w.norm(p + "norm2", visionHidden, !windowed);
        // Query, key and value share one matrix here, 3 × 32 = 96 rows, unlike the separate
        // projections of the SigLIP tower.
        w.linear(p + "attn.qkv", 3 * visionHidden, visionHidden, true);
        w.linear(p + "attn.proj", visionHidden, visionHidden, true);
        if (windowed) {
            w.linear(p + "mlp.gate_proj", visionInner, visionHidden, true);
            w.linear(p + "mlp.up_proj", visionInner, visionHidden, true);
            w.linear(p + "mlp.down_proj", visionHidden, visionInner, true);
        } else {
            w.linear(p + "mlp.fc1", visionInner, visionHidden, true);
            w.linear(p + "mlp.fc2", visionHidden, visionInner, true);
        }
    }
    // The merger joins 2 × 2 neighbouring patches into one vector of 32 × 4 = 128 values, then
    // projects it to the text width. Its norm runs before the joining and so has the size of a
    // single patch.
    const std::int64_t joined = visionHidden * scale * scale;
    w.norm(vision + "merger.ln_q", visionHidden, !windowed);
    w.linear(vision + "merger.mlp.0", joined, joined, true);
    w.linear(vision + "merger.mlp.2", tinyVisionTextHidden, joined, true);
    writeTextModel(w, text, head, true);
    writeSafetensors(folder / "model.safetensors", w.take());

    const auto n = [](std::int64_t value) { return std::to_string(value); };
    // The key hidden_size means different things in the two configurations: the tower's own width
    // with windows, the width it outputs to the text model without. The MLP width is stated
    // directly in one and as a ratio in the other, 2.0 × 32 = 64, which has to agree with
    // visionInner. Of the three blocks, only block 1 attends over the full image in the windowed
    // tower.
    const std::string tower =
        windowed ? R"("hidden_size":)" + n(visionHidden) + R"(,"intermediate_size":)" +
                       n(visionInner) + R"(,"out_hidden_size":)" + n(tinyVisionTextHidden) +
                       R"(,"window_size":16,"fullatt_block_indexes":[1],"hidden_act":"silu")"
                 : R"("embed_dim":)" + n(visionHidden) + R"(,"hidden_size":)" +
                       n(tinyVisionTextHidden) + R"(,"mlp_ratio":2.0,"hidden_act":"quick_gelu")";
    // The mrope sections split the rotary frequencies among time, height and width: 2 + 3 + 3 = 8,
    // half of textHeadDim. This configuration has no head_dim member, so a change of textHeadDim
    // has to remain consistent with the hidden size and the number of heads.
    writeFile(folder / "config.json",
              R"({"model_type":")" + model.modelType + R"(","eos_token_id":97,"hidden_size":)" +
                  n(tinyVisionTextHidden) + R"(,"num_hidden_layers":)" + n(textLayers) +
                  R"(,"num_attention_heads":)" + n(textHeads) + R"(,"num_key_value_heads":)" +
                  n(textKVHeads) + R"(,"intermediate_size":)" + n(textInner) + R"(,"vocab_size":)" +
                  n(tinyVisionVocab) +
                  R"(,"max_position_embeddings":512,"rms_norm_eps":1e-6,"rope_theta":10000.0,)" +
                  R"("rope_scaling":{"type":"mrope","mrope_section":[2,3,3]},)" +
                  R"("vision_config":{"depth":)" + n(layers) + R"(,"num_heads":2,"in_chans":3,)" +
                  R"("patch_size":)" + n(qwenPatch) +
                  R"(,"spatial_merge_size":2,"temporal_patch_size":2,)" + tower + "}" +
                  quantizationJSON(model) + "}");
    // Patch, merge and temporal sizes repeat those of the tower above. One merged token covers 8 ×
    // 8 pixels, so the bounds of 64 and 1024 pixels correspond to 1 and 16 image tokens.
    writeFile(folder / "preprocessor_config.json",
              R"({"min_pixels":64,"max_pixels":1024,"patch_size":4,"merge_size":2,)"
              R"("temporal_patch_size":2,"image_mean":[0.48145466,0.4578275,0.40821073],)"
              R"("image_std":[0.26862954,0.26130258,0.27577711]})");
    writeTokenizer(folder, model);
}

// gemma3 as converted: a SigLIP tower, the pooling projector and gemma3's language model with
// its four norms per layer (scales about zero, applied as one more), tied embeddings and a
// window of 8 on every other layer.
void writeGemma3(const std::filesystem::path &folder, const TinyVisionModel &model) {
    const std::string vision = "vision_tower.vision_model.";
    const std::string text = "language_model.model.";
    Writer w(model);
    writeSiglip(w, vision, model.converted);
    // Because one is added when the scale is applied, a stored range of ±0.2 acts as 0.8 to 1.2,
    // the same as in Writer::norm.
    const auto gemmaNorm = [&](const std::string &name, std::int64_t size) {
        w.vector(name + ".weight", w.random(static_cast<std::size_t>(size), 0.2f));
    };
    gemmaNorm("multi_modal_projector.mm_soft_emb_norm", visionHidden);
    // A bare parameter, with no ".weight" suffix, stored inputs × outputs, the reverse of linear.
    // The range is therefore taken from visionHidden, the first dimension, and the values go
    // through add so that they stay dense.
    w.add("multi_modal_projector.mm_input_projection_weight", {visionHidden, tinyVisionTextHidden},
          w.random(static_cast<std::size_t>(visionHidden * tinyVisionTextHidden),
                   1.7f / std::sqrt(static_cast<float>(visionHidden))));
    w.matrix(text + "embed_tokens", tinyVisionVocab, tinyVisionTextHidden,
             w.random(static_cast<std::size_t>(tinyVisionVocab * tinyVisionTextHidden), 0.2f));
    for (std::int64_t i = 0; i < textLayers; ++i) {
        const std::string p = text + "layers." + std::to_string(i) + ".";
        w.linear(p + "self_attn.q_proj", textHeads * textHeadDim, tinyVisionTextHidden, false);
        w.linear(p + "self_attn.k_proj", textKVHeads * textHeadDim, tinyVisionTextHidden, false);
        w.linear(p + "self_attn.v_proj", textKVHeads * textHeadDim, tinyVisionTextHidden, false);
        w.linear(p + "self_attn.o_proj", tinyVisionTextHidden, textHeads * textHeadDim, false);
        // Queries and keys are normalised per head, so these scales have the size of one head, 16,
        // and not of all four together.
        gemmaNorm(p + "self_attn.q_norm", textHeadDim);
        gemmaNorm(p + "self_attn.k_norm", textHeadDim);
        w.linear(p + "mlp.gate_proj", textInner, tinyVisionTextHidden, false);
        w.linear(p + "mlp.up_proj", textInner, tinyVisionTextHidden, false);
        w.linear(p + "mlp.down_proj", tinyVisionTextHidden, textInner, false);
        for (const char *norm : {"input_layernorm", "post_attention_layernorm",
                                 "pre_feedforward_layernorm", "post_feedforward_layernorm"}) {
            gemmaNorm(p + norm, tinyVisionTextHidden);
        }
    }
    gemmaNorm(text + "norm", tinyVisionTextHidden);
    writeSafetensors(folder / "model.safetensors", w.take());

    const auto n = [](std::int64_t value) { return std::to_string(value); };
    // The 4 × 4 patches are pooled 2 × 2 to give the 4 tokens of mm_tokens_per_image, so that
    // number has to follow imageSize and patch. The end token is given as a list here, a form the
    // other configurations don't use. With a pattern of 2, layer 0 uses the sliding window and
    // layer 1 attends globally.
    writeFile(folder / "config.json",
              R"({"model_type":"gemma3","mm_tokens_per_image":4,"eos_token_id":[97],)"
              R"("vision_config":{"model_type":"siglip_vision_model","hidden_size":)" +
                  n(visionHidden) + R"(,"intermediate_size":)" + n(visionInner) +
                  R"(,"num_attention_heads":2,"num_hidden_layers":2,"image_size":)" + n(imageSize) +
                  R"(,"patch_size":)" + n(patch) +
                  R"(,"vision_use_head":false},"text_config":{"model_type":"gemma3_text",)" +
                  R"("hidden_size":)" + n(tinyVisionTextHidden) + R"(,"intermediate_size":)" +
                  n(textInner) + R"(,"num_hidden_layers":)" + n(textLayers) +
                  R"(,"num_attention_heads":)" + n(textHeads) + R"(,"num_key_value_heads":)" +
                  n(textKVHeads) + R"(,"head_dim":)" + n(textHeadDim) + R"(,"vocab_size":)" +
                  n(tinyVisionVocab) +
                  R"(,"query_pre_attn_scalar":16,"sliding_window":8,"sliding_window_pattern":2,)"
                  R"("rope_scaling":{"rope_type":"linear","factor":8.0},"rope_theta":1000000.0,)"
                  R"("rope_local_base_freq":10000.0,"max_position_embeddings":512})" +
                  quantizationJSON(model) + "}");
    // The fixed size of 16 × 16 has to equal imageSize, as the tower has position vectors for that
    // size only. The rescale factor is 1/255, so with mean and deviation 0.5 a byte of 0 becomes
    // -1 and 255 becomes 1.
    writeFile(folder / "preprocessor_config.json",
              R"({"do_normalize":true,"do_rescale":true,"do_resize":true,)"
              R"("image_mean":[0.5,0.5,0.5],"image_std":[0.5,0.5,0.5],"resample":2,)"
              R"("rescale_factor":0.00392156862745098,"size":{"height":16,"width":16}})");
    writeTokenizer(folder, model);
}

} // namespace

void writeTinyVisionModel(const std::filesystem::path &folder, const TinyVisionModel &model) {
    // Creates missing parent folders too, and an existing folder is no error. It has to come first
    // because the file writers below only open files.
    std::filesystem::create_directories(folder);
    if (model.modelType == "gemma3") {
        writeGemma3(folder, model);
        return;
    }
    if (model.modelType == "qwen2_vl" || model.modelType == "qwen2_5_vl") {
        writeQwen2VL(folder, model);
        return;
    }
    // From here on the idefics3 layout is written, for each type not handled above. The published
    // names nest the parts under "model.", while the converted ones put them at the top level and
    // move the head under "language_model.".
    const std::string text = model.converted ? "language_model.model." : "model.text_model.";
    const std::string head = model.converted ? "language_model.lm_head" : "lm_head";
    const std::string vision = model.converted ? "vision_model." : "model.vision_model.";
    const std::string connector = model.converted ? "connector." : "model.connector.";
    Writer w(model);
    // Vision tower.
    writeSiglip(w, vision, model.converted);
    // The connector folds each 2 × 2 block of patches into one vector, 32 × 4 = 128 inputs, so a
    // 16-pixel tile yields 16 / 4 = 4 image tokens.
    w.linear(connector + "modality_projection.proj", tinyVisionTextHidden,
             visionHidden * scale * scale, false);
    // Language model.
    writeTextModel(w, text, head, false);
    writeSafetensors(folder / "model.safetensors", w.take());

    const auto n = [](std::int64_t value) { return std::to_string(value); };
    const std::string quantization = quantizationJSON(model);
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
    // Images are resized to at most 32 pixels on the longer edge and split into tiles of 16, so at
    // most a 2 × 2 grid, within the 4 × 4 row and column markers of the tokenizer. The tile edge
    // has to equal imageSize.
    writeFile(folder / "preprocessor_config.json",
              R"({"do_convert_rgb":true,"do_image_splitting":true,"do_normalize":true,)"
              R"("do_pad":true,"do_rescale":true,"do_resize":true,"image_mean":[0.5,0.5,0.5],)"
              R"("image_std":[0.5,0.5,0.5],"max_image_size":{"longest_edge":16},"resample":1,)"
              R"("rescale_factor":0.00392156862745098,"size":{"longest_edge":32}})");
    writeTokenizer(folder, model);
}

} // namespace zorva::local::testing
