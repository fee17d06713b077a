// A measured run's times against a loopback endpoint that holds its response headers, then its
// first token, for set delays: the application model booted over a scratch data folder (its
// real transport, resolve and request log), one LabRunController, 20 runs. The run's time to
// headers comes back from the request log; its time to the first token from the stream. Each
// figure is the median excess over the delays, with the machine's load average beside it.
#include "ConversationCorpus.hpp"
#include "GuiWaits.hpp"
#include "LocalHTTPServer.hpp"
#include "MachineLoad.hpp"
#include "ScratchFolder.hpp"
#include "ServedModelStream.hpp"
#include "TimedApplication.hpp"
#include "ZorvaCore/Credentials/EndpointProfile.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaPersistence/Records/UsageOrigin.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorva;
using bench::percentile;

// Both delays are in seconds, as `core::sleepFor` takes them, and are subtracted again from the
// measured times.
constexpr double headersDelay = 0.08;
constexpr double firstTokenDelay = 0.12;
constexpr int runs = 20;

// The endpoint ID here is also the ID of the profile saved in `TimingSetup`; the two must stay
// equal for a run of this model to reach the loopback server.
const core::ModelRef served(core::ProviderKind::custom, "served-model", "ep-bench");

using bench::closingEvents;
using bench::deltaEvent;

// Holds each response's headers for `headersDelay`, then its first delta for `firstTokenDelay`.
class HeldServer {
public:
    HeldServer() {
        // One request per connection, so each run opens a new one and no run gains from a
        // connection kept open by the run before it.
        m_server.routes().set_keep_alive_max_count(1);
        m_server.routes().Post(
            "/v1/chat/completions", [this](const httplib::Request &, httplib::Response &response) {
                // The token is copied into the content provider below, because the provider runs
                // after this handler has returned and its locals are gone.
                const std::stop_token stop = m_stop.get_token();
                try {
                    // The headers are sent only once the handler returns, so sleeping here delays
                    // them and nothing has reached the client yet.
                    core::sleepFor(headersDelay, stop);
                } catch (const core::CancellationError &) {
                    return;
                }
                response.set_chunked_content_provider(
                    "text/event-stream", [stop](std::size_t, httplib::DataSink &sink) {
                        try {
                            // By now the headers are out; this sleep holds back only the body,
                            // which is what separates the first token's time from the headers'
                            // time.
                            core::sleepFor(firstTokenDelay, stop);
                        } catch (const core::CancellationError &) {
                            return false;
                        }
                        const std::string first = deltaEvent("Hel");
                        const std::string second = deltaEvent("lo");
                        // A failed write means the client is gone; returning false ends the
                        // response without trying the remaining events.
                        if (!sink.write(first.data(), first.size()) ||
                            !sink.write(second.data(), second.size()) ||
                            !sink.write(closingEvents.data(), closingEvents.size())) {
                            return false;
                        }
                        // Marks the chunked body as complete; without it the server would call the
                        // provider again for more data.
                        sink.done();
                        return true;
                    });
            });
        m_server.start();
    }
    // Wakes handlers still sleeping before the members are destroyed. The server then goes first
    // and the stop source last, since a handler reads `m_stop` through `this`.
    ~HeldServer() { m_stop.request_stop(); }
    HeldServer(const HeldServer &) = delete;
    HeldServer &operator=(const HeldServer &) = delete;

    [[nodiscard]] std::string baseURL() const { return m_server.url("/v1"); }

private:
    std::stop_source m_stop;
    testsupport::LocalHTTPServer m_server;
};

struct TimingSetup {
    bench::ScratchFolder scratch{"zorva-bench-lab-run-timing", bench::scratchBase()};
    HeldServer server;
    std::shared_ptr<ui::AppModel> model;

    TimingSetup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        // Asked for only after `XDG_DATA_HOME` is set, so that the path falls in the scratch
        // folder and not in the user's own data.
        const auto database = ui::AppModel::databaseURL();
        std::filesystem::create_directories(database.parent_path());
        {
            // The inner block closes this store before the application model is booted over the
            // same database.
            const persistence::ZorvaStore store(database, std::nullopt,
                                                persistence::ZorvaStore::Options(26'214'400, 500));
            const core::EndpointProfile profile{.id = std::string(*served.endpointID),
                                                .name = "Loopback",
                                                .baseURL = server.baseURL(),
                                                .allowInsecureHTTP = true,
                                                .extraHeaders = {},
                                                .createdAt = {}};
            persistence::saveEndpoint(store, profile);
            // The server has a route for completions only, so the model's entry is put in the
            // library's cache instead of being listed over the network.
            persistence::setSetting(
                store, ui::librarySettings::endpointCache(profile.id),
                ui::CachedModels{core::now(),
                                 {core::ModelInfo{.ref = served,
                                                  .displayName = "Served",
                                                  .contextLength = 128'000,
                                                  .source = core::MetadataSource::unknown()}}});
        }
        model = bench::awaited(ui::bootstrap(ui::LaunchOptions{}, ui::BootstrapSeams{}));
    }
    // The model goes before the server and the folder it works with, whatever order the members
    // are declared in.
    ~TimingSetup() { model.reset(); }
    TimingSetup(const TimingSetup &) = delete;
    TimingSetup &operator=(const TimingSetup &) = delete;
};

void BM_MeasuredTimesAgainstHeldResponses(benchmark::State &state) {
    const double loadBefore = bench::loadAverage();
    TimingSetup s;
    std::vector<double> headersExcess;
    std::vector<double> firstTokenExcess;
    for (auto _ : state) {
        // One controller serves all the runs; the next run starts only after the wait below has
        // seen the previous one leave `running`.
        ui::LabRunController run(*s.model);
        for (int i = 0; i < runs; ++i) {
            run.run(served, "", "Say hello.", {}, persistence::UsageOrigin::benchmark);
            // The order of the tests matters: the wait must succeed before the phase is read, and
            // each optional is tested before it is dereferenced. A failed run also leaves
            // `running`, hence the separate test for `done`.
            if (!bench::runUntil([&] { return run.state().phase != ui::LabRunPhase::running; }) ||
                run.state().phase != ui::LabRunPhase::done || !run.state().timeToHeaders ||
                !run.state().timing || !run.state().timing->timeToFirstToken) {
                state.SkipWithError(run.state().error ? run.state().error->message().c_str()
                                                      : "the run gave no times");
                return;
            }
            // In milliseconds: headers after 0.083 s give 0.083 - 0.08, an excess of 3.
            headersExcess.push_back(1000 * (*run.state().timeToHeaders - headersDelay));
            // The first token's time includes the wait for the headers, so both delays come off:
            // 0.206 s leaves 0.206 - 0.08 - 0.12, an excess of 6 ms.
            firstTokenExcess.push_back(
                1000 * (*run.state().timing->timeToFirstToken - headersDelay - firstTokenDelay));
        }
    }
    state.counters["headersExcessP50ms"] = percentile(headersExcess, 0.5);
    state.counters["firstTokenExcessP50ms"] = percentile(firstTokenExcess, 0.5);
    state.counters["headersExcessMaxms"] = percentile(headersExcess, 1);
    state.counters["firstTokenExcessMaxms"] = percentile(firstTokenExcess, 1);
    state.counters["load1"] = (loadBefore + bench::loadAverage()) / 2;
}
// The single iteration holds all 20 runs, so its reported time is at least 20 × 0.2 = 4 s; the
// counters carry the figures per run. Real time is used because the runs mostly wait.
BENCHMARK(BM_MeasuredTimesAgainstHeldResponses)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv);
}
