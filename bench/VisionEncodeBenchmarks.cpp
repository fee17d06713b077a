// Image encoding of the on-device vision models, on random weights of the smallest published
// shape of each family: for SmolVLM one tile through the encoder and connector, and for every
// family one whole image (the device-fit chart, 768 × 512: thirteen tiles for SmolVLM, 504 × 756
// pixels within the qwen2-vl families' budget, the square of 896 for gemma3) at the thread count
// of the argument. Pin the run to as many cores (taskset -c 0,1 for 2 threads); each figure
// carries the machine's load average, the encoder's floating-point operations (its products
// and attention, counted from the shapes), their rate, and its share of the FP32 peak of as many
// cores as threads: the peak of one core measured first (fp32Peak: independent chains of the
// widest fused multiply-add the processor runs, enough of them to fill every FMA unit). The CPU
// and the kernels that ran are printed before the figures.
#include "FmaPeak.hpp"
#include "MachineFacts.hpp"
#include "MachineLoad.hpp"
#include "ScratchFolder.hpp"
#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"
#include "ZorvaLocal/Runtime/Quantization.hpp"
#include "ZorvaLocal/Runtime/Quantizer.hpp"
#include "ZorvaLocal/Runtime/Safetensors.hpp"
#include "ZorvaLocal/Runtime/SafetensorsWriter.hpp"
#include "ZorvaLocal/Runtime/ThreadPool.hpp"
#include "ZorvaLocal/Runtime/Vision/Gemma3Vision.hpp"
#include "ZorvaLocal/Runtime/Vision/Idefics3Vision.hpp"
#include "ZorvaLocal/Runtime/Vision/Qwen2VLVision.hpp"
#include "ZorvaLocal/VisionPreprocessor/BitmapImage.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>

namespace {

using namespace zorva::local;

const bool machineContext = [] {
    benchmark::AddCustomContext("cpu", zorva::bench::cpuDescription());
    return true;
}();

// Random bf16 tensors written to a scratch checkpoint, then mapped as the runtime maps one.
struct Weights {
    zorva::bench::ScratchFolder folder{"vision-encode", zorva::bench::scratchBase()};
    std::vector<TensorData> tensors;
    std::mt19937 engine{7};
    std::unique_ptr<WeightArchive> archive;
    QuantizationTable table = QuantizationTable::fromConfig(zorva::core::JSONValue::Object{});

    void add(const std::string &name, std::vector<std::int64_t> shape) {
        std::int64_t count = 1;
        for (const auto dim : shape) {
            count *= dim;
        }
        std::vector<float> values(static_cast<std::size_t>(count));
        const float range = 1.0f / std::sqrt(static_cast<float>(shape.back()));
        for (auto &value : values) {
            value = range * (static_cast<float>(engine()) / 4294967296.0f * 2 - 1);
        }
        tensors.push_back({name, DType::bf16, std::move(shape), encodeFloats(values, DType::bf16)});
    }
    void linear(const std::string &module, std::int64_t rows, std::int64_t cols, bool bias = true) {
        add(module + ".weight", {rows, cols});
        if (bias) {
            add(module + ".bias", {rows});
        }
    }
    void norm(const std::string &module, std::int64_t size, bool bias = true) {
        add(module + ".weight", {size});
        if (bias) {
            add(module + ".bias", {size});
        }
    }
    vision::WeightReader reader() {
        writeSafetensors(folder.path() / "model.safetensors", tensors);
        tensors.clear();
        archive = std::make_unique<WeightArchive>(folder.path());
        return vision::WeightReader(*archive, table);
    }
};

// A SigLIP tower's tensors under `p`.
SiglipConfig siglip(Weights &w, const std::string &p, std::int64_t hidden, std::int64_t layers,
                    std::int64_t heads, std::int64_t inner, std::int64_t image,
                    std::int64_t patch) {
    w.add(p + "embeddings.patch_embedding.weight", {hidden, 3, patch, patch});
    w.add(p + "embeddings.patch_embedding.bias", {hidden});
    w.add(p + "embeddings.position_embedding.weight", {(image / patch) * (image / patch), hidden});
    for (std::int64_t i = 0; i < layers; ++i) {
        const std::string l = p + "encoder.layers." + std::to_string(i) + ".";
        for (const char *name : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
            w.linear(l + "self_attn." + name, hidden, hidden);
        }
        w.linear(l + "mlp.fc1", inner, hidden);
        w.linear(l + "mlp.fc2", hidden, inner);
        w.norm(l + "layer_norm1", hidden);
        w.norm(l + "layer_norm2", hidden);
    }
    w.norm(p + "post_layernorm", hidden);
    SiglipConfig config;
    config.hidden = hidden;
    config.layers = layers;
    config.heads = heads;
    config.intermediate = inner;
    config.imageSize = image;
    config.patchSize = patch;
    return config;
}

// Multiply-adds of a transformer encoder layer over `n` tokens of `d` with all tokens attending
// in groups of `attending` (full attention: n) and an MLP of `mlpMatrices` matrices of `inner`.
double layerMultiplyAdds(double n, double d, double inner, double mlpMatrices,
                         double attendedPairs) {
    return 4 * n * d * d + mlpMatrices * n * d * inner + 2 * attendedPairs * d;
}

// The vision side of one family at its smallest published shape, built on first use, with the
// floating-point operations of encoding an image as processed.
struct Tower {
    Weights weights;
    std::unique_ptr<VisionModel> vision;
    ImageProcessing processing;
    std::function<double(const ProcessedImage &)> operations;
};

// A SigLIP tower's multiply-adds for one tile.
double siglipMultiplyAdds(const SiglipConfig &c) {
    const double n = static_cast<double>((c.imageSize / c.patchSize) * (c.imageSize / c.patchSize));
    const auto d = static_cast<double>(c.hidden);
    const double patch = n * d * 3.0 * static_cast<double>(c.patchSize * c.patchSize);
    return patch + static_cast<double>(c.layers) *
                       layerMultiplyAdds(n, d, static_cast<double>(c.intermediate), 2, n * n);
}

// SmolVLM-256M (both SmolVLM families): a SigLIP base tower over tiles of 512 in patches of
// 16, shuffled by 4 into 64 rows of a 576-wide language model.
Tower &smolvlm() {
    static const auto t = [] {
        auto tower = std::make_unique<Tower>();
        auto &w = tower->weights;
        const std::string p = "model.vision_model.";
        const auto config = siglip(w, p, 768, 12, 12, 3072, 512, 16);
        w.linear("model.connector.modality_projection.proj", 576, 768 * 16, false);
        const auto reader = w.reader();
        tower->vision = std::make_unique<Idefics3Vision>(
            SiglipEncoder(reader, p, config),
            reader.linear("model.connector.modality_projection.proj", 576, 768 * 16, false), 4,
            Idefics3ImageProcessor::fromJSON(nullptr, 512));
        const double perTile = siglipMultiplyAdds(config) + 64.0 * 576.0 * 768.0 * 16.0;
        tower->operations = [perTile](const ProcessedImage &image) {
            return 2 * perTile * static_cast<double>(image.tiles.size());
        };
        return tower;
    }();
    return *t;
}

// Qwen2-VL-2B (qwen2_vl: 32 layers of 1280 with full attention, merged into 1536) and
// Qwen2.5-VL-3B (qwen2_5_vl: 32 layers of 1280, gated, windows of 112 pixels but for four
// layers, merged into 2048), each within the family's budget of 602,112 pixels.
Tower &qwen2VL(bool windowed) {
    const auto make = [](bool win) {
        auto tower = std::make_unique<Tower>();
        auto &w = tower->weights;
        Qwen2VLVisionConfig c;
        c.windowed = win;
        c.hidden = 1280;
        c.layers = 32;
        c.heads = 16;
        c.intermediate = win ? 3420 : 5120;
        c.outHidden = win ? 2048 : 1536;
        c.fullAttention.assign(32, !win);
        for (const std::size_t i : {7u, 15u, 23u, 31u}) {
            c.fullAttention[i] = true;
        }
        const std::string p = "visual.";
        w.add(p + "patch_embed.proj.weight", {1280, 3, 2, 14, 14});
        for (std::int64_t i = 0; i < c.layers; ++i) {
            const std::string l = p + "blocks." + std::to_string(i) + ".";
            w.norm(l + "norm1", 1280, !win);
            w.norm(l + "norm2", 1280, !win);
            w.linear(l + "attn.qkv", 3 * 1280, 1280);
            w.linear(l + "attn.proj", 1280, 1280);
            if (win) {
                w.linear(l + "mlp.gate_proj", c.intermediate, 1280);
                w.linear(l + "mlp.up_proj", c.intermediate, 1280);
                w.linear(l + "mlp.down_proj", 1280, c.intermediate);
            } else {
                w.linear(l + "mlp.fc1", c.intermediate, 1280);
                w.linear(l + "mlp.fc2", 1280, c.intermediate);
            }
        }
        w.norm(p + "merger.ln_q", 1280, !win);
        w.linear(p + "merger.mlp.0", 5120, 5120);
        w.linear(p + "merger.mlp.2", c.outHidden, 5120);
        const auto reader = w.reader();
        tower->vision =
            std::make_unique<Qwen2VLVision>(reader, p, c, Qwen2VLImageProcessor::fromJSON(nullptr));
        tower->processing.maxPixels = 602112;
        tower->operations = [c](const ProcessedImage &image) {
            // The grid of merge blocks (two patches a side); windows of 112 pixels are four
            // blocks a side, cut short at the grid's edges.
            const std::int64_t rows = image.positionGrid[1];
            const std::int64_t cols = image.positionGrid[2];
            const double n = 4.0 * static_cast<double>(rows * cols);
            double inWindows = 0;
            for (std::int64_t top = 0; top < rows; top += 4) {
                for (std::int64_t left = 0; left < cols; left += 4) {
                    const double blocks =
                        static_cast<double>(std::min<std::int64_t>(4, rows - top) *
                                            std::min<std::int64_t>(4, cols - left));
                    inWindows += (4 * blocks) * (4 * blocks);
                }
            }
            const auto d = static_cast<double>(c.hidden);
            double total = n * d * 3 * 2 * 14 * 14;
            for (std::int64_t i = 0; i < c.layers; ++i) {
                const bool full = c.fullAttention[static_cast<std::size_t>(i)];
                total += layerMultiplyAdds(n, d, static_cast<double>(c.intermediate),
                                           c.windowed ? 3 : 2, full ? n * n : inWindows);
            }
            total += n / 4 * 4 * d * (4 * d + static_cast<double>(c.outHidden));
            return 2 * total;
        };
        return tower;
    };
    if (windowed) {
        static const auto t = make(true);
        return *t;
    }
    static const auto t = make(false);
    return *t;
}

// gemma-3-4b: a SigLIP So400m tower over 896 pixels in patches of 14, pooled to 256 tokens of
// a 2560-wide language model.
Tower &gemma3() {
    static const auto t = [] {
        auto tower = std::make_unique<Tower>();
        auto &w = tower->weights;
        const std::string p = "vision_tower.vision_model.";
        const auto config = siglip(w, p, 1152, 27, 16, 4304, 896, 14);
        w.norm("multi_modal_projector.mm_soft_emb_norm", 1152, false);
        w.add("multi_modal_projector.mm_input_projection_weight", {1152, 2560});
        const auto reader = w.reader();
        tower->vision = std::make_unique<Gemma3Vision>(
            SiglipEncoder(reader, p, config), 256,
            reader.norm("multi_modal_projector.mm_soft_emb_norm", 1152, false),
            reader.transposed("multi_modal_projector.mm_input_projection_weight", 2560, 1152), 2560,
            Gemma3ImageProcessor::fromJSON(nullptr, 896));
        const double total = siglipMultiplyAdds(config) + 256.0 * 1152.0 * 2560.0;
        tower->operations = [total](const ProcessedImage &) { return 2 * total; };
        return tower;
    }();
    return *t;
}

BitmapImage chartSized() {
    BitmapImage image{768, 512, std::vector<std::uint8_t>(768 * 512 * 4, 255)};
    for (std::int64_t y = 0; y < image.height; ++y) {
        for (std::int64_t x = 0; x < image.width; ++x) {
            auto *pixel = image.pixel(x, y);
            pixel[0] = static_cast<std::uint8_t>(x % 256);
            pixel[1] = static_cast<std::uint8_t>(y % 256);
        }
    }
    return image;
}

// The FP32 peak of one core in GFLOP/s, measured once.
double corePeak() {
    static const double peak = zorva::bench::fp32PeakGflops();
    return peak;
}

void fp32Peak(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(corePeak());
    }
    state.counters["core_GFLOP_s"] = corePeak();
    state.counters["load1"] = zorva::bench::loadAverage();
    state.SetLabel(zorva::bench::fmaPeakKind());
}

void encode(benchmark::State &state, Tower &t, bool wholeImage) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    ThreadPool pool(threads);
    auto processed = t.vision->process(chartSized(), t.processing);
    if (!wholeImage) {
        processed.featureRows /= static_cast<std::int64_t>(processed.tiles.size());
        processed.tiles.resize(1);
    }
    const double loadBefore = zorva::bench::loadAverage();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto features = t.vision->encode(processed, pool, {});
        benchmark::DoNotOptimize(features.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["tiles"] = static_cast<double>(processed.tiles.size());
    state.counters["image_tokens"] = static_cast<double>(processed.featureRows);
    state.counters["seconds_each"] = seconds / iterations;
    const double operations = t.operations(processed);
    state.counters["GFLOP"] = operations / 1e9;
    state.counters["GFLOP_s"] = operations / 1e9 / (seconds / iterations);
    state.counters["peak_share"] =
        operations / 1e9 / (seconds / iterations) / (corePeak() * static_cast<double>(threads));
    state.counters["load1"] = (loadBefore + zorva::bench::loadAverage()) / 2;
    state.SetLabel("kernels ran: " + kernels::kernelsRan());
}

void smolvlmTile(benchmark::State &state) {
    encode(state, smolvlm(), false);
}
void smolvlmChartImage(benchmark::State &state) {
    encode(state, smolvlm(), true);
}
void qwen2VLChartImage(benchmark::State &state) {
    encode(state, qwen2VL(false), true);
}
void qwen25VLChartImage(benchmark::State &state) {
    encode(state, qwen2VL(true), true);
}
void gemma3ChartImage(benchmark::State &state) {
    encode(state, gemma3(), true);
}

BENCHMARK(fp32Peak)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(smolvlmTile)->Arg(2)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(smolvlmChartImage)
    ->Arg(2)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(qwen2VLChartImage)
    ->Arg(2)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(qwen25VLChartImage)
    ->Arg(2)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(gemma3ChartImage)
    ->Arg(2)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
