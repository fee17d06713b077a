// The agent engine's text checks at the sizes a run meets.
#include "MachineLoad.hpp"
#include "ZorvaAgents/AgentModel/AgentCheckpoint.hpp"
#include "ZorvaAgents/AgentModel/AgentEvent.hpp"
#include "ZorvaAgents/AgentRunner/Abandonable.hpp"
#include "ZorvaAgents/AgentRunner/AgentRunner.hpp"
#include "ZorvaAgents/AgentRunner/AgentSession.hpp"
#include "ZorvaAgents/AgentRunner/RunControl.hpp"
#include "ZorvaAgents/Approvals/AuditRedactor.hpp"
#include "ZorvaAgents/Injection/ExfiltrationDetector.hpp"
#include "ZorvaAgents/Injection/InjectionScanner.hpp"
#include "ZorvaAgents/Tests/InjectionWorstInputs.hpp"
#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorva;

// Repeats a sentence of 63 characters and cuts the result to the exact length, possibly in
// mid-sentence. prose(4000) joins 64 sentences, 4,032 characters, and drops the last 32.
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
    // As long as the scanner's own limit. Text and scanner are built before the loop, so the scan
    // alone is timed.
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
    // Cut to the same length as the plain text, so the two results can be compared directly.
    text.resize(agents::InjectionScanner::maxScannedCharacters);
    for (auto _ : state) {
        benchmark::DoNotOptimize(scanner.scan(text));
    }
}
BENCHMARK(BM_InjectionScanAdversarial)->Unit(benchmark::kMillisecond);

// The whole scan of each rule's worst input (input 17 is the second image-link input), with the
// machine's load while it ran.
void BM_InjectionScanWorstInputOfRule(benchmark::State &state) {
    const agents::InjectionScanner scanner({"web_fetch", "file_read"});
    // The range counts from 1 and the inputs from 0, so range 1 takes input 0 and range 17 input
    // 16.
    const auto text =
        agents::testing::injectionWorstInput(static_cast<std::size_t>(state.range(0) - 1));
    const double loadBefore = bench::loadAverage();
    for (auto _ : state) {
        benchmark::DoNotOptimize(scanner.scan(text));
    }
    // The mean of the load before and after the loop: 1.0 and 2.0 give 1.5. A slow result beside a
    // high load may be the machine's doing.
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_InjectionScanWorstInputOfRule)->DenseRange(1, 17)->Unit(benchmark::kMillisecond);

void BM_ExfiltrationLongAddress(benchmark::State &state) {
    const std::vector<std::string> corpus{prose(1'000'000)};
    std::string address = "https://evil.example/collect?d=";
    // Whole pieces are added until the length reaches 2,000, then the address is cut to exactly
    // that, so its length stays the same if the pieces change.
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
    // Both key-like values stand at the very end, so the redactor has 12,000 characters of plain
    // prose to get through before them.
    const auto text = prose(12000) + " api_key=abcdef123456 token: zyxwvu987654";
    for (auto _ : state) {
        benchmark::DoNotOptimize(agents::AuditRedactor::redact(std::string_view(text)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AuditRedact)->Unit(benchmark::kMillisecond);

// A run of `steps` steps: each a tool call, its result and a 200 KB image.
agents::AgentCheckpoint checkpointOf(std::int64_t steps) {
    // Each step adds three messages, so 30 steps give 90 messages and 6 MB of image bytes before
    // encoding.
    agents::AgentCheckpoint checkpoint;
    checkpoint.runID = core::UUID::random();
    checkpoint.goal = "Summarise.";
    for (std::int64_t i = 0; i < steps; ++i) {
        // The call and its result carry the same id, which ties them together; the number keeps
        // the steps apart.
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
    // Kept outside the loop so that the counter can report it. The checkpoint does not change, so
    // the last size stands for all of them.
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto encoded = checkpoint.encoded();
        bytes = encoded.size();
        benchmark::DoNotOptimize(encoded);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CheckpointEncode)
    ->Arg(1)
    ->Arg(3)
    ->Arg(10)
    ->Arg(20)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond);

// Text fragments as a run streams them, from a producer thread to a consumer on this one.
void BM_TextDeltaEventsToConsumer(benchmark::State &state) {
    const auto count = state.range(0);
    for (auto _ : state) {
        // The stream is made inside the timed loop, so starting and ending the producer counts
        // too, spread over the fragments.
        core::AsyncStream<agents::AgentEvent> events(
            [count](const core::AsyncStream<agents::AgentEvent>::Continuation &out,
                    std::stop_token) {
                for (std::int64_t i = 0; i < count; ++i) {
                    out.yield(agents::AgentEvent::modelTextDelta("fragment "));
                }
            });
        std::int64_t received = 0;
        // next() gives an empty value once the producer's function has returned and the queue is
        // drained, which ends the loop.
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
        // The copy is dropped at the end of each pass, so the time covers taking and releasing it.
        // Shared payload shows as about the same time for 16 characters and for 1,000,000.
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
        // Declared after the keeper, the lock and the flag, all of which the callers use by
        // reference, so these threads are gone before any of that is.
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
        // Destroying a jthread joins it, so this line returns when the last of the 100 callers
        // has.
        callers.clear();
        state.PauseTiming();
        {
            std::lock_guard lock(mutex);
            // Set under the mutex the waiting operations check it with, so none can read false and
            // then miss the notification.
            open = true;
        }
        released.notify_all();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StopHundredHungWaits)->Unit(benchmark::kMillisecond);

// A provider whose answer is `deltas` text fragments and a completion, or a call of "hang".
class FixedProvider final : public core::ChatProvider {
public:
    FixedProvider(std::int64_t deltas, bool callsTool)
        : m_deltas(deltas)
        , m_callsTool(callsTool) {}
    core::ProviderKind kind() const override { return core::ProviderKind::openAI; }
    std::vector<core::ModelInfo> listModels(std::stop_token) const override { return {}; }
    core::ConnectionStatus verify(std::stop_token) const override {
        return core::ConnectionStatus{.ok = true, .detail = "ok", .checkedAt = core::now()};
    }
    // Sends the text fragments first, then the call if there is one, and last the completion with
    // the matching stop reason.
    core::AsyncStream<core::StreamEvent>
    stream(const core::GenerationRequest &request) const override {
        // The first request of a run holds the goal alone, one message. Once the call and its
        // result are added there are more, so the next answer makes no call and the run can end.
        const bool call = m_callsTool && request.messages.size() == 1;
        return core::AsyncStream<core::StreamEvent>(
            [deltas = m_deltas, call](const auto &out, std::stop_token) {
                for (std::int64_t i = 0; i < deltas; ++i) {
                    (void)out.yield(core::StreamEvent::textDelta("fragment "));
                }
                if (call) {
                    (void)out.yield(core::StreamEvent::toolCallCompleted(
                        core::ToolCall{"c1", "hang", core::JSONValue::object({}), {}}));
                }
                (void)out.yield(core::StreamEvent::messageCompleted(
                    call ? core::StopReason::toolCalls : core::StopReason::endOfTurn));
            });
    }

private:
    std::int64_t m_deltas;
    bool m_callsTool;
};

// Whatever model is asked for, the resolver returns the one provider made here, so a run needs no
// network. Each approval request is answered at once, so no time goes into waiting for a decision.
agents::AgentRunner runnerOf(std::int64_t deltas, bool callsTool,
                             std::vector<agents::ToolRegistry::Tool> tools = {}) {
    auto provider = std::make_shared<const FixedProvider>(deltas, callsTool);
    return agents::AgentRunner(
        core::InferenceOrchestrator(
            0, [](double, std::stop_token) {},
            [provider](const core::ModelRef &, std::stop_token)
                -> std::shared_ptr<const core::ChatProvider> { return provider; }),
        agents::ToolRegistry(std::move(tools)),
        std::make_shared<agents::ClosureApprovalHandler>(
            [](const agents::ApprovalRequest &, std::stop_token) {
                return agents::ApprovalDecision::allowOnce();
            }));
}

agents::AgentProfile benchProfile(std::vector<std::string> tools = {}) {
    agents::AgentProfile profile("bench", "Bench", "Work.",
                                 core::ModelRef(core::ProviderKind::openAI, "bench"),
                                 std::move(tools));
    profile.autonomy = agents::AutonomyProfile::advanced();
    return profile;
}

// A run whose one turn streams `range(0)` text fragments, to a consumer on this thread; the
// allocator's count of bytes in use while every event is held gives the memory of such a run.
void BM_RunTextDeltasToConsumer(benchmark::State &state) {
    const auto count = state.range(0);
    const auto runner = runnerOf(count, false);
    double heldBytes = 0;
    for (auto _ : state) {
        // Read before the run starts, so the difference below covers all that is still allocated
        // for it, the vector of events included.
        const auto before = mallinfo2().uordblks;
        auto events = runner.run(benchProfile(), "Stream.");
        std::vector<agents::AgentEvent> held;
        // Reserved in one go, so the vector does not grow during the run. The 16 extra places are
        // for events other than text fragments.
        held.reserve(static_cast<std::size_t>(count) + 16);
        while (auto event = events.next()) {
            held.push_back(std::move(*event));
        }
        // Must be read while the events are still held, since they are freed at the end of the
        // pass. The counter reports the last pass.
        heldBytes = static_cast<double>(mallinfo2().uordblks - before);
        benchmark::DoNotOptimize(held);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["heldBytes"] = heldBytes;
}
BENCHMARK(BM_RunTextDeltasToConsumer)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Fitting a conversation of 500 messages (call groups of 4,000-character results) into a
// budget that drops about half of it.
void BM_Fit500Messages(benchmark::State &state) {
    std::vector<core::PromptMessage> messages{core::PromptMessage::user("The goal.")};
    // One goal and then whole pairs of call and result, so the list ends at 501 messages: 250
    // pairs with 1,000,000 characters of results.
    for (int i = 0; messages.size() < 500; ++i) {
        const auto id = "call-" + std::to_string(i);
        messages.push_back(core::PromptMessage::assistant(
            "", {core::ToolCall{id, "read_file", core::JSONValue::object({{"path", id}}), {}}}));
        messages.push_back(core::PromptMessage::tool(prose(4000), id, "read_file"));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(agents::AgentSession::fit(messages, 140'000));
    }
}
BENCHMARK(BM_Fit500Messages)->Unit(benchmark::kMicrosecond);

// Processor time a stall watchdog at its smallest time-out costs per second of waiting: the
// process's time over a second with the watchdog, less the same second without one.
void BM_StallWatchdogIdleCost(benchmark::State &state) {
    // Microseconds for the whole process, so the watchdog's own thread is counted: 2 s and 500,000
    // ns give 2,000,500.
    const auto cpu = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
    };
    // Both variants sleep and note activity in the same way, so subtracting them leaves the
    // watchdog. The clock is read before the watchdog starts and again before finish(), so
    // starting it counts and shutting it down does not.
    const auto second = [&](bool watched) {
        agents::RunControl control;
        std::stop_source run;
        control.beginTurn();
        const auto start = cpu();
        if (watched) {
            control.startStallWatchdog(0.05, run);
        }
        // Activity more often than the time-out, so the watchdog never fires.
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            control.noteActivity();
        }
        const auto used = cpu() - start;
        control.finish();
        return used;
    };
    double perSecond = 0;
    for (auto _ : state) {
        // The difference of two small readings, so noise can move it a good deal, even below zero.
        // The last pass is the one reported.
        perSecond = second(true) - second(false);
    }
    state.counters["cpuMicrosecondsPerSecond"] = perSecond;
}
// A pass sleeps for about two seconds, so the number of passes is fixed. The result to read is the
// counter, not the time.
BENCHMARK(BM_StallWatchdogIdleCost)->Iterations(3)->Unit(benchmark::kMillisecond);

// A tool that waits, ignoring its stop, until the benchmark opens it.
class HangTool final : public agents::AgentTool {
public:
    core::ToolDefinition definition() const override {
        // The name must match the call FixedProvider makes and the tool list given to
        // benchProfile, or the runs never reach this tool.
        return {"hang", "Waits.", core::JSONValue::object({{"type", "object"}})};
    }
    agents::ToolRisk risk() const override { return agents::ToolRisk::safe; }
    // No time-out of its own, so the tool itself sets no limit that could end the wait before the
    // cancel does.
    std::optional<double> timeout() const override { return std::nullopt; }
    agents::ToolOutput run(const core::JSONValue &, const agents::ToolContext &,
                           std::stop_token) const override {
        {
            std::unique_lock lock(mutex);
            // Counted and announced under the lock, so the benchmark can wait until all its runs
            // are in here. The wait below releases the mutex, which lets the other calls enter.
            ++inside;
            changed.notify_all();
            changed.wait(lock, [this] { return open; });
        }
        return {"late", false, false};
    }
    // Mutable because run() is const, and public because the benchmark waits on them and opens the
    // tool itself.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    mutable int inside = 0;
    mutable bool open = false;
};

// 100 runs whose tool hangs, all cancelled at once: the time until every run's stream ended.
void BM_StopHundredRunsWithHungTools(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A new tool for each pass, so the count starts at 0 and the tool is closed again. All 100
        // runs share it.
        auto tool = std::make_shared<HangTool>();
        const auto runner = runnerOf(0, true, {tool});
        std::vector<agents::AgentRun> runs;
        for (int i = 0; i < 100; ++i) {
            runs.push_back(runner.start(benchProfile({"hang"}), "Wait."));
        }
        {
            std::unique_lock lock(tool->mutex);
            // Cancelling earlier could catch a run before its tool call and measure an easier
            // case.
            tool->changed.wait(lock, [&] { return tool->inside == 100; });
        }
        state.ResumeTiming();
        // All runs are cancelled before the first is drained, so they wind down side by side and
        // the time is not the sum of 100 separate stops.
        for (auto &run : runs) {
            run.cancel();
        }
        for (auto &run : runs) {
            // Reads the remaining events until the stream ends, while the tool still hangs: a run
            // must end without its tool returning.
            while (run.events.next()) {
            }
        }
        state.PauseTiming();
        runs.clear();
        {
            std::lock_guard lock(tool->mutex);
            // Opened after the timing has paused, so letting the hung calls return is not part of
            // the result.
            tool->open = true;
        }
        tool->changed.notify_all();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StopHundredRunsWithHungTools)->Unit(benchmark::kMillisecond);

} // namespace
