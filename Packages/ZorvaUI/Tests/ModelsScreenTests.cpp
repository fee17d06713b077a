// The Models tab offscreen over a real application model: the on-device state over a private
// models folder, its catalogue and downloads served on 127.0.0.1, and a store file.

#include "AppModelFixture.hpp"
#include "CapturedMessages.hpp"
#include "LocalModelsTestSupport.hpp"
#include "PublishedHub.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaProgressBar.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaLocal/ModelAdvisor/ModelAdvisor.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/Models/Advisor/ModelAdvisorController.hpp"
#include "ZorvaUI/Models/Advisor/ModelAdvisorScreen.hpp"
#include "ZorvaUI/Models/Hub/DownloadProgressView.hpp"
#include "ZorvaUI/Models/Hub/HubBrowserScreen.hpp"
#include "ZorvaUI/Models/Hub/HubRepositoryScreen.hpp"
#include "ZorvaUI/Models/Hub/LocalModelCardView.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailSheet.hpp"
#include "ZorvaUI/Models/Hub/TightLabel.hpp"
#include "ZorvaUI/Models/ModelsBrowser/ModelsBrowser.hpp"
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"
#include "ZorvaUI/Models/Support/ModelsChip.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Tests/LocalStateProbe.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace zorva::ui::testing {
namespace {
namespace modelsScreenTests {

using local::ModelSourcePolicy;
using Kind = local::DownloadStatus::Phase::Kind;

// The server and the folder go first: the application model's on-device state uses them.
struct ServedCatalogue {
    // Every fixture below lists this struct, or one derived from it, as its first base, so folder
    // and server are built before AppModelFixture and destroyed after it. Swapping the bases would
    // hand the application model options taken from members that do not exist yet.
    local::testing::TempFolder folder;
    ModelServer server;
    [[nodiscard]] LocalModelsOptions options() const {
        // At this point the options carry just the two paths. The card file itself is written by
        // the test, in show() or in the test body, before the on-device state is started.
        return serverOptions(server, folder.path() / "Models", folder.path() / "bundled.json");
    }
};

// The policy is a template parameter because the base class needs it in its constructor, which
// runs before any test body could choose one. TEST_F wants a plain class name, hence the two
// aliases below.
template <ModelSourcePolicy Policy>
class ModelsTab : public ServedCatalogue, public AppModelFixture {
protected:
    // Calling options() in the initialiser list works because bases are built in the order of the
    // class head, whatever the order written here: ServedCatalogue is complete by then.
    ModelsTab()
        : AppModelFixture(Policy, ServedCatalogue::options()) {}

    // Ships these cards, starts the on-device state and shows the tab.
    ModelsScreen &show(const std::vector<local::LocalModelCard> &cards) {
        // The card file must be in place before start() is called, and the start is awaited before
        // the screen is built, so the screen's first look is at a started state.
        writeText(folder.path() / "bundled.json", local::testing::catalogFileText(cards));
        await(model->local().start(model->library()));
        screen = std::make_unique<ModelsScreen>(*model);
        screen->resize(760, 1400);
        screen->show();
        // One rebuild before returning lets a test look up widgets straight after show(), without
        // a settle() of its own.
        screen->rebuildNow();
        return *screen;
    }

    // Looks through the whole tree under the screen by object name and gives null when nothing
    // matches, which the tests use to check absence too. A widget waiting for its deferred
    // deletion is still found, so call settle() after a change first.
    template <class T = QWidget>
    [[nodiscard]] T *find(const QString &name) const {
        return screen->findChild<T *>(name);
    }
    // Returns the cards below onDevice() in the order findChildren meets them. The pointers are
    // what matters: comparing two of these vectors tells whether the same widgets are still there
    // in the same order.
    [[nodiscard]] std::vector<LocalModelCardView *> cards() const {
        std::vector<LocalModelCardView *> out;
        for (auto *card : screen->onDevice()->findChildren<LocalModelCardView *>()) {
            out.push_back(card);
        }
        return out;
    }
    // Brings the tab up to date without running the event loop. The first pass frees widgets
    // already given up with deleteLater, the rebuild applies the browser's and the model's
    // changes, and the second pass frees what that rebuild dropped. Without the last one, find()
    // and cards() could still return widgets that are on their way out.
    void settle() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        screen->rebuildNow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Belongs to the derived class, so it is destroyed before the application model in the base,
    // from which the screen was made.
    std::unique_ptr<ModelsScreen> screen;
};

using HubTab = ModelsTab<ModelSourcePolicy::mirrorThenHub>;
using MirrorTab = ModelsTab<ModelSourcePolicy::mirrorOnly>;

// Makes cards model-0, model-1 and so on, with 1000 + i as the second argument: model-1 gets 1001,
// the total the download tests put in its status. A count of 0 gives an empty catalogue.
std::vector<local::LocalModelCard> catalogue(int count) {
    std::vector<local::LocalModelCard> out;
    for (int i = 0; i < count; ++i) {
        local::LocalModelCard card =
            local::testing::validCard("model-" + std::to_string(i), 1000 + i);
        // The same small count for each card, so the cards do not differ in it and the fit tests
        // can treat them alike.
        card.parameterCount = 500'000'000;
        out.push_back(card);
    }
    return out;
}

// Ten cards are two more than the list shows at first. The test goes from the empty installed list
// to all models, opens the full list, and folds it again.
TEST_F(HubTab, installedIsEmptyAndSuggestsAStarterThenTheListCutsAtEight) {
    ModelsScreen &tab = show(catalogue(10));
    EXPECT_TRUE(find(QStringLiteral("hub-open")));
    EXPECT_FALSE(find(QStringLiteral("models-source-note")));
    EXPECT_TRUE(find(QStringLiteral("advisor-open")));
    ASSERT_TRUE(find(QStringLiteral("models-nothing-installed")));
    // Nothing is installed, so the single card listed is the suggested starter, the first of the
    // catalogue.
    ASSERT_EQ(cards().size(), 1U);
    EXPECT_EQ(cards()[0]->entry().card.id, "model-0");

    tab.browser().select(ModelCategory::all);
    settle();
    EXPECT_EQ(cards().size(), 8U);
    auto *more = find<QAbstractButton>(QStringLiteral("models-show-all"));
    ASSERT_TRUE(more);
    EXPECT_EQ(more->text(), QStringLiteral("Show all 10 models"));
    QTest::mouseClick(more, Qt::LeftButton);
    settle();
    EXPECT_EQ(cards().size(), 10U);
    // With all ten listed nothing is cut off any more, so the button has to go.
    EXPECT_FALSE(find(QStringLiteral("models-show-all")));
    auto *chip = find<ModelsChip>(QStringLiteral("models-category-all"));
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->count(), 10);
    // The category is already selected; pressing its chip again still starts the list over, cut at
    // eight.
    QTest::mouseClick(chip, Qt::LeftButton);
    settle();
    EXPECT_EQ(cards().size(), 8U);
}

// Compares two ways to the same answer: inputs worked out for all cards at once with no stored
// reports, and a report made for each card alone. Then a stored report is falsified to show that
// it is taken as it stands.
TEST_F(HubTab, browserInputsTakeStoredReportsAndAssessTheOtherCardsLikeOneByOne) {
    show(catalogue(12));
    LocalModels &local = model->local();
    // Tiny cards fit any machine: one reading for all gives what each card's own reading gives.
    LocalStateProbe::setReports(local, {});
    // The stored reports have just been emptied, so all twelve fits must come from the assessment
    // done here.
    const BrowserInputs fresh = BrowserInputs::of(local);
    ASSERT_EQ(fresh.fits.size(), 12U);
    for (const auto &entry : local.registry().entries()) {
        // The card's own reading is the reference. Both the class and the presence of a
        // recommended context must agree with the joint reading, and the card's id is printed when
        // they do not.
        const local::CompatibilityReport one = report(local, entry.card);
        EXPECT_EQ(fresh.fit(entry).compatibility, one.compatibility) << entry.card.id;
        EXPECT_EQ(fresh.fit(entry).hasRecommendedContext, one.recommendedContext.has_value())
            << entry.card.id;
    }
    // A stored report is read as it is, never assessed again.
    local.refreshReports();
    // A copy, so the edits below reach the state through setReports and not before. The refresh
    // above has to come first: at() throws when there is no report for model-3.
    LocalModels::Reports stored = local.reports();
    // The earlier reading put model-3 among the recommended, so an unsupported class can come from
    // the stored report alone. A second assessment would undo it and fail the checks below.
    stored.at("model-3").compatibility = local::CompatibilityClass::unsupported;
    stored.at("model-3").recommendedContext.reset();
    LocalStateProbe::setReports(local, stored);
    const BrowserInputs cached = BrowserInputs::of(local);
    EXPECT_EQ(cached.fit(*local.registry().entry("model-3")).compatibility,
              local::CompatibilityClass::unsupported);
    EXPECT_FALSE(cached.fit(*local.registry().entry("model-3")).hasRecommendedContext);
    const auto &before = fresh.base(ModelCategory::recommended);
    // Makes sure model-3 was recommended to begin with; otherwise the shorter list expected below
    // would prove nothing.
    ASSERT_TRUE(std::any_of(before.begin(), before.end(),
                            [](const auto *entry) { return entry->card.id == "model-3"; }));
    // One altered report takes out one card: the other eleven reports were left as refreshed, so
    // the list shrinks by exactly one.
    EXPECT_EQ(cached.base(ModelCategory::recommended).size(), before.size() - 1);
}

// Statuses and snapshots arrive many times a second during a download: the cards follow them in
// place, and only a change of the listed entries makes the list again.
TEST_F(HubTab, aStatusChangeKeepsTheCardsAndAnEntryChangeMakesThemAgain) {
    // The status is put in through the probe, so no transfer runs and each step of the progress is
    // under the test's control.
    ModelsScreen &tab = show(catalogue(3));
    tab.browser().select(ModelCategory::all);
    settle();
    const std::vector<LocalModelCardView *> before = cards();
    ASSERT_EQ(before.size(), 3U);
    local::DownloadStatus status;
    status.id = "model-1";
    status.phase = local::DownloadStatus::Phase::downloading();
    status.bytesTotal = 1001;
    // Three steps of one download, 100, 200 and 300 of 1001 bytes, each followed by a rebuild like
    // the one a real snapshot would cause.
    for (std::int64_t done : {100, 200, 300}) {
        status.bytesDone = done;
        LocalStateProbe::putStatus(model->local(), "model-1", status);
        settle();
        // Compares widget pointers, not contents: a list made anew with equal cards would not
        // pass.
        EXPECT_EQ(cards(), before);
    }
    // A search changes which entries are listed, from three to one, so here the list has to
    // follow.
    tab.browser().setSearch("model-2");
    settle();
    ASSERT_EQ(cards().size(), 1U);
    EXPECT_EQ(cards()[0]->entry().card.id, "model-2");
}

// A completed download changes the listed entry: its card follows it in place, the others stay.
TEST_F(HubTab, aCompletedDownloadUpdatesItsCardInPlace) {
    ModelsScreen &tab = show(catalogue(3));
    tab.browser().select(ModelCategory::all);
    settle();
    const std::vector<LocalModelCardView *> before = cards();
    ASSERT_EQ(before.size(), 3U);
    LocalModels &local = model->local();
    // Copied out of the registry, because that registry is replaced below and the card is still
    // needed to build the installed model.
    const local::LocalModelCard card = local.registry().entry("model-1")->card;
    const std::vector<local::InstalledModel> installed{local::InstalledModel{
        card, folder.path() / "Models" / "model-1", card.totalBytes, std::nullopt, true}};
    LocalStateProbe::setInstalled(local, installed);
    // The new registry is built from the unchanged catalogue and the same installed list that was
    // just set, so the two agree and model-1 is the one entry that differs.
    LocalStateProbe::setRegistry(local, local::ModelRegistry(local.catalog(), installed));
    settle();
    // Same pointers in the same order: the finished download has neither replaced nor moved a
    // card.
    EXPECT_EQ(cards(), before);
    // The object name is "model-" followed by the card's id, which itself starts with "model-";
    // hence the doubled word.
    auto *updated = find<LocalModelCardView>(QStringLiteral("model-model-1"));
    ASSERT_TRUE(updated);
    EXPECT_TRUE(updated->entry().isInstalled);
    EXPECT_EQ(updated->shownContent().actionRow, LocalModelCardContent::ActionRow::installed);
    EXPECT_FALSE(find<LocalModelCardView>(QStringLiteral("model-model-0"))->entry().isInstalled);
}

// The animations running under `widget` (a button's press animation rests between presses).
QList<design::MotionAnimation *> runningMotions(const QWidget &widget) {
    QList<design::MotionAnimation *> out;
    for (auto *motion : widget.findChildren<design::MotionAnimation *>()) {
        // Stopped animations stay behind as children, so counting children would be too many. The
        // state tells which ones are moving at this moment.
        if (motion->state() == QAbstractAnimation::Running) {
            out.push_back(motion);
        }
    }
    return out;
}

// A category change brings each piece of the new list in with the standard motion, in its own
// holder; every one ends in place, opaque and shown. Other changes show the list at once.
TEST_F(HubTab, aCategoryChangeBringsEachCardInAndEachEndsInPlace) {
    // Ten cards give the first list eight cards and a show-all button, so nine pieces enter. The
    // test checks them at the start, while painting halfway, at the end, and when a second change
    // cuts in.
    ModelsScreen &tab = show(catalogue(10));
    QWidget *list = find(QStringLiteral("models-list"));
    ASSERT_TRUE(list);
    // Collected anew at each call, since animations come and go while events are handled and an
    // old list could hold deleted ones.
    const auto running = [&] { return runningMotions(*list); };
    // An ASSERT in here leaves the lambda, not the test, so the lines after a call still run when
    // it fails.
    const auto endsInPlace = [&](std::size_t count) {
        // qWaitFor keeps handling events, which is what lets the animations advance. The twenty
        // seconds are a limit for slow machines, not an expected duration.
        ASSERT_TRUE(QTest::qWaitFor([&] { return running().isEmpty(); }, 20'000));
        ASSERT_EQ(cards().size(), count);
        for (LocalModelCardView *card : cards()) {
            SCOPED_TRACE(card->objectName().toStdString());
            EXPECT_FALSE(card->graphicsEffect());
            // The position is relative to the card's own holder, so the origin means at rest,
            // wherever the holder lies in the list.
            EXPECT_EQ(card->pos(), QPoint(0, 0));
            EXPECT_TRUE(card->isVisibleTo(list));
        }
        // Covers everything below the list, the holders and the show-all button included, not just
        // the cards checked above.
        EXPECT_TRUE(list->findChildren<QGraphicsEffect *>().isEmpty());
    };
    // The first showing of the tab is no category change, so nothing may be moving yet.
    EXPECT_TRUE(running().isEmpty());

    tab.browser().select(ModelCategory::all);
    settle();
    // Eight cards and the show-all button.
    ASSERT_EQ(running().size(), 9);
    for (design::MotionAnimation *motion : running()) {
        EXPECT_EQ(motion->preset(), design::ZorvaMotion::standard());
    }
    for (LocalModelCardView *card : cards()) {
        EXPECT_TRUE(card->graphicsEffect());
    }
    // A download that starts while its card enters shows its progress at once: its row fades
    // under no effect of its own inside the card's.
    local::DownloadStatus status;
    // 100 of 1001 bytes for model-1, put in while its card is still entering.
    status.id = "model-1";
    status.phase = local::DownloadStatus::Phase::downloading();
    status.bytesTotal = 1001;
    status.bytesDone = 100;
    LocalStateProbe::putStatus(model->local(), "model-1", status);
    settle();
    auto *downloading = find<LocalModelCardView>(QStringLiteral("model-model-1"));
    ASSERT_TRUE(downloading);
    // Looks at the widgets inside the card and not at the card, whose own effect is still running
    // and expected. An effect nested in another is what makes Qt's painters complain.
    for (QWidget *row : downloading->findChildren<QWidget *>()) {
        EXPECT_FALSE(row->graphicsEffect()) << row->objectName().toStdString();
    }
    // Painted while entering, without complaint from the painters.
    {
        const CapturedMessages messages;
        // Remembers how many lines were captured so far, so that messages from before the grab are
        // not held against it.
        const std::size_t before = CapturedMessages::lines().size();
        // Renders the whole screen at once, halfway through the motion. The picture is thrown
        // away; what counts are the messages that painting it causes.
        static_cast<void>(screen->grab());
        const std::vector<std::string> lines = CapturedMessages::lines();
        // The missing first letter lets the search match both "QPainter" and "painter". Lines
        // about anything else are ignored.
        EXPECT_TRUE(std::none_of(
            lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
            [](const std::string &line) { return line.find("ainter") != std::string::npos; }));
    }
    endsInPlace(8);

    // A second change while the first still runs starts each kept card over from its place.
    tab.browser().select(ModelCategory::recommended);
    // Needed between the two changes: without it the recommended list would never be built, and
    // the second change would have nothing to interrupt.
    settle();
    tab.browser().select(ModelCategory::all);
    settle();
    // Nine again and not more: a card that was still moving starts over instead of getting a
    // second animation beside the first.
    EXPECT_EQ(running().size(), 9);
    endsInPlace(8);

    // A search is no category change, so its result stands there at once with nothing running.
    tab.browser().setSearch("model-2");
    settle();
    EXPECT_TRUE(running().isEmpty());
    EXPECT_EQ(cards().size(), 1U);
}

// The filter is set on the browser but the text is typed into the field, so the way from the field
// to the browser is tested as well, and the way back when everything is cleared.
TEST_F(HubTab, aSearchWithoutMatchOffersToClearSearchAndFilters) {
    ModelsScreen &tab = show(catalogue(3));
    tab.browser().select(ModelCategory::all);
    tab.browser().setFitsOnly(true);
    QTest::keyClicks(tab.searchField(), QStringLiteral("nothing like it"));
    settle();
    EXPECT_TRUE(
        find<QToolButton>(QStringLiteral("models-search-clear"))->isVisibleTo(screen.get()));
    // The fits filter counts as one. The search text narrows the list too, yet is not counted as a
    // filter.
    EXPECT_EQ(tab.filterButton()->accessibleDescription(), QStringLiteral("1 active"));
    ASSERT_TRUE(find(QStringLiteral("models-no-match")));
    EXPECT_TRUE(cards().empty());
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("models-clear-filters")),
                      Qt::LeftButton);
    settle();
    EXPECT_TRUE(tab.browser().search().empty());
    EXPECT_EQ(tab.browser().activeFilterCount(), 0);
    // Clearing goes back from the browser to the field: text left there would no longer match the
    // list shown.
    EXPECT_TRUE(tab.searchField()->text().isEmpty());
    EXPECT_FALSE(
        find<QToolButton>(QStringLiteral("models-search-clear"))->isVisibleTo(screen.get()));
    EXPECT_EQ(tab.filterButton()->accessibleDescription(), QStringLiteral("None"));
    // Three cards although none is installed: clearing drops the search and the filter but leaves
    // the category at all.
    EXPECT_EQ(cards().size(), 3U);
}

// None of the cards belongs to the vision category, and no search or filter is set. None of the
// three notices fits this case, so each one must be absent.
TEST_F(HubTab, anEmptyCategoryOtherThanInstalledShowsNothing) {
    ModelsScreen &tab = show(catalogue(2));
    tab.browser().setCategory(ModelCategory::vision);
    settle();
    EXPECT_TRUE(cards().empty());
    EXPECT_FALSE(find(QStringLiteral("models-no-match")));
    EXPECT_FALSE(find(QStringLiteral("models-catalogue-empty")));
    EXPECT_FALSE(find(QStringLiteral("models-nothing-installed")));
}

// The advisor names this machine as the system reports its processor, spaces and all; the
// one-word identifier is for measurement records only.
TEST_F(HubTab, theAdvisorNamesTheMachineAsTheSystemDoes) {
    ModelsScreen &tab = show(catalogue(2));
    tab.push(ModelsRoute{ModelsRoute::advisor{}});
    // The cast gives null when another page is on top, so the assertion after it also checks where
    // the route led.
    auto *advisor = qobject_cast<ModelAdvisorScreen *>(tab.stack()->top());
    ASSERT_TRUE(advisor);
    const std::string name = local::processorModelName();
    // The same choice as the tab has to make: the processor's name where the system gives one,
    // otherwise the device's identifier, so the test holds on machines that report no name.
    const std::string expected = name.empty() ? model->local().device().modelIdentifier : name;
    EXPECT_EQ(model->local().deviceName(), expected);
    const FactRow *device = nullptr;
    // Rows carry no object name to search by here, so the device row is picked by the label it
    // reads out.
    for (const auto *row : advisor->findChildren<FactRow *>()) {
        if (row->accessibleName() == QStringLiteral("Device")) {
            device = row;
        }
    }
    ASSERT_TRUE(device);
    EXPECT_EQ(device->valueLabel()->text(), QString::fromStdString(expected));
}

// Walks the page stack by clicks and by direct pushes and checks that path, depth and title stay
// in step.
TEST_F(HubTab, routesPushPagesUnderTheirTitlesAndPopBack) {
    ModelsScreen &tab = show(catalogue(2));
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("advisor-open")), Qt::LeftButton);
    // One page pushed gives a depth of one, so the tab's own content is not counted.
    EXPECT_EQ(tab.stack()->depth(), 1);
    EXPECT_EQ(tab.stack()->title(), QStringLiteral("Model Advisor"));
    EXPECT_TRUE(qobject_cast<ModelAdvisorScreen *>(tab.stack()->top()));
    tab.pop();
    EXPECT_TRUE(tab.path().empty());
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("hub-open")), Qt::LeftButton);
    EXPECT_EQ(tab.stack()->title(), QStringLiteral("Hugging Face"));
    // Pushed on top of the hub page, which makes two entries in the path. The title keeps the part
    // after the slash: "mlx-community/Tiny-4bit" becomes "Tiny-4bit".
    tab.push(ModelsRoute{ModelsRoute::hubRepository{"mlx-community/Tiny-4bit"}});
    EXPECT_EQ(tab.stack()->title(), QStringLiteral("Tiny-4bit"));
    EXPECT_EQ(tab.path().size(), 2U);
    QTest::mouseClick(tab.stack()->backButton(), Qt::LeftButton);
    // The back button has to shorten the path as well as the stack, as pop() did above.
    EXPECT_EQ(tab.path().size(), 1U);
    // A provider can be pushed as it is, without being wrapped in a route first.
    tab.push(core::ProviderKind::openAI);
    EXPECT_EQ(tab.stack()->title(), QStringLiteral("OpenAI"));
}

TEST_F(HubTab, aCardOpensTheDetailSheetOfItsModel) {
    ModelsScreen &tab = show(catalogue(1));
    ASSERT_EQ(cards().size(), 1U);
    // The header is the part of the card that opens the sheet, so the click goes there and not to
    // the middle of the card, where an action may lie.
    QTest::mouseClick(cards()[0]->header(), Qt::LeftButton);
    ASSERT_TRUE(tab.detail());
    EXPECT_EQ(tab.detail()->id, "model-0");
    ASSERT_TRUE(tab.detailSheet());
    auto *sheet = tab.detailSheet()->findChild<LocalModelDetailSheet *>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("model-0"));
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    // Holds right after the click with no settle(): the button clears the chosen model at once.
    EXPECT_FALSE(tab.detail());
}

TEST_F(HubTab, theSystemModelCardShowsOnlyWhereTheBuildHasTheModel) {
    // This build never has the system's model: the tab says nothing of it.
    show(catalogue(1));
    // The precondition of the first half: unless the model is missing from the build, the absence
    // checked next would mean something else.
    ASSERT_EQ(model->local().appleAvailability(),
              local::AppleFoundationAvailability::notInThisBuild);
    EXPECT_FALSE(find(QStringLiteral("models-apple")));
    // Goes through all texts on the tab, not just the missing card, so a mention in a note or a
    // heading would fail too.
    for (const auto *text : screen->findChildren<design::ZorvaText *>()) {
        EXPECT_FALSE(text->text().contains(QStringLiteral("Apple"))) << text->text().toStdString();
    }

    // Where it exists, its card shows its state.
    for (const auto &[availability, badgeText] :
         {std::pair{local::AppleFoundationAvailability::available, "Ready"},
          std::pair{local::AppleFoundationAvailability::modelNotReady, "Unavailable"}}) {
        // The probe sets a state this build cannot reach by itself, which lets the card be tested
        // on any machine.
        LocalStateProbe::setAppleAvailability(model->local(), availability);
        settle();
        auto *badge = find<design::ZorvaBadge>(QStringLiteral("models-apple-badge"));
        ASSERT_TRUE(badge) << badgeText;
        EXPECT_EQ(badge->text(), QString::fromUtf8(badgeText));
    }
    // The loop ended with modelNotReady, a state that has a reason to show. With available as the
    // last value this would need another expectation.
    const auto reason = local::reason(model->local().appleAvailability());
    ASSERT_TRUE(reason);
    // Converted with its length, so the text does not have to end in a null character.
    EXPECT_EQ(find<design::ZorvaText>(QStringLiteral("models-apple-detail"))->text(),
              QString::fromUtf8(reason->data(), static_cast<qsizetype>(reason->size())));
}

// With nothing installed and no starter in the catalogue, the card says so and, where the Hub
// serves downloads, leads there; it never points at a starter that is not below it.
TEST_F(HubTab, anEmptyCatalogueLeadsToTheHub) {
    // Without any cards there is no starter to suggest, so the notice has to stand alone and give
    // the user somewhere to go.
    ModelsScreen &tab = show({});
    tab.browser().select(ModelCategory::installed);
    settle();
    auto *card = find(QStringLiteral("models-nothing-installed"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(cards().empty());
    QStringList texts;
    for (const auto *text : card->findChildren<design::ZorvaText *>()) {
        texts << text->text();
    }
    // The whole text is compared because its end is what changes: here it sends the user to the
    // Hub, while the mirror-only tab stops after "yet".
    EXPECT_TRUE(texts.contains(QStringLiteral(
        "Downloaded models stay on this computer and work without a network. The catalogue has "
        "no model for this computer yet: find one on Hugging Face.")))
        << texts.join(QStringLiteral(" | ")).toStdString();
    auto *browse = find<QAbstractButton>(QStringLiteral("models-empty-hub"));
    ASSERT_TRUE(browse);
    QTest::mouseClick(browse, Qt::LeftButton);
    // The button has to open the list of the Hub's models itself, as the same route from the top
    // of the tab would.
    EXPECT_TRUE(qobject_cast<HubBrowserScreen *>(tab.stack()->top()));
}

// A model folder put in the models folder by hand is no model the tab can list, nor is one whose
// installation is incomplete, yet both count in the space used: the tab says what it found, how
// much it takes and that the figure counts it, and removes it once asked (an installed model
// stays).
TEST_F(HubTab, whatTheModelsFolderHoldsBesidesModelsIsNamedAndCanBeRemoved) {
    ModelsScreen &tab = show(catalogue(2));
    EXPECT_FALSE(find(QStringLiteral("models-leftovers")));
    const auto root = folder.path() / "Models";
    // A folder with a weights file and nothing else: neither card nor install record, so it cannot
    // be listed, yet it takes 256 KB.
    writeText(root / "Qwen2.5-0.5B" / "model.safetensors", std::string(256 * 1024, 'w'));
    await(model->local().refreshInstalled());
    settle();
    ASSERT_EQ(model->local().leftovers().size(), 1U);
    // At least and not equal: the total covers the leftovers and may cover more.
    EXPECT_GE(model->local().totalBytes(), model->local().leftovers().front().bytes);
    auto *notice = find<design::NoticeCard>(QStringLiteral("models-leftovers"));
    ASSERT_TRUE(notice);
    // Formats sizes the way the notice does, so the expected texts follow the sizes measured
    // instead of repeating a number.
    const auto formatted = [](std::int64_t bytes) {
        return QString::fromStdString(local::MemoryGovernor::format(bytes));
    };
    // One leftover gives the singular sentence, with the folder's name in quotes and its own size.
    EXPECT_EQ(notice->messageText()->text(),
              QStringLiteral("The models folder holds \u201CQwen2.5-0.5B\u201D, which is not a "
                             "model installed through Zorva, so it is not listed. Its %1 are "
                             "counted in the space used above.")
                  .arg(formatted(model->local().leftovers().front().bytes)));

    // A model folder with its card but no install record: named as incomplete.
    local::ModelStore::writeCard(catalogue(1).front(), root / "model-0" / ".zorva");
    // The card above makes the folder recognisable as model-0, and these 64 KB stand for weights
    // that arrived without the installation being finished.
    writeText(root / "model-0" / "weights.bin", std::string(64 * 1024, 'p'));
    await(model->local().refreshInstalled());
    settle();
    const auto &leftovers = model->local().leftovers();
    ASSERT_EQ(leftovers.size(), 2U);
    // The second in the list is model-0, recognised by its card; the folder put there by hand has
    // no such mark.
    EXPECT_TRUE(leftovers[1].isIncompleteModel);
    // Looked up again, because the rebuild may have replaced the notice found earlier.
    notice = find<design::NoticeCard>(QStringLiteral("models-leftovers"));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->messageText()->text(),
              QStringLiteral("The models folder holds 2 items that are not installed models: "
                             "\u201CQwen2.5-0.5B\u201D, \u201Cmodel-0\u201D (not completely "
                             "installed). They are not listed; their %1 are counted in the "
                             "space used above.")
                  .arg(formatted(leftovers[0].bytes + leftovers[1].bytes)));
    EXPECT_GE(model->local().totalBytes(), leftovers[0].bytes + leftovers[1].bytes);

    // Called directly to cover the cases that are awkward to set up on disk. Three items are named
    // and the fourth becomes "1 more". A folder below .staging reads as an unfinished download,
    // the flag as not completely installed. The size is the sum, four times 1 << 20 bytes.
    EXPECT_EQ(ModelsScreen::leftoversText({{root / "a", 1 << 20, false},
                                           {root / "b", 1 << 20, true},
                                           {root / ".staging" / "c", 1 << 20, false},
                                           {root / "d", 1 << 20, false}}),
              QStringLiteral("The models folder holds 4 items that are not installed models: "
                             "\u201Ca\u201D, \u201Cb\u201D (not completely installed), "
                             "\u201Cc\u201D (an unfinished download) and 1 more. They are not "
                             "listed; their %1 are counted in the space used above.")
                  .arg(formatted(4 << 20)));
    // A single incomplete model has its own wording, which says that it is a model and not that it
    // is none.
    EXPECT_EQ(ModelsScreen::leftoversText({{root / "b", 1 << 20, true}}),
              QStringLiteral("The models folder holds \u201Cb\u201D, a model that is not "
                             "completely installed, so it is not listed. Its %1 are counted in "
                             "the space used above.")
                  .arg(formatted(1 << 20)));

    // Removing asks first; Cancel keeps it.
    auto *remove = qobject_cast<QAbstractButton *>(notice->actionButton());
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->text(), QStringLiteral("Remove\u2026"));
    QTest::mouseClick(remove, Qt::LeftButton);
    // The click returns with the box still open, so the box does not block, and the test can go on
    // to answer it.
    QMessageBox *box = tab.leftoversConfirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Remove what is not listed?"));
    // Escape stands for Cancel. The box goes away once events are handled, hence the wait, and the
    // folder must still be there afterwards.
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.leftoversConfirmation() == nullptr; }));
    EXPECT_TRUE(fs::exists(root / "Qwen2.5-0.5B"));

    QTest::mouseClick(remove, Qt::LeftButton);
    box = tab.leftoversConfirmation();
    ASSERT_TRUE(box);
    QTest::mouseClick(box->findChild<QPushButton *>(QStringLiteral("confirm")), Qt::LeftButton);
    // The files are removed in the background: the model's own list becoming empty is the sign
    // that it is done, and the folders are checked after that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->local().leftovers().empty(); }, 20'000));
    EXPECT_FALSE(fs::exists(root / "Qwen2.5-0.5B"));
    EXPECT_FALSE(fs::exists(root / "model-0"));
    settle();
    // With no leftovers left there is nothing to report, so the whole notice goes, not just its
    // button.
    EXPECT_FALSE(find(QStringLiteral("models-leftovers")));
}

// The counterpart of the test with the Hub: the same empty catalogue under the mirror-only policy.
// The sentence ends without the advice to look on the Hub, and the button that leads there is
// missing.
TEST_F(MirrorTab, anEmptyCatalogueSaysSoWithoutAHub) {
    ModelsScreen &tab = show({});
    tab.browser().select(ModelCategory::installed);
    settle();
    auto *card = find(QStringLiteral("models-nothing-installed"));
    ASSERT_TRUE(card);
    QStringList texts;
    for (const auto *text : card->findChildren<design::ZorvaText *>()) {
        texts << text->text();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral(
        "Downloaded models stay on this computer and work without a network. The catalogue has "
        "no model for this computer yet.")))
        << texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(find(QStringLiteral("models-empty-hub")));
}

// The cards from catalogue() have no mirror that may pass them on, so their licence has to be seen
// first. Download then opens the detail sheet and must not start anything.
TEST_F(HubTab, theAdvisorsDownloadOfAnUnmirroredCardOpensItsDetailFirst) {
    ModelsScreen &tab = show(catalogue(3));
    tab.push(ModelsRoute{ModelsRoute::advisor{}});
    auto *advisor = qobject_cast<ModelAdvisorScreen *>(tab.stack()->top());
    ASSERT_TRUE(advisor);
    EXPECT_TRUE(advisor->findChild<QWidget *>(QStringLiteral("advisor-explanation")));
    QTest::mouseClick(advisor->goalButton(local::AdvisorGoal::everydayChat), Qt::LeftButton);
    // The click sets the controller to work at once, so the wait below cannot end before the work
    // has begun.
    EXPECT_TRUE(advisor->controller().isWorking());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !advisor->controller().isWorking(); }, 30'000));
    const auto &recommendation = advisor->controller().recommendation();
    // Two things can be missing, the recommendation and its first choice. Both are checked, since
    // everything below reads the chosen card.
    ASSERT_TRUE(recommendation && recommendation->primary);
    const QString id = QString::fromStdString(recommendation->primary->card.id);
    auto *download =
        advisor->findChild<QAbstractButton *>(QStringLiteral("advisor-download-") + id);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->accessibleDescription(),
              QStringLiteral("Shows the licence conditions first"));
    QTest::mouseClick(download, Qt::LeftButton);
    ASSERT_TRUE(tab.detail());
    EXPECT_EQ(tab.detail()->id, recommendation->primary->card.id);
    // No status at all means that no download was started, not even one waiting.
    EXPECT_TRUE(model->local().statuses().empty());
}

// The advice's pieces enter from below when it arrives; the left-out toggle turns its chevron
// and brings its list in, each ending in place.
TEST_F(HubTab, theAdviceEntersAndTheLeftOutToggleTurnsItsChevron) {
    show(catalogue(3));
    // Made on its own instead of through the tab, with no handler for opening a detail, since this
    // test looks at the motion alone.
    ModelAdvisorScreen advisor(*model, {});
    advisor.resize(760, 1'400);
    advisor.show();
    const auto running = [&] { return runningMotions(advisor); };
    qsizetype entering = 0;
    // Counted while the signal is being delivered, because the pieces may have come to rest by the
    // time the wait below returns. If the signal never came, the count would stay at 0 and fail.
    QObject::connect(&advisor.controller(), &ModelAdvisorController::recommendationChanged,
                     &advisor, [&] { entering = running().size(); });
    // No card accepts images: every one is left out.
    QTest::mouseClick(advisor.goalButton(local::AdvisorGoal::imageAnalysis), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !advisor.controller().isWorking(); }, 30'000));
    EXPECT_GE(entering, 3);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return running().isEmpty(); }, 20'000));
    auto *result = advisor.findChild<QWidget *>(QStringLiteral("advisor-result"));
    ASSERT_TRUE(result);
    // Goes down two levels: each direct child of the result is a holder, and the widget inside it
    // is the one that moved and must be back at the origin without an effect.
    for (auto *piece : result->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        for (auto *inner : piece->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            EXPECT_FALSE(inner->graphicsEffect());
            EXPECT_EQ(inner->pos(), QPoint(0, 0));
        }
    }

    // Frees replaced widgets before looking, so that it returns the present button. The button is
    // looked up at each use for the same reason.
    const auto toggle = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return advisor.findChild<QAbstractButton *>(QStringLiteral("advisor-excluded"));
    };
    // Reads the chevron's angle through Qt's property system, in degrees: 0 when closed, 180 when
    // open.
    const auto angle = [&] {
        return toggle()
            ->findChild<QWidget *>(QStringLiteral("advisor-excluded-chevron"))
            ->property("angle")
            .toDouble();
    };
    ASSERT_TRUE(toggle());
    EXPECT_EQ(angle(), 0.0);
    EXPECT_EQ(toggle()->accessibleDescription(), QStringLiteral("Collapsed"));
    QTest::mouseClick(toggle(), Qt::LeftButton);
    EXPECT_TRUE(advisor.showsExcluded());
    // Read straight after the click, before any events are handled: the turn has started but
    // cannot have reached its end.
    EXPECT_LT(angle(), 180.0);
    EXPECT_FALSE(running().isEmpty());
    auto *list = advisor.findChild<QWidget *>(QStringLiteral("advisor-excluded-list"));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->graphicsEffect());
    ASSERT_TRUE(QTest::qWaitFor([&] { return running().isEmpty(); }, 20'000));
    // An exact comparison is right here, since the motion has to finish on its end value and not
    // merely near it.
    EXPECT_EQ(angle(), 180.0);
    EXPECT_EQ(toggle()->accessibleDescription(), QStringLiteral("Expanded"));
    EXPECT_FALSE(list->graphicsEffect());
    EXPECT_EQ(list->pos(), QPoint(0, 0));
    EXPECT_TRUE(list->isVisible());

    QTest::mouseClick(toggle(), Qt::LeftButton);
    EXPECT_FALSE(advisor.showsExcluded());
    // The mirror image of opening: closing starts from 180, so right after the click the angle is
    // still above 0.
    EXPECT_GT(angle(), 0.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return running().isEmpty(); }, 20'000));
    EXPECT_EQ(angle(), 0.0);
    // The closed list is given up with a deferred deletion, so it has to be delivered before the
    // list can be found missing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(advisor.findChild<QWidget *>(QStringLiteral("advisor-excluded-list")));
}

// A catalogue whose one card is on a mirror: a server over TLS on 127.0.0.1 that serves the
// model's files under the card's base address and notes every path asked for.
struct MirroredCatalogue : ServedCatalogue {
    ServedModel served = scriptedCard("mirrored", folder.path() / "written");
    testsupport::LocalHTTPServer mirror{testsupport::LocalHTTPServer::Security::tls};
    // The request handler runs on the server's side while the test reads the paths from its own
    // thread, so both take this lock around requested.
    std::mutex mutex;
    std::vector<std::string> requested;

    MirroredCatalogue() {
        // The group takes everything after the base address, slashes included, so a file in a
        // subfolder is matched by its full relative path.
        mirror.routes().Get("/mirror/mirrored/(.+)",
                            [this](const httplib::Request &request, httplib::Response &response) {
                                const std::string path = request.matches[1].str();
                                {
                                    // Held for the one push_back: the reply is put together after
                                    // it is released. The path is noted before the lookup, so a
                                    // request for an unknown file shows up in the list as well.
                                    const std::lock_guard lock(mutex);
                                    requested.push_back(path);
                                }
                                // Needs no lock, because the served files are filled in before the
                                // server starts and then just read.
                                const auto found = served.files.find(path);
                                if (found == served.files.end()) {
                                    response.status = 404;
                                    return;
                                }
                                response.set_content(found->second, "application/octet-stream");
                            });
        mirror.start();
        // Together with the base address set next, this lets the advisor download the card without
        // showing the licence first, the case opposite to that of catalogue().
        served.card.redistributable = true;
        served.card.baseURL = mirror.url("/mirror/mirrored/");
    }
    [[nodiscard]] LocalModelsOptions mirroredOptions() const {
        LocalModelsOptions out = options();
        // Differs from the ordinary options in the download transport alone; folder and card file
        // stay the same.
        out.downloadTransport = PublishedHub::downloadTransport();
        return out;
    }
};

class MirroredAdvisor : public MirroredCatalogue, public AppModelFixture {
protected:
    // mirroredOptions() may be called here because the MirroredCatalogue base, with its server
    // running and its card addressed, is complete before AppModelFixture is built.
    MirroredAdvisor()
        : AppModelFixture(ModelSourcePolicy::mirrorThenHub, mirroredOptions(),
                          std::make_shared<core::InMemoryCredentialStore>(),
                          PublishedHub::transport()) {}
};

// The advisor's Download of a mirrored card goes straight to the download coordinator, which
// fetches the files from the mirror, checks them and installs the model; the card then offers
// Chat.
TEST_F(MirroredAdvisor, theDownloadOfAMirroredCardInstallsItFromTheMirror) {
    writeText(folder.path() / "bundled.json", local::testing::catalogFileText({served.card}));
    await(model->local().start(model->library()));
    // The handler for opening a detail reports a failure, so the test also fails if the sheet is
    // asked for on the way.
    ModelAdvisorScreen advisor(*model, [](const std::string &) { ADD_FAILURE() << "detail"; });
    advisor.resize(760, 1'400);
    advisor.show();
    QTest::mouseClick(advisor.goalButton(local::AdvisorGoal::everydayChat), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !advisor.controller().isWorking(); }, 30'000));
    const auto &recommendation = advisor.controller().recommendation();
    ASSERT_TRUE(recommendation && recommendation->primary);
    // The catalogue has this one card, so any advice must name it; the button looked up next
    // depends on its id.
    ASSERT_EQ(recommendation->primary->card.id, "mirrored");
    auto *download =
        advisor.findChild<QAbstractButton *>(QStringLiteral("advisor-download-mirrored"));
    ASSERT_TRUE(download);
    // No description, as there is no licence step to announce. An unmirrored card says here that
    // the conditions come first.
    EXPECT_TRUE(download->accessibleDescription().isEmpty());
    QTest::mouseClick(download, Qt::LeftButton);
    // The only sign waited for is the finished installation, which takes in the download and the
    // check of the files; hence the long limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return isInstalled(model->local(), "mirrored"); }, 60'000));
    {
        const std::lock_guard lock(mutex);
        std::vector<std::string> expected;
        for (const auto &file : served.card.files) {
            expected.push_back(file.path);
        }
        std::vector<std::string> asked = requested;
        std::sort(asked.begin(), asked.end());
        // Equality says more than that all files were fetched: each was asked for once and nothing
        // else was. Files may arrive in any order, so the requests are sorted, and the card has to
        // list its own files sorted by path.
        EXPECT_EQ(asked, expected);
    }
    // The other server must have had no requests, so the files can have come from the mirror
    // alone.
    EXPECT_TRUE(server.requested().empty());
    // Compares the installed files byte by byte with the served ones, at the same relative paths.
    for (const auto &[path, bytes] : served.files) {
        EXPECT_EQ(readFile(folder.path() / "Models" / "mirrored" / path), bytes) << path;
    }
    // The card changes its button some time after the model is installed, so this needs a wait of
    // its own. Once Chat is there, Download must be gone.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return advisor.findChild<QAbstractButton *>(QStringLiteral("advisor-chat-mirrored")) !=
                   nullptr;
        },
        10'000));
    EXPECT_FALSE(advisor.findChild<QAbstractButton *>(QStringLiteral("advisor-download-mirrored")));
}

// Under the mirror-only policy the way to the Hub is replaced by a note. Its accessible name has
// to give the host the files come from.
TEST_F(MirrorTab, theActionCardNamesTheMirrorInsteadOfTheHub) {
    show(catalogue(1));
    EXPECT_FALSE(find(QStringLiteral("hub-open")));
    auto *note = find(QStringLiteral("models-source-note"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->accessibleName(),
              QStringLiteral("Every model is downloaded from mirror.test and checked against its "
                             "published checksums."));
}

TEST(ModelsScreen, theCatalogueIsStaleAfterSixHoursOrWithoutARefresh) {
    // Taken once and used for all cases: reading the clock again would blur the one-second
    // difference between two of them.
    const core::Date now = core::now();
    // Six hours are 21,600 seconds. At exactly that age the catalogue is still fresh, one second
    // later it is stale. Without entries it is stale even when just refreshed, and without a date
    // there is no refresh to count from.
    const struct {
        bool hasEntries;
        std::optional<core::Date> last;
        bool stale;
    } cases[] = {
        {false, now, true},
        {true, std::nullopt, true},
        {true, now - std::chrono::seconds(21'600), false},
        {true, now - std::chrono::seconds(21'601), true},
        {true, now, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ModelsScreen::isCatalogStale(c.hasEntries, c.last, now), c.stale);
    }
}

TEST(ModelsScreen, storageLineJoinsUsedAndFree) {
    // Nothing used and the free space unknown leave nothing to say, so there is no line at all.
    // Zero is spelled out once the free space is known.
    EXPECT_FALSE(ModelsScreen::storageLine(0, std::nullopt));
    // Sizes count in steps of 1024: 1 << 31 bytes are 2.0 GB, and 3 << 29 bytes below are 1.5 GB.
    // The 64-bit type is needed, as the first value does not fit an int.
    EXPECT_EQ(ModelsScreen::storageLine(0, std::int64_t{1} << 31),
              QStringLiteral("0 KB used · 2.0 GB free"));
    EXPECT_EQ(ModelsScreen::storageLine(std::int64_t{3} << 29, std::nullopt),
              QStringLiteral("1.5 GB used"));
}

// The direction is spoken along with the sort key, and the default order has a text of its own.
// Two capabilities count as two active filters, not as one group.
TEST(ModelsScreen, sortAndFilterValuesSayTheState) {
    ModelsBrowser browser;
    EXPECT_EQ(ModelsScreen::sortAccessibleValue(browser), QStringLiteral("Default order"));
    browser.setSort(ModelsBrowser::Sort::size);
    browser.setAscending(false);
    EXPECT_EQ(ModelsScreen::sortAccessibleValue(browser),
              QStringLiteral("Download size, descending"));
    browser.setCapabilities({"vision", "tools"});
    EXPECT_EQ(ModelsScreen::filterAccessibleValue(browser), QStringLiteral("2 active"));
}

local::DownloadStatus status(local::DownloadStatus::Phase phase, std::int64_t done = 0,
                             std::int64_t total = 0) {
    // The byte counts default to 0, which gives the tests below a status whose total is not known.
    local::DownloadStatus out;
    out.id = "m";
    out.phase = std::move(phase);
    out.bytesDone = done;
    out.bytesTotal = total;
    return out;
}

TEST(DownloadProgressView, phaseLinesBytesAndTheBackgroundNote) {
    // A status at 10 of 100 bytes in which just the four things that shape the phase line vary.
    auto downloading = [](std::optional<double> speed, std::optional<double> eta, bool fallback,
                          bool replaces) {
        local::DownloadStatus s = status(Kind::downloading, 10, 100);
        s.bytesPerSecond = speed;
        s.etaSeconds = eta;
        s.usedFallback = fallback;
        s.replacesInstalled = replaces;
        return s;
    };
    // A null line stands for the error's own description. Speed and remaining time appear when
    // they make sense: 90 seconds read as 1 min, while 0 and -3, or not-a-number and infinity, are
    // left out. When a download both replaces a version and comes from the fallback, the new
    // version is what the line names.
    const struct {
        local::DownloadStatus status;
        const char *line;
    } cases[] = {
        {status(Kind::preparing), "Preparing…"},
        {status(Kind::verifying), "Verifying checksums…"},
        {status(Kind::paused), "Paused"},
        {status(Kind::completed), "Verified"},
        {status(Kind::cancelled), "Cancelled"},
        {status(local::DownloadStatus::Phase::failed(local::DownloadError::hashMismatch("a.bin"))),
         nullptr},
        {downloading(std::nullopt, std::nullopt, false, false), "Downloading"},
        {downloading(2.0 * 1024 * 1024, std::nullopt, false, false), "Downloading · 2 MB/s"},
        {downloading(std::nullopt, 90, true, false), "Downloading from Hugging Face · 1 min left"},
        {downloading(0, -3, false, false), "Downloading"},
        {downloading(std::nan(""), std::numeric_limits<double>::infinity(), false, false),
         "Downloading"},
        {downloading(std::nullopt, std::nullopt, true, true), "Downloading the new version"},
    };
    for (const auto &c : cases) {
        const QString line = DownloadProgressView::phaseLabel(c.status);
        if (c.line) {
            EXPECT_EQ(line, QString::fromUtf8(c.line));
        } else {
            EXPECT_EQ(line, QString::fromStdString(*c.status.phase.error()->errorDescription()));
        }
    }
    EXPECT_EQ(DownloadProgressView::bytesText(status(Kind::completed)),
              QStringLiteral("0 KB of 0 KB"));
    // The three edges of the bar: a total of 0 gives 0 while downloading, without dividing by it,
    // but a full bar once completed, and 300 of 100 bytes stops at 1.
    DownloadProgressView empty(status(Kind::downloading));
    EXPECT_EQ(empty.bar()->fraction(), 0);
    DownloadProgressView full(status(Kind::completed));
    EXPECT_EQ(full.bar()->fraction(), 1);
    DownloadProgressView over(status(Kind::downloading, 300, 100));
    EXPECT_EQ(over.bar()->fraction(), 1);

    for (const Kind kind : {Kind::preparing, Kind::downloading, Kind::verifying, Kind::paused,
                            Kind::completed, Kind::cancelled}) {
        // The background session is switched on in each case, so the phase alone decides. The note
        // belongs to the three phases in which work goes on.
        local::DownloadStatus s = status(kind);
        s.usesBackgroundSession = true;
        const bool active =
            kind == Kind::preparing || kind == Kind::downloading || kind == Kind::verifying;
        EXPECT_EQ(DownloadProgressView::showsBackgroundNote(s), active);
    }
}

TEST(DownloadProgressView, aNarrowViewStacksTheBytesUnderThePhase) {
    // Speed and remaining time are both set to make the phase line long, so the narrow width has
    // no room for it beside the bytes.
    local::DownloadStatus s = status(Kind::downloading, 10 << 20, 100 << 20);
    s.bytesPerSecond = 3 << 20;
    s.etaSeconds = 30;
    DownloadProgressView view(s);
    view.resize(600, 80);
    // Shown before the next resize, because Qt holds back the resize events of a hidden widget
    // until it appears.
    view.show();
    EXPECT_FALSE(view.isStacked());
    view.resize(120, 200);
    EXPECT_TRUE(view.isStacked());
}

// The dash is for the eye; a screen reader gets "not available" with the source instead.
TEST(FactRow, aMissingValueReadsAsADashAndNotAvailable) {
    FactRow missing(QStringLiteral("Memory"), std::nullopt, QStringLiteral("the device"));
    EXPECT_EQ(missing.valueLabel()->text(), QStringLiteral("—"));
    EXPECT_EQ(missing.accessibleDescription(), QStringLiteral("not available, source: the device"));
    // Plain text keeps a value such as "<b>CPU</b>" as it was written, instead of letting the
    // label treat it as markup.
    EXPECT_EQ(missing.valueLabel()->textFormat(), Qt::PlainText);
    FactRow present(QStringLiteral("Device"), QStringLiteral("<b>CPU</b>"));
    EXPECT_EQ(present.accessibleDescription(), QStringLiteral("<b>CPU</b>"));
    // A row made without a source has no source label, so this pointer is null and must be checked
    // before use.
    EXPECT_FALSE(present.sourceText());
    present.resize(600, 40);
    present.show();
    EXPECT_FALSE(present.isStacked());
    FactRow narrow(QStringLiteral("Measured on the verification computer"),
                   QStringLiteral("a long value that cannot share the line"));
    narrow.resize(150, 80);
    narrow.show();
    EXPECT_TRUE(narrow.isStacked());
}

// A row given another fact shows and reads as one made for it.
TEST(FactRow, takesAnotherFactInPlace) {
    FactRow row(QStringLiteral("Memory"), QStringLiteral("8 GB"));
    row.resize(600, 40);
    row.show();
    // Changes everything at once: another label, no value, a source where there was none, and the
    // small monospaced font through the last argument.
    row.setFact(QStringLiteral("Device"), std::nullopt, QStringLiteral("the device"), true);
    EXPECT_EQ(row.accessibleName(), QStringLiteral("Device"));
    EXPECT_EQ(row.valueLabel()->text(), QStringLiteral("—"));
    EXPECT_EQ(row.accessibleDescription(), QStringLiteral("not available, source: the device"));
    EXPECT_EQ(row.valueLabel()->font(), design::ZorvaFont::monoSmall());
    ASSERT_TRUE(row.sourceText());
    EXPECT_TRUE(row.sourceText()->isVisibleTo(&row));
    EXPECT_EQ(row.sourceText()->text(), QStringLiteral("the device"));

    row.setFact(QStringLiteral("Measured on the verification computer"),
                QStringLiteral("a long value that cannot share the line"), std::nullopt, false);
    // The label made for the earlier source is kept and hidden, and the source is gone from the
    // description too.
    EXPECT_FALSE(row.sourceText()->isVisibleTo(&row));
    EXPECT_EQ(row.accessibleDescription(),
              QStringLiteral("a long value that cannot share the line"));
    row.resize(150, 80);
    EXPECT_TRUE(row.isStacked());
    // The value's height follows its new text.
    const FactRow fresh(QStringLiteral("Measured on the verification computer"),
                        QStringLiteral("a long value that cannot share the line"));
    // Height for the same width is compared with a row that had the text from the start, which
    // would show a size left over from the old text.
    EXPECT_EQ(row.valueLabel()->heightForWidth(150), fresh.valueLabel()->heightForWidth(150));
    row.setFact(QStringLiteral("Memory"), QStringLiteral("8 GB"), std::nullopt, false);
    // The width is still 150; the shorter fact alone makes the row go back to one line, with no
    // resize to prompt it.
    EXPECT_FALSE(row.isStacked());
    EXPECT_LT(row.valueLabel()->heightForWidth(150), fresh.valueLabel()->heightForWidth(150));
}

TEST(HubRepositoryScreen, titleIsTheLastPieceOfTheRepository) {
    // A slash at the end does not count, so "a/b/" gives "b". With nothing but slashes there is no
    // piece to show, and the name is given back whole; an empty one stays empty.
    const struct {
        const char *repo;
        const char *title;
    } cases[] = {{"mlx-community/Qwen-4bit", "Qwen-4bit"},
                 {"a/b/", "b"},
                 {"plain", "plain"},
                 {"///", "///"},
                 {"", ""}};
    for (const auto &c : cases) {
        EXPECT_EQ(HubRepositoryScreen::navigationTitle(c.repo), QString::fromUtf8(c.title));
    }
}

TEST(ModelAdvisorScreen, textsOfCountsAndReasons) {
    EXPECT_EQ(ModelAdvisorScreen::excludedTitle(1), QStringLiteral("1 model left out"));
    EXPECT_EQ(ModelAdvisorScreen::excludedTitle(3), QStringLiteral("3 models left out"));
    EXPECT_EQ(ModelAdvisorScreen::shortReasons({"fits in memory"}),
              QStringLiteral("Fits in memory."));
    // Two reasons at most, each with a capital and a full stop; the third is dropped.
    EXPECT_EQ(ModelAdvisorScreen::shortReasons({"a", "b", "c"}), QStringLiteral("A. B."));
    // The flag matters at zero alone, where it turns "0 models" into "None yet"; one model reads
    // the same with it.
    EXPECT_EQ(ModelAdvisorScreen::modelCount(0, true), QStringLiteral("None yet"));
    EXPECT_EQ(ModelAdvisorScreen::modelCount(0, false), QStringLiteral("0 models"));
    EXPECT_EQ(ModelAdvisorScreen::modelCount(1, true), QStringLiteral("1 model"));
    local::LocalModelCard card = local::testing::validCard("x");
    // A card as validCard() makes it needs the licence step. With permission to pass it on and a
    // base address of its own, that step falls away.
    EXPECT_TRUE(ModelAdvisorScreen::licenceFirst(card));
    card.redistributable = true;
    card.baseURL = "https://mirror.test/x";
    EXPECT_FALSE(ModelAdvisorScreen::licenceFirst(card));
}

} // namespace modelsScreenTests
} // namespace
} // namespace zorva::ui::testing
