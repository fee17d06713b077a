// Image encoding of the on-device vision models, on random weights of the smallest published
// shape of each family: one tile through the encoder and connector, and one whole image (the
// device-fit chart, 768 × 512, which the family's processor makes thirteen tiles of) at the
// thread count of the argument. Pin the run to as many cores (taskset -c 0,1 for 2 threads);
// each figure carries the machine's load average.
#include "MachineLoad.hpp"
#include "ScratchFolder.hpp"
#include "ZorvaLocal/Runtime/Quantization.hpp"
#include "ZorvaLocal/Runtime/Quantizer.hpp"
#include "ZorvaLocal/Runtime/Safetensors.hpp"
#include "ZorvaLocal/Runtime/SafetensorsWriter.hpp"
#include "ZorvaLocal/Runtime/ThreadPool.hpp"
#include "ZorvaLocal/Runtime/Vision/Idefics3Vision.hpp"
#include "ZorvaLocal/VisionPreprocessor/BitmapImage.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>

namespace {

using namespace zorva::local;

// SmolVLM-256M: a SigLIP base tower over tiles of 512 in patches of 16, shuffled by 4 into 64
// rows of a 576-wide language model.
constexpr std::int64_t hidden = 768;
constexpr std::int64_t layers = 12;
constexpr std::int64_t inner = 3072;
constexpr std::int64_t tile = 512;
constexpr std::int64_t patch = 16;
constexpr std::int64_t scale = 4;
constexpr std::int64_t textHidden = 576;

struct Tower {
    zorva::bench::ScratchFolder folder{"vision-encode", zorva::bench::scratchBase()};
    std::unique_ptr<WeightArchive> archive;
    QuantizationTable table = QuantizationTable::fromConfig(zorva::core::JSONValue::Object{});
    std::unique_ptr<Idefics3Vision> vision;

    Tower() {
        std::mt19937 engine(7);
        std::vector<TensorData> tensors;
        const auto add = [&](const std::string &name, std::vector<std::int64_t> shape) {
            std::int64_t count = 1;
            for (const auto dim : shape) {
                count *= dim;
            }
            std::vector<float> values(static_cast<std::size_t>(count));
            const float range = 1.0f / std::sqrt(static_cast<float>(shape.back()));
            for (auto &value : values) {
                value = range * (static_cast<float>(engine()) / 4294967296.0f * 2 - 1);
            }
            tensors.push_back(
                {name, DType::bf16, std::move(shape), encodeFloats(values, DType::bf16)});
        };
        const std::string p = "model.vision_model.";
        add(p + "embeddings.patch_embedding.weight", {hidden, 3, patch, patch});
        add(p + "embeddings.patch_embedding.bias", {hidden});
        add(p + "embeddings.position_embedding.weight", {(tile / patch) * (tile / patch), hidden});
        for (std::int64_t i = 0; i < layers; ++i) {
            const std::string l = p + "encoder.layers." + std::to_string(i) + ".";
            for (const char *name : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
                add(l + "self_attn." + name + ".weight", {hidden, hidden});
                add(l + "self_attn." + name + ".bias", {hidden});
            }
            add(l + "mlp.fc1.weight", {inner, hidden});
            add(l + "mlp.fc1.bias", {inner});
            add(l + "mlp.fc2.weight", {hidden, inner});
            add(l + "mlp.fc2.bias", {hidden});
            for (const char *norm : {"layer_norm1", "layer_norm2"}) {
                add(l + norm + ".weight", {hidden});
                add(l + norm + ".bias", {hidden});
            }
        }
        add(p + "post_layernorm.weight", {hidden});
        add(p + "post_layernorm.bias", {hidden});
        add("model.connector.modality_projection.proj.weight",
            {textHidden, hidden * scale * scale});
        writeSafetensors(folder.path() / "model.safetensors", tensors);
        archive = std::make_unique<WeightArchive>(folder.path());
        const vision::WeightReader weights(*archive, table);
        SiglipConfig config;
        config.hidden = hidden;
        config.layers = layers;
        config.heads = 12;
        config.intermediate = inner;
        config.imageSize = tile;
        config.patchSize = patch;
        auto processor = Idefics3ImageProcessor::fromJSON(nullptr, tile);
        vision = std::make_unique<Idefics3Vision>(
            SiglipEncoder(weights, p, config),
            weights.linear("model.connector.modality_projection.proj", textHidden,
                           hidden * scale * scale, false),
            scale, processor);
    }
};

Tower &tower() {
    static Tower instance;
    return instance;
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

void encode(benchmark::State &state, bool wholeImage) {
    auto &t = tower();
    ThreadPool pool(static_cast<std::size_t>(state.range(0)));
    auto processed = t.vision->process(chartSized(), {});
    if (!wholeImage) {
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
    state.counters["seconds_each"] = seconds / iterations;
    state.counters["load1"] = (loadBefore + zorva::bench::loadAverage()) / 2;
}

void smolvlmTile(benchmark::State &state) {
    encode(state, false);
}
void smolvlmChartImage(benchmark::State &state) {
    encode(state, true);
}

BENCHMARK(smolvlmTile)->Arg(2)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(smolvlmChartImage)
    ->Arg(2)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
