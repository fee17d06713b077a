// On-device answers through the application against the runtime alone, offscreen: the runtime
// benchmark's 0.5B model (4-bit, written by bench/make-local-models, folder in
// ZORVA_LOCAL_MODELS) installed in a scratch data folder and the application model booted over
// it. Each round decodes 128 tokens three ways, the order turning: the runtime alone, as
// zorva-bench-localruntime's decode does (a chat session over the model loaded with the thread
// count the application gives it, a 32-token prompt, greedy); a message sent through the chat
// controller with its screen shown (the conversation's default sampling); and a lane of the
// arena's controller with its session view shown. The application's figures are the engine's
// decode tokens per second of each generation; the ratios to the runtime alone are the medians
// of the rounds', with the GUI thread's share of a core while the chat's and the lane's answers
// ran. Every figure carries the machine's load and the CPU.
#include "ConversationCorpus.hpp"
#include "GuiWaits.hpp"
#include "InstalledModel.hpp"
#include "MachineFacts.hpp"
#include "MachineLoad.hpp"
#include "OfflineBoot.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "TokenPrompt.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaLocal/LocalBenchmark/LocalBenchmark.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalRuntimeMonitor.hpp"
#include "ZorvaLocal/MLXRuntime/MLXRuntime.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"
#include "ZorvaLocal/Runtime/Generation/ChatSession.hpp"
#include "ZorvaLocal/Runtime/Model/Model.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaRuns.hpp"
#include "ZorvaUI/Arena/ArenaSessionView.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zorva;
using namespace std::chrono_literals;
using bench::percentile;
using bench::promptOf;

const std::string modelName = "qwen2-0.5b-4bit";
const std::string modelID = "bench-local-answers";
const core::ModelRef modelRef(core::ProviderKind::mlx, modelID);
constexpr std::int64_t answerTokens = 128;
// About 32 tokens of the test tokenizer with the chat template around them.
const std::string question = "Tell me about lighthouses.";

struct AnswerSetup {
    bench::ScratchFolder scratch{"zorva-bench-local-answers", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;
    // The same weights loaded apart, with the thread count the application's runtime uses.
    std::unique_ptr<local::Model> alone;
    // The GUI thread's share of a core while the chat's and the lane's answers ran.
    std::array<std::vector<double>, 2> guiShares;

    AnswerSetup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
        local::bench::installModel(modelName, modelID, "Bench Local Answers",
                                   local::ModelStore::defaultRoot());
        model = bench::bootedOffline();
        bench::runUntil(
            [&] {
                const auto *entry = model->local().registry().entry(modelID);
                return entry != nullptr && entry->isInstalled;
            },
            60s);
        local::ModelLoadOptions options;
        options.threads = local::MLXRuntime::generationThreads();
        alone = local::Model::load(local::bench::modelsFolder() / modelName, options, {}, {});
    }
    ~AnswerSetup() {
        bench::runUntil([] { return false; }, 100ms);
        model.reset();
    }
    AnswerSetup(const AnswerSetup &) = delete;
    AnswerSetup &operator=(const AnswerSetup &) = delete;

    [[nodiscard]] bool installed() const {
        return model->local().registry().entry(modelID) != nullptr;
    }

    // The engine's decode figure of the generation that began after `issuedAt`; what it has
    // instead into `failure` when it has none.
    [[nodiscard]] std::optional<double> decodeSince(core::Date issuedAt,
                                                    std::string &failure) const {
        const auto metrics = local::LocalBenchmark::metricsSince(
            *model->local().engine()->monitor(), modelID, issuedAt);
        if (!metrics) {
            failure = "the engine recorded no generation";
            return std::nullopt;
        }
        if (!metrics->decodeTokensPerSecond) {
            failure = fmt::format(
                "{} tokens decoded in {} s, stop reason {}", metrics->completionTokens.value_or(0),
                metrics->generationTime.value_or(0), static_cast<int>(metrics->stopReason));
            return std::nullopt;
        }
        return *metrics->decodeTokensPerSecond;
    }
};

// The GUI thread's CPU time from its making, over the wall time.
class GuiClock {
public:
    [[nodiscard]] double share() const {
        const double wall = bench::milliseconds(bench::Clock::now() - m_begun);
        return wall > 0 ? (bench::threadCPUMilliseconds() - m_cpu) / wall : 0;
    }

private:
    bench::Clock::time_point m_begun = bench::Clock::now();
    double m_cpu = bench::threadCPUMilliseconds();
};

// The runtime alone, as zorva-bench-localruntime's decode measures it.
std::optional<double> alone(AnswerSetup &s, std::string &) {
    local::ChatSession session(*s.alone);
    local::SamplingParameters greedy;
    greedy.temperature = 0;
    local::GenerationLimits limits;
    limits.maxTokens = answerTokens;
    const auto prompt = promptOf(32, static_cast<std::int32_t>(s.alone->config().vocabSize));
    const auto report = session.respond(prompt, greedy, limits, {}, {}, {});
    return static_cast<double>(report.generatedTokens) / report.generationSeconds;
}

// A new conversation with the model, opened on the chat screen, one message sent.
std::optional<double> throughChat(AnswerSetup &s, std::string &failure) {
    core::GenerationParameters parameters;
    parameters.maxOutputTokens = answerTokens;
    const auto conversation = persistence::createConversation(
        s.model->store(), "Local answer", modelRef, "", parameters, std::nullopt,
        core::TruncationStrategy::dropOldest, false, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, core::now());
    bench::awaited(ui::open(*s.model, conversation));
    ui::ChatController *chat = s.model->activeChat();
    if (chat == nullptr) {
        failure = "the conversation did not open";
        return std::nullopt;
    }
    ui::ChatScreen screen(*s.model, *chat);
    screen.resize(720, 800);
    screen.show();
    bench::runUntil([] { return false; }, 100ms);
    const core::Date issuedAt = core::now();
    const GuiClock clock;
    bench::awaited(chat->send(question, {}), 300s);
    s.guiShares[0].push_back(clock.share());
    const auto figure = s.decodeSince(issuedAt, failure);
    if (!figure) {
        const auto &last = chat->messages().back().completion;
        failure = last.error ? "the answer failed: " + last.error->message()
                             : "the chat's answer: " + failure;
    }
    return figure;
}

// A comparison of the model alone, its session view shown.
std::optional<double> throughArena(AnswerSetup &s, std::string &failure) {
    const auto controller = ui::ArenaController::make(ui::ArenaController::Services{
        .store = s.model->sharedStore(),
        .library = &s.model->library(),
        .orchestrator = s.model->orchestrator(),
        .runs = &s.model->arenaRuns(),
        .clock = {},
    });
    ui::ArenaSessionView view(*s.model, controller, {});
    view.resize(900, 700);
    view.show();
    core::GenerationParameters parameters;
    parameters.maxOutputTokens = answerTokens;
    const core::Date issuedAt = core::now();
    const GuiClock clock;
    if (!bench::awaited(
            controller->start(question, "", parameters, false, std::nullopt, {modelRef}))) {
        failure = "the comparison was not started";
        return std::nullopt;
    }
    const auto ended = [&] {
        const auto &lanes = controller->state().lanes;
        return !lanes.empty() &&
               lanes.front().entry.status != persistence::ArenaEntryStatus::pending &&
               lanes.front().entry.status != persistence::ArenaEntryStatus::streaming;
    };
    bench::runUntil(ended, 300s);
    s.guiShares[1].push_back(clock.share());
    // The lane ends with the answer's last event, just before the engine records its figures.
    bench::runUntil(
        [&] {
            return local::LocalBenchmark::metricsSince(*s.model->local().engine()->monitor(),
                                                       modelID, issuedAt)
                .has_value();
        },
        5s);
    const auto figure = s.decodeSince(issuedAt, failure);
    if (!figure) {
        const auto &lanes = controller->state().lanes;
        failure = !ended() ? "the lane did not end"
                  : lanes.front().entry.error
                      ? "the lane failed: " + lanes.front().entry.error->message()
                      : fmt::format("the lane's answer ({} characters, status {}): {}",
                                    lanes.front().entry.text.size(),
                                    static_cast<int>(lanes.front().entry.status), failure);
    }
    return figure;
}

void BM_AppDecodeOverRuntimeDecode(benchmark::State &state) {
    AnswerSetup s;
    if (!s.installed()) {
        state.SkipWithError("the model was not installed: run bench/make-local-models first");
        return;
    }
    using Way = std::function<std::optional<double>(AnswerSetup &, std::string &)>;
    const std::vector<Way> ways{alone, throughChat, throughArena};
    std::string failure;
    // A first answer of each, unmeasured: the weights paged in, the screens' code warm.
    for (const Way &way : ways) {
        if (!way(s, failure)) {
            state.SkipWithError(failure.c_str());
            return;
        }
    }
    std::vector<std::vector<double>> rates(ways.size());
    std::vector<double> chatRatios;
    std::vector<double> arenaRatios;
    const double loadBefore = bench::loadAverage();
    std::size_t round = 0;
    for (auto _ : state) {
        std::vector<double> figures(ways.size());
        for (std::size_t k = 0; k < ways.size(); ++k) {
            const std::size_t way = (round + k) % ways.size();
            const auto figure = ways[way](s, failure);
            if (!figure) {
                state.SkipWithError(failure.c_str());
                return;
            }
            figures[way] = *figure;
            rates[way].push_back(*figure);
        }
        ++round;
        chatRatios.push_back(figures[1] / figures[0]);
        arenaRatios.push_back(figures[2] / figures[0]);
    }
    state.SetLabel(fmt::format("{} threads; {}", local::MLXRuntime::generationThreads(),
                               bench::cpuDescription()));
    state.counters["aloneDecodeTokS"] = percentile(rates[0], 0.5);
    state.counters["chatDecodeTokS"] = percentile(rates[1], 0.5);
    state.counters["arenaDecodeTokS"] = percentile(rates[2], 0.5);
    state.counters["chatOverAloneP50"] = percentile(chatRatios, 0.5);
    state.counters["chatOverAloneMin"] = percentile(chatRatios, 0);
    state.counters["arenaOverAloneP50"] = percentile(arenaRatios, 0.5);
    state.counters["arenaOverAloneMin"] = percentile(arenaRatios, 0);
    state.counters["chatGuiCorePercent"] = 100 * percentile(s.guiShares[0], 0.5);
    state.counters["arenaGuiCorePercent"] = 100 * percentile(s.guiShares[1], 0.5);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
BENCHMARK(BM_AppDecodeOverRuntimeDecode)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char **argv) {
    benchmark::AddCustomContext("cpu", zorva::bench::cpuDescription());
    return zorva::bench::runOnTimedApplication(argc, argv);
}
