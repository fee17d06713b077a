#pragma once

// Shared pieces of the arena's tests: a store file in a private folder, a model library whose
// kinds the test keys, the arena's share of the application, and providers whose streams the
// test scripts, holds at gates and meets at rendezvous.

#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/Support/PrivateFolder.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaRuns.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace zorva::ui::testing {

// Holds a stream until the test opens it.
struct ArenaGate {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool open = false;
    // Streams waiting at the gate.
    int waiting = 0;

    void release() {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    [[nodiscard]] int waiters() {
        const std::lock_guard lock(mutex);
        return waiting;
    }
};

// Streams that go on only once `count` of them have arrived, which only streams running at
// once can do; `met` is false for one that gave up waiting.
struct ArenaMeeting {
    explicit ArenaMeeting(int expected)
        : count(expected) {}
    int count;
    std::mutex mutex;
    std::condition_variable_any changed;
    int arrived = 0;
    std::atomic<bool> allMet = true;
};

using ArenaStep = std::variant<core::StreamEvent, core::ZorvaError, std::shared_ptr<ArenaGate>,
                               std::shared_ptr<ArenaMeeting>>;

// One answer's script, and what its stream saw.
struct ArenaScript {
    std::vector<ArenaStep> steps;
    // What the stream was asked, set as it starts.
    std::optional<core::GenerationRequest> request;
    std::atomic<bool> stopped = false;
    std::atomic<bool> ended = false;
};

// Plays the next script queued for the requested model.
class ArenaTestProvider final : public core::ChatProvider {
public:
    explicit ArenaTestProvider(std::shared_ptr<ArenaScript> script)
        : m_script(std::move(script)) {}

    [[nodiscard]] core::ProviderKind kind() const override { return core::ProviderKind::openAI; }
    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token) const override {
        return {};
    }
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token) const override {
        return core::ConnectionStatus{.ok = true, .detail = "ok", .checkedAt = core::now()};
    }

    void stream(const core::GenerationRequest &request, const core::EventSink &sink,
                std::stop_token stop) const override {
        m_script->request = request;
        struct Ended {
            ArenaScript &script;
            ~Ended() { script.ended = true; }
        } ended{*m_script};
        for (const auto &step : m_script->steps) {
            if (const auto *event = std::get_if<core::StreamEvent>(&step)) {
                (void)sink.yield(*event);
            } else if (const auto *error = std::get_if<core::ZorvaError>(&step)) {
                throw *error;
            } else if (const auto *gate = std::get_if<std::shared_ptr<ArenaGate>>(&step)) {
                std::unique_lock lock((*gate)->mutex);
                ++(*gate)->waiting;
                (*gate)->changed.notify_all();
                const bool opened = (*gate)->changed.wait_for(lock, stop, std::chrono::seconds(60),
                                                              [&] { return (*gate)->open; });
                --(*gate)->waiting;
                if (!opened) {
                    m_script->stopped = stop.stop_requested();
                    throw core::CancellationError();
                }
            } else {
                const auto &meeting = std::get<std::shared_ptr<ArenaMeeting>>(step);
                std::unique_lock lock(meeting->mutex);
                ++meeting->arrived;
                meeting->changed.notify_all();
                if (!meeting->changed.wait_for(lock, stop, std::chrono::seconds(20), [&] {
                        return meeting->arrived >= meeting->count;
                    })) {
                    meeting->allMet = false;
                }
            }
        }
    }

private:
    std::shared_ptr<ArenaScript> m_script;
};

// The scripts by model identifier, each played once, in the order queued; the requests seen.
struct ArenaScripts {
    std::mutex mutex;
    std::map<std::string, std::deque<std::shared_ptr<ArenaScript>>> queued;

    std::shared_ptr<ArenaScript> add(const std::string &modelID, std::vector<ArenaStep> steps) {
        auto script = std::make_shared<ArenaScript>();
        script->steps = std::move(steps);
        const std::lock_guard lock(mutex);
        queued[modelID].push_back(script);
        return script;
    }
};

// A resolve that plays the next script queued for the model, or fails when none is left.
inline core::InferenceOrchestrator::Resolve playing(const std::shared_ptr<ArenaScripts> &scripts) {
    return [scripts](const core::ModelRef &ref,
                     std::stop_token) -> std::shared_ptr<const core::ChatProvider> {
        const std::lock_guard lock(scripts->mutex);
        auto &queue = scripts->queued[ref.modelID];
        if (queue.empty()) {
            throw core::ZorvaError::modelNotFound(ref.modelID);
        }
        auto script = queue.front();
        queue.pop_front();
        return std::make_shared<ArenaTestProvider>(std::move(script));
    };
}

// A whole answer: the reported model, the text in pieces, usage and the end of the turn.
inline std::vector<ArenaStep> answer(const std::vector<std::string> &pieces,
                                     std::optional<core::TokenUsage> usage = std::nullopt,
                                     std::optional<std::string> reported = std::nullopt) {
    std::vector<ArenaStep> steps;
    steps.emplace_back(core::StreamEvent::messageStarted(core::MessageStart{
        .responseID = std::nullopt, .reportedModel = std::move(reported), .servedBy = "test"}));
    for (const auto &piece : pieces) {
        steps.emplace_back(core::StreamEvent::textDelta(piece));
    }
    if (usage) {
        steps.emplace_back(core::StreamEvent::usage(*usage));
    }
    steps.emplace_back(core::StreamEvent::messageCompleted(core::StopReason::endOfTurn));
    return steps;
}

inline core::ModelInfo arenaModel(core::ProviderKind kind, const std::string &id,
                                  std::optional<std::int64_t> context = std::nullopt,
                                  std::optional<core::Pricing> pricing = std::nullopt,
                                  std::optional<std::int64_t> maxOutput = std::nullopt) {
    return core::ModelInfo{.ref = core::ModelRef(kind, id),
                           .displayName = id + " name",
                           .contextLength = context,
                           .maxOutputTokens = maxOutput,
                           .source = core::MetadataSource::unknown(),
                           .pricing = std::move(pricing)};
}

class ArenaTest : public ::testing::Test {
protected:
    ArenaTest()
        : folder(persistence::makePrivateFolder("ArenaTests-"))
        , store(std::make_shared<persistence::ZorvaStore>(
              folder / "zorva.sqlite", std::nullopt, persistence::ZorvaStore::Options(1 << 20, 50)))
        , credentials(std::make_shared<core::InMemoryCredentialStore>(
              std::unordered_map<std::string, std::string>{}))
        , library(std::make_unique<ModelLibrary>(
              store, credentials,
              [](const core::ModelRef &, std::stop_token) -> std::shared_ptr<core::ChatProvider> {
                  throw core::ZorvaError::network("no provider in these tests");
              },
              *testRunner()))
        , runs(std::make_unique<ArenaRuns>(*testRunner())) {}

    ~ArenaTest() override {
        controllers.clear();
        runs.reset();
        library.reset();
        store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The kind's key is present and these are its models.
    void keyed(core::ProviderKind kind, std::vector<core::ModelInfo> models) {
        LibraryAccess::updateProvider(*library, kind, [&](ProviderState &state) {
            state.hasKey = true;
            state.models = std::move(models);
        });
    }

    [[nodiscard]] core::InferenceOrchestrator orchestrator() {
        return core::InferenceOrchestrator(0, playing(scripts));
    }

    // A new controller, kept by the test until it lets go of it.
    std::shared_ptr<ArenaController> makeController() {
        auto controller = ArenaController::make(ArenaController::Services{
            .store = store,
            .library = library.get(),
            .orchestrator = orchestrator(),
            .runs = runs.get(),
            .clock = {},
        });
        controllers.push_back(controller);
        return controller;
    }

    // Waits with the event loop running; false when the condition never came.
    template <class Condition>
    bool waitFor(Condition condition) {
        return QTest::qWaitFor(condition, 30'000);
    }

    // Waits until every arena write queued so far has been made.
    void settle() {
        bool done = false;
        runs->writes().runSerially<bool>([](std::stop_token) { return true; },
                                         [&](JobResult<bool> &) { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }

    template <class T>
    T await(QFuture<T> future) {
        EXPECT_TRUE(waitFor([&] { return future.isFinished(); }));
        if constexpr (!std::is_void_v<T>) {
            return future.result();
        }
    }

    // The run to its end.
    bool startAndFinish(ArenaController &controller, const std::vector<core::ModelRef> &models,
                        const std::string &prompt = "Say hi", bool blind = false) {
        const bool started =
            await(controller.start(prompt, "Be brief.", {}, blind, std::nullopt, models));
        EXPECT_TRUE(waitFor([&] { return !controller.isRunning(); }));
        settle();
        return started;
    }

    std::filesystem::path folder;
    std::shared_ptr<persistence::ZorvaStore> store;
    std::shared_ptr<core::InMemoryCredentialStore> credentials;
    std::unique_ptr<ModelLibrary> library;
    std::unique_ptr<ArenaRuns> runs;
    std::shared_ptr<ArenaScripts> scripts = std::make_shared<ArenaScripts>();
    std::vector<std::shared_ptr<ArenaController>> controllers;
};

} // namespace zorva::ui::testing
