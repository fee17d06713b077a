// The runtime's generation path on the benchmark models that bench/make-local-models writes
// (folder in ZORVA_LOCAL_MODELS, by default build/release/local-models), each given the small
// ASCII tokenizer of the runtime's tests: decode tokens/s through perform() against the bare
// chat session, and the first-token time of a turn that adds 50 tokens to a 2,000-token
// conversation, with its session kept and built anew.
#include "LocalChatModels.hpp"
#include "ZorvaLocal/MLXRuntime/MLXRuntime.hpp"
#include "ZorvaLocal/Runtime/Generation/ChatSession.hpp"
#include "ZorvaLocal/Runtime/Model/Model.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zorva::local;
using zorva::core::GenerationRequest;
using zorva::core::PromptMessage;
using zorva::local::bench::chatFolder;
using zorva::local::bench::modelsFolder;

const char *const modelNames[] = {"qwen2-0.5b-4bit", "qwen2-0.5b-8bit", "llama-1b-4bit",
                                  "llama-1b-8bit"};

// One runtime in memory at a time.
MLXRuntime *runtimeFor(benchmark::State &state) {
    static std::shared_ptr<MLXRuntime> runtime;
    static std::string loaded;
    const std::string name = modelNames[state.range(0)];
    try {
        if (!runtime || loaded != name) {
            runtime.reset();
            runtime = MLXRuntime::load(name, chatFolder(name), 2, {});
            loaded = name;
        }
    } catch (const std::exception &error) {
        state.SkipWithError(
            ("run bench/make-local-models first: " + std::string(error.what())).c_str());
        return nullptr;
    }
    state.SetLabel(name);
    return runtime.get();
}

GenerationRequest request(std::vector<PromptMessage> messages, std::int64_t maxTokens,
                          std::optional<std::string> key = std::nullopt) {
    GenerationRequest r{zorva::core::ModelRef(zorva::core::ProviderKind::mlx, "bench"),
                        {},
                        std::move(messages),
                        {},
                        {},
                        {},
                        std::move(key)};
    r.parameters.temperature = 0;
    r.parameters.maxOutputTokens = maxTokens;
    return r;
}

// A text of `count` tokens of the ASCII tokenizer (one per character).
std::string textOf(std::size_t count, char first) {
    std::string text(count, ' ');
    for (std::size_t i = 0; i < count; ++i) {
        text[i] = static_cast<char>(first + static_cast<char>(i % 26));
    }
    return text;
}

// Decode through perform() and on the bare chat session of a second copy of the model, both in
// each iteration, so that both see the same load on the machine.
void performDecode(benchmark::State &state) {
    MLXRuntime *runtime = runtimeFor(state);
    if (runtime == nullptr) {
        return;
    }
    static std::unique_ptr<Model> model;
    static std::string loaded;
    const std::string name = modelNames[state.range(0)];
    if (!model || loaded != name) {
        model.reset();
        model = Model::load(modelsFolder() / name, {}, {}, {});
        loaded = name;
    }
    const std::string text = textOf(32, 'a');
    const auto r = request({PromptMessage::user(text)}, 128);
    const auto prompt =
        Tokenizer::load(chatFolder(name))
            ->applyChatTemplate({jinja::Value::object({{"role", "user"}, {"content", text}})});
    GenerationLimits limits;
    limits.maxTokens = 128;
    SamplingParameters greedy;
    greedy.temperature = 0;
    double performTokens = 0;
    double performSeconds = 0;
    double sessionTokens = 0;
    double sessionSeconds = 0;
    bool performFirst = true;
    for (auto _ : state) {
        const auto viaPerform = [&] {
            const auto result = runtime->perform(r, {}, {});
            performTokens += static_cast<double>(result.metrics.completionTokens.value_or(0));
            performSeconds += result.metrics.generationTime.value_or(0);
        };
        const auto viaSession = [&] {
            ChatSession session(*model);
            const auto report = session.respond(prompt, greedy, limits, model->config().eosTokenIds,
                                                [](std::int32_t) {}, {});
            sessionTokens += static_cast<double>(report.generatedTokens);
            sessionSeconds += report.generationSeconds;
        };
        // Each goes first in every other iteration: the one that just ran leaves its threads
        // spinning for a moment.
        if (performFirst) {
            viaPerform();
            viaSession();
        } else {
            viaSession();
            viaPerform();
        }
        performFirst = !performFirst;
    }
    state.counters["perform_tok_s"] = performTokens / performSeconds;
    state.counters["session_tok_s"] = sessionTokens / sessionSeconds;
    state.counters["perform_over_session"] =
        (performTokens / performSeconds) / (sessionTokens / sessionSeconds);
}

// First-token time of the third message of a 2,000-token conversation: its first turn's
// session kept (reused) against a new session that reads the whole conversation (cold).
void sessionReuse(benchmark::State &state) {
    MLXRuntime *runtime = runtimeFor(state);
    if (runtime == nullptr) {
        return;
    }
    double warm = 0;
    double cold = 0;
    bool reused = true;
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string key = "bench-" + std::to_string(turn++);
        auto first = request({PromptMessage::user(textOf(2000, 'a'))}, 4, key);
        std::string answer;
        (void)runtime->perform(first,
                               [&answer](const zorva::core::StreamEvent &event) {
                                   if (const auto *delta =
                                           event.as<zorva::core::StreamEvent::TextDelta>()) {
                                       answer += delta->text;
                                   }
                               },
                               {});
        auto second = first;
        second.messages.push_back(PromptMessage::assistant(answer));
        second.messages.push_back(PromptMessage::user(textOf(50, 'A')));
        second.parameters.maxOutputTokens = 1;
        state.ResumeTiming();
        const auto kept = runtime->perform(second, {}, {});
        state.PauseTiming();
        reused = reused && kept.metrics.reusedSession;
        warm += kept.metrics.timeToFirstToken.value_or(0);
        second.sessionKey.reset();
        cold += runtime->perform(second, {}, {}).metrics.timeToFirstToken.value_or(0);
        runtime->resetSession(std::nullopt);
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ttft_reused_s"] = warm / n;
    state.counters["ttft_cold_s"] = cold / n;
    state.counters["reused_over_cold"] = warm / cold;
    state.counters["all_reused"] = reused ? 1 : 0;
}

} // namespace

BENCHMARK(performDecode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(sessionReuse)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(2);
