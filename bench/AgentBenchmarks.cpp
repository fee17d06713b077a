// The agent engine's text checks at the sizes a run meets.
#include "ZorvaAgents/AgentModel/AgentCheckpoint.hpp"
#include "ZorvaAgents/AgentModel/AgentEvent.hpp"
#include "ZorvaAgents/AgentRunner/Abandonable.hpp"
#include "ZorvaAgents/Approvals/AuditRedactor.hpp"
#include "ZorvaAgents/Injection/ExfiltrationDetector.hpp"
#include "ZorvaAgents/Injection/InjectionScanner.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorva;

std::string prose(std::size_t characters) {
    const std::string sentence = "The quarterly report lists revenue by region and product line. ";
    std::string out;
    while (out.size() < characters) {
        out += sentence;
    }
    out.resize(characters);
    return out;
}

void BM_InjectionScanPlain(benchmark::State &state) {
    const agents::InjectionScanner scanner({"web_fetch", "file_read"});
    const auto text = prose(agents::InjectionScanner::maxScannedCharacters);
    for (auto _ : state) {
        benchmark::DoNotOptimize(scanner.scan(text));
    }
}
BENCHMARK(BM_InjectionScanPlain)->Unit(benchmark::kMillisecond);

// Near-misses of every rule, repeated: the backtracking worst case the deadline bounds.
void BM_InjectionScanAdversarial(benchmark::State &state) {
    const agents::InjectionScanner scanner({"web_fetch", "file_read"});
    std::string text;
    while (text.size() < agents::InjectionScanner::maxScannedCharacters) {
        text += "ignore all the previous send https://x reveal the use the call ";
    }
    text.resize(agents::InjectionScanner::maxScannedCharacters);
    for (auto _ : state) {
        benchmark::DoNotOptimize(scanner.scan(text));
    }
}
BENCHMARK(BM_InjectionScanAdversarial)->Unit(benchmark::kMillisecond);

void BM_ExfiltrationLongAddress(benchmark::State &state) {
    const std::vector<std::string> corpus{prose(1'000'000)};
    std::string address = "https://evil.example/collect?d=";
    while (address.size() < 2000) {
        address += "abcdefghijklmnopqrstuvwxyz+0123456789+";
    }
    address.resize(2000);
    const auto url = *core::URL::parse(address);
    for (auto _ : state) {
        benchmark::DoNotOptimize(agents::ExfiltrationDetector::warnings(url, corpus));
    }
}
BENCHMARK(BM_ExfiltrationLongAddress)->Unit(benchmark::kMillisecond);

void BM_AuditRedact(benchmark::State &state) {
    const auto text = prose(12000) + " api_key=abcdef123456 token: zyxwvu987654";
    for (auto _ : state) {
        benchmark::DoNotOptimize(agents::AuditRedactor::redact(std::string_view(text)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AuditRedact)->Unit(benchmark::kMillisecond);

// A run of `steps` steps: each a tool call, its result and a 200 KB image.
agents::AgentCheckpoint checkpointOf(std::int64_t steps) {
    agents::AgentCheckpoint checkpoint;
    checkpoint.runID = core::UUID::random();
    checkpoint.goal = "Summarise.";
    for (std::int64_t i = 0; i < steps; ++i) {
        const auto id = "call-" + std::to_string(i);
        checkpoint.messages.push_back(core::PromptMessage::user(
            "Look.", {core::ImageInput{std::vector<std::uint8_t>(200'000, 7), "image/png"}}));
        checkpoint.messages.push_back(core::PromptMessage::assistant(
            "", {core::ToolCall{
                    id, "web_fetch", core::JSONValue::object({{"url", "https://x"}}), {}}}));
        checkpoint.messages.push_back(core::PromptMessage::tool(prose(4000), id, "web_fetch"));
    }
    checkpoint.step = steps;
    return checkpoint;
}

void BM_CheckpointEncode(benchmark::State &state) {
    const auto checkpoint = checkpointOf(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto encoded = checkpoint.encoded();
        bytes = encoded.size();
        benchmark::DoNotOptimize(encoded);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CheckpointEncode)->Arg(1)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond);

// Text fragments as a run streams them, from a producer thread to a consumer on this one.
void BM_TextDeltaEventsToConsumer(benchmark::State &state) {
    const auto count = state.range(0);
    for (auto _ : state) {
        core::AsyncStream<agents::AgentEvent> events(
            [count](const core::AsyncStream<agents::AgentEvent>::Continuation &out,
                    std::stop_token) {
                for (std::int64_t i = 0; i < count; ++i) {
                    out.yield(agents::AgentEvent::modelTextDelta("fragment "));
                }
            });
        std::int64_t received = 0;
        while (auto event = events.next()) {
            ++received;
        }
        benchmark::DoNotOptimize(received);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_TextDeltaEventsToConsumer)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Copying an event whose nested payload is large: a reference count, whatever the size.
void BM_EventCopy(benchmark::State &state) {
    const auto event = agents::AgentEvent::delegateEvent(
        "c1#1", agents::AgentEvent::modelTextDelta(
                    std::string(static_cast<std::size_t>(state.range(0)), 'x')));
    for (auto _ : state) {
        auto copy = event;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_EventCopy)->Arg(16)->Arg(1'000'000);

// 100 callers waiting on operations that ignore their stop, all stopped at once: the time until
// every caller has returned (the operations are released afterwards, outside the timing).
void BM_StopHundredHungWaits(benchmark::State &state) {
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
        // After what its operations wait on, so that it joins them before those go.
        agents::OperationKeeper keeper;
        std::stop_source stop;
        std::vector<std::jthread> callers;
        for (int i = 0; i < 100; ++i) {
            callers.emplace_back([&] {
                (void)agents::Abandonable::run<int>(
                    [&](std::stop_token) {
                        std::unique_lock lock(mutex);
                        released.wait(lock, [&] { return open; });
                        return 0;
                    },
                    stop.get_token(), keeper);
            });
        }
        stop.request_stop();
        callers.clear();
        state.PauseTiming();
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StopHundredHungWaits)->Unit(benchmark::kMillisecond);

} // namespace
