#include "AppModelFixture.hpp"
#include "LocalModelsTestSupport.hpp"
#include "ZorvaDesign/Components/Toast.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalRuntimeMonitor.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkNotes.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/LocalBenchmarkController.hpp"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace localBenchmarkRunTests {

using namespace std::chrono_literals;
using local::LocalBenchmark;

struct BenchmarkServedCatalogue {
    local::testing::TempFolder folder;
    ModelServer server;
    [[nodiscard]] LocalModelsOptions options() const {
        return serverOptions(server, folder.path() / "Models", folder.path() / "bundled.json");
    }
};

// The application model over a models folder with the scripted tiny models the tests install.
class LocalBenchmarkRun : public BenchmarkServedCatalogue, public AppModelFixture {
protected:
    LocalBenchmarkRun()
        : AppModelFixture(local::ModelSourcePolicy::mirrorThenHub,
                          BenchmarkServedCatalogue::options()) {}

    void start(const std::vector<ServedModel> &models) {
        std::vector<local::LocalModelCard> cards;
        for (const auto &served : models) {
            installServed(folder.path() / "Models", served);
            cards.push_back(served.card);
        }
        writeText(folder.path() / "bundled.json", local::testing::catalogFileText(cards));
        await(model->local().start(model->library()));
    }

    // Runs the event loop until `done()` holds, looking again at every change of the
    // controller; whether it held.
    static bool until(LocalBenchmarkController &controller, const std::function<bool()> &done) {
        if (done()) {
            return true;
        }
        QEventLoop loop;
        QObject::connect(&controller, &LocalBenchmarkController::changed, &loop, [&] {
            if (done()) {
                loop.quit();
            }
        });
        QTimer::singleShot(60s, &loop, &QEventLoop::quit);
        loop.exec();
        return done();
    }

    bool ended(LocalBenchmarkController &controller) {
        return until(controller, [&] { return !controller.state().isRunning; });
    }

    [[nodiscard]] std::vector<persistence::BenchmarkRecord> saved() const {
        return persistence::benchmarks(*store, std::nullopt);
    }
};

TEST_F(LocalBenchmarkRun, ARunOfATinyModelEndsInItsResultAndBothRecords) {
    start({scriptedCard("tiny", folder.path())});
    LocalBenchmarkController controller;
    QSignalSpy changes(&controller, &LocalBenchmarkController::changed);

    // Without a model nothing starts.
    controller.run(*model);
    EXPECT_FALSE(controller.state().isRunning);
    EXPECT_EQ(changes.count(), 0);

    controller.setModelID("tiny");
    controller.setModelID("tiny");
    EXPECT_EQ(changes.count(), 1);
    controller.run(*model);
    ASSERT_TRUE(controller.state().isRunning);
    EXPECT_TRUE(controller.hasTask());
    const auto prompts = static_cast<std::int64_t>(LocalBenchmark::standardPrompts().size());
    EXPECT_EQ(controller.state().promptCount, prompts);
    EXPECT_EQ(controller.state().progress, 0);
    // A second start while it runs changes nothing.
    const auto before = changes.count();
    controller.setPromptSet(LocalBenchmark::PromptSet::coding);
    controller.run(*model);
    EXPECT_EQ(changes.count(), before + 1);
    EXPECT_EQ(controller.state().promptCount, prompts);

    ASSERT_TRUE(ended(controller));
    const auto &state = controller.state();
    EXPECT_FALSE(controller.hasTask());
    EXPECT_FALSE(state.error) << state.error->message();
    ASSERT_TRUE(state.result);
    EXPECT_EQ(static_cast<std::int64_t>(state.result->samples.size()), prompts);
    EXPECT_EQ(state.result->promptSet, "general");
    EXPECT_EQ(state.progress, prompts);
    EXPECT_EQ(state.shownProgress(), prompts);

    const auto records = saved();
    ASSERT_EQ(records.size(), 2U);
    // Newest first: the warm record, 1 ms after the cold one.
    EXPECT_FALSE(records[0].isColdStart);
    EXPECT_TRUE(records[1].isColdStart);
    EXPECT_EQ(records[0].createdAt - records[1].createdAt, 1ms);
    for (const auto &record : records) {
        EXPECT_EQ(record.model, core::ModelRef(core::ProviderKind::mlx, "tiny"));
        EXPECT_EQ(record.deviceModel, state.result->device.modelIdentifier);
        const auto notes = BenchmarkNotes::decode(record.notes);
        ASSERT_TRUE(notes) << record.notes;
        EXPECT_EQ(notes->platform, "linux");
        EXPECT_EQ(notes->promptSet, "general");
    }
    EXPECT_EQ(BenchmarkNotes::decode(records[0].notes)->warmSamples, prompts - 1);
}

// Another generation of the same model during the run counts too, so the count may pass the
// prompts; what is shown stops at them. Older records and other models do not count.
TEST_F(LocalBenchmarkRun, ProgressCountsEveryRecentGenerationOfTheModelAndShowsAtMostThePrompts) {
    start({scriptedCard("tiny", folder.path())});
    LocalBenchmarkController controller;
    controller.setModelID("tiny");
    controller.run(*model);
    ASSERT_TRUE(controller.state().isRunning);
    auto &monitor = *model->local().engine()->monitor();
    const core::Date now = core::now();
    monitor.record(
        local::LocalGenerationMetrics("tiny", now - 500ms, 0.1, core::StopReason::endOfTurn));
    monitor.record(
        local::LocalGenerationMetrics("tiny", now - 5s, 0.1, core::StopReason::endOfTurn));
    monitor.record(local::LocalGenerationMetrics("other", now, 0.1, core::StopReason::endOfTurn));
    ASSERT_TRUE(ended(controller));
    const auto &state = controller.state();
    ASSERT_TRUE(state.result);
    EXPECT_EQ(state.progress, state.promptCount + 1);
    EXPECT_EQ(state.shownProgress(), state.promptCount);
}

// Stopped mid-run: neither result nor error, and nothing written; a previous result goes with
// the new start.
TEST_F(LocalBenchmarkRun, StopMidRunLeavesNoResultNoErrorAndNoRecord) {
    start({scriptedCard("looping", folder.path(), {"Hello", " world"}, 'a', true)});
    LocalBenchmarkController controller;
    controller.setModelID("looping");
    controller.run(*model);
    ASSERT_TRUE(until(controller, [&] {
        return controller.state().progress >= 1 || !controller.state().isRunning;
    }));
    ASSERT_TRUE(controller.state().isRunning);
    controller.stop();
    ASSERT_TRUE(ended(controller));
    EXPECT_FALSE(controller.state().result);
    EXPECT_FALSE(controller.state().error);
    EXPECT_LT(controller.state().progress, controller.state().promptCount);
    EXPECT_TRUE(saved().empty());
}

TEST_F(LocalBenchmarkRun, AFailedRunKeepsItsErrorAndSavesNothing) {
    start({scriptedCard("tiny", folder.path())});
    LocalBenchmarkController controller;
    controller.setModelID("not-installed");
    controller.run(*model);
    ASSERT_TRUE(ended(controller));
    EXPECT_FALSE(controller.state().result);
    ASSERT_TRUE(controller.state().error);
    EXPECT_FALSE(controller.state().error->message().empty());
    EXPECT_TRUE(saved().empty());
}

// A record the store refuses shows an error toast; the other is still saved and the result
// stays.
TEST_F(LocalBenchmarkRun, ARefusedRecordIsReportedAndTheOtherSaved) {
    start({scriptedCard("tiny", folder.path())});
    {
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        other.execute("CREATE TRIGGER refuseCold BEFORE INSERT ON benchmark "
                      "WHEN NEW.isColdStart BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    LocalBenchmarkController controller;
    controller.setModelID("tiny");
    controller.run(*model);
    ASSERT_TRUE(ended(controller));
    ASSERT_TRUE(controller.state().result);
    ASSERT_TRUE(model->toast());
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
    EXPECT_FALSE(model->toast()->text.isEmpty());
    const auto records = saved();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_FALSE(records[0].isColdStart);
}

// A controller let go mid-run does not cancel it: the run still saves its records.
TEST_F(LocalBenchmarkRun, ARunOutlivesItsController) {
    start({scriptedCard("tiny", folder.path())});
    auto controller = std::make_unique<LocalBenchmarkController>();
    controller->setModelID("tiny");
    controller->run(*model);
    controller.reset();
    EXPECT_TRUE(waitFor(model->local(), &LocalModels::measurementsChanged,
                        [&] { return saved().size() == 2; }));
    EXPECT_EQ(saved().size(), 2U);
}

} // namespace localBenchmarkRunTests
} // namespace
} // namespace zorva::ui::testing
