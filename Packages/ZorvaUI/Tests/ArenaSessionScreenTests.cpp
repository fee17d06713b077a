/*
 * These tests drive a real arena controller and its widgets against scripted model answers, then
 * compare what the controller holds with what the widgets show. A test queues its scripts before
 * it calls start, because the lanes begin to answer from them at once. Gates put inside a script
 * hold a stream at a known point, so a running lane can be inspected without depending on timing.
 * From there each step acts through a widget, a key press or a page call and waits on a condition
 * while events are processed. Lanes, cards and chips are treated as sharing one index, which the
 * fixture looks up by model id.
 */
#include "AppModelFixture.hpp"
#include "ArenaTestSupport.hpp"
#include "ZorvaDesign/Components/SegmentedControl.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaFusionView.hpp"
#include "ZorvaUI/Arena/ArenaHistoryList.hpp"
#include "ZorvaUI/Arena/ArenaHistoryView.hpp"
#include "ZorvaUI/Arena/ArenaLaneBody.hpp"
#include "ZorvaUI/Arena/ArenaLaneCard.hpp"
#include "ZorvaUI/Arena/ArenaMetricsTable.hpp"
#include "ZorvaUI/Arena/ArenaOverviewStrip.hpp"
#include "ZorvaUI/Arena/ArenaScreen.hpp"
#include "ZorvaUI/Arena/ArenaSessionView.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"
#include "ZorvaUI/Markdown/Pasteboard.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace arenaSessionScreenTests {

// A base class rather than a member of the test class: bases are constructed in the order they are
// listed and before members, so the scripts exist by the time playing(scripts) is evaluated for
// the AppModelFixture base.
struct ScriptsFirst {
    std::shared_ptr<ArenaScripts> scripts = std::make_shared<ArenaScripts>();
};

// Model identities no neutral answer contains.
constexpr const char *secret = "zqsecret";

// Uses the same provider as the models registered in the fixture, so a reference made here can be
// compared with one that comes back from the page.
core::ModelRef ref(const std::string &id) {
    return core::ModelRef(core::ProviderKind::openAI, id);
}

// Processes events while it waits and returns as soon as the condition holds, or false after 30
// seconds. Wrap it in ASSERT_TRUE where the next steps rely on the condition.
bool waitFor(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

// Everything a person or assistive technology can read on the widgets under `root`.
std::vector<QString> readable(const QWidget &root) {
    // Object names are collected along with the visible texts, so an identity that slipped into a
    // widget's name counts as a leak too.
    std::vector<QString> texts;
    auto widgets = root.findChildren<QWidget *>();
    // findChildren returns descendants only, so the root is added by hand. The cast is needed
    // because the list holds non-const pointers; nothing is changed through it.
    widgets.push_back(const_cast<QWidget *>(&root));
    for (auto *widget : widgets) {
        // Visibility is judged relative to the root, so parts hidden inside it are left out even
        // though they exist. A caller that wants to check another view mode must switch to it
        // first. The root itself is read in either case.
        if (!widget->isVisibleTo(&root) && widget != &root) {
            continue;
        }
        texts.push_back(widget->objectName());
        texts.push_back(widget->toolTip());
        texts.push_back(widget->windowTitle());
        texts.push_back(widget->accessibleName());
        texts.push_back(widget->accessibleDescription());
        if (const auto *text = qobject_cast<const design::ZorvaText *>(widget)) {
            texts.push_back(text->text());
        } else if (const auto *label = qobject_cast<const QLabel *>(widget)) {
            texts.push_back(label->text());
        } else if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
            texts.push_back(button->text());
        }
        // The accessible interface may compose texts that differ from the widget's own properties,
        // so both are read. It can be null, in which case only the properties count.
        if (auto *accessible = QAccessible::queryAccessibleInterface(widget)) {
            for (const auto kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value,
                                    QAccessible::Help}) {
                texts.push_back(accessible->text(kind));
            }
        }
    }
    return texts;
}

// A substring test on each text, so longer forms such as "alpha-zqsecret" or
// "beta-zqsecret-reported" are caught as well. Each leak is reported on its own, with the view and
// run state given in `where`.
void expectNoSecret(const QWidget &root, const char *where) {
    for (const auto &text : readable(root)) {
        EXPECT_FALSE(text.contains(QLatin1String(secret))) << where << ": " << text.toStdString();
    }
}

// Matches part of a text, so "1 of 3 still answering" is found inside a longer label. Hidden
// widgets do not count, as in readable.
bool anyHolds(const QWidget &root, const QString &wanted) {
    for (const auto &text : readable(root)) {
        if (text.contains(wanted)) {
            return true;
        }
    }
    return false;
}

// The order of the bases matters: ScriptsFirst has to come before AppModelFixture, whose
// constructor argument already uses `scripts`.
class ArenaSessionScreenTest : public ScriptsFirst, public AppModelFixture {
protected:
    ArenaSessionScreenTest()
        : AppModelFixture(playing(scripts)) {
        // The provider gets a key and three models before the controller is made, so that the ids
        // which the tests pass to start are known to the library.
        LibraryAccess::updateProvider(
            model->library(), core::ProviderKind::openAI, [](ProviderState &state) {
                state.hasKey = true;
                state.models = {
                    arenaModel(core::ProviderKind::openAI, "alpha-zqsecret", 128'000),
                    arenaModel(core::ProviderKind::openAI, "beta-zqsecret", 128'000),
                    arenaModel(core::ProviderKind::openAI, "gamma-zqsecret", 128'000),
                };
            });
        // The library and the runs are passed as plain addresses of objects reached through the
        // model, so the model must outlive the controller.
        controller = ArenaController::make(ArenaController::Services{
            .store = model->sharedStore(),
            .library = &model->library(),
            .orchestrator = model->orchestrator(),
            .runs = &model->arenaRuns(),
            .clock = {},
        });
    }

    // The reuse callback captures this fixture and records the contenders in `reused`. The page
    // belongs to the test body, so it is destroyed before the fixture that its callback points to.
    std::unique_ptr<ArenaSessionView> showPage() {
        auto page = std::make_unique<ArenaSessionView>(
            *model, controller,
            [this](const persistence::ArenaSessionRecord &, const std::vector<core::ModelRef> &m) {
                reused = m;
            });
        page->resize(1300, 900);
        page->show();
        return page;
    }

    // Returns once the comparison has been started, not once it has been answered; tests wait for
    // isRunning() to turn false when they need the end. Scripts for the given ids must be queued
    // before this call.
    void start(bool blind, const std::vector<std::string> &ids) {
        std::vector<core::ModelRef> refs;
        for (const auto &id : ids) {
            refs.push_back(ref(id));
        }
        auto started = controller->start("Compare", "", {}, blind, std::nullopt, refs);
        ASSERT_TRUE(waitFor([&] { return started.isFinished(); }));
        ASSERT_TRUE(started.result());
    }

    // Finds a lane by model id, so that no test relies on the order in which the controller placed
    // the contenders. The result also indexes cards(), compareCards() and the strip's chips. An
    // unknown id is recorded as a failure and yields 0.
    [[nodiscard]] std::size_t laneOf(const std::string &id) const {
        const auto &lanes = controller->state().lanes;
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            if (lanes[i].entry.model.modelID == id) {
                return i;
            }
        }
        ADD_FAILURE() << id;
        return 0;
    }

    // Refers into the controller's current state. Wait conditions call this again on each check
    // rather than keep the reference, so that they see the latest status and text.
    [[nodiscard]] const ArenaLane &lane(const std::string &id) const {
        return controller->state().lanes[laneOf(id)];
    }

    template <class T = QAbstractButton>
    static T *find(QWidget &in, const QString &name) {
        // Searches the whole subtree by object name. A miss is recorded as a failure but null is
        // still returned, so callers with more to do on the result check it again with ASSERT_NE.
        auto *found = in.findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // Lane buttons are named by the reveal order and not by the model, for instance "arena-stop-2"
    // for a reveal order of 2, which keeps the object names neutral in a blind comparison.
    static QString perLane(const char *prefix, const ArenaLane &lane) {
        return QString::fromLatin1(prefix) + QString::number(lane.entry.revealOrder);
    }

    // Exports in one format and returns the file's contents, or an empty string if no file was
    // produced. It leaves the page without an export, so it can be called again for the next
    // format.
    std::string exported(ArenaSessionView &page, persistence::ExportFormat format) {
        page.exportAs(format);
        EXPECT_TRUE(page.isExporting());
        // The second call comes while the first export is still under way; after it the page must
        // still settle and offer a file.
        page.exportAs(format);
        EXPECT_TRUE(waitFor([&] { return !page.isExporting(); }));
        EXPECT_TRUE(page.exported().has_value());
        if (!page.exported()) {
            return {};
        }
        // The file is read before the share sheet is dismissed, because the page gives up its
        // exported file after the dismissal, which the wait below confirms.
        QFile file(QString::fromStdString(page.exported()->url().string()));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        auto text = file.readAll().toStdString();
        if (page.shareSheet() != nullptr) {
            page.shareSheet()->dismiss();
        }
        EXPECT_TRUE(waitFor([&] { return !page.exported().has_value(); }));
        return text;
    }

    // Needs the whole text to be equal, not just contained, so "Combined view" does not match a
    // view that already shows "Combined view with its end". Null means that no visible view has
    // that text, which lets waits use it as "not yet".
    static MarkdownView *shownMarkdown(QWidget &in, const std::string &text) {
        for (auto *view : in.findChildren<MarkdownView *>()) {
            if (view->text() == text && view->isVisibleTo(&in)) {
                return view;
            }
        }
        return nullptr;
    }

    // Opens the fusion picker by its button and picks `id` in it.
    static void pickFusionModel(ArenaFusionView &fusion, const char *button,
                                const std::string &id) {
        // The button differs by state: "fusion-start" while there is no synthesis,
        // "fusion-another" once there is one.
        auto *open = find(fusion, QString::fromLatin1(button));
        ASSERT_NE(open, nullptr);
        ASSERT_TRUE(open->isEnabled());
        open->click();
        ASSERT_TRUE(fusion.showPicker());
        ASSERT_TRUE(waitFor([&] { return fusion.picker().sheet() != nullptr; }));
        auto *sheet = qobject_cast<ModelPickerSheet *>(fusion.picker().sheet()->content());
        ASSERT_NE(sheet, nullptr);
        // Filters the sheet by the id first. The rows are then picked in turn until one closes the
        // picker, so the test need not know at which row the model is listed; the row count is
        // read anew on each pass.
        sheet->searchField()->setText(QString::fromStdString(id));
        for (int row = 0; row < sheet->list()->model()->rowCount() && fusion.showPicker(); ++row) {
            sheet->pick(row);
        }
        ASSERT_TRUE(waitFor([&] { return !fusion.showPicker(); }));
        // The closed picker alone does not show which model was taken, so the choice is compared
        // with the requested id.
        ASSERT_TRUE(fusion.chosen().has_value());
        EXPECT_EQ(fusion.chosen()->modelID, id);
    }

    std::shared_ptr<ArenaController> controller;
    // Empty until the reuse callback runs, which tells "never called" apart from "called with no
    // contenders".
    std::optional<std::vector<core::ModelRef>> reused;
};

// Puts one lane each into running, complete and failed, and searches every view mode, the copy and
// the exports for the secret. The marker sits in the model ids, the names reported by the streams
// and the error text, so each of those routes is covered.
TEST_F(ArenaSessionScreenTest, BlindComparisonHidesEveryIdentityUntilTheReveal) {
    const auto gate = std::make_shared<ArenaGate>();
    auto held = answer({"Neutral start"}, std::nullopt, "alpha-zqsecret-reported");
    // The script has one item ahead of its text pieces, so position 2 lies just after "Neutral
    // start". The gate is never released here: the lane stays running until it is stopped by its
    // button.
    held.insert(held.begin() + 2, gate);
    const auto heldScript = scripts->add("alpha-zqsecret", held);
    scripts->add("beta-zqsecret",
                 answer({"Neutral answer"}, core::TokenUsage(12, 30), "beta-zqsecret-reported"));
    scripts->add("gamma-zqsecret",
                 {core::ZorvaError::unauthorized("Key zqsecret rejected by its vendor")});
    start(true, {"alpha-zqsecret", "beta-zqsecret", "gamma-zqsecret"});
    auto page = showPage();
    // One waiter on the gate means that the alpha stream has reached the hold, so the three lanes
    // are now in three different states.
    ASSERT_TRUE(waitFor([&] {
        return lane("beta-zqsecret").entry.status == persistence::ArenaEntryStatus::complete &&
               lane("gamma-zqsecret").entry.status == persistence::ArenaEntryStatus::failed &&
               gate->waiters() == 1;
    }));
    ASSERT_TRUE(page->bottomBar()->isVisible());
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("arena-stop-all")), nullptr);
    // Alpha is held, beta is complete and gamma has failed, hence 1 of 3. The failed lane shows a
    // neutral line because its real error text names the secret.
    EXPECT_TRUE(anyHolds(*page, QStringLiteral("1 of 3 still answering")));
    EXPECT_TRUE(anyHolds(*page, QStringLiteral("This model failed")));
    EXPECT_TRUE(page->isTicking());

    // Running, complete and failed lanes, in every mode.
    expectNoSecret(*page, "cards, running");
    // Only what is visible gets collected, so each mode has to be shown before its texts can be
    // checked.
    page->setMode(ArenaSessionView::Mode::compare);
    expectNoSecret(*page, "compare, running");
    page->setMode(ArenaSessionView::Mode::fusion);
    expectNoSecret(*page, "fusion, running");
    page->setMode(ArenaSessionView::Mode::cards);

    // Copy, and the exports in each format.
    find(*page, perLane("arena-retry-", lane("beta-zqsecret")));
    for (auto *button : page->cards()[laneOf("beta-zqsecret")]->findChildren<QAbstractButton *>()) {
        if (button->text() == QStringLiteral("Copy")) {
            button->click();
        }
    }
    EXPECT_EQ(Pasteboard::string(), "Neutral answer");
    EXPECT_EQ(model->toast()->text, QStringLiteral("Copied"));
    for (const auto format : {persistence::ExportFormat::markdown, persistence::ExportFormat::csv,
                              persistence::ExportFormat::json}) {
        const auto text = exported(*page, format);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }

    // Stop the running lane by its own button: its stream sees the stop.
    find(*page, perLane("arena-stop-", lane("alpha-zqsecret")))->click();
    // The other two lanes have already ended, so stopping this one ends the whole run. The
    // stream's own end is waited for separately, since an idle controller does not by itself show
    // that the stream has finished.
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    EXPECT_TRUE(waitFor([&] { return heldScript->ended.load(); }));
    EXPECT_EQ(lane("alpha-zqsecret").entry.status, persistence::ArenaEntryStatus::stopped);
    EXPECT_FALSE(page->isTicking());
    auto *reveal = find(*page, QStringLiteral("arena-reveal"));
    EXPECT_TRUE(page->bottomBar()->isVisible());
    expectNoSecret(*page, "cards, finished");
    page->setMode(ArenaSessionView::Mode::compare);
    expectNoSecret(*page, "compare, finished");
    // The menu is filled from the state at the time of the call, so it is filled again after the
    // reveal. Reuse would hand over the real model references and must therefore be absent while
    // the comparison is blind.
    page->fillMenu();
    std::vector<QString> items;
    for (auto *action : page->menu()->actions()) {
        items.push_back(action->text());
    }
    EXPECT_NE(std::find(items.begin(), items.end(), QStringLiteral("Reveal the models")),
              items.end());
    EXPECT_EQ(std::find(items.begin(), items.end(), QStringLiteral("Reuse this setup")),
              items.end());

    // The reveal shows the names, which proves the collection sees them.
    reveal->click();
    EXPECT_FALSE(controller->isBlindHidden());
    EXPECT_FALSE(page->bottomBar()->isVisibleTo(page.get()));
    EXPECT_TRUE(anyHolds(*page, QStringLiteral("alpha-zqsecret name")));
    // The page is still in compare mode, so its compare cards are the ones shown. Once the names
    // are out, the rejected key's error offers its button to the models page.
    const auto &failed = page->compareCards()[laneOf("gamma-zqsecret")]->body()->content();
    ASSERT_TRUE(failed.error.has_value());
    EXPECT_EQ(failed.error->button, "Open Models");

    // Reuse hands the contenders back in the order they were chosen.
    page->fillMenu();
    for (auto *action : page->menu()->actions()) {
        if (action->text() == QStringLiteral("Reuse this setup")) {
            action->trigger();
        }
    }
    ASSERT_TRUE(reused.has_value());
    // The expected order is the one passed to start, whatever order the lanes were placed in.
    EXPECT_EQ(*reused, (std::vector<core::ModelRef>{ref("alpha-zqsecret"), ref("beta-zqsecret"),
                                                    ref("gamma-zqsecret")}));
}

// Covers an answer that folds itself while streaming, the winner pick as a toggle, and a rename to
// blanks.
TEST_F(ArenaSessionScreenTest, PickRenameAndTheCompareCollapse) {
    const auto gate = std::make_shared<ArenaGate>();
    // The gate splits the answer at 690 characters, below the limit of 700, and the last piece
    // brings it to 710. The card can thus be checked unfolded first and then folded.
    auto growing = answer({std::string(690, 'a'), std::string(20, 'b')});
    growing.insert(growing.begin() + 2, gate);
    scripts->add("alpha-zqsecret", growing);
    scripts->add("beta-zqsecret", answer({"Short"}));
    start(false, {"alpha-zqsecret", "beta-zqsecret"});
    auto page = showPage();
    page->setMode(ArenaSessionView::Mode::compare);
    ASSERT_TRUE(waitFor([&] { return gate->waiters() == 1; }));
    // The stream waiting at the gate does not yet mean that its text has reached the controller,
    // so the text gets its own wait.
    ASSERT_TRUE(waitFor([&] { return !lane("alpha-zqsecret").liveText.empty(); }));
    auto *card = page->compareCards()[laneOf("alpha-zqsecret")];
    EXPECT_FALSE(card->isCollapsed());
    EXPECT_FALSE(card->foldToggle()->isVisibleTo(card));

    // Crossing 700 characters while streaming folds the answer.
    gate->release();
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    EXPECT_TRUE(card->isCollapsed());
    // The parent's height is measured because folding limits the space around the body; the body
    // itself may be taller than 240.
    EXPECT_LE(card->body()->parentWidget()->height(), 240);
    EXPECT_EQ(card->foldToggle()->text(), QStringLiteral("Show the full answer"));
    card->foldToggle()->click();
    EXPECT_FALSE(card->isCollapsed());
    EXPECT_EQ(card->foldToggle()->text(), QStringLiteral("Show less"));
    // The page keeps the opened answers by entry id, so the choice is recorded outside the card as
    // well.
    EXPECT_TRUE(page->expanded().contains(lane("alpha-zqsecret").entry.id));

    // The pick by its button; a second press clears it.
    auto *pick = find(*page->cards()[laneOf("beta-zqsecret")],
                      perLane("arena-pick-", lane("beta-zqsecret")));
    pick->click();
    ASSERT_TRUE(waitFor([&] { return lane("beta-zqsecret").entry.isWinner; }));
    // The button is looked up again instead of reusing `pick`, so the test does not depend on that
    // widget surviving the change of state.
    find(*page->cards()[laneOf("beta-zqsecret")], perLane("arena-pick-", lane("beta-zqsecret")))
        ->click();
    ASSERT_TRUE(waitFor([&] { return !lane("beta-zqsecret").entry.isWinner; }));

    // A blank rename is accepted and falls back to the default title.
    auto *dialog = page->rename();
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("prompt-field"));
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("   "));
    auto *save = dialog->findChild<QAbstractButton *>(QStringLiteral("accept"));
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isEnabled());
    save->click();
    // Three spaces are stored as an empty title. "Comparison" is supplied when the title is shown
    // and is not written into the session.
    ASSERT_TRUE(waitFor([&] { return controller->state().session->title.empty(); }));
    EXPECT_EQ(page->title(), "Comparison");
    EXPECT_EQ(page->windowTitle(), QStringLiteral("Comparison"));
}

// Counts the paint events of a widget and everything inside it.
class PaintCounter final : public QObject {
public:
    // Only widgets that exist at this moment are watched; children added later are not counted.
    // Create the counter after the cards have been built.
    explicit PaintCounter(QWidget &root) {
        root.installEventFilter(this);
        for (auto *child : root.findChildren<QWidget *>()) {
            child->installEventFilter(this);
        }
    }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        // False passes the event on, so the widgets still paint as usual.
        return false;
    }
};

TEST_F(ArenaSessionScreenTest, AStreamingLaneRepaintsOnlyItsOwnCard) {
    const auto first = std::make_shared<ArenaGate>();
    const auto second = std::make_shared<ArenaGate>();
    auto streaming = answer({"One", " two", " three"});
    // With one item ahead of the pieces, the script becomes: lead, "One", first gate, " two",
    // second gate, " three". The second position is 4 because the first insertion has already
    // moved " two" to 3.
    streaming.insert(streaming.begin() + 2, first);
    streaming.insert(streaming.begin() + 4, second);
    scripts->add("alpha-zqsecret", streaming);
    scripts->add("beta-zqsecret", answer({"Finished early"}));
    scripts->add("gamma-zqsecret", answer({"Also finished"}));
    start(false, {"alpha-zqsecret", "beta-zqsecret", "gamma-zqsecret"});
    auto page = showPage();
    ASSERT_TRUE(waitFor([&] {
        return first->waiters() == 1 && !lane("beta-zqsecret").isActive &&
               !lane("gamma-zqsecret").isActive;
    }));
    // What finished before is drawn now, so that only what follows is counted.
    QCoreApplication::sendPostedEvents();
    page->repaint();
    PaintCounter streamingCard(*page->cards()[laneOf("alpha-zqsecret")]);
    PaintCounter others(*page->cards()[laneOf("beta-zqsecret")]);
    PaintCounter third(*page->cards()[laneOf("gamma-zqsecret")]);
    first->release();
    // Besides the new text, the streaming card must have painted at least once. Without that
    // condition the zero counts below could merely mean that no painting had happened yet.
    ASSERT_TRUE(waitFor([&] {
        return second->waiters() == 1 && lane("alpha-zqsecret").liveText == "One two" &&
               streamingCard.paints > 0;
    }));
    EXPECT_EQ(others.paints, 0);
    EXPECT_EQ(third.paints, 0);
    // Lets the last piece through so that the run ends before the page is destroyed.
    second->release();
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
}

// Shows that the controller receives text for each lane at once, while a card outside the pager's
// view leaves its own text behind until it is scrolled in or the answer ends.
TEST_F(ArenaSessionScreenTest, AnAnswerOffScreenWaitsForItsCardOrItsEnd) {
    const auto gate = std::make_shared<ArenaGate>();
    for (const auto *id : {"alpha-zqsecret", "beta-zqsecret", "gamma-zqsecret"}) {
        auto held = answer({"Part one", " and the end"});
        // One gate is shared by the three scripts, so three waiters mean that each lane has sent
        // its first part, and a single release lets them all finish.
        held.insert(held.begin() + 2, gate);
        scripts->add(id, held);
    }
    start(false, {"alpha-zqsecret", "beta-zqsecret", "gamma-zqsecret"});
    auto page = std::make_unique<ArenaSessionView>(*model, controller, nullptr);
    // Two cards fit beside each other; the third is past the pager's right edge.
    page->resize(600, 700);
    page->show();
    ASSERT_TRUE(waitFor([&] {
        return gate->waiters() == 3 &&
               std::all_of(controller->state().lanes.begin(), controller->state().lanes.end(),
                           [](const ArenaLane &each) { return each.liveText == "Part one"; });
    }));
    // Reads the text held by the card's widget, as opposed to the controller's liveText, which is
    // already "Part one" for the three lanes. Positions can be used directly because the three
    // answers are the same.
    const auto answerOf = [&](std::size_t position) {
        return page->cards()[position]->body()->answer()->text();
    };
    ASSERT_TRUE(waitFor([&] { return answerOf(0) == "Part one" && answerOf(1) == "Part one"; }));
    EXPECT_TRUE(answerOf(2).empty());
    EXPECT_TRUE(page->cards()[2]->isAnswerStale());

    // Scrolled into view, the third card catches up.
    auto *pager = page->findChild<QScrollArea *>(QStringLiteral("arena-pager"));
    ASSERT_NE(pager, nullptr);
    // The far end of the scroll range brings the third card into view.
    pager->horizontalScrollBar()->setValue(pager->horizontalScrollBar()->maximum());
    ASSERT_TRUE(waitFor([&] { return answerOf(2) == "Part one"; }));
    EXPECT_FALSE(page->cards()[2]->isAnswerStale());

    // A finished answer shows wherever its card is, the first now scrolled away.
    gate->release();
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(answerOf(i), "Part one and the end") << i;
        EXPECT_FALSE(page->cards()[i]->isAnswerStale()) << i;
    }
}

TEST_F(ArenaSessionScreenTest, FusionFromPickToResultThenAFailureAStopAndTheDiscard) {
    scripts->add("alpha-zqsecret", answer({"Alpha says yes"}));
    scripts->add("beta-zqsecret", answer({"Beta says no"}));
    const auto firstGate = std::make_shared<ArenaGate>();
    auto first = answer({"Combined view", " with its end"});
    first.insert(first.begin() + 2, firstGate);
    // Gamma is not a contender here, so its scripts serve the syntheses alone. The three are
    // queued under one id and taken in order: the first succeeds, the second fails and the third
    // is held until it is stopped.
    scripts->add("gamma-zqsecret", first);
    scripts->add("gamma-zqsecret", {core::ZorvaError::invalidRequest("Synthesis line dropped")});
    const auto thirdGate = std::make_shared<ArenaGate>();
    auto third = answer({"Never finished", " at all"});
    third.insert(third.begin() + 2, thirdGate);
    const auto stopped = scripts->add("gamma-zqsecret", third);
    start(false, {"alpha-zqsecret", "beta-zqsecret"});
    auto page = showPage();
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    page->setMode(ArenaSessionView::Mode::fusion);
    auto *fusion = page->fusionView();
    ASSERT_NE(fusion, nullptr);

    // Pick, then running with the live text, then the result and who wrote it.
    pickFusionModel(*fusion, "fusion-start", "gamma-zqsecret");
    // Waits for the widget as well as the text, because the stop button and the live answer appear
    // only after the view has followed the controller.
    ASSERT_TRUE(waitFor([&] {
        return fusion->findChild<QWidget *>(QStringLiteral("fusion-stop")) != nullptr &&
               shownMarkdown(*fusion, "Combined view") != nullptr;
    }));
    EXPECT_TRUE(controller->state().isFusing);
    firstGate->release();
    ASSERT_TRUE(waitFor(
        [&] { return fusion->findChild<QWidget *>(QStringLiteral("fusion-result")) != nullptr; }));
    auto *result = fusion->findChild<QWidget *>(QStringLiteral("fusion-result"));
    EXPECT_NE(shownMarkdown(*result, "Combined view with its end"), nullptr);
    EXPECT_TRUE(anyHolds(*result, QStringLiteral("gamma-zqsecret name")));
    // The stop button must be gone from the view altogether, not just hidden.
    EXPECT_EQ(fusion->findChild<QWidget *>(QStringLiteral("fusion-stop")), nullptr);

    // A synthesis that fails shows its error and keeps the one before.
    pickFusionModel(*fusion, "fusion-another", "gamma-zqsecret");
    // The earlier synthesis stays in the state next to the new error, so both are expected in the
    // view at the same time.
    ASSERT_TRUE(waitFor([&] { return controller->state().fusionError.has_value(); }));
    EXPECT_TRUE(waitFor([&] {
        return anyHolds(*fusion, QStringLiteral("Synthesis line dropped")) &&
               shownMarkdown(*fusion, "Combined view with its end") != nullptr;
    })) << QStringList(readable(*fusion).begin(), readable(*fusion).end())
               .join(QStringLiteral(" | "))
               .toStdString();
    ASSERT_TRUE(controller->state().fusion.has_value());
    EXPECT_EQ(controller->state().fusion->text, "Combined view with its end");

    // Stopped while it writes: its stream sees the stop, the last synthesis stays, no error.
    pickFusionModel(*fusion, "fusion-another", "gamma-zqsecret");
    ASSERT_TRUE(waitFor([&] { return thirdGate->waiters() == 1; }));
    // The error of the failed attempt is already cleared while the new one writes, so the same
    // check after the stop concerns the stop alone.
    EXPECT_FALSE(controller->state().fusionError.has_value());
    ASSERT_TRUE(waitFor(
        [&] { return fusion->findChild<QAbstractButton *>(QStringLiteral("fusion-stop")); }));
    fusion->findChild<QAbstractButton *>(QStringLiteral("fusion-stop"))->click();
    ASSERT_TRUE(waitFor([&] { return !controller->state().isFusing; }));
    // `ended` shows that the stream is over and `stopped` that it was cut off and did not run out.
    // The gate is never released, so its second piece cannot arrive.
    EXPECT_TRUE(waitFor([&] { return stopped->ended.load(); }));
    EXPECT_TRUE(stopped->stopped.load());
    EXPECT_FALSE(controller->state().fusionError.has_value());
    EXPECT_TRUE(waitFor([&] { return shownMarkdown(*fusion, "Combined view with its end"); }));

    // Discarded, the setup block comes back.
    find(*fusion, QStringLiteral("fusion-discard"))->click();
    ASSERT_TRUE(waitFor(
        [&] { return fusion->findChild<QWidget *>(QStringLiteral("fusion-start")) != nullptr; }));
    EXPECT_FALSE(controller->state().fusion.has_value());
    EXPECT_EQ(fusion->findChild<QWidget *>(QStringLiteral("fusion-result")), nullptr);
}

// Follows a finished comparison from the arena screen through the history list into its stored
// page, using a screen that is built from the model and not from this fixture's controller.
TEST_F(ArenaSessionScreenTest, TheHistoryOpensTheStoredComparison) {
    scripts->add("alpha-zqsecret", answer({"Alpha says yes"}));
    scripts->add("beta-zqsecret", answer({"Beta says no"}));
    start(false, {"alpha-zqsecret", "beta-zqsecret"});
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    // Kept to prove later that the page opened from the list holds this very session.
    const auto id = controller->state().session->id;
    ArenaScreen screen(*model);
    screen.resize(1000, 800);
    screen.show();
    find(screen, QStringLiteral("arena-history"))->click();
    ArenaHistoryView *history = nullptr;
    // The cast gives null as long as another page is on top, so the condition covers both the page
    // change and the loading of the single row.
    ASSERT_TRUE(waitFor([&] {
        history = qobject_cast<ArenaHistoryView *>(screen.stack().top());
        return history != nullptr && history->model().rowCount() == 1;
    }));
    history->list()->setFocus();
    history->list()->setCurrentIndex(history->model().index(0));
    QTest::keyClick(history->list(), Qt::Key_Return);
    ArenaStoredSessionView *stored = nullptr;
    // The stored page appears before its session is loaded, so its controller and session are
    // waited for too.
    ASSERT_TRUE(waitFor([&] {
        stored = qobject_cast<ArenaStoredSessionView *>(screen.stack().top());
        return stored != nullptr && stored->controller() != nullptr &&
               stored->controller()->state().session.has_value();
    }));
    EXPECT_EQ(stored->controller()->state().session->id, id);
    auto *session = qobject_cast<ArenaSessionView *>(stored->shownContent());
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(waitFor([&] {
        return shownMarkdown(*session, "Alpha says yes") != nullptr &&
               shownMarkdown(*session, "Beta says no") != nullptr;
    }));
    EXPECT_TRUE(anyHolds(*session, QStringLiteral("alpha-zqsecret name")));
    // The page is made while its parent shows, its lanes after it: each chip and card is laid
    // out whole all the same, never left at the size of an empty row.
    QCoreApplication::sendPostedEvents();
    const QWidget *viewport =
        session->findChild<QScrollArea *>(QStringLiteral("arena-pager"))->viewport();
    ASSERT_EQ(session->cards().size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        const QWidget *chip = session->strip()->chip(i);
        const QWidget *card = session->cards()[i];
        // The chip's rectangle is mapped into the viewport's coordinates, and `contains` then
        // demands that the chip lies wholly inside, not merely that it overlaps.
        EXPECT_TRUE(session->strip()->viewport()->rect().contains(
            QRect(chip->mapTo(session->strip()->viewport(), QPoint(0, 0)), chip->size())))
            << i;
        EXPECT_TRUE(
            viewport->rect().contains(QRect(card->mapTo(viewport, QPoint(0, 0)), card->size())))
            << i;
        // A card that kept the height of an empty row could still lie inside the viewport, so its
        // height is checked as well: in a viewport of 600 it would have to be over 300.
        EXPECT_GT(card->height(), viewport->height() / 2) << i;
    }
}

// Presses Space on a control that the keyboard can reach.
void pressByKeys(QWidget &control) {
    // The policy must include Tab focus, since setFocus would also work on a control that Tab
    // cannot reach.
    ASSERT_NE(control.focusPolicy() & Qt::TabFocus, 0) << control.objectName().toStdString();
    control.setFocus(Qt::TabFocusReason);
    // A hidden or disabled control does not take the focus, and a key sent to it would prove
    // nothing.
    ASSERT_TRUE(control.hasFocus()) << control.objectName().toStdString();
    QTest::keyClick(&control, Qt::Key_Space);
}

// Goes through the chips, the lane buttons, the fold toggle and the menu by keys alone. Alpha is
// held so that it has a stop button, and beta has 720 characters, above the folding limit of 700.
TEST_F(ArenaSessionScreenTest, EveryActionWorksByKeys) {
    const auto gate = std::make_shared<ArenaGate>();
    auto held = answer({"Still going", " on"});
    held.insert(held.begin() + 2, gate);
    scripts->add("alpha-zqsecret", held);
    const std::string longAnswer(720, 'b');
    scripts->add("beta-zqsecret", answer({longAnswer}));
    scripts->add("gamma-zqsecret", answer({"Gamma is short"}));
    start(false, {"alpha-zqsecret", "beta-zqsecret", "gamma-zqsecret"});
    auto page = showPage();
    ASSERT_TRUE(waitFor([&] {
        return gate->waiters() == 1 && !lane("beta-zqsecret").isActive &&
               !lane("gamma-zqsecret").isActive;
    }));
    QCoreApplication::sendPostedEvents();
    // Looks up lane and button on each call, so it also works after the state has changed between
    // two actions.
    const auto button = [&](const char *id, const char *prefix) {
        return find(*page->cards()[laneOf(id)], perLane(prefix, lane(id)));
    };

    // A chip shows its answer.
    auto *chip = page->strip()->chip(laneOf("gamma-zqsecret"));
    ASSERT_NE(chip, nullptr);
    pressByKeys(*chip);
    EXPECT_EQ(page->currentPage(), lane("gamma-zqsecret").entry.id);

    // The lane actions: stop, copy and the pick.
    pressByKeys(*button("alpha-zqsecret", "arena-stop-"));
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    EXPECT_EQ(lane("alpha-zqsecret").entry.status, persistence::ArenaEntryStatus::stopped);
    QAbstractButton *copy = nullptr;
    for (auto *each : page->cards()[laneOf("beta-zqsecret")]->findChildren<QAbstractButton *>()) {
        if (each->text() == QStringLiteral("Copy")) {
            copy = each;
        }
    }
    ASSERT_NE(copy, nullptr);
    pressByKeys(*copy);
    // The copied text is the whole answer of 720 characters, although the compare list folds it.
    EXPECT_EQ(Pasteboard::string(), longAnswer);
    pressByKeys(*button("gamma-zqsecret", "arena-pick-"));
    ASSERT_TRUE(waitFor([&] { return lane("gamma-zqsecret").entry.isWinner; }));

    // The compare list's toggle opens and folds a long answer.
    page->setMode(ArenaSessionView::Mode::compare);
    auto *card = page->compareCards()[laneOf("beta-zqsecret")];
    ASSERT_TRUE(waitFor([&] { return card->foldToggle()->isVisible(); }));
    ASSERT_TRUE(card->isCollapsed());
    pressByKeys(*card->foldToggle());
    EXPECT_FALSE(card->isCollapsed());
    pressByKeys(*card->foldToggle());
    EXPECT_TRUE(card->isCollapsed());

    // The menu opens from its button and runs an item by keys.
    QDialog *renaming = nullptr;
    // The timer is set before the key press: if opening the menu blocks in an event loop of its
    // own, these steps still run inside that loop. The captured locals stay alive because the test
    // body waits for the outcome below.
    QTimer::singleShot(0, page.get(), [&] {
        auto *menu = page->menu();
        ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
        // Moves down until Rename is active, so the test does not depend on its place in the menu.
        // The limit of 12 steps keeps a missing item from looping forever.
        for (int i = 0; i < 12 && (menu->activeAction() == nullptr ||
                                   menu->activeAction()->text() != QStringLiteral("Rename"));
             ++i) {
            QTest::keyClick(menu, Qt::Key_Down);
        }
        ASSERT_NE(menu->activeAction(), nullptr);
        EXPECT_EQ(menu->activeAction()->text(), QStringLiteral("Rename"));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    pressByKeys(*find(*page, QStringLiteral("arena-menu")));
    // The page may own other dialogs, so the rename dialog is recognised by being visible and
    // having the prompt field.
    ASSERT_TRUE(waitFor([&] {
        for (auto *dialog : page->findChildren<QDialog *>()) {
            if (dialog->isVisible() &&
                dialog->findChild<QLineEdit *>(QStringLiteral("prompt-field")) != nullptr) {
                renaming = dialog;
            }
        }
        return renaming != nullptr;
    }));
    // Closes the dialog without accepting it, so the title stays as it was.
    renaming->reject();
}

TEST_F(ArenaSessionScreenTest, TheModePickerIsReachedAndChangedByKeys) {
    scripts->add("alpha-zqsecret", answer({"Alpha says yes"}));
    scripts->add("beta-zqsecret", answer({"Beta says no"}));
    start(false, {"alpha-zqsecret", "beta-zqsecret"});
    auto page = showPage();
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    QCoreApplication::sendPostedEvents();
    auto *picker = find<design::SegmentedControl>(*page, QStringLiteral("arena-view-mode"));
    ASSERT_NE(picker, nullptr);
    // Gives the index of the focused segment, or -1 when the focus is outside the picker.
    const auto focused = [&]() -> int {
        for (int i = 0; i < picker->count(); ++i) {
            if (picker->segment(i)->hasFocus()) {
                return i;
            }
        }
        return -1;
    };
    // The page's content as shown: the pager, the compare list or the synthesis.
    const auto shows = [&](ArenaSessionView::Mode mode) {
        auto *pager = page->findChild<QScrollArea *>(QStringLiteral("arena-pager"));
        auto *compare = page->findChild<QScrollArea *>(QStringLiteral("arena-compare"));
        // A view that has not been created counts as not visible, so the check also works before a
        // mode has first been opened.
        const auto visible = [&](const QWidget *widget) {
            return widget != nullptr && widget->isVisibleTo(page.get());
        };
        EXPECT_EQ(page->mode(), mode);
        // The segments stand in the order of the Mode values: cards is 0, compare is 1 and fusion
        // is 2. Adding or moving a mode on one side only would break this match.
        EXPECT_EQ(picker->current(), static_cast<int>(mode));
        EXPECT_TRUE(picker->segment(static_cast<int>(mode))->isChecked());
        EXPECT_EQ(visible(pager), mode == ArenaSessionView::Mode::cards);
        EXPECT_EQ(visible(compare), mode == ArenaSessionView::Mode::compare);
        EXPECT_EQ(visible(page->fusionView()), mode == ArenaSessionView::Mode::fusion);
    };

    // Tab from the menu button, past the strip's chips, reaches the picker's chosen segment.
    auto *menu = find(*page, QStringLiteral("arena-menu"));
    menu->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(menu->hasFocus());
    // The number of chips in between is left open; up to 12 Tab presses are tried until a segment
    // has the focus.
    for (int i = 0; i < 12 && focused() < 0; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(focused(), 0);
    shows(ArenaSessionView::Mode::cards);

    // The arrow keys move the choice and the focus with it; past either end nothing changes.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(focused(), 1);
    shows(ArenaSessionView::Mode::compare);
    ASSERT_EQ(page->compareCards().size(), 2U);
    EXPECT_NE(shownMarkdown(*page, "Beta says no"), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(focused(), 2);
    shows(ArenaSessionView::Mode::fusion);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(focused(), 2);
    shows(ArenaSessionView::Mode::fusion);
    // Two steps back, from 2 over 1 to 0; the further press below then tests the left end.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(focused(), 0);
    shows(ArenaSessionView::Mode::cards);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    shows(ArenaSessionView::Mode::cards);

    // The control is one Tab stop: Tab leaves it, Shift+Tab comes back to the chosen segment.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    shows(ArenaSessionView::Mode::compare);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focused(), -1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), 1);
    shows(ArenaSessionView::Mode::compare);
}

} // namespace arenaSessionScreenTests
} // namespace
} // namespace zorva::ui::testing
