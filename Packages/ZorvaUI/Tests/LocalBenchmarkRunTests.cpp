/*
 * Runs local benchmarks on scripted tiny models and checks them at three levels: the controller
 * that runs one, the page controller that reads the saved records, and the page's widgets. Each
 * fixture adds to the one below it: a models folder and server under the application model, then
 * ways to save records by hand, then ways to open the page and find widgets by object name. A test
 * calls start() first, acts, and then waits with the event loop running, because runs and reads
 * finish there. What a run leaves is checked both in the controller's state and in the store. Some
 * tests open a second connection to the same database file to make a single write, deletion or
 * read fail.
 */
#include "AppModelFixture.hpp"
#include "LocalModelsTestSupport.hpp"
#include "ZorvaCore/Domain/Capability.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/SegmentedControl.hpp"
#include "ZorvaDesign/Components/Toast.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalRuntimeMonitor.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/AppTab.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkChart.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkNotes.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkRecordCard.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabView.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksPageController.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/LocalBenchmarkController.hpp"
#include "ZorvaUI/Lab/LabRoute.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ShareSheet.hpp"
#include "ZorvaUI/Shared/ZorvaChart.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QEventLoop>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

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

// Must stay the first base of LocalBenchmarkRun: bases are built in the order they are listed, so
// the folder and server exist by the time options() is read for AppModelFixture, and they are
// destroyed after it.
struct BenchmarkServedCatalogue {
    local::testing::TempFolder folder;
    ModelServer server;
    // Only names the paths. Nothing is in the models folder or the catalogue file until start()
    // writes them.
    [[nodiscard]] LocalModelsOptions options() const {
        return serverOptions(server, folder.path() / "Models", folder.path() / "bundled.json");
    }
};

// The application model over a models folder with the scripted tiny models the tests install.
class LocalBenchmarkRun : public BenchmarkServedCatalogue, public AppModelFixture {
protected:
    // Calling a member function here is allowed because the BenchmarkServedCatalogue base is
    // already complete when the second base's arguments are evaluated.
    LocalBenchmarkRun()
        : AppModelFixture(local::ModelSourcePolicy::mirrorThenHub,
                          BenchmarkServedCatalogue::options()) {}

    // Puts the model files on disk first, then the catalogue that lists their cards, and only then
    // starts the local models, which therefore find both. An empty list writes an empty catalogue:
    // the state with no model installed.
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
        // A condition that already holds may see no further change, and the loop would then sit
        // until the time limit.
        if (done()) {
            return true;
        }
        QEventLoop loop;
        // The loop is the context object, so the connection ends with it and no later change can
        // call the lambda after its captured references are gone.
        QObject::connect(&controller, &LocalBenchmarkController::changed, &loop, [&] {
            if (done()) {
                loop.quit();
            }
        });
        // Limits a run that never gets there to 60 seconds. The condition is evaluated once more
        // after the loop, so a timeout gives false and not a silent pass.
        QTimer::singleShot(60s, &loop, &QEventLoop::quit);
        loop.exec();
        return done();
    }

    // Holds at once when nothing is running, so it does not show that a run took place; callers
    // also check the result, the error or the records.
    bool ended(LocalBenchmarkController &controller) {
        return until(controller, [&] { return !controller.state().isRunning; });
    }

    // Reads the store itself, so a test sees what was really written even where the controller or
    // the page shows something else.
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

    // The second call sets the value already held and must stay silent: two calls, one change.
    controller.setModelID("tiny");
    controller.setModelID("tiny");
    EXPECT_EQ(changes.count(), 1);
    controller.run(*model);
    // Checked without a turn of the event loop: run() itself sets the running state, which is what
    // lets a second start be refused.
    ASSERT_TRUE(controller.state().isRunning);
    EXPECT_TRUE(controller.hasTask());
    const auto prompts = static_cast<std::int64_t>(LocalBenchmark::standardPrompts().size());
    EXPECT_EQ(controller.state().promptCount, prompts);
    EXPECT_EQ(controller.state().progress, 0);
    // A second start while it runs changes nothing.
    const auto before = changes.count();
    // Choosing another set is the one change counted below; the refused run() adds none. The run
    // keeps the set it began with, so the prompt count stays and the result still says "general".
    controller.setPromptSet(LocalBenchmark::PromptSet::coding);
    controller.run(*model);
    EXPECT_EQ(changes.count(), before + 1);
    EXPECT_EQ(controller.state().promptCount, prompts);

    ASSERT_TRUE(ended(controller));
    const auto &state = controller.state();
    EXPECT_FALSE(controller.hasTask());
    EXPECT_FALSE(state.error) << state.error->message();
    ASSERT_TRUE(state.result);
    // One sample for each prompt, the cold first one included.
    EXPECT_EQ(static_cast<std::int64_t>(state.result->samples.size()), prompts);
    EXPECT_EQ(state.result->promptSet, "general");
    // Exactly the prompt count, as nothing else generates with this model here; the next test adds
    // such a generation.
    EXPECT_EQ(state.progress, prompts);
    EXPECT_EQ(state.shownProgress(), prompts);

    const auto records = saved();
    ASSERT_EQ(records.size(), 2U);
    // Newest first: the warm record, 1 ms after the cold one.
    EXPECT_FALSE(records[0].isColdStart);
    // A run writes two records, not one per prompt: the cold start by itself, and the remaining
    // samples together as the warm record.
    EXPECT_TRUE(records[1].isColdStart);
    EXPECT_EQ(records[0].createdAt - records[1].createdAt, 1ms);
    for (const auto &record : records) {
        EXPECT_EQ(record.model, core::ModelRef(core::ProviderKind::mlx, "tiny"));
        EXPECT_EQ(record.deviceModel, state.result->device.modelIdentifier);
        // The notes are stored as text, and decoding gives nothing when the text is not in the
        // expected form, so this also checks what the run wrote.
        const auto notes = BenchmarkNotes::decode(record.notes);
        ASSERT_TRUE(notes) << record.notes;
        EXPECT_EQ(notes->platform, "linux");
        EXPECT_EQ(notes->promptSet, "general");
    }
    // The first prompt belongs to the cold record, so the warm one covers the rest: with five
    // prompts it would say 4.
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
    // Progress is counted from the engine's monitor, so entries put there by hand act like
    // generations made elsewhere in the application during the run.
    auto &monitor = *model->local().engine()->monitor();
    // The run began only moments before this time. The entry dated 500 ms back must still count,
    // the one dated 5 s back is too old, and the third has another model's name, so just one of
    // the three is added.
    const core::Date now = core::now();
    monitor.record(
        local::LocalGenerationMetrics("tiny", now - 500ms, 0.1, core::StopReason::endOfTurn));
    monitor.record(
        local::LocalGenerationMetrics("tiny", now - 5s, 0.1, core::StopReason::endOfTurn));
    monitor.record(local::LocalGenerationMetrics("other", now, 0.1, core::StopReason::endOfTurn));
    ASSERT_TRUE(ended(controller));
    const auto &state = controller.state();
    ASSERT_TRUE(state.result);
    // With five prompts the count would end at 6 while the shown progress stays at 5.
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
    // The second half of the condition ends the wait early if the run stops by itself; the
    // assertion after it then fails at once and not after a minute.
    ASSERT_TRUE(until(controller, [&] {
        return controller.state().progress >= 1 || !controller.state().isRunning;
    }));
    ASSERT_TRUE(controller.state().isRunning);
    controller.stop();
    // The end is awaited and not assumed, since the run may still be winding down when stop()
    // returns.
    ASSERT_TRUE(ended(controller));
    EXPECT_FALSE(controller.state().result);
    EXPECT_FALSE(controller.state().error);
    // Shows that the run was really cut short. At least one prompt had finished by then, yet the
    // partial measurements are not saved.
    EXPECT_LT(controller.state().progress, controller.state().promptCount);
    EXPECT_TRUE(saved().empty());
}

TEST_F(LocalBenchmarkRun, AFailedRunKeepsItsErrorAndSavesNothing) {
    start({scriptedCard("tiny", folder.path())});
    LocalBenchmarkController controller;
    // The controller accepts an id that no installed model has. The failure appears only once the
    // run is under way, as an error in the state and not as an exception from run().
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
        // The trigger is stored in the database file, so it also fires for the application's own
        // connection. The braces close this second connection before the run starts.
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        // Aborts only inserts with isColdStart set. Of the two records of a run the cold one fails
        // and the warm one goes in, which shows that they are not saved as one all-or-nothing
        // step.
        other.execute("CREATE TRIGGER refuseCold BEFORE INSERT ON benchmark "
                      "WHEN NEW.isColdStart BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    LocalBenchmarkController controller;
    controller.setModelID("tiny");
    controller.run(*model);
    ASSERT_TRUE(ended(controller));
    // The measurement itself succeeded, so a failed save is reported through the toast and not
    // through the run's error.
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
    // Held by pointer so that it can be destroyed while the run goes on.
    auto controller = std::make_unique<LocalBenchmarkController>();
    controller->setModelID("tiny");
    controller->run(*model);
    controller.reset();
    // The controller is gone and can no longer be waited on, so the test listens to the local
    // models, which outlive it, and looks for both records in the store.
    EXPECT_TRUE(waitFor(model->local(), &LocalModels::measurementsChanged,
                        [&] { return saved().size() == 2; }));
    EXPECT_EQ(saved().size(), 2U);
}

// The page's records: read when it appears, again after every change from anywhere, and a
// failed read keeps what was read.
class BenchmarksPage : public LocalBenchmarkRun {
protected:
    // Hides the base's until(), which wakes on one controller's signal. This one polls for up to
    // 30 seconds, because its conditions also depend on the page, its widgets and the store.
    // ended() still uses the base's version.
    static bool until(const std::function<bool()> &done) { return QTest::qWaitFor(done, 30'000); }

    // Writes a record straight to the store without a run. The seconds set its creation time and
    // with it its place in the newest-first list.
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
    // No card at all gives the same sets as a card that handles text only. The vectors are
    // compared in order, so vision must also come last; the page's control relies on that
    // position.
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
    // Unset means that nothing has been read yet, while an empty list means that a read found no
    // records. The menu is disabled in both cases.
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
    // The two saves may arrive in separate reads, so the test waits for the size and not for the
    // next change.
    ASSERT_TRUE(until([&] { return page.state().records->size() == 2; }));
    const auto &records = *page.state().records;
    // The second record was saved with a time 100 seconds later, so it comes first.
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
    // Deleted while the page does not observe, so the list can only drop to one record through the
    // new read that appear() makes.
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
    // The page stops observing before the table is renamed, so the read that fails is the one
    // started by the next appear().
    page.disappear();
    // Left open for the whole test, as the same connection later undoes the rename.
    persistence::Database other(AppModel::databaseURL().string(),
                                persistence::OpenMode::readWriteCreate, {});
    // Makes the page's query fail without losing a row: the record moves with its table and is
    // there again once the name is restored.
    other.execute("ALTER TABLE benchmark RENAME TO benchmark_away");
    page.appear();
    ASSERT_TRUE(until([&] { return page.state().historyError.has_value(); }));
    EXPECT_FALSE(page.state().historyError->isEmpty());
    ASSERT_TRUE(page.state().records);
    EXPECT_EQ(page.state().records->front().record.id, "kept");
    // The menu follows the records still held, not the outcome of the last read.
    EXPECT_TRUE(page.state().menuEnabled());
    page.disappear();
    other.execute("ALTER TABLE benchmark_away RENAME TO benchmark");
    // Hiding and showing the page again forces a read without adding a record, so the list must
    // still have exactly one entry afterwards.
    page.appear();
    EXPECT_TRUE(until([&] { return !page.state().historyError.has_value(); }));
    EXPECT_EQ(page.state().records->size(), 1U);
}

// Choosing a model without vision while the vision set is chosen goes back to the general set;
// the title counts the chosen set's prompts, and the run's while one runs.
TEST_F(BenchmarksPage, TheSetFollowsTheModelAndTheTitleCountsItsPrompts) {
    using Set = LocalBenchmark::PromptSet;
    auto seeing = scriptedCard("seeing", folder.path());
    // Added before start(), which copies the card into the catalogue; a later change would not
    // reach the installed model.
    seeing.card.capabilities.push_back(core::Capability::vision);
    start({seeing, scriptedCard("tiny", folder.path())});
    BenchmarksPageController page(*model);
    auto &local = page.local();
    const auto count = [](Set set) {
        return static_cast<std::int64_t>(LocalBenchmark::promptsFor(set).size());
    };
    // The page has not appeared, so no model is chosen yet and only the three sets open to every
    // model are offered.
    EXPECT_EQ(page.promptCount(), count(Set::general));
    EXPECT_EQ(page.availableSets().size(), 3U);

    local.setModelID("seeing");
    EXPECT_EQ(page.availableSets().back(), Set::vision);
    local.setPromptSet(Set::vision);
    EXPECT_EQ(page.promptCount(), count(Set::vision));
    // No installed model has this id, so there is no card to allow vision and the chosen vision
    // set falls back to general.
    local.setModelID("seeing-too");
    EXPECT_EQ(local.state().promptSet, Set::general);
    local.setPromptSet(Set::coding);
    // Falling back concerns the vision set alone: coding is offered for each model and survives
    // the switch.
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
    // Stopped and awaited so that no run is left going when the fixture is taken down.
    local.stop();
    EXPECT_TRUE(ended(local));
}

// The page itself over the real application model: what it shows of the controller's state.
class BenchmarksPageView : public BenchmarksPage {
protected:
    // Call start() first, so that the page finds the installed models when it appears and picks
    // one. Showing the page is also what begins the reading of records.
    void open() {
        page = std::make_unique<BenchmarksLabView>(*model);
        page->resize(720, 1400);
        page->show();
    }
    template <class T = QWidget>
    [[nodiscard]] T *find(const char *name) const {
        return page->findChild<T *>(QString::fromUtf8(name));
    }
    // A missing widget and a hidden one both count as not shown. Visibility is judged relative to
    // the page, so a widget with a hidden ancestor inside the page is not shown either.
    [[nodiscard]] bool shows(const char *name) const {
        auto *widget = find(name);
        return widget != nullptr && widget->isVisibleTo(page.get());
    }
    // The section widget must exist, shown or not. Hidden cards are left out. The order is that of
    // the widget tree, which need not be the order on screen once cards are added later.
    [[nodiscard]] QList<QWidget *> cards(const char *section) const {
        QList<QWidget *> shown;
        for (auto *card :
             find(section)->findChildren<QWidget *>(QStringLiteral("benchmark-record"))) {
            if (card->isVisibleTo(page.get())) {
                shown.push_back(card);
            }
        }
        return shown;
    }
    // Model and device decide the section in which the page lists the record: an on-device model
    // on this computer goes under "here", while a cloud model, or any record from another device,
    // goes under "other".
    void saveAt(const std::string &id, core::ModelRef ref, std::string device, bool cold,
                std::optional<double> speed, std::int64_t seconds) {
        persistence::saveBenchmark(
            *store,
            persistence::BenchmarkRecord(id, std::move(ref), std::move(device), "6.1", std::nullopt,
                                         cold, 0.2, speed, 10, 20, 1024, "nominal",
                                         core::Date(std::chrono::seconds(seconds)), ""));
    }
    // The same identifier a real run writes into its records, so a record saved by hand with it
    // counts as made on this computer.
    [[nodiscard]] std::string here() const { return model->local().device().modelIdentifier; }
    // Null while no confirmation is open, which is how the tests see that it was closed.
    [[nodiscard]] QMessageBox *confirmation() const {
        return page->findChild<QMessageBox *>(QStringLiteral("benchmarks-clear-confirmation"));
    }

    // Null until open() is called; the helpers above need it.
    std::unique_ptr<BenchmarksLabView> page;
};

// Pushed by the Lab, the page's "More" menu stands in the navigation bar while it is on top.
TEST_F(BenchmarksPageView, TheMenuStandsInTheNavigationBar) {
    start({});
    LabScreen screen(*model);
    screen.resize(720, 900);
    screen.show();
    screen.push(LabRoute::section(LabSection::benchmarks));
    // Searched for in the whole screen, because the button sits outside the page that owns its
    // content. The ancestor check below confirms that.
    auto *menu = screen.findChild<QToolButton *>(QStringLiteral("benchmarks-menu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(until([&] { return menu->isVisible(); }));
    EXPECT_FALSE(screen.stack().top()->isAncestorOf(menu));
    EXPECT_FALSE(menu->isEnabled());
    screen.stack().pop();
    // Looked up again by name, as the old pointer may no longer be valid once the page is popped.
    // The button has to be gone from the screen, not merely hidden.
    EXPECT_TRUE(until([&] {
        return screen.findChild<QToolButton *>(QStringLiteral("benchmarks-menu")) == nullptr;
    }));
}

TEST_F(BenchmarksPageView, NoModelShowsTheEmptyStateWhoseButtonOpensModels) {
    start({});
    open();
    ASSERT_TRUE(until([&] { return page->controller().state().records.has_value(); }));
    EXPECT_TRUE(shows("benchmark-empty"));
    EXPECT_FALSE(shows("benchmark-run-card"));
    // Derived from the prompt set itself, so the expected title stays right when prompts are
    // added.
    const auto count = LocalBenchmark::promptsFor(LocalBenchmark::PromptSet::general).size();
    EXPECT_EQ(find<design::SectionTitle>("benchmark-local-title")->detailText()->text(),
              QString::number(count) + QStringLiteral(" fixed prompts"));
    EXPECT_FALSE(page->menuButton()->isEnabled());
    EXPECT_TRUE(until([&] { return shows("benchmark-compare-none"); }));
    find<QAbstractButton>("benchmark-open-models")->click();
    EXPECT_EQ(model->tab(), AppTab::models);
}

// Idle, running with its progress and Stop, then the result card; the controls are disabled
// while it runs and the vision set is offered only for a vision model.
TEST_F(BenchmarksPageView, TheRunCardFollowsTheRun) {
    auto seeing = scriptedCard("seeing", folder.path());
    seeing.card.capabilities.push_back(core::Capability::vision);
    start({scriptedCard("tiny", folder.path()), seeing});
    open();
    auto &local = page->controller().local();
    // The first installed model is chosen.
    EXPECT_EQ(local.state().modelID, model->local().installed().front().id());
    auto *models = find<QComboBox>("benchmark-model");
    ASSERT_EQ(models->count(), 2);
    // Found by model id, so the test does not depend on the order in which the models are listed.
    const int seeingAt = models->findData(QStringLiteral("seeing"));
    const int tinyAt = models->findData(QStringLiteral("tiny"));
    // Qt emits this signal only for a choice made by the user, not for an index set in code, so
    // the test emits it itself.
    Q_EMIT models->activated(tinyAt);
    EXPECT_EQ(local.state().modelID, "tiny");
    EXPECT_EQ(find<design::SegmentedControl>("benchmark-set")->count(), 3);
    Q_EMIT models->activated(seeingAt);
    EXPECT_EQ(local.state().modelID, "seeing");
    // Looked up again after a change of model, as the offered segments differ and the control need
    // not be the same object.
    auto *sets = find<design::SegmentedControl>("benchmark-set");
    ASSERT_EQ(sets->count(), 4);
    // Segments follow the order of the offered sets, so the fourth, index 3, is vision.
    sets->setCurrent(3);
    EXPECT_EQ(local.state().promptSet, LocalBenchmark::PromptSet::vision);
    Q_EMIT models->activated(tinyAt);
    EXPECT_EQ(local.state().promptSet, LocalBenchmark::PromptSet::general);
    EXPECT_EQ(find<design::SegmentedControl>("benchmark-set")->count(), 3);

    EXPECT_TRUE(shows("benchmark-run"));
    EXPECT_FALSE(shows("benchmark-progress"));
    find<QAbstractButton>("benchmark-run")->click();
    ASSERT_TRUE(local.state().isRunning);
    EXPECT_TRUE(shows("benchmark-progress"));
    EXPECT_TRUE(shows("benchmark-stop"));
    EXPECT_FALSE(shows("benchmark-run"));
    EXPECT_FALSE(models->isEnabled());
    EXPECT_FALSE(find("benchmark-set")->isEnabled());
    EXPECT_FALSE(find("benchmark-reload")->isEnabled());
    // Checked before the event loop turns, so progress is still zero and the text speaks of
    // loading, not of a prompt count.
    EXPECT_EQ(find<design::ZorvaText>("benchmark-progress-text")->text(),
              QStringLiteral("Loading the model and running the first prompt…"));
    ASSERT_TRUE(ended(local));
    EXPECT_TRUE(shows("benchmark-run"));
    EXPECT_TRUE(models->isEnabled());
    EXPECT_TRUE(until([&] { return shows("benchmark-result"); }));
    EXPECT_FALSE(shows("benchmark-error"));
    // Both records are read back: here, with their cards and the chart of two bars.
    ASSERT_TRUE(until([&] { return cards("benchmark-here").size() == 2; }));
    EXPECT_TRUE(page->menuButton()->isEnabled());
    auto *chart = find<BenchmarkChartCard>("benchmark-chart-card");
    EXPECT_TRUE(chart->isVisibleTo(page.get()));
    // One bar for the cold record and one for the warm record.
    ASSERT_EQ(chart->bars().size(), 2U);
    EXPECT_EQ(chart->chart()->height(),
              2 * BenchmarkChartCard::barHeight + BenchmarkChartCard::extraHeight);
    EXPECT_EQ(chart->annotations().size(), 2U);
    EXPECT_EQ(chart->chart()->accessibleName(),
              QStringLiteral("Decode speed of past runs on this computer"));
    EXPECT_TRUE(chart->chart()->accessibleDescription().contains(QStringLiteral(", cold: ")));
    EXPECT_EQ(find<design::SectionTitle>("benchmark-here-title")->detailText()->text(),
              QStringLiteral("2 records"));
    // Both records come from an on-device model on this computer, so nothing is left for the other
    // section.
    EXPECT_FALSE(shows("benchmark-other"));
}

TEST_F(BenchmarksPageView, AFailedRunShowsItsErrorNotice) {
    start({scriptedCard("tiny", folder.path())});
    open();
    auto &local = page->controller().local();
    // Set through the controller, since the model list on the page offers installed models only.
    local.setModelID("not-installed");
    find<QAbstractButton>("benchmark-run")->click();
    ASSERT_TRUE(ended(local));
    EXPECT_TRUE(shows("benchmark-error"));
    EXPECT_FALSE(shows("benchmark-result"));
}

// Counts the resizes and moves of the record cards.
class CardLayoutEvents : public QObject {
public:
    // Installed on the application object, so it sees the events of every widget; the object name
    // picks out the cards.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) &&
            watched->objectName() == QStringLiteral("benchmark-record")) {
            ++count;
        }
        // Lets the event go on to its receiver; returning true would swallow it and change the
        // very layout being counted.
        return false;
    }
    int count = 0;
};

// Opened over many records, each section's cards are laid out together, not once more for every
// card shown (every card moved and resized again each time: opening thousands of records took
// minutes); a later record is still placed on top, the others kept in order.
TEST_F(BenchmarksPageView, ManyRecordsAreLaidOutTogetherNotOncePerCard) {
    start({});
    constexpr int count = 150;
    for (int i = 0; i < count; ++i) {
        saveAt("here-" + std::to_string(i), core::ModelRef(core::ProviderKind::mlx, "tiny"), here(),
               i % 2 == 0, 5 + i, 1'000 + i);
        saveAt("other-" + std::to_string(i), core::ModelRef(core::ProviderKind::mlx, "tiny"),
               "Elsewhere", false, 5 + i, 1'000 + i);
    }
    CardLayoutEvents events;
    // Installed before the page is made, so the first layouts are counted as well.
    QCoreApplication::instance()->installEventFilter(&events);
    open();
    ASSERT_TRUE(until([&] {
        return cards("benchmark-here").size() == count && cards("benchmark-other").size() == count;
    }));
    QCoreApplication::instance()->removeEventFilter(&events);
    // A few each, once per layout of the page (the records, then what the other reads change
    // above them); laid out again for every card shown, it was about 72 each.
    EXPECT_LE(events.count, 12 * 2 * count);

    // Reads the order from the layout and not from cards(), because a card added later comes last
    // in the widget tree even when it is placed on top. The cast requires the layout to hold
    // nothing but record cards.
    const auto inLayout = [&] {
        const auto *layout = cards("benchmark-here").front()->parentWidget()->layout();
        std::vector<std::string> ids;
        for (int slot = 0; slot < layout->count(); ++slot) {
            ids.push_back(
                static_cast<BenchmarkRecordCard *>(layout->itemAt(slot)->widget())->recordID());
        }
        return ids;
    };
    // The records above end at 1,149 seconds, so 9,000 makes this one the newest.
    saveAt("newest", core::ModelRef(core::ProviderKind::mlx, "tiny"), here(), false, 7, 9'000);
    ASSERT_TRUE(until([&] { return cards("benchmark-here").size() == count + 1; }));
    std::vector<std::string> expected;
    for (const BenchmarkEntry *entry : page->hereRecords()) {
        expected.push_back(entry->record.id);
    }
    EXPECT_EQ(expected.front(), "newest");
    // Compares all 151 ids in order, so a card that is missing, doubled or moved fails the test as
    // well.
    EXPECT_EQ(inLayout(), expected);
}

// The menu waits for a record; "Delete all" asks first: Escape and Return delete nothing, the
// destructive button deletes every record and says how many.
TEST_F(BenchmarksPageView, DeleteAllAsksFirstAndCountsWhatWent) {
    start({});
    open();
    ASSERT_TRUE(until([&] { return page->controller().state().records.has_value(); }));
    EXPECT_FALSE(page->menuButton()->isEnabled());
    // An empty speed stands for a record without a measured rate.
    saveAt("one", core::ModelRef(core::ProviderKind::openAI, "gpt"), here(), false, {}, 100);
    ASSERT_TRUE(until([&] { return page->menuButton()->isEnabled(); }));
    EXPECT_TRUE(shows("benchmark-other"));
    EXPECT_EQ(cards("benchmark-other").size(), 1);
    saveAt("two", core::ModelRef(core::ProviderKind::mlx, "tiny"), "Elsewhere", false, 5, 200);
    // The only one of the three that belongs under "here": an on-device model together with this
    // computer's identifier.
    saveAt("three", core::ModelRef(core::ProviderKind::mlx, "tiny"), here(), true, 5, 300);
    ASSERT_TRUE(until([&] { return cards("benchmark-other").size() == 2; }));
    EXPECT_EQ(cards("benchmark-here").size(), 1);
    // One record here gives no chart.
    EXPECT_FALSE(shows("benchmark-chart-card"));

    const auto actions = page->menu()->actions();
    ASSERT_EQ(actions.size(), 5);
    // Each key gets a confirmation of its own. Return is the important one: it must not press the
    // destructive button by default.
    for (const int key : {Qt::Key_Escape, Qt::Key_Return}) {
        actions[4]->trigger();
        QMessageBox *box = confirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Delete every benchmark record?"));
        QTest::keyClick(box, static_cast<Qt::Key>(key));
        // The box has to be gone before the next round, or confirmation() could find the old one.
        ASSERT_TRUE(until([&] { return confirmation() == nullptr; }));
        EXPECT_FALSE(page->controller().state().confirmClear);
        EXPECT_EQ(saved().size(), 3U);
    }
    actions[4]->trigger();
    confirmation()
        ->findChild<QAbstractButton *>(QStringLiteral("benchmarks-clear-confirm"))
        ->click();
    ASSERT_TRUE(until([&] { return model->toast().has_value(); }));
    EXPECT_EQ(model->toast()->text, QStringLiteral("3 records deleted"));
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::success);
    // The emptied list reaches the page through a new read, so it is awaited and not expected at
    // once.
    ASSERT_TRUE(until([&] { return !page->menuButton()->isEnabled(); }));
    EXPECT_FALSE(shows("benchmark-other"));
    EXPECT_TRUE(saved().empty());
}

// One card's trash deletes its record at once; a refused deletion keeps it and says why.
TEST_F(BenchmarksPageView, ACardDeletesItsRecordAndAFailureKeepsIt) {
    start({});
    saveAt("gone", core::ModelRef(core::ProviderKind::openAI, "gpt"), here(), false, {}, 100);
    saveAt("kept", core::ModelRef(core::ProviderKind::openAI, "gpt"), here(), false, {}, 200);
    open();
    ASSERT_TRUE(until([&] { return cards("benchmark-other").size() == 2; }));
    // Collects the cards again at each call, because positions shift: after the card at 1 is
    // deleted, the kept record is still at 0.
    const auto trash = [&](int index) {
        return cards("benchmark-other")[index]->findChild<QAbstractButton *>(
            QStringLiteral("benchmark-record-delete"));
    };
    // Newest first puts the record from second 200 at 0 and the one from second 100, named "gone",
    // at 1.
    trash(1)->click();
    ASSERT_TRUE(until([&] { return cards("benchmark-other").size() == 1; }));
    EXPECT_EQ(saved().front().id, "kept");
    {
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        other.execute("CREATE TRIGGER refuseDelete BEFORE DELETE ON benchmark "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    trash(0)->click();
    // Works only because the successful deletion above shows no toast; otherwise this wait could
    // end on that one.
    ASSERT_TRUE(until([&] { return model->toast().has_value(); }));
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
    // The card must stay as well as the record: it leaves the page only when a read no longer
    // finds the record.
    EXPECT_EQ(saved().size(), 1U);
    EXPECT_EQ(cards("benchmark-other").size(), 1);
}

// Two exports write two files into two folders, each offered in the share sheet.
TEST_F(BenchmarksPageView, ExportsGoIntoFoldersOfTheirOwnAndTheShareSheet) {
    start({});
    saveAt("one", core::ModelRef(core::ProviderKind::openAI, "gpt"), here(), false, {}, 100);
    open();
    ASSERT_TRUE(until([&] { return page->menuButton()->isEnabled(); }));
    const auto actions = page->menu()->actions();
    std::vector<std::filesystem::path> files;
    // The first two menu entries are the CSV and the JSON export; the fifth, used above, deletes
    // all records.
    for (const int index : {0, 1}) {
        actions[index]->trigger();
        ASSERT_TRUE(until([&] { return page->controller().state().exported.has_value(); }));
        const auto &exported = page->controller().state().exported;
        ASSERT_NE(page->shareSheet(), nullptr);
        EXPECT_TRUE(page->shareSheet()->isVisible());
        // Stored now because `exported` refers into the controller's state, which is cleared once
        // the sheet is dismissed.
        files.push_back(exported->url());
        EXPECT_TRUE(std::filesystem::exists(exported->url()));
        page->shareSheet()->dismiss();
        // Without this wait the next round could take the first export for its own.
        ASSERT_TRUE(until([&] { return !page->controller().state().exported; }));
    }
    EXPECT_EQ(files[0].filename(), "zorva-benchmarks.csv");
    EXPECT_EQ(files[1].filename(), "zorva-benchmarks.json");
    EXPECT_NE(files[0].parent_path(), files[1].parent_path());
}

// The probe: disabled without a model and for an on-device one; a run that is done saves one
// record with the probe sentence, one per run.
TEST_F(BenchmarksPageView, TheProbeSavesOneRecordPerFinishedRun) {
    start({scriptedCard("tiny", folder.path())});
    open();
    ASSERT_TRUE(until([&] { return page->controller().state().records.has_value(); }));
    EXPECT_FALSE(find<QAbstractButton>("probe-run")->isEnabled());
    EXPECT_FALSE(shows("probe-local-note"));
    EXPECT_FALSE(shows("probe-result"));
    auto &controller = page->controller();
    controller.setProbeModel(core::ModelRef(core::ProviderKind::mlx, "tiny"));
    EXPECT_TRUE(shows("probe-local-note"));
    EXPECT_FALSE(find<QAbstractButton>("probe-run")->isEnabled());
    // Only chosen, never run: it shows that a cloud model enables the button without sending a
    // request.
    controller.setProbeModel(core::ModelRef(core::ProviderKind::openAI, "gpt-4o"));
    EXPECT_FALSE(shows("probe-local-note"));
    EXPECT_TRUE(find<QAbstractButton>("probe-run")->isEnabled());

    // The on-device model stands in for a cloud one: the save path is the same.
    controller.setProbeModel(core::ModelRef(core::ProviderKind::mlx, "tiny"));
    for (std::size_t run = 1; run <= 2; ++run) {
        // Called on the controller because the button stays disabled for an on-device model.
        controller.runProbe();
        ASSERT_NE(controller.probe(), nullptr);
        EXPECT_TRUE(shows("probe-result"));
        // Waits for both the end of the run and its record, since the two need not come at the
        // same moment. The probe is fetched anew each time, as a new run may replace it.
        ASSERT_TRUE(until([&] {
            return controller.probe()->state().phase != LabRunPhase::running &&
                   saved().size() == run;
        })) << static_cast<int>(controller.probe()->state().phase);
        EXPECT_EQ(controller.probe()->state().phase, LabRunPhase::done);
    }
    const auto records = saved();
    // Different ids show that the second run added a record and did not overwrite the first.
    EXPECT_NE(records[0].id, records[1].id);
    for (const auto &r : records) {
        EXPECT_TRUE(r.notes.starts_with("Cloud latency probe.")) << r.notes;
        EXPECT_FALSE(r.isColdStart);
        // A probe leaves the decode speed unset, so its record has no rate to compare with those
        // of local runs.
        EXPECT_FALSE(r.tokensPerSecond);
    }
}

} // namespace localBenchmarkRunTests
} // namespace
} // namespace zorva::ui::testing
