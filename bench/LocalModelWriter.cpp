// Writes the benchmark models of the on-device runtime: random weights in the shapes of a
// 0.5B and a 1B model, 4-bit and 8-bit affine group quantisation with groups of 64. Given the
// tokenizer cache of scripts/fetch-tokenizers, each folder also gets the same weights as
// model.gguf in Q4_0 or Q8_0 (the same bytes per weight), with the real tokenizer, for the
// side-by-side run of bench/runtime-peer.
//   zorva-local-model-writer <folder> [<tokenizer cache>]
#include "GgufWriter.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaLocal/Runtime/Half.hpp"
#include "ZorvaLocal/Runtime/Quantizer.hpp"
#include "ZorvaLocal/Runtime/SafetensorsWriter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zorva::local;
namespace bench = zorva::bench;
namespace core = zorva::core;

// Generates stand-alone model folders from a table of shapes, once per bit width. main passes
// every shape and bit width whose folder is incomplete to writeModel, which draws each tensor from
// one Random stream and hands the same values to both output formats. The GGUF branch runs only
// when a tokenizer cache was given; its metadata and tokenizer go in before any tensor is drawn,
// so a bad tokenizer.json fails early. The order of the draws fixes the weights, so adding or
// moving a tensor changes all those after it. config.json is written last because main reads it as
// the sign of a finished folder.
struct Shape {
    const char *name;
    const char *modelType;
    std::int64_t layers, hidden, heads, kvHeads, ffn, vocab;
    bool qkvBias;
    // The GGUF form: its tokenizer (a folder of the cache), pre-tokenizer name and end tokens.
    const char *tokenizer;
    const char *pretokenizer;
    const char *bos; // empty: none
    const char *eos;
};

// Initialised by position, so the order must follow the fields of Shape. The writer relies on
// hidden being divisible by heads, here 896 / 14 = 64 and 2048 / 32 = 64, and on every matrix
// width (hidden and ffn) being a multiple of the quantisation group of 64. The names, with the bit
// width appended, are the folder names the engine benchmark looks up.
constexpr Shape shapes[] = {
    {"qwen2-0.5b", "qwen2", 24, 896, 14, 2, 4864, 151936, true, "qwen3", "qwen2", "",
     "<|endoftext|>"},
    {"llama-1b", "llama", 16, 2048, 32, 8, 8192, 128256, false, "llama3", "llama-bpe",
     "<|begin_of_text|>", "<|end_of_text|>"},
};

// A tokenizer.json as GGUF's byte-level BPE block: every id below the model's vocabulary gets
// a token (padding where the tokenizer has none), its type and the ranked merges.
void addTokenizer(bench::GgufWriter &gguf, const std::filesystem::path &file, const Shape &shape) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto root = core::JSONValue::parse(text.str());
    const auto *model = root ? (*root)["model"] : nullptr;
    const auto *vocab = model ? (*model)["vocab"] : nullptr;
    const auto *merges = model ? (*model)["merges"] : nullptr;
    const auto *added = (*root)["added_tokens"];
    if (vocab == nullptr || !vocab->objectValue() || merges == nullptr || !merges->arrayValue() ||
        added == nullptr || !added->arrayValue()) {
        throw std::runtime_error(file.string() + " is not a BPE tokenizer.json");
    }
    const auto size = static_cast<std::size_t>(shape.vocab);
    std::vector<std::string> tokens(size);
    // Type 0 marks an id that no token has claimed yet; the padding loop below finds the gaps by
    // it, so no real token may be placed with type 0.
    std::vector<std::int32_t> types(size, 0);
    // Ids index both arrays directly, so one outside the vocabulary throws instead of being
    // dropped. A second placement on the same id replaces the first, which lets the added tokens
    // override the plain vocabulary.
    const auto place = [&](std::int64_t id, const std::string &token, std::int32_t type) {
        if (id < 0 || static_cast<std::size_t>(id) >= size) {
            throw std::runtime_error("token id out of the model's vocabulary");
        }
        tokens[static_cast<std::size_t>(id)] = token;
        types[static_cast<std::size_t>(id)] = type;
    };
    constexpr std::int32_t normal = 1, control = 3, userDefined = 4, unused = 5;
    for (const auto &[token, id] : *vocab->objectValue()) {
        // A vocabulary entry whose id is not an integer becomes -1, which place rejects.
        place(id.intValue().value_or(-1), token, normal);
    }
    std::optional<std::uint32_t> bos, eos;
    for (const auto &entry : *added->arrayValue()) {
        const auto *content = entry["content"] ? entry["content"]->stringValue() : nullptr;
        const auto id = entry["id"] ? entry["id"]->intValue() : std::nullopt;
        if (content == nullptr || !id) {
            throw std::runtime_error("an added token without content or id");
        }
        const bool special = entry["special"] && entry["special"]->boolValue().value_or(false);
        // Tokens flagged special become control tokens, the other added ones user-defined; a
        // missing flag counts as not special.
        place(*id, *content, special ? control : userDefined);
        // The begin and end tokens are looked up only among the added tokens, by exact text. An
        // end token that is not found there is an error further down, while a missing begin token
        // just turns add_bos_token off.
        if (*content == shape.bos) {
            bos = static_cast<std::uint32_t>(*id);
        }
        if (*content == shape.eos) {
            eos = static_cast<std::uint32_t>(*id);
        }
    }
    for (std::size_t id = 0; id < size; ++id) {
        if (types[id] == 0) {
            // The id in the text keeps the padding tokens distinct: an unclaimed id 151700 becomes
            // [PAD151700]. The list must be as long as the model's vocabulary, since the embedding
            // has one row per id.
            tokens[id] = "[PAD" + std::to_string(id) + "]";
            types[id] = unused;
        }
    }
    // A merge's position is its rank, so the order of the JSON array must be kept.
    std::vector<std::string> ranked;
    ranked.reserve(merges->arrayValue()->size());
    for (const auto &merge : *merges->arrayValue()) {
        // tokenizer.json stores a merge either as one string "a b" or as a pair ["a", "b"]; both
        // end up as "a b", the form GGUF expects.
        if (const auto *pair = merge.stringValue()) {
            ranked.push_back(*pair);
        } else if (const auto *parts = merge.arrayValue(); parts && parts->size() == 2 &&
                                                           (*parts)[0].stringValue() &&
                                                           (*parts)[1].stringValue()) {
            ranked.push_back(*(*parts)[0].stringValue() + " " + *(*parts)[1].stringValue());
        } else {
            throw std::runtime_error("a merge that is neither text nor a pair");
        }
    }
    gguf.add("tokenizer.ggml.model", std::string_view("gpt2"));
    gguf.add("tokenizer.ggml.pre", std::string_view(shape.pretokenizer));
    gguf.add("tokenizer.ggml.tokens", tokens);
    gguf.add("tokenizer.ggml.token_type", types);
    gguf.add("tokenizer.ggml.merges", ranked);
    if (!eos) {
        throw std::runtime_error(std::string("no end token ") + shape.eos);
    }
    gguf.add("tokenizer.ggml.eos_token_id", *eos);
    gguf.add("tokenizer.ggml.add_bos_token", bos.has_value());
    if (bos) {
        gguf.add("tokenizer.ggml.bos_token_id", *bos);
    }
}

// GGUF's metadata for the shape; the tensors follow as they are drawn.
void addHyperparameters(bench::GgufWriter &gguf, const Shape &shape, int bits) {
    const std::string arch = shape.modelType;
    gguf.add("general.architecture", std::string_view(arch));
    gguf.add("general.name", std::string_view(shape.name));
    gguf.add("general.file_type", std::uint32_t{bits == 4 ? 2u : 7u}); // all Q4_0 or Q8_0
    const auto u = [](std::int64_t value) { return static_cast<std::uint32_t>(value); };
    gguf.add(arch + ".context_length", std::uint32_t{32768});
    gguf.add(arch + ".embedding_length", u(shape.hidden));
    gguf.add(arch + ".block_count", u(shape.layers));
    gguf.add(arch + ".feed_forward_length", u(shape.ffn));
    gguf.add(arch + ".attention.head_count", u(shape.heads));
    gguf.add(arch + ".attention.head_count_kv", u(shape.kvHeads));
    gguf.add(arch + ".attention.layer_norm_rms_epsilon", 1e-6f);
    gguf.add(arch + ".rope.freq_base", 1000000.0f);
    // Rotary dimensions per head: 64 for both shapes.
    gguf.add(arch + ".rope.dimension_count", u(shape.hidden / shape.heads));
    gguf.add(arch + ".vocab_size", u(shape.vocab));
}

// GGUF's name of a module of the safetensors.
std::string ggufName(const std::string &module) {
    static const std::pair<const char *, const char *> parts[] = {
        {"self_attn.q_proj", "attn_q"},          {"self_attn.k_proj", "attn_k"},
        {"self_attn.v_proj", "attn_v"},          {"self_attn.o_proj", "attn_output"},
        {"mlp.gate_proj", "ffn_gate"},           {"mlp.up_proj", "ffn_up"},
        {"mlp.down_proj", "ffn_down"},           {"input_layernorm", "attn_norm"},
        {"post_attention_layernorm", "ffn_norm"}};
    if (module == "model.embed_tokens") {
        return "token_embd";
    }
    if (module == "model.norm") {
        return "output_norm";
    }
    const std::string layers = "model.layers.";
    // The search starts behind the prefix, so it finds the dot that ends the layer number, whether
    // that has one digit or two.
    const auto dot = module.find('.', layers.size());
    const std::string rest = module.substr(dot + 1);
    for (const auto &[from, to] : parts) {
        // rfind from position 0 can match only at the start, so this is a prefix test.
        if (rest.rfind(from, 0) == 0) {
            return "blk." + module.substr(layers.size(), dot - layers.size()) + "." + to +
                   rest.substr(std::string(from).size());
        }
    }
    // The names come from writeModel alone, so a miss means a tensor was added there without an
    // entry in the table.
    throw std::logic_error("no GGUF name for " + module);
}

// The rotary pairs of the llama form are adjacent (dimensions 2i and 2i + 1 of a head), those
// of the checkpoints half a head apart: the query and key rows are reordered to match.
std::vector<float> interleaveRotaryRows(const std::vector<float> &values, std::int64_t rows,
                                        std::int64_t cols, std::int64_t headDim) {
    std::vector<float> out(values.size());
    const auto half = static_cast<std::size_t>(headDim / 2);
    const auto width = static_cast<std::size_t>(cols);
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r) {
        const std::size_t head = r / static_cast<std::size_t>(headDim) * headDim;
        const std::size_t within = r % static_cast<std::size_t>(headDim);
        // Even rows of a head come from its first half, odd rows from its second. With headDim 64,
        // output row 67 is row 3 of the head starting at 64, so it is copied from 64 + 32 + 1 =
        // 97; row 66 before it comes from 65.
        const std::size_t from = head + within % 2 * half + within / 2;
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(from * width), width,
                    out.begin() + static_cast<std::ptrdiff_t>(r * width));
    }
    return out;
}

// A xorshift generator with a fixed seed, so repeated runs draw the same weights without depending
// on a library's distribution.
class Random {
public:
    explicit Random(std::uint64_t seed)
        : m_state(seed | 1) {}
    std::vector<float> values(std::size_t count, float range) {
        std::vector<float> out(count);
        for (auto &value : out) {
            m_state ^= m_state << 13;
            m_state ^= m_state >> 7;
            m_state ^= m_state << 17;
            // The top 24 bits fit a float exactly and are mapped to [-range, range). A value of
            // 12582912 gives 1.5 - 1 = 0.5, so 0.025 for a range of 0.05.
            value = range * (static_cast<float>(m_state >> 40) / 8388608.0f - 1.0f);
        }
        return out;
    }

private:
    std::uint64_t m_state;
};

void writeModel(const std::filesystem::path &folder, const Shape &shape, int bits,
                const std::optional<std::filesystem::path> &tokenizers) {
    std::filesystem::create_directories(folder);
    Random random(0x5eed + static_cast<std::uint64_t>(bits));
    const QuantizationSpec spec{bits, 64};
    const std::int64_t headDim = shape.hidden / shape.heads;
    std::vector<TensorData> tensors;
    std::optional<bench::GgufWriter> gguf;
    if (tokenizers) {
        gguf.emplace();
        addHyperparameters(*gguf, shape, bits);
        addTokenizer(*gguf, *tokenizers / shape.tokenizer / "tokenizer.json", shape);
    }
    const auto matrix = [&](const std::string &module, std::int64_t rows, std::int64_t cols) {
        const auto values = random.values(static_cast<std::size_t>(rows * cols),
                                          1.7f / std::sqrt(static_cast<float>(cols)));
        if (gguf) {
            // Only the llama form needs the reordering. The std::string makes this a comparison of
            // text, not of pointers. Biases are not reordered in vector, which holds while the
            // only shape with biases is qwen2.
            const bool rotated = shape.modelType == std::string("llama") &&
                                 (module.ends_with("q_proj") || module.ends_with("k_proj"));
            const auto ordered =
                rotated ? interleaveRotaryRows(values, rows, cols, headDim) : values;
            gguf->addTensor(ggufName(module) + ".weight",
                            {static_cast<std::uint64_t>(cols), static_cast<std::uint64_t>(rows)},
                            bits == 4 ? bench::GgmlType::q4_0 : bench::GgmlType::q8_0,
                            bits == 4 ? bench::quantizeQ4_0(ordered)
                                      : bench::quantizeQ8_0(ordered));
        }
        // Quantised from the unordered values, because the safetensors keep the checkpoint's row
        // order.
        auto data = quantize(values, rows, cols, spec, DType::bf16);
        // The codes are packed into 32-bit words: 896 columns at 4 bits take 112 words per row,
        // and the groups of 64 give 14 scales and 14 biases.
        tensors.push_back(
            {module + ".weight", DType::u32, {rows, cols * bits / 32}, std::move(data.codes)});
        tensors.push_back(
            {module + ".scales", DType::bf16, {rows, cols / 64}, std::move(data.scales)});
        tensors.push_back(
            {module + ".biases", DType::bf16, {rows, cols / 64}, std::move(data.biases)});
    };
    // The offset is the centre of the values: 1 for norm weights, which then lie within about 0.05
    // of 1 and barely rescale, and 0 for biases.
    const auto vector = [&](const std::string &name, std::int64_t size, float offset) {
        auto values = random.values(static_cast<std::size_t>(size), 0.05f);
        for (auto &value : values) {
            value += offset;
        }
        tensors.push_back({name, DType::bf16, {size}, encodeFloats(values, DType::bf16)});
        if (gguf) {
            const auto module = name.substr(0, name.rfind('.'));
            std::vector<std::byte> bytes(values.size() * sizeof(float));
            for (std::size_t i = 0; i < values.size(); ++i) {
                // GGUF gets these as 32-bit floats, but rounded through bfloat16 first, so that it
                // holds no more precision than the safetensors copy.
                const float rounded = bfloat16ToFloat(floatToBfloat16(values[i]));
                std::memcpy(bytes.data() + i * sizeof(float), &rounded, sizeof(float));
            }
            gguf->addTensor(ggufName(module) + name.substr(module.size()),
                            {static_cast<std::uint64_t>(size)}, bench::GgmlType::f32,
                            std::move(bytes));
        }
    };
    // The embedding also serves as the output layer, as tie_word_embeddings in the config says, so
    // no separate output matrix is written.
    matrix("model.embed_tokens", shape.vocab, shape.hidden);
    for (std::int64_t i = 0; i < shape.layers; ++i) {
        const std::string p = "model.layers." + std::to_string(i) + ".";
        matrix(p + "self_attn.q_proj", shape.heads * headDim, shape.hidden);
        matrix(p + "self_attn.k_proj", shape.kvHeads * headDim, shape.hidden);
        matrix(p + "self_attn.v_proj", shape.kvHeads * headDim, shape.hidden);
        if (shape.qkvBias) {
            vector(p + "self_attn.q_proj.bias", shape.heads * headDim, 0);
            vector(p + "self_attn.k_proj.bias", shape.kvHeads * headDim, 0);
            vector(p + "self_attn.v_proj.bias", shape.kvHeads * headDim, 0);
        }
        matrix(p + "self_attn.o_proj", shape.hidden, shape.heads * headDim);
        matrix(p + "mlp.gate_proj", shape.ffn, shape.hidden);
        matrix(p + "mlp.up_proj", shape.ffn, shape.hidden);
        matrix(p + "mlp.down_proj", shape.hidden, shape.ffn);
        vector(p + "input_layernorm.weight", shape.hidden, 1);
        vector(p + "post_attention_layernorm.weight", shape.hidden, 1);
    }
    vector("model.norm.weight", shape.hidden, 1);
    // Every tensor stays in memory until this point, so the peak use grows with the whole model
    // and not with its largest matrix.
    writeSafetensors(folder / "model.safetensors", tensors);
    if (gguf) {
        gguf->write(folder / "model.gguf");
    }
    const auto n = [](std::int64_t value) { return std::to_string(value); };
    const std::string config =
        std::string(R"({"model_type":")") + shape.modelType + R"(","hidden_size":)" +
        n(shape.hidden) + R"(,"num_hidden_layers":)" + n(shape.layers) +
        R"(,"num_attention_heads":)" + n(shape.heads) + R"(,"num_key_value_heads":)" +
        n(shape.kvHeads) + R"(,"intermediate_size":)" + n(shape.ffn) + R"(,"vocab_size":)" +
        n(shape.vocab) +
        R"(,"max_position_embeddings":32768,"rms_norm_eps":1e-6,"rope_theta":1000000.0,)"
        R"("tie_word_embeddings":true,"eos_token_id":[0],"quantization":{"group_size":64,"bits":)" +
        n(bits) + "}}";
    std::ofstream out(folder / "config.json", std::ios::binary | std::ios::trunc);
    out.write(config.data(), static_cast<std::streamsize>(config.size()));
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: zorva-local-model-writer <folder> [<tokenizer cache>]\n", stderr);
        return 2;
    }
    std::optional<std::filesystem::path> tokenizers;
    if (argc == 3) {
        tokenizers = argv[2];
    }
    for (const auto &shape : shapes) {
        for (const int bits : {4, 8}) {
            const auto folder = std::filesystem::path(argv[1]) /
                                (std::string(shape.name) + "-" + std::to_string(bits) + "bit");
            // A folder finished without a tokenizer cache lacks model.gguf, so a later run that
            // gives one writes the whole folder again; the fixed seed makes the weights come out
            // the same.
            if (std::filesystem::exists(folder / "config.json") &&
                (!tokenizers || std::filesystem::exists(folder / "model.gguf"))) {
                continue;
            }
            std::fputs(("writing " + folder.string() + "\n").c_str(), stderr);
            writeModel(folder, shape, bits, tokenizers);
        }
    }
    return 0;
}
