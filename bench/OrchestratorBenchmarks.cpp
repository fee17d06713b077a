/*
 * Measures what the orchestrator and its validator add to the cost of a provider's event stream. A
 * provider replays a prepared list of events, so no network or parsing enters the figures. One
 * benchmark drains that list through streamOnOwnThread, another through
 * InferenceOrchestrator::stream, and the gap between their rates is the orchestrator's share. The
 * last two call StreamValidator::accept directly on the benchmark's thread, which leaves out the
 * streams and their hand-over between threads.
 */
#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaCore/Provider/StreamValidator.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace zorva::core;

// A provider that plays events from memory as fast as its stream takes them.
class MemoryProvider final : public ChatProvider {
public:
    // The list holds three events besides the deltas: the start, the usage and the completion.
    // With the argument 10'000 used below, size() is therefore 10'003.
    explicit MemoryProvider(std::size_t textDeltas)
        : m_events(std::make_shared<std::vector<StreamEvent>>()) {
        m_events->push_back(StreamEvent::messageStarted(MessageStart{.responseID = "r"}));
        for (std::size_t i = 0; i < textDeltas; ++i) {
            m_events->push_back(StreamEvent::textDelta("token "));
        }
        m_events->push_back(StreamEvent::usage(TokenUsage(100, 200)));
        m_events->push_back(StreamEvent::messageCompleted(StopReason::endOfTurn));
    }

    [[nodiscard]] ProviderKind kind() const override { return ProviderKind::openAI; }
    [[nodiscard]] std::vector<ModelInfo> listModels(std::stop_token) const override { return {}; }
    [[nodiscard]] ConnectionStatus verify(std::stop_token) const override { return {}; }
    void stream(const GenerationRequest &, const EventSink &out, std::stop_token) const override {
        for (const auto &event : *m_events) {
            // A refused event ends the replay early. The stop token is ignored, so this is the
            // only way out before the last event.
            if (!out.yield(event)) {
                return;
            }
        }
    }
    [[nodiscard]] std::size_t size() const { return m_events->size(); }

private:
    std::shared_ptr<std::vector<StreamEvent>> m_events;
};

const GenerationRequest request{.model = ModelRef(ProviderKind::openAI, "bench"), .parameters = {}};

// Blocks until the stream ends. Taking the stream by value puts its destruction inside the timed
// iteration too.
void drain(AsyncStream<StreamEvent> stream) {
    while (auto event = stream.next()) {
        benchmark::DoNotOptimize(event);
    }
}

// The baseline: the provider's answer on a stream's own thread, read directly.
void providerStreamDirect(benchmark::State &state) {
    const auto provider =
        std::make_shared<const MemoryProvider>(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        drain(streamOnOwnThread(provider, request));
    }
    // Counts the events the provider plays, not those that reach drain, so both stream benchmarks
    // report their rates on the same basis.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(provider->size()));
}
// The events are produced on another thread, so wall time is measured; the CPU time of the
// draining thread alone would miss that work.
BENCHMARK(providerStreamDirect)->Arg(10'000)->UseRealTime();

// The same events through the orchestrator: a second stream, its producer and the validator.
void orchestratorStream(benchmark::State &state) {
    const auto provider =
        std::make_shared<const MemoryProvider>(static_cast<std::size_t>(state.range(0)));
    // Built once outside the loop, so its construction is not timed. The resolver hands back the
    // same provider whatever model is asked for.
    const InferenceOrchestrator orchestrator(
        1, [provider](const ModelRef &, std::stop_token) { return provider; });
    for (auto _ : state) {
        drain(orchestrator.stream(request));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(provider->size()));
}
BENCHMARK(orchestratorStream)->Arg(10'000)->UseRealTime();

// The validator alone, for a text event and a tool-call event.
void validatorText(benchmark::State &state) {
    const StreamEvent text = StreamEvent::textDelta("token ");
    StreamValidator validator;
    (void)validator.accept(StreamEvent::messageStarted(MessageStart{}));
    for (auto _ : state) {
        auto out = validator.accept(text);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(validatorText);

void validatorToolCallDelta(benchmark::State &state) {
    // The delta must carry the id of the call started below, since the validator is given both as
    // parts of one call.
    const StreamEvent delta = StreamEvent::toolCallDelta("call_0123456789abcdef", "{\"q\":");
    StreamValidator validator;
    (void)validator.accept(StreamEvent::toolCallStarted("call_0123456789abcdef", "search"));
    for (auto _ : state) {
        auto out = validator.accept(delta);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(validatorToolCallDelta);

} // namespace
