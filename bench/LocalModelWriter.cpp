// Writes the benchmark models of the on-device runtime: random weights in the shapes of a
// 0.5B and a 1B model, 4-bit and 8-bit affine group quantisation with groups of 64.
//   zorva-local-model-writer <folder>
#include "ZorvaLocal/Runtime/Quantizer.hpp"
#include "ZorvaLocal/Runtime/SafetensorsWriter.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace zorva::local;

struct Shape {
    const char *name;
    const char *modelType;
    std::int64_t layers, hidden, heads, kvHeads, ffn, vocab;
    bool qkvBias;
};

constexpr Shape shapes[] = {
    {"qwen2-0.5b", "qwen2", 24, 896, 14, 2, 4864, 151936, true},
    {"llama-1b", "llama", 16, 2048, 32, 8, 8192, 128256, false},
};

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
            value = range * (static_cast<float>(m_state >> 40) / 8388608.0f - 1.0f);
        }
        return out;
    }

private:
    std::uint64_t m_state;
};

void writeModel(const std::filesystem::path &folder, const Shape &shape, int bits) {
    std::filesystem::create_directories(folder);
    Random random(0x5eed + static_cast<std::uint64_t>(bits));
    const QuantizationSpec spec{bits, 64};
    const std::int64_t headDim = shape.hidden / shape.heads;
    std::vector<TensorData> tensors;
    const auto matrix = [&](const std::string &module, std::int64_t rows, std::int64_t cols) {
        const auto values = random.values(static_cast<std::size_t>(rows * cols),
                                          1.7f / std::sqrt(static_cast<float>(cols)));
        auto data = quantize(values, rows, cols, spec, DType::bf16);
        tensors.push_back(
            {module + ".weight", DType::u32, {rows, cols * bits / 32}, std::move(data.codes)});
        tensors.push_back(
            {module + ".scales", DType::bf16, {rows, cols / 64}, std::move(data.scales)});
        tensors.push_back(
            {module + ".biases", DType::bf16, {rows, cols / 64}, std::move(data.biases)});
    };
    const auto vector = [&](const std::string &name, std::int64_t size, float offset) {
        auto values = random.values(static_cast<std::size_t>(size), 0.05f);
        for (auto &value : values) {
            value += offset;
        }
        tensors.push_back({name, DType::bf16, {size}, encodeFloats(values, DType::bf16)});
    };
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
    writeSafetensors(folder / "model.safetensors", tensors);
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
    if (argc != 2) {
        std::fputs("usage: zorva-local-model-writer <folder>\n", stderr);
        return 2;
    }
    for (const auto &shape : shapes) {
        for (const int bits : {4, 8}) {
            const auto folder = std::filesystem::path(argv[1]) /
                                (std::string(shape.name) + "-" + std::to_string(bits) + "bit");
            if (std::filesystem::exists(folder / "config.json")) {
                continue;
            }
            std::fputs(("writing " + folder.string() + "\n").c_str(), stderr);
            writeModel(folder, shape, bits);
        }
    }
    return 0;
}
