/*
 * Writes a tiny llama model folder whose greedy output follows a script. A fixed list of text
 * pieces gives the token ids; scriptedAnswer turns a wanted answer into pairs of token and
 * successor, and writeScriptedModel encodes those pairs in the output matrix while the transformer
 * layer adds nothing. The tokenizer files come from the same list, so the ids in the weights and
 * in the tokenizer agree. The script starts at the line break that ends the generation prompt,
 * which ties the chat template to the successors.
 */
#include "ScriptedModels.hpp"

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaLocal/Runtime/Quantizer.hpp"
#include "ZorvaLocal/Runtime/SafetensorsWriter.hpp"

#include <fstream>
#include <stdexcept>

namespace zorva::local::testing {

namespace {

// The piece list must fit in here, as its ids index the matrices: it has 95 printable characters,
// the line break, 2 turn markers, 15 words and markers and 2 tool calls, 115 in all.
constexpr std::int64_t vocabSize = 128;
constexpr std::int64_t hidden = 128; // one dimension per token: embeddings are one-hot

struct Piece {
    std::string text;
    bool special = false;
};

// The position in this list is the token id, so the order matters: a piece put in the middle
// shifts the ids after it. The space is 0, the line break 95 and "<|im_end|>" 97.
const std::vector<Piece> &pieces() {
    static const std::vector<Piece> list = [] {
        std::vector<Piece> result;
        for (char c = ' '; c <= '~'; ++c) {
            result.push_back({std::string(1, c)});
        }
        result.push_back({"\n"});
        result.push_back({"<|im_start|>", true});
        result.push_back({"<|im_end|>", true});
        for (const char *text :
             {"<tool_call>", "</tool_call>", "<think>", "</think>", "Hello", " world", "!",
              " there", " friend", "STOP", "Let me think", "Sunny", " and", " warm", " more"}) {
            result.push_back({text});
        }
        result.push_back({std::string(weatherCall)});
        result.push_back({std::string(timeCall)});
        return result;
    }();
    return list;
}

void writeFile(const std::filesystem::path &path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string tokenizerJSON(std::int64_t vocabularySize) {
    core::JSONValue::Object vocab;
    core::JSONValue::Array added;
    const auto &list = pieces();
    // Fills the ids after the pieces with placeholder texts: a size of 117 adds "<115>" and
    // "<116>", and a size up to the length of the list adds none.
    for (auto id = static_cast<std::int64_t>(list.size()); id < vocabularySize; ++id) {
        vocab.emplace("<" + std::to_string(id) + ">", core::JSONValue(id));
    }
    for (std::size_t id = 0; id < list.size(); ++id) {
        const auto &piece = list[id];
        // Single bytes go into the BPE vocabulary and longer pieces become added tokens, which are
        // matched whole. As there are no merges, other ASCII text stays one token per character.
        if (piece.text.size() == 1) {
            vocab.emplace(piece.text, core::JSONValue(static_cast<std::int64_t>(id)));
        } else {
            added.push_back(core::JSONValue::object({{"id", static_cast<std::int64_t>(id)},
                                                     {"content", piece.text},
                                                     {"special", piece.special}}));
        }
    }
    const auto tokenizer = core::JSONValue::object(
        {{"added_tokens", core::JSONValue(std::move(added))},
         {"normalizer", nullptr},
         {"pre_tokenizer", nullptr},
         {"post_processor", nullptr},
         {"decoder", core::JSONValue::object({{"type", "Fuse"}})},
         {"model", core::JSONValue::object({{"type", "BPE"},
                                            {"vocab", core::JSONValue(std::move(vocab))},
                                            {"merges", core::JSONValue::Array{}}})}});
    return tokenizer.serialized(false);
}

std::vector<std::byte> floats(const std::vector<float> &values) {
    return encodeFloats(values, DType::f32);
}

} // namespace

// The generation prompt has to end in a line break, because scriptedAnswer hangs the first token
// on it. A leading system message is printed in the first block, together with the tools, and
// system messages are skipped in the loop. The thinking switch is mentioned but changes no output.
std::string scriptedTemplate() {
    return "{%- if messages[0].role == 'system' or tools %}<|im_start|>system\n"
           "{% if messages[0].role == 'system' %}{{ messages[0].content }}{% endif %}"
           "{% if tools %}Tools: {{ tools | tojson }}{% endif %}<|im_end|>\n{% endif %}"
           "{%- for message in messages %}{% if message.role != 'system' %}"
           "<|im_start|>{{ message.role }}\n{{ message.content }}"
           "{% for call in message.tool_calls or [] %}<tool_call>{{ call.function | tojson }}"
           "</tool_call>{% endfor %}<|im_end|>\n{% endif %}{% endfor %}"
           "{%- if add_generation_prompt %}<|im_start|>assistant\n{% endif %}"
           "{%- if enable_thinking is defined %}{% endif %}";
}

// The first match wins, so "!", which is listed twice, gives its ASCII id 1. An unknown text
// throws, so a typing error in a script does not go unnoticed.
std::int32_t scriptedToken(std::string_view text) {
    const auto &list = pieces();
    for (std::size_t id = 0; id < list.size(); ++id) {
        if (list[id].text == text) {
            return static_cast<std::int32_t>(id);
        }
    }
    throw std::invalid_argument(std::string(text));
}

// For "Hello" and "!" the pairs are line break to "Hello", "Hello" to "!", and "!" to
// "<|im_end|>", or back to "Hello" with loop. A token should occur once at most, since a second
// use would give it two successors with equal logits. With loop the list must not be empty, as its
// first token is read.
ScriptedModel scriptedAnswer(const std::vector<std::string> &tokens, bool loop) {
    ScriptedModel model;
    model.chatTemplate = scriptedTemplate();
    std::string previous = "\n"; // the generation prompt's last token
    for (const auto &token : tokens) {
        model.successors.emplace_back(previous, token);
        previous = token;
    }
    model.successors.emplace_back(previous, loop ? tokens.front() : "<|im_end|>");
    return model;
}

void writeScriptedModel(const std::filesystem::path &folder, const ScriptedModel &model) {
    std::filesystem::create_directories(folder);
    const auto n = static_cast<std::size_t>(vocabSize);
    const auto h = static_cast<std::size_t>(hidden);
    std::vector<float> embedding(n * h, 0.0f);
    for (std::size_t token = 0; token < n; ++token) {
        // Row i has its single 1 in column i, so a hidden state tells exactly which token it came
        // from.
        embedding[token * h + token] = 1.0f;
    }
    std::vector<float> head(n * h, 0.0f);
    for (const auto &[from, to] : model.successors) {
        // Rows are the next token and columns the current one. The final norm scales the one-hot
        // state by about 11.3, the root of 128, so the successor gets that logit and unlisted
        // tokens get 0.
        head[static_cast<std::size_t>(scriptedToken(to)) * h +
             static_cast<std::size_t>(scriptedToken(from))] = 1.0f;
    }
    // These sizes are repeated as plain numbers in the config.json text below and must change
    // together with it.
    constexpr std::int64_t headDim = 32;
    constexpr std::int64_t intermediate = 64;
    const auto zeros = [](std::int64_t rows, std::int64_t cols) {
        return floats(std::vector<float>(static_cast<std::size_t>(rows * cols), 0.0f));
    };
    std::vector<TensorData> tensors;
    tensors.push_back(
        {"model.embed_tokens.weight", DType::f32, {vocabSize, hidden}, floats(embedding)});
    // Zeroed attention and MLP weights make both branches add 0, so the residual path carries the
    // embedding through the layer unchanged and earlier tokens have no influence.
    const std::string layer = "model.layers.0.";
    for (const char *name : {"self_attn.q_proj", "self_attn.k_proj", "self_attn.v_proj"}) {
        tensors.push_back(
            {layer + name + ".weight", DType::f32, {headDim, hidden}, zeros(headDim, hidden)});
    }
    tensors.push_back(
        {layer + "self_attn.o_proj.weight", DType::f32, {hidden, headDim}, zeros(hidden, headDim)});
    for (const char *name : {"mlp.gate_proj", "mlp.up_proj"}) {
        tensors.push_back({layer + name + ".weight",
                           DType::f32,
                           {intermediate, hidden},
                           zeros(intermediate, hidden)});
    }
    tensors.push_back({layer + "mlp.down_proj.weight",
                       DType::f32,
                       {hidden, intermediate},
                       zeros(hidden, intermediate)});
    // The norm weights are ones, not zeros: a zeroed final norm would wipe out the state and leave
    // the logits equal.
    const std::vector<float> ones(h, 1.0f);
    for (const char *name : {"input_layernorm.weight", "post_attention_layernorm.weight"}) {
        tensors.push_back({layer + name, DType::f32, {hidden}, floats(ones)});
    }
    tensors.push_back({"model.norm.weight", DType::f32, {hidden}, floats(ones)});
    // The output matrix is stored apart from the embedding, and the config turns weight tying off;
    // tied weights would make a token predict itself.
    tensors.push_back({"lm_head.weight", DType::f32, {vocabSize, hidden}, floats(head)});
    writeSafetensors(folder / "model.safetensors", std::move(tensors));

    const auto end = std::to_string(scriptedToken("<|im_end|>"));
    writeFile(folder / "config.json",
              R"({"model_type":"llama","hidden_size":128,"num_hidden_layers":1,)"
              R"("num_attention_heads":1,"num_key_value_heads":1,"head_dim":32,)"
              R"("intermediate_size":64,"vocab_size":128,"max_position_embeddings":)" +
                  std::to_string(model.contextLength) +
                  R"(,"rms_norm_eps":1e-5,"rope_theta":10000.0,"tie_word_embeddings":false,)"
                  R"("eos_token_id":)" +
                  end + model.extraConfig + "}");
    writeScriptedTokenizer(folder, model.chatTemplate);
}

void writeScriptedTokenizer(const std::filesystem::path &folder,
                            const std::optional<std::string> &chatTemplate,
                            std::int64_t vocabularySize) {
    writeFile(folder / "tokenizer.json", tokenizerJSON(vocabularySize));
    auto config = core::JSONValue::object({{"eos_token", "<|im_end|>"}});
    // Without a template the key is left out altogether, not written as null or an empty string.
    if (chatTemplate) {
        config.set("chat_template", *chatTemplate);
    }
    writeFile(folder / "tokenizer_config.json", config.serialized(false));
}

} // namespace zorva::local::testing
