/*
 * Drives a lab run controller on the real application model and store, with scripted answers in
 * place of a provider. A test queues a list of steps under a model identifier; the resolve given
 * to the model takes one list per run and wraps it in a provider, which plays the steps on the
 * stream's thread. The test's thread runs Qt events until the controller's phase leaves running,
 * then checks the published state and the usage rows in the store. Scripts have to be queued
 * before the run starts, since a run without one fails as an unknown model. Gates hold a stream at
 * a chosen step, so that stopping, superseding or destroying happens at a known point.
 */
#include "AppModelFixture.hpp"
#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaUI/App/AppTab.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunResultView.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace labRunTests {

using namespace std::chrono_literals;
using Phase = LabRunPhase;
using persistence::UsageOrigin;

// One step of a scripted answer, run on the stream's thread.
using LabStep = std::function<void(const core::EventSink &, std::stop_token)>;

// The event is kept inside the step and handed on unchanged, so a copied step can play it as well.
LabStep send(core::StreamEvent event) {
    return [event = std::move(event)](const core::EventSink &sink, std::stop_token) {
        (void)sink.yield(event);
    };
}

// Holds the stream until opened or stopped; a stop ends the stream cancelled.
struct LabGate {
    // Guards both flags, which the stream's thread and the test's thread share.
    std::mutex mutex;
    // The _any variant is needed because its waits accept a stop token, which
    // std::condition_variable does not.
    std::condition_variable_any changed;
    bool open = false;
    bool reached = false;

    // The step holds a pointer to this gate, so the gate must outlive a stream that may still run
    // it.
    LabStep step() {
        return [this](const core::EventSink &, std::stop_token stop) {
            std::unique_lock lock(mutex);
            reached = true;
            changed.notify_all();
            // The wait gives false when the gate is still closed after a stop or after 60 seconds,
            // and both end as a cancellation. An open gate lets the stream through at once. The 60
            // seconds exceed the tests' own 30, so a test gives up before the gate does.
            if (!changed.wait_for(lock, stop, 60s, [&] { return open; })) {
                throw core::CancellationError();
            }
        };
    }
    // The flag is set under the lock, so a stream about to wait cannot miss it. The lock is
    // dropped before waking, so the woken thread need not wait for it. The gate stays open from
    // then on.
    void release() {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    // Polled by the tests to learn that the stream has played the steps before the gate.
    bool wasReached() {
        const std::lock_guard lock(mutex);
        return reached;
    }
};

// The scripts of each model identifier, played once each in order.
struct LabScripts {
    std::mutex mutex;
    // Model identifier, then one entry per run, then the steps of that run.
    std::map<std::string, std::deque<std::vector<LabStep>>> queued;

    // One call is one run: two calls for the same model serve two runs, in that order.
    void add(const std::string &modelID, std::vector<LabStep> steps) {
        const std::lock_guard lock(mutex);
        queued[modelID].push_back(std::move(steps));
    }
};

// Plays one run's steps. The stream ends when the steps run out or when one throws.
class LabScriptProvider final : public core::ChatProvider {
public:
    explicit LabScriptProvider(std::vector<LabStep> steps)
        : m_steps(std::move(steps)) {}

    [[nodiscard]] core::ProviderKind kind() const override { return core::ProviderKind::openAI; }
    [[nodiscard]] std::vector<core::ModelInfo> listModels(std::stop_token) const override {
        return {};
    }
    [[nodiscard]] core::ConnectionStatus verify(std::stop_token) const override {
        return core::ConnectionStatus{.ok = true, .detail = "ok", .checkedAt = core::now()};
    }
    void stream(const core::GenerationRequest &, const core::EventSink &sink,
                std::stop_token stop) const override {
        // The stop token is passed on and not checked between steps, so a script reacts to a stop
        // only where a step looks at it, as a gate does.
        for (const auto &step : m_steps) {
            step(sink, stop);
        }
    }

private:
    std::vector<LabStep> m_steps;
};

// Made before the application model, which takes the resolve that plays them.
struct LabScriptsHolder {
    std::shared_ptr<LabScripts> scripts = std::make_shared<LabScripts>();
};

// The resolve keeps its own share of the scripts, so they live as long as it does.
core::InferenceOrchestrator::Resolve playing(const std::shared_ptr<LabScripts> &scripts) {
    return [scripts](const core::ModelRef &ref,
                     std::stop_token) -> std::shared_ptr<const core::ChatProvider> {
        const std::lock_guard lock(scripts->mutex);
        // Looking up an unknown identifier creates an empty queue, so a model never scripted and
        // one whose scripts are used up both fail as not found.
        auto &queue = scripts->queued[ref.modelID];
        if (queue.empty()) {
            throw core::ZorvaError::modelNotFound(ref.modelID);
        }
        // Taken out under the lock, so no two runs can play the same script.
        auto steps = std::move(queue.front());
        queue.pop_front();
        return std::make_shared<LabScriptProvider>(std::move(steps));
    };
}

core::TokenUsage tokens(std::int64_t input, std::int64_t output) {
    core::TokenUsage usage;
    usage.inputTokens = input;
    usage.outputTokens = output;
    return usage;
}

core::ModelInfo described(const std::string &id, std::optional<std::int64_t> context,
                          std::optional<core::Pricing> pricing = std::nullopt) {
    return core::ModelInfo{.ref = core::ModelRef(core::ProviderKind::openAI, id),
                           .displayName = id,
                           .contextLength = context,
                           .maxOutputTokens = std::nullopt,
                           .source = core::MetadataSource::unknown(),
                           .pricing = std::move(pricing)};
}

// The holder has to be the first base: bases are built in order, and the fixture's constructor
// already takes the scripts. As a member they would not exist yet.
class LabRunTest : protected LabScriptsHolder, public AppModelFixture {
protected:
    LabRunTest()
        : AppModelFixture(playing(scripts)) {
        core::Pricing pricing;
        pricing.inputPerMTok = 1;
        pricing.outputPerMTok = 2;
        pricing.asOf = "2025-01-01";
        LibraryAccess::updateProvider(
            model->library(), core::ProviderKind::openAI, [&](ProviderState &state) {
                // Only this provider is given a key here; the missing-key test uses another one.
                state.hasKey = true;
                // "priced" has a price and a window wide enough for the short prompt. The other
                // two have windows of 400 and 100 tokens, small enough for a long prompt to
                // overflow.
                state.models = {described("priced", 128'000, pricing), described("w400", 400),
                                described("w100", 100)};
            });
        controller = std::make_unique<LabRunController>(*model);
    }
    // The controller refers to the model, so it goes first, while the fixture still holds the
    // model.
    ~LabRunTest() override { controller.reset(); }

    static core::ModelRef ref(const std::string &id) { return {core::ProviderKind::openAI, id}; }
    // When this returns the state is already that of the new run: running, or failed if a check
    // refused it before sending.
    void start(const std::string &id, core::GenerationParameters parameters = {},
               const std::string &prompt = "Say hi") {
        controller->run(ref(id), "  ", prompt, parameters, UsageOrigin::promptStudio);
    }
    // The controller's updates need the event loop, which this wait keeps running. It is true at
    // once for a run that failed before sending.
    bool ended() {
        return QTest::qWaitFor([&] { return controller->state().phase != Phase::running; }, 30'000);
    }
    // Both filters are left unset, so the total covers all recorded usage.
    std::int64_t recordedRequests() {
        return persistence::usageTotal(*store, std::nullopt, std::nullopt).requests;
    }

    std::unique_ptr<LabRunController> controller;
};

// No script is queued, so a request that did go out would fail as model not found instead of
// context too long.
TEST_F(LabRunTest, APromptOverTheBudgetFailsBeforeSendingWithBothNumbers) {
    const std::string prompt(4'000, 'a');
    const struct {
        const char *model;
        std::optional<std::int64_t> answerLength;
        const char *budget;
    } cases[] = {
        {"w400", 1'000, "more than the 144 this model"},
        {"w100", std::nullopt, "more than the 64 this model"},
    };
    for (const auto &row : cases) {
        core::GenerationParameters parameters;
        parameters.maxOutputTokens = row.answerLength;
        start(row.model, parameters, prompt);
        // Read without waiting, as the refusal is published before start returns.
        const auto &state = controller->state();
        EXPECT_EQ(state.phase, Phase::failed) << row.model;
        ASSERT_TRUE(state.error) << row.model;
        EXPECT_EQ(state.error->errorCase(), core::ZorvaError::Case::contextTooLong);
        EXPECT_NE(state.error->message().find(row.budget), std::string::npos)
            << state.error->message();
        EXPECT_NE(state.error->message().find("The prompt is estimated at "), std::string::npos);
    }
    EXPECT_EQ(recordedRequests(), 0);
}

// A slow store: another connection holds the write lock while the run's log row is written.
TEST_F(LabRunTest, AMeasuredRunReadsItsOwnLogRowPastASlowWriter) {
    // The two latches fix the order: the stream reaches its log step and opens the first, the
    // holder takes the write lock and opens the second, and only then is the row written. The
    // thread is declared after them and joins on leaving the test, while they still exist.
    std::latch go(1);
    std::latch locked(1);
    const std::jthread holder([&] {
        go.wait();
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        // An immediate transaction takes SQLite's write lock here, not at a first write, so the
        // lock is held before the latch opens.
        other.execute("BEGIN IMMEDIATE");
        locked.count_down();
        // Writers on other connections have to wait out these 700 milliseconds.
        std::this_thread::sleep_for(700ms);
        other.execute("COMMIT");
    });
    // Runs on the stream's thread in the middle of the answer, as a real response would be logged
    // before its text arrives.
    const auto slowLog = [&](const core::EventSink &, std::stop_token) {
        go.count_down();
        locked.wait();
        requestLog->httpResponse(core::ProviderKind::openAI, "priced", 200, "req_1", 0.05, 0);
    };
    scripts->add(
        "priced",
        {send(core::StreamEvent::messageStarted(core::MessageStart{
             .responseID = "r", .reportedModel = "priced-0613", .servedBy = std::nullopt})),
         slowLog, send(core::StreamEvent::textDelta("Hel")),
         send(core::StreamEvent::textDelta("lo")),
         send(core::StreamEvent::usage(tokens(1'000, 500))),
         send(core::StreamEvent::messageCompleted(core::StopReason::endOfTurn))});
    start("priced");
    EXPECT_EQ(controller->state().phase, Phase::running);
    ASSERT_TRUE(ended());
    const auto &state = controller->state();
    EXPECT_EQ(state.phase, Phase::done);
    EXPECT_EQ(state.text, "Hello");
    EXPECT_EQ(state.start->reportedModel, "priced-0613");
    EXPECT_EQ(state.stopReason, core::StopReason::endOfTurn);
    // No scripted event carries the status or the 0.05 seconds, so both can only have come from
    // the log row.
    EXPECT_EQ(state.httpStatus, 200);
    EXPECT_EQ(state.timeToHeaders, 0.05);
    // The usage event holds token counts and no cost, so the cost has to be worked out from the
    // model's listed price.
    ASSERT_TRUE(state.cost);
    EXPECT_EQ(state.cost->basis, core::CostEstimate::Basis::estimatedFromUsage);
    EXPECT_FALSE(state.isLoadingModel);
    EXPECT_EQ(state.error, std::nullopt);
    // One run leaves one usage row, marked with the origin that start passes.
    const auto rows = persistence::usageRecords(*store, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].origin, UsageOrigin::promptStudio);
}

// The cases share one controller and run in turn, so each also shows that a start clears the last
// run: the third must end with "Partial", not "HiPartial".
TEST_F(LabRunTest, EndingsOfARun) {
    // Declared before the cases, whose first script points to it.
    LabGate held;
    const struct {
        const char *name;
        std::vector<LabStep> steps;
        bool stop;
        Phase phase;
        std::string text;
        core::StopReason stopReason;
        bool error;
    } cases[] = {
        {"stopBeforeText",
         {held.step()},
         true,
         Phase::stopped,
         "",
         core::StopReason::cancelled,
         false},
        // The orchestrator ends a stream cut off before its completion with an error.
        {"noCompletion",
         {send(core::StreamEvent::textDelta("Hi"))},
         false,
         Phase::failed,
         "Hi",
         core::StopReason::error,
         true},
        {"cutShort",
         {send(core::StreamEvent::textDelta("Partial")),
          send(core::StreamEvent::error(core::ZorvaError::network("The connection was cut.")))},
         false,
         Phase::failed,
         "Partial",
         core::StopReason::error,
         true},
    };
    for (const auto &row : cases) {
        scripts->add("priced", row.steps);
        start("priced");
        if (row.stop) {
            // Waits until the stream is held, so the stop meets a run that is under way and has no
            // text yet.
            ASSERT_TRUE(QTest::qWaitFor([&] { return held.wasReached(); }, 30'000)) << row.name;
            controller->stop();
            // A stop is only a request: the phase stays running until the stream has ended and the
            // event loop has delivered that.
            EXPECT_EQ(controller->state().phase, Phase::running) << row.name;
        }
        ASSERT_TRUE(ended()) << row.name;
        const auto &state = controller->state();
        EXPECT_EQ(state.phase, row.phase) << row.name;
        EXPECT_EQ(state.text, row.text) << row.name;
        EXPECT_EQ(state.stopReason, row.stopReason) << row.name;
        // A stopped run ends as cancelled and carries no error, unlike a stream that broke off.
        EXPECT_EQ(state.error.has_value(), row.error) << row.name;
        // No response was logged for these.
        EXPECT_EQ(state.httpStatus, std::nullopt) << row.name;
    }
}

TEST_F(LabRunTest, ASupersededRunPublishesNothingMoreAndStillRecordsItsUsage) {
    // Never released: the first run can leave the gate only by a stop or after 60 seconds, so its
    // " late" is never sent.
    LabGate held;
    scripts->add("priced", {send(core::StreamEvent::usage(tokens(10, 1))),
                            send(core::StreamEvent::textDelta("old")), held.step(),
                            send(core::StreamEvent::textDelta(" late"))});
    scripts->add("priced",
                 {send(core::StreamEvent::textDelta("new")),
                  send(core::StreamEvent::usage(tokens(20, 2))),
                  send(core::StreamEvent::messageCompleted(core::StopReason::endOfTurn))});
    start("priced");
    // Superseded once it has shown the words that follow its usage.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return held.wasReached() && controller->state().text == "old"; }, 30'000));
    std::vector<std::string> seen;
    // Connected while "old" is showing and before the second start, so it collects what is
    // published from then on.
    QObject::connect(controller.get(), &LabRunController::changed,
                     [&] { seen.push_back(controller->state().text); });
    start("priced");
    ASSERT_TRUE(ended());
    EXPECT_EQ(controller->state().text, "new");
    EXPECT_EQ(controller->state().phase, Phase::done);
    // Text from the first run would contain "old", whether alone or joined to the new words.
    for (const auto &text : seen) {
        EXPECT_EQ(text.find("old"), std::string::npos) << text;
    }
    // The superseded run may finish after the new one, so its record is waited for and not read at
    // once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recordedRequests() == 2; }, 30'000));
}

TEST_F(LabRunTest, AGoneControllerStillRecordsTheRunsUsage) {
    LabGate held;
    // The usage comes before the gate, so the stream has already reported it when the controller
    // goes.
    scripts->add("priced",
                 {send(core::StreamEvent::usage(tokens(10, 1))), held.step(),
                  send(core::StreamEvent::messageCompleted(core::StopReason::endOfTurn))});
    start("priced");
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.wasReached(); }, 30'000));
    // Destroyed while the stream is held, so recording the usage cannot depend on the controller.
    controller.reset();
    held.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return recordedRequests() == 1; }, 30'000));
}

TEST_F(LabRunTest, AMissingKeyFailsAtOnceAndItsCardOpensModels) {
    // Built before the run, so it has to follow the controller's change to show the error.
    LabRunResultView view(*model, *controller, true, true);
    // The fixture gives this provider no key, and the run fails without the event loop being
    // needed.
    controller->run(core::ModelRef(core::ProviderKind::anthropic, "claude"), "", "Hi", {},
                    UsageOrigin::benchmark);
    const auto &state = controller->state();
    EXPECT_EQ(state.phase, Phase::failed);
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->errorCase(), core::ZorvaError::Case::missingCredential);
    // The view is never shown, so isVisible would be false for each child; isVisibleTo tells
    // whether the child would appear if the view did.
    EXPECT_EQ(view.findChild<QWidget *>(QStringLiteral("lab-run-measurements"))->isVisibleTo(&view),
              false);
    auto *error = view.findChild<QWidget *>(QStringLiteral("lab-run-error"));
    ASSERT_NE(error, nullptr);
    auto *action = error->findChild<QAbstractButton *>(QStringLiteral("notice-action"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("Open Models"));
    // A direct click on the button works without a window on screen, and its effect is read from
    // the model's tab.
    action->click();
    EXPECT_EQ(model->tab(), AppTab::models);
    EXPECT_EQ(recordedRequests(), 0);
}

} // namespace labRunTests
} // namespace
} // namespace zorva::ui::testing
