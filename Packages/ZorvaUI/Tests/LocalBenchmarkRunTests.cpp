#include "AppModelFixture.hpp"
#include "LocalModelsTestSupport.hpp"
#include "ZorvaCore/Domain/Capability.hpp"
#include "ZorvaDesign/Components/Toast.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalRuntimeMonitor.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkNotes.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksPageController.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/LocalBenchmarkController.hpp"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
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

// The page's records: read when it appears, again after every change from anywhere, and a
// failed read keeps what was read.
class BenchmarksPage : public LocalBenchmarkRun {
protected:
    static bool until(const std::function<bool()> &done) { return QTest::qWaitFor(done, 30'000); }

    void saveRecord(const std::string &id, std::int64_t seconds, std::string notes) {
        persistence::saveBenchmark(
            *store, persistence::BenchmarkRecord(
                        id, core::ModelRef(core::ProviderKind::mlx, "tiny"), "CPU", "6.1",
                        std::nullopt, false, 0.2, 99.0, 10, 20, 1024, "nominal",
                        core::Date(std::chrono::seconds(seconds)), std::move(notes)));
    }
};

TEST_F(BenchmarksPage, AvailableSetsOfferVisionOnlyForAVisionCard) {
    using Set = LocalBenchmark::PromptSet;
    local::LocalModelCard text;
    text.capabilities = {core::Capability::text};
    local::LocalModelCard vision;
    vision.capabilities = {core::Capability::text, core::Capability::vision};
    const std::vector<Set> three{Set::general, Set::reasoning, Set::coding};
    EXPECT_EQ(availableSets(nullptr), three);
    EXPECT_EQ(availableSets(&text), three);
    EXPECT_EQ(availableSets(&vision),
              (std::vector{Set::general, Set::reasoning, Set::coding, Set::vision}));
}

TEST_F(BenchmarksPage, RecordsAreReadOnAppearanceAndAfterEveryChange) {
    start({scriptedCard("tiny", folder.path()), scriptedCard("second", folder.path())});
    BenchmarksPageController page(*model);
    EXPECT_FALSE(page.state().records);
    EXPECT_FALSE(page.state().menuEnabled());
    EXPECT_FALSE(page.local().state().modelID);
    page.appear();
    // The first installed model is chosen when none is.
    EXPECT_EQ(page.local().state().modelID, model->local().installed().front().id());
    ASSERT_TRUE(until([&] { return page.state().records.has_value(); }));
    EXPECT_TRUE(page.state().records->empty());
    EXPECT_FALSE(page.state().menuEnabled());

    // Saved by another part of the system: read without anything done on the page; notes
    // decode once per read, and notes that are no JSON keep their record.
    BenchmarkNotes written;
    written.summary = "S";
    const std::string notes = written.encoded();
    saveRecord("old", 1'700'000'000, "plain text");
    saveRecord("new", 1'700'000'100, notes);
    ASSERT_TRUE(until([&] { return page.state().records->size() == 2; }));
    const auto &records = *page.state().records;
    EXPECT_EQ(records[0].record.id, "new");
    ASSERT_TRUE(records[0].notes);
    EXPECT_EQ(records[0].notes->summary, "S");
    EXPECT_EQ(records[1].record.id, "old");
    EXPECT_FALSE(records[1].notes);
    EXPECT_TRUE(page.state().menuEnabled());

    // Hidden, the page stops reading; a chosen model is kept when it appears again.
    page.disappear();
    EXPECT_FALSE(page.isObserving());
    page.local().setModelID("second");
    persistence::deleteBenchmark(*store, "old");
    page.appear();
    EXPECT_EQ(page.local().state().modelID, "second");
    EXPECT_TRUE(until([&] { return page.state().records->size() == 1; }));
}

TEST_F(BenchmarksPage, AFailedReadKeepsTheRecordsAndTheNextReadClearsItsMessage) {
    start({});
    saveRecord("kept", 1'700'000'000, "");
    BenchmarksPageController page(*model);
    page.appear();
    ASSERT_TRUE(until([&] { return page.state().records && page.state().records->size() == 1; }));
    page.disappear();
    persistence::Database other(AppModel::databaseURL().string(),
                                persistence::OpenMode::readWriteCreate, {});
    other.execute("ALTER TABLE benchmark RENAME TO benchmark_away");
    page.appear();
    ASSERT_TRUE(until([&] { return page.state().historyError.has_value(); }));
    EXPECT_FALSE(page.state().historyError->isEmpty());
    ASSERT_TRUE(page.state().records);
    EXPECT_EQ(page.state().records->front().record.id, "kept");
    EXPECT_TRUE(page.state().menuEnabled());
    page.disappear();
    other.execute("ALTER TABLE benchmark_away RENAME TO benchmark");
    page.appear();
    EXPECT_TRUE(until([&] { return !page.state().historyError.has_value(); }));
    EXPECT_EQ(page.state().records->size(), 1U);
}

// Choosing a model without vision while the vision set is chosen goes back to the general set;
// the title counts the chosen set's prompts, and the run's while one runs.
TEST_F(BenchmarksPage, TheSetFollowsTheModelAndTheTitleCountsItsPrompts) {
    using Set = LocalBenchmark::PromptSet;
    auto seeing = scriptedCard("seeing", folder.path());
    seeing.card.capabilities.push_back(core::Capability::vision);
    start({seeing, scriptedCard("tiny", folder.path())});
    BenchmarksPageController page(*model);
    auto &local = page.local();
    const auto count = [](Set set) {
        return static_cast<std::int64_t>(LocalBenchmark::promptsFor(set).size());
    };
    EXPECT_EQ(page.promptCount(), count(Set::general));
    EXPECT_EQ(page.availableSets().size(), 3U);

    local.setModelID("seeing");
    EXPECT_EQ(page.availableSets().back(), Set::vision);
    local.setPromptSet(Set::vision);
    EXPECT_EQ(page.promptCount(), count(Set::vision));
    local.setModelID("seeing-too");
    EXPECT_EQ(local.state().promptSet, Set::general);
    local.setPromptSet(Set::coding);
    local.setModelID("seeing");
    EXPECT_EQ(local.state().promptSet, Set::coding);
    EXPECT_EQ(page.promptCount(), count(Set::coding));
    local.setPromptSet(Set::vision);
    local.setModelID("tiny");
    EXPECT_EQ(local.state().promptSet, Set::general);

    local.setModelID("seeing");
    local.setPromptSet(Set::reasoning);
    local.run(*model);
    ASSERT_TRUE(local.state().isRunning);
    EXPECT_EQ(page.promptCount(), local.state().promptCount);
    local.stop();
    EXPECT_TRUE(ended(local));
}

} // namespace localBenchmarkRunTests
} // namespace
} // namespace zorva::ui::testing
