/*
 * Times the two steps that turn a large provider model list into model records: parsing the JSON
 * text, and mapping the parsed entries. Both benchmarks build the same text before their loops,
 * and the mapping one also parses it there, so each loop holds a single step. Both divide by the
 * size of the text, so their byte rates can be compared directly.
 */
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaProviders/OpenRouterProvider/OpenRouterProvider.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using zorva::core::JSONValue;
using zorva::providers::OpenRouterProvider;

// An aggregator-style model list of about 5 MB.
std::string modelList() {
    std::string text = R"({"data":[)";
    // The size is checked before each entry, so the text ends past 5,000,000 bytes by at most
    // about one entry.
    for (std::int64_t i = 0; text.size() < 5'000'000; ++i) {
        if (i > 0) {
            text += ',';
        }
        const auto n = zorva::core::numbers::decimal(i);
        text +=
            R"({"id":"vendor)" + n + R"(/model-)" + n + R"(","canonical_slug":"vendor/model-)" + n +
            R"(","name":"Vendor: Model )" + n +
            R"(","created":1715367049,"description":"A capable general model with long context, tools and vision. It follows instructions well and writes code.","context_length":128000,"architecture":{"modality":"text+image->text","input_modalities":["text","image","file"],"output_modalities":["text"],"tokenizer":"GPT","instruct_type":null},"pricing":{"prompt":"0.0000025","completion":"0.00001","request":"0","image":"0.003613","web_search":"0","internal_reasoning":"0","input_cache_read":"0.00000125"},"top_provider":{"context_length":128000,"max_completion_tokens":16384,"is_moderated":true},"per_request_limits":null,"supported_parameters":["tools","tool_choice","max_tokens","temperature","top_p","reasoning","include_reasoning","structured_outputs","response_format","stop","seed"]})";
    }
    text += "]}";
    return text;
}

void parseModelList(benchmark::State &state) {
    const auto text = modelList();
    for (auto _ : state) {
        // The value dies at the end of each iteration, so freeing the tree is timed along with
        // building it.
        auto value = JSONValue::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parseModelList)->Unit(benchmark::kMillisecond);

void mapModelList(benchmark::State &state) {
    const auto text = modelList();
    // Dereferenced without a check: the generated text must parse and hold a "data" array.
    const auto document = *JSONValue::parse(text);
    const auto &entries = *document["data"]->arrayValue();
    const auto now = zorva::core::now();
    for (auto _ : state) {
        std::vector<zorva::core::ModelInfo> models;
        models.reserve(entries.size());
        for (const auto &entry : entries) {
            // An entry that yields no model is left out, and the loop goes on.
            if (auto model = OpenRouterProvider::modelInfo(entry, now)) {
                models.push_back(std::move(*model));
            }
        }
        benchmark::DoNotOptimize(models);
    }
    state.counters["models"] = static_cast<double>(entries.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(mapModelList)->Unit(benchmark::kMillisecond);

} // namespace
