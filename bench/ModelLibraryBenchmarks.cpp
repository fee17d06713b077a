// The model library on the offscreen platform: the selection reads over ten keyed providers of
// 300 models each, and refreshing ten slow providers at once (total time and the longest the
// GUI thread went without turning its event loop).
#include "BenchRunner.hpp"
#include "TimedApplication.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

using namespace zorva;
using core::ModelInfo;
using core::ProviderKind;

constexpr int modelsPerKind = 300;

using bench::TimedApplication;

// The ids model-0 to model-299 repeat for every provider; only the kind inside the reference tells
// two such models apart.
std::vector<ModelInfo> listing(ProviderKind kind) {
    std::vector<ModelInfo> models;
    for (int i = 0; i < modelsPerKind; ++i) {
        const std::string id = "model-" + std::to_string(i);
        models.push_back(ModelInfo{.ref = core::ModelRef(kind, id),
                                   .displayName = "Model " + std::to_string(i),
                                   .contextLength = 128'000,
                                   .source = core::MetadataSource::unknown(),
                                   .pricing = core::Pricing{1.25, 10}});
    }
    return models;
}

// Blocks the caller while its thread's event loop keeps turning, so timers and queued calls still
// run. That lets the refresh benchmark's ticker fire during the wait.
template <class T>
void wait(QFuture<T> future) {
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    // Connected before the future is set, so that the finished signal cannot be missed.
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    // A future that is already done needs no loop. If it finishes between this check and exec(),
    // the watcher still reports it through the event queue, so quit() runs inside the loop.
    if (!future.isFinished()) {
        loop.exec();
    }
}

// A provider that takes `delay` seconds for each of its check and listing.
class SlowProvider final : public core::ChatProvider {
public:
    SlowProvider(ProviderKind kind, double delay)
        : m_kind(kind)
        , m_delay(delay) {}
    ProviderKind kind() const override { return m_kind; }
    std::vector<ModelInfo> listModels(std::stop_token stop) const override {
        // The stop token is passed on to the sleep, and verify() does the same, so the delay is
        // tied to the caller's cancellation.
        core::sleepFor(m_delay, stop);
        return listing(m_kind);
    }
    core::ConnectionStatus verify(std::stop_token stop) const override {
        core::sleepFor(m_delay, stop);
        return core::ConnectionStatus{true, "ok", modelsPerKind, std::nullopt, core::now()};
    }
    core::AsyncStream<core::StreamEvent> stream(const core::GenerationRequest &) const override {
        throw core::ZorvaError::unsupported("benchmark provider");
    }

private:
    ProviderKind m_kind;
    double m_delay;
};

// Everything the library reads is put in place first: a key and a cached list for each keyed
// provider, then the recents. Only then is the library made and loaded, so a benchmark that holds
// one starts from a filled library and times none of this.
struct LoadedLibrary {
    std::shared_ptr<persistence::ZorvaStore> store = std::make_shared<persistence::ZorvaStore>(
        persistence::ZorvaStore::inMemory, persistence::ZorvaStore::Options(1 << 20, 50));
    std::unique_ptr<ui::ModelLibrary> library;

    explicit LoadedLibrary(ui::ModelLibrary::Resolve resolve = {}) {
        std::unordered_map<std::string, std::string> keys;
        for (const auto kind : core::cloudKeyed) {
            keys["provider." + std::string(core::rawValue(kind))] = "sk-bench-0000000000000";
            persistence::setSetting(*store, ui::librarySettings::providerCache(kind),
                                    ui::CachedModels{core::now(), listing(kind)});
        }
        // Eight recents no list describes: the slowest path of defaultModel().
        std::vector<std::string> recents;
        for (int i = 0; i < 8; ++i) {
            // The names unlisted-0 to unlisted-7 lie outside the model-N ids that listing() makes,
            // so no cached list can match them.
            recents.push_back("openAI||unlisted-" + std::to_string(i));
        }
        persistence::setSetting(*store, ui::librarySettings::recents, recents);
        library = std::make_unique<ui::ModelLibrary>(
            store, std::make_shared<core::InMemoryCredentialStore>(keys), std::move(resolve),
            *bench::runner());
        // load() is asynchronous; returning earlier would let a benchmark read a library that is
        // still filling.
        wait(library->load());
    }
};

void BM_Selectable(benchmark::State &state) {
    const LoadedLibrary loaded;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ui::selectable(*loaded.library));
    }
    // Counted once after the loop, so this extra call is not timed.
    state.counters["models"] = static_cast<double>(ui::selectable(*loaded.library).size());
}
BENCHMARK(BM_Selectable)->Unit(benchmark::kMicrosecond);

void BM_DefaultModel(benchmark::State &state) {
    const LoadedLibrary loaded;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ui::defaultModel(*loaded.library));
    }
}
BENCHMARK(BM_DefaultModel)->Unit(benchmark::kMicrosecond);

void BM_RouteCandidates(benchmark::State &state) {
    const LoadedLibrary loaded;
    std::unordered_map<std::string, core::ObservedPerformance> observed;
    for (const auto &model : ui::selectable(*loaded.library)) {
        // Every selectable model gets a measurement, so each lookup by id finds one.
        observed.emplace(model.ref.id(), core::ObservedPerformance(5, 0.3, 60.0, 1.0));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ui::routeCandidates(*loaded.library, observed));
    }
}
BENCHMARK(BM_RouteCandidates)->Unit(benchmark::kMicrosecond);

// Ten providers that each take 2 × 100 ms: the whole refresh should take about as long as one.
void BM_RefreshAllKeyedSlowProviders(benchmark::State &state) {
    // The resolver answers every reference with a slow provider of the same kind, 0.1 s for each
    // of its two calls, so no network is used.
    LoadedLibrary loaded([](const core::ModelRef &ref, std::stop_token) {
        return std::make_shared<SlowProvider>(ref.provider, 0.1);
    });
    double longestStall = 0;
    // Cleared after the library has loaded, so that the long events of the setup are not reported
    // as the refresh's.
    TimedApplication::longestEventNs = 0;
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer ticker;
        ticker.setInterval(1);
        // Each tick records the time since the last one. If the GUI thread is held for 30 ms, the
        // next tick comes late and the gap reads about 30 ms rather than 1.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, static_cast<double>(sinceTick.nsecsElapsed()));
            sinceTick.restart();
        });
        ticker.start();
        wait(ui::refreshAllKeyed(*loaded.library));
        ticker.stop();
    }
    // Between two ticks of a 1 ms timer (scheduling on a loaded machine included), and the
    // longest single step the GUI thread ran.
    state.counters["longestTickGapMs"] = longestStall / 1e6;
    state.counters["longestGuiStepMs"] =
        static_cast<double>(TimedApplication::longestEventNs) / 1e6;
}
// Wall-clock time is what counts here: the providers sleep, so the CPU time would hardly show the
// wait.
BENCHMARK(BM_RefreshAllKeyedSlowProviders)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

} // namespace

// The stall figures come from TimedApplication, so the benchmarks have to run under it rather than
// under a plain QApplication.
int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv);
}
