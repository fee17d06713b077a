// The Hub search page offscreen on Hubs on 127.0.0.1: the Search button's rule, the filters
// that search again after a first search, the phase shown, the rows; and its route from the
// Models tab on the application model.

#include "AppModelFixture.hpp"
#include "CatalogCards.hpp"
#include "HubBrowserTestSupport.hpp"
#include "Screenshot.hpp"
#include "TempFolder.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/Models/Hub/HubBrowserScreen.hpp"
#include "ZorvaUI/Models/Hub/HubErrorCard.hpp"
#include "ZorvaUI/Models/Hub/HubRepositoryScreen.hpp"
#include "ZorvaUI/Models/Hub/HubResultRow.hpp"
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"
#include "ZorvaUI/Models/Support/ModelsChip.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>

namespace zorva::ui::testing {
namespace {
namespace hubBrowserScreenTests {

using local::HubError;
using local::testing::FakeHub;

// Puts a shown page on a Hub of its own for each test. A test registers a reply with
// served.answer() for the exact query it expects, starts the search through a widget or the
// controller, waits with settled(), and calls settle() where widgets dropped by the page must be
// gone before it looks.
class HubPage : public ::testing::Test {
protected:
    HubPage() {
        screen.resize(620, 900);
        // Shown and not only built: isVisible() on a child stays false while its window is hidden.
        screen.show();
    }

    template <class T = QWidget>
    [[nodiscard]] T *find(const QString &name) const {
        // Searches the whole tree below the page and gives null both when no child has the name
        // and when the one that has it is of another type, so tests assert the result before using
        // it.
        return screen.findChild<T *>(name);
    }
    [[nodiscard]] HubBrowserController &controller() { return screen.controller(); }
    [[nodiscard]] ModelsChip *publisher() const {
        return find<ModelsChip>(QStringLiteral("hub-filter-publisher"));
    }
    // The menu entry of a chip with this title.
    void choose(const char *chip, const QString &entry) {
        // A failed ASSERT here leaves only choose(), not the test that called it; the test runs on
        // and its next checks fail as well.
        auto *button = find<QToolButton>(QString::fromLatin1(chip));
        ASSERT_TRUE(button && button->menu());
        for (QAction *action : button->menu()->actions()) {
            // Only checkable actions count, so a plain action with the same text is passed over.
            // trigger() acts as a click on the entry would, without opening the menu, and its
            // slots on this thread run before it returns.
            if (action->isCheckable() && action->text() == entry) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no entry " << entry.toStdString();
    }
    [[nodiscard]] QStringList texts(const QWidget *within) const {
        QStringList out;
        // Collects nested texts too, in the order findChildren() gives; callers that read [0] or
        // compare whole lists rely on that order. A null widget would crash here, so callers
        // assert it first.
        for (const auto *text : within->findChildren<design::ZorvaText *>()) {
            out << text->text();
        }
        return out;
    }
    // A widget given to deleteLater() is still a child, and still found by name, until its
    // DeferredDelete event runs. The null receiver flushes those events for all objects at once.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Declared before the screen because the screen is built from served.hub; members go in
    // reverse order, so the Hub also outlives the page that may still be asking it.
    ServedHub served;
    HubBrowserScreen screen{served.hub, sixteenGigabytes(), *testRunner()};
};

TEST(HubBrowserScreen, contentOfChipsAndPhases) {
    using Chip = HubBrowserScreen::Chip;
    // The second argument is the publisher filter, which is enough by itself. Without it the text
    // must hold something other than white space, and a newline counts as white space too.
    EXPECT_TRUE(HubBrowserScreen::canSearch("", true));
    EXPECT_FALSE(HubBrowserScreen::canSearch("", false));
    EXPECT_FALSE(HubBrowserScreen::canSearch(" \n ", false));
    EXPECT_TRUE(HubBrowserScreen::canSearch(" phi ", false));

    EXPECT_EQ(HubBrowserScreen::taskChip(HubTaskFilter::any),
              (Chip{QStringLiteral("Any task"), false}));
    EXPECT_EQ(HubBrowserScreen::taskChip(HubTaskFilter::vision),
              (Chip{QStringLiteral("Image + text"), true}));
    EXPECT_EQ(HubBrowserScreen::quantizationChip(std::nullopt),
              (Chip{QStringLiteral("Any quantization"), false}));
    EXPECT_EQ(HubBrowserScreen::quantizationChip(4), (Chip{QStringLiteral("4-bit"), true}));
    EXPECT_EQ(HubBrowserScreen::sizeChip(std::nullopt), (Chip{QStringLiteral("Any size"), false}));
    // The cast comes before the shift because 4 << 30 is 4294967296, which does not fit in a
    // 32-bit int.
    EXPECT_EQ(HubBrowserScreen::sizeChip(std::int64_t{4} << 30),
              (Chip{QStringLiteral("Up to 4 GB"), true}));
    // A ceiling that is no option reads "Any size" but stays active.
    EXPECT_EQ(HubBrowserScreen::sizeChip(123), (Chip{QStringLiteral("Any size"), true}));

    // Each option is flattened to "label=bytes", with "-" for no ceiling, so that one comparison
    // covers labels, ceilings and order. The sizes are binary: "Up to 1 GB" is 2^30 = 1073741824
    // bytes.
    QStringList sizes;
    for (const auto &option : HubBrowserScreen::sizeOptions()) {
        sizes << option.label + QLatin1Char('=') +
                     (option.maxBytes ? QString::number(*option.maxBytes) : QStringLiteral("-"));
    }
    EXPECT_EQ(sizes,
              (QStringList{QStringLiteral("Any size=-"), QStringLiteral("Up to 1 GB=1073741824"),
                           QStringLiteral("Up to 2 GB=2147483648"),
                           QStringLiteral("Up to 4 GB=4294967296"),
                           QStringLiteral("Up to 8 GB=8589934592")}));
    // The leading nullopt is the way back to no filter, the value quantizationChip() words as "Any
    // quantization".
    EXPECT_EQ(HubBrowserScreen::quantizationOptions(),
              (std::vector<std::optional<std::int64_t>>{std::nullopt, 3, 4, 5, 6, 8}));

    using Kind = HubBrowserScreen::PhaseContent::Kind;
    EXPECT_EQ(HubBrowserScreen::phaseContent(Phase{Phase::idle{}}, "x").kind, Kind::intro);
    EXPECT_EQ(HubBrowserScreen::phaseContent(Phase{Phase::searching{}}, "x"),
              (HubBrowserScreen::PhaseContent{
                  Kind::searching, QString::fromUtf8("Asking Hugging Face\u2026"), {}}));
    // Loaded with no results is a kind of its own, not a results list with a count of 0. An empty
    // text is still quoted, as a bare pair of quotation marks.
    EXPECT_EQ(HubBrowserScreen::phaseContent(Phase{Phase::loaded{}}, ""),
              (HubBrowserScreen::PhaseContent{
                  Kind::empty, QStringLiteral("No repository matches"),
                  QString::fromUtf8("Nothing was found for \u201c\u201d with these filters.")}));
    const local::HubSearchResult one{.repo = "o/a"};
    // The same repository twice counts as 2: the detail is the length of the list, and duplicates
    // are not merged.
    EXPECT_EQ(HubBrowserScreen::phaseContent(Phase{Phase::loaded{{one, one}}}, ""),
              (HubBrowserScreen::PhaseContent{Kind::results, QStringLiteral("Results"),
                                              QStringLiteral("2")}));
    EXPECT_EQ(HubBrowserScreen::phaseContent(Phase{Phase::failed{HubError::server(500)}}, ""),
              (HubBrowserScreen::PhaseContent{Kind::failed,
                                              QStringLiteral("Hugging Face answered unexpectedly"),
                                              QStringLiteral("Hugging Face answered HTTP 500.")}));
}

TEST_F(HubPage, startsIdleWithTheIntroAndTheNote) {
    EXPECT_EQ(HubBrowserScreen::navigationTitle(), QStringLiteral("Hugging Face"));
    ASSERT_TRUE(find(QStringLiteral("hub-intro")));
    // The card's title has to be the first text found in it.
    EXPECT_EQ(texts(find(QStringLiteral("hub-intro")))[0], QStringLiteral("Search MLX models"));
    EXPECT_EQ(find<design::ZorvaText>(QStringLiteral("hub-note"))->text(),
              HubBrowserScreen::note());
    EXPECT_EQ(screen.searchField()->placeholderText(), QStringLiteral("Name, or publisher/name"));
    ASSERT_TRUE(publisher());
    EXPECT_TRUE(publisher()->isSelected());
    EXPECT_EQ(publisher()->accessibleName(), QStringLiteral("Only the mlx-community publisher"));
    for (const char *chip : {"hub-filter-task", "hub-filter-quantization", "hub-filter-size"}) {
        EXPECT_TRUE(find<QToolButton>(QString::fromLatin1(chip))) << chip;
    }
    // Building and showing the page must not contact the Hub; the first request waits for a
    // search.
    EXPECT_TRUE(served.server.requests().empty());
}

TEST_F(HubPage, theSearchButtonNeedsATextOrThePublisherButReturnAlwaysSearches) {
    design::ZorvaButton *run = screen.searchButton();
    EXPECT_EQ(run->objectName(), QStringLiteral("hub-search-run"));
    // Enabled though the field is empty, because the publisher chip starts selected.
    EXPECT_TRUE(run->isEnabled());
    QTest::mouseClick(publisher(), Qt::LeftButton);
    EXPECT_FALSE(controller().mlxCommunityOnly());
    EXPECT_FALSE(publisher()->isSelected());
    EXPECT_FALSE(run->isEnabled());
    // The spaces reach the controller untrimmed, yet they do not enable the button: trimming
    // belongs to the rule, not to the stored text.
    QTest::keyClicks(screen.searchField(), QStringLiteral("  "));
    EXPECT_EQ(controller().text(), "  ");
    EXPECT_FALSE(run->isEnabled());
    QTest::keyClicks(screen.searchField(), QStringLiteral("x"));
    EXPECT_TRUE(run->isEnabled());
    // QLineEdit::clear() emits textChanged but not textEdited, so the controller is emptied
    // directly too and the check below does not hang on which signal the page follows.
    screen.searchField()->clear();
    controller().setText("");
    EXPECT_FALSE(run->isEnabled());
    // Still idle: turning the chip off searched nothing.
    EXPECT_TRUE(find(QStringLiteral("hub-intro")));

    // Return does not go through the disabled button. The search starts and is refused for its
    // empty query, which ends in a failed phase without any request.
    QTest::keyClick(screen.searchField(), Qt::Key_Return);
    ASSERT_TRUE(settled(controller()));
    auto *card = find<HubErrorCard>(QStringLiteral("hub-error"));
    ASSERT_TRUE(card);
    // A refused query is shown as information, since nothing went wrong on the Hub's side.
    EXPECT_EQ(card->kind(), design::NoticeCard::Kind::info);
    EXPECT_TRUE(texts(card).contains(QStringLiteral("Search not possible")));
    EXPECT_TRUE(texts(card).contains(QStringLiteral("Enter a model name to search for.")));
    EXPECT_TRUE(served.server.requests().empty());
}

TEST_F(HubPage, filtersChangeOnlyTheChipsBeforeAFirstSearchThenSearchAgain) {
    choose("hub-filter-task", QStringLiteral("Text generation"));
    EXPECT_EQ(controller().task(), HubTaskFilter::text);
    auto *task = find<QToolButton>(QStringLiteral("hub-filter-task"));
    EXPECT_EQ(task->text(), QStringLiteral("Text generation"));
    EXPECT_TRUE(task->property("active").toBool());
    // Two clicks turn the publisher off and on again: toggling while idle must not search, and the
    // queries below still carry the publisher.
    QTest::mouseClick(publisher(), Qt::LeftButton);
    QTest::mouseClick(publisher(), Qt::LeftButton);
    EXPECT_EQ(controller().phase(), Phase{Phase::idle{}});
    EXPECT_TRUE(served.server.requests().empty());

    // A first search that fails still counts.
    served.answer(controller().query(), {500, "{}"});
    // The reply was registered for the query as it stood after the filters above; a filter changed
    // between the two steps would make the page ask for something else.
    QTest::mouseClick(screen.searchButton(), Qt::LeftButton);
    ASSERT_TRUE(settled(controller()));
    ASSERT_TRUE(find(QStringLiteral("hub-error")));

    // Choosing an entry searches at once, so the reply has to be in place beforehand. The expected
    // query is therefore built by hand: the current one with 4 bits set.
    local::HubSearchQuery fourBits = controller().query();
    fourBits.quantizationBits = 4;
    served.answer(fourBits, {200, page({listed("mlx-community/a-4bit")})});
    choose("hub-filter-quantization", QStringLiteral("4-bit"));
    // Checked before any event loop runs, so the search must have begun inside the menu action
    // itself.
    EXPECT_TRUE(isSearching(controller()));
    EXPECT_EQ(find<QToolButton>(QStringLiteral("hub-filter-quantization"))->text(),
              QStringLiteral("4-bit"));
    ASSERT_TRUE(settled(controller()));
    settle();
    EXPECT_TRUE(find(QStringLiteral("hub-result-mlx-community/a-4bit")));
    // One request for the failed first search and one for the 4-bit filter.
    EXPECT_EQ(served.server.requests().size(), 2U);

    // No reply is registered for this query. Only the ceiling, 2 << 30 = 2147483648, and the third
    // request matter here, not the phase the search ends in.
    choose("hub-filter-size", QStringLiteral("Up to 2 GB"));
    EXPECT_EQ(controller().maxBytes(), std::int64_t{2} << 30);
    ASSERT_TRUE(settled(controller()));
    EXPECT_EQ(served.server.requests().size(), 3U);
    // Without the publisher an empty text is refused before any request.
    QTest::mouseClick(publisher(), Qt::LeftButton);
    ASSERT_TRUE(settled(controller()));
    EXPECT_EQ(controller().phase(),
              Phase{Phase::failed{HubError::invalidQuery("Enter a model name to search for.")}});
    // Still three: the refusal happened before the network.
    EXPECT_EQ(served.server.requests().size(), 3U);

    // A ceiling no option has reads "Any size" while the chip stays active.
    controller().setMaxBytes(123);
    auto *size = find<QToolButton>(QStringLiteral("hub-filter-size"));
    EXPECT_EQ(size->text(), QStringLiteral("Any size"));
    EXPECT_TRUE(size->property("active").toBool());
    // No entry may be checked, not even "Any size", whose label the chip borrows for a ceiling it
    // cannot name.
    for (QAction *action : size->menu()->actions()) {
        EXPECT_FALSE(action->isChecked()) << action->text().toStdString();
    }
}

TEST_F(HubPage, anEmptyResultQuotesTheTextAsTyped) {
    // The trailing space is deliberate: the card must quote it, so the text may not be trimmed on
    // its way there.
    QTest::keyClicks(screen.searchField(), QStringLiteral("lmstudio-community/none "));
    served.answer(controller().query(), {200, "[]"});
    QTest::keyClick(screen.searchField(), Qt::Key_Return);
    // The searching state has to show as soon as Return is handled, before the reply can be
    // processed.
    EXPECT_TRUE(find(QStringLiteral("hub-searching")));
    ASSERT_TRUE(settled(controller()));
    settle();
    auto *empty = find(QStringLiteral("hub-empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(texts(empty),
              (QStringList{QStringLiteral("No repository matches"),
                           QString::fromUtf8("Nothing was found for \u201clmstudio-community/none "
                                             "\u201d with these filters.")}));
}

TEST_F(HubPage, resultRowsAreDividedAndOpenTheirRepository) {
    controller().setText("qwen");
    served.answer(controller().query(),
                  {200, page({listed("mlx-community/qwen-a"), listed("mlx-community/qwen-b"),
                              listed("mlx-community/qwen-c")})});
    screen.search();
    ASSERT_TRUE(settled(controller()));
    settle();
    auto *results = find(QStringLiteral("hub-results"));
    ASSERT_TRUE(results);
    auto *title = results->findChild<design::SectionTitle *>();
    ASSERT_TRUE(title && title->detailText());
    EXPECT_EQ(title->titleText()->text(), QStringLiteral("Results"));
    EXPECT_EQ(title->detailText()->text(), QStringLiteral("3"));
    auto *card = find<design::ZorvaCard>(QStringLiteral("hub-results-card"));
    ASSERT_TRUE(card);
    // Read from the layout, which decides what the user sees from top to bottom. Three rows give
    // five items, with dividers between rows and none at either end. Each item must be a widget,
    // as widget() is null for a spacer.
    QStringList order;
    for (int i = 0; i < card->content()->count(); ++i) {
        order << card->content()->itemAt(i)->widget()->objectName();
    }
    EXPECT_EQ(order, (QStringList{QStringLiteral("hub-result-mlx-community/qwen-a"),
                                  QStringLiteral("hub-divider"),
                                  QStringLiteral("hub-result-mlx-community/qwen-b"),
                                  QStringLiteral("hub-divider"),
                                  QStringLiteral("hub-result-mlx-community/qwen-c")}));

    auto *row = find<HubResultRow>(QStringLiteral("hub-result-mlx-community/qwen-b"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->accessibleName(), QStringLiteral("qwen-b"));
    // std::get throws if the phase is not loaded. From here on the local name hides the listed()
    // helper.
    const auto &listed = std::get<Phase::loaded>(controller().phase().value).results;
    // Both sides use the same wording function, so this proves that the second row shows the
    // second result, not that the wording is right.
    EXPECT_EQ(row->shown(),
              HubResultRow::content(listed[1], sixteenGigabytes(), QLocale().name().toStdString()));
    QSignalSpy chosen(&screen, &HubBrowserScreen::repositoryChosen);
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].toString(), QStringLiteral("mlx-community/qwen-b"));

    // Typing redraws no row: the list follows the phase only.
    const QPointer<HubResultRow> kept(row);
    QTest::keyClicks(screen.searchField(), QStringLiteral("gemma"));
    settle();
    // QPointer turns null when its object is deleted. Still set after the flush above, it shows
    // that this very row survived the typing.
    EXPECT_TRUE(kept);
    EXPECT_EQ(screen.findChildren<HubResultRow *>().size(), 3);
}

// A page shows each search's rows; one that searched before rebinds the rows it has, hides the
// ones it does not need and adds only what it lacks, and draws just as a page that never showed
// another answer.
TEST_F(HubPage, aNewSearchRebindsItsRowsAndDrawsAsAFreshPage) {
    const std::vector<core::JSONValue> first{
        listed("mlx-community/qwen-a"),
        listed("mlx-community/qwen-b", {{"downloads", 1'234'567}}),
        listed("mlx-community/qwen-c",
               {{"safetensors", core::JSONValue::object({{"total", 16'000'000'000}})}}),
    };
    // Shorter than the first list and different in shape: a name that wraps, null fields, other
    // tags. A row that kept anything of its former repository would draw unlike one on a fresh
    // page.
    const std::vector<core::JSONValue> fewer{
        listed("mlx-community/gemma-with-a-much-longer-name-that-wraps-onto-a-second-line-here",
               {{"safetensors", nullptr}, {"downloads", nullptr}}),
        listed("mlx-community/gemma-b", {{"tags", core::JSONValue::array({"mlx", "custom_code"})}}),
    };
    std::vector<core::JSONValue> more = first;
    more.push_back(listed("mlx-community/phi-d"));
    more.push_back(listed("mlx-community/phi-e", {{"downloads", 980}}));
    // Takes the page as an argument so the reused and the fresh page go through the same steps:
    // text, then the reply for the resulting query, then the search. A failed ASSERT leaves only
    // this lambda.
    const auto answer = [&](HubBrowserScreen &on, const std::string &text,
                            const std::vector<core::JSONValue> &items) {
        on.controller().setText(text);
        served.answer(on.controller().query(), {200, page(items)});
        on.search();
        ASSERT_TRUE(settled(on.controller()));
        settle();
    };
    // isHidden() is the widget's own flag and ignores its parents, so rows put aside are skipped
    // whatever state the card is in. Without a card the list is empty.
    const auto shownRows = [](const HubBrowserScreen &on) {
        QStringList names;
        auto *card = on.findChild<design::ZorvaCard *>(QStringLiteral("hub-results-card"));
        for (int i = 0; card && i < card->content()->count(); ++i) {
            QWidget *widget = card->content()->itemAt(i)->widget();
            if (!widget->isHidden()) {
                names << widget->objectName();
            }
        }
        return names;
    };
    // Pending layout and resize events must run first, or the picture could show a stale
    // arrangement.
    const auto drawn = [](HubBrowserScreen &on) {
        QApplication::processEvents();
        return ::zorva::testing::renderWidget(on, 1);
    };
    const std::string locale = QLocale().name().toStdString();

    answer(screen, "qwen", first);
    // These pointers are the identity check: later steps must still find the same three objects.
    const QList<HubResultRow *> built = screen.findChildren<HubResultRow *>();
    ASSERT_EQ(built.size(), 3);
    struct Step {
        const char *text;
        const std::vector<core::JSONValue> *items;
        QStringList rows;
        int kept;
    };
    // The list shrinks and then grows. With two results the page keeps three rows, one of them
    // hidden; with five it brings that one back and adds two, hence 3 and 5 kept.
    const std::vector<Step> steps{
        {"gemma",
         &fewer,
         {QStringLiteral("hub-result-mlx-community/gemma-with-a-much-longer-name-that-wraps-onto-"
                         "a-second-line-here"),
          QStringLiteral("hub-divider"), QStringLiteral("hub-result-mlx-community/gemma-b")},
         3},
        {"phi",
         &more,
         {QStringLiteral("hub-result-mlx-community/qwen-a"), QStringLiteral("hub-divider"),
          QStringLiteral("hub-result-mlx-community/qwen-b"), QStringLiteral("hub-divider"),
          QStringLiteral("hub-result-mlx-community/qwen-c"), QStringLiteral("hub-divider"),
          QStringLiteral("hub-result-mlx-community/phi-d"), QStringLiteral("hub-divider"),
          QStringLiteral("hub-result-mlx-community/phi-e")},
         5},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.text);
        answer(screen, step.text, *step.items);
        EXPECT_EQ(shownRows(screen), step.rows);
        const QList<HubResultRow *> rows = screen.findChildren<HubResultRow *>();
        EXPECT_EQ(rows.size(), step.kept);
        for (HubResultRow *row : built) {
            EXPECT_TRUE(rows.contains(row));
        }
        // Rows left over answer to no name.
        for (HubResultRow *row : rows) {
            // Without its old name a spare row cannot be found as a repository that is no longer
            // listed.
            EXPECT_EQ(row->isHidden(), row->objectName().isEmpty());
        }
        const auto &listed = std::get<Phase::loaded>(controller().phase().value).results;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            auto *row = find<HubResultRow>(QStringLiteral("hub-result-") +
                                           QString::fromStdString(listed[i].repo));
            ASSERT_TRUE(row);
            EXPECT_EQ(row->shown(), HubResultRow::content(listed[i], sixteenGigabytes(), locale));
            EXPECT_EQ(row->accessibleName(), row->shown().name);
        }

        // Built on the same Hub and at the same size, so names wrap at the same width and any
        // difference in the pictures comes from reusing rows.
        HubBrowserScreen fresh(served.hub, sixteenGigabytes(), *testRunner());
        fresh.resize(screen.size());
        fresh.show();
        answer(fresh, step.text, *step.items);
        EXPECT_EQ(drawn(screen), drawn(fresh));
    }

    // A rebound row opens its new repository.
    QSignalSpy chosen(&screen, &HubBrowserScreen::repositoryChosen);
    QTest::mouseClick(find<HubResultRow>(QStringLiteral("hub-result-mlx-community/phi-d")),
                      Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].toString(), QStringLiteral("mlx-community/phi-d"));
    // While the next search runs, no row shows.
    served.answer(controller().query(), {500, "{}"});
    screen.search();
    EXPECT_TRUE(find(QStringLiteral("hub-searching")));
    // The results widget is hidden, not deleted, so it is still found by name. After the failure
    // it must stay hidden: old rows may not show beside the error.
    EXPECT_FALSE(find(QStringLiteral("hub-results"))->isVisible());
    ASSERT_TRUE(settled(controller()));
    EXPECT_FALSE(find(QStringLiteral("hub-results"))->isVisible());
    EXPECT_TRUE(find(QStringLiteral("hub-error")));
}

// ---- the route from the Models tab ----

struct RouteHub {
    // Writes a catalog file from an empty list. The temporary stream closes at the end of the
    // statement, so the file is complete before the application model is given its path.
    RouteHub() {
        std::ofstream(folder.path() / "bundled.json") << local::testing::catalogFileText({});
    }
    [[nodiscard]] LocalModelsOptions options() const {
        LocalModelsOptions out;
        out.modelsRoot = folder.path() / "Models";
        // The .test domain is reserved and belongs to no real host. Both Hub addresses point to
        // the local server, so the browser's requests go there.
        out.sourceSettings.officialMirrorHost = "mirror.test";
        out.sourceSettings.hubWebAddress = served.server.url("/");
        out.sourceSettings.hubEndpoint = served.server.url("/");
        out.bundledCatalog = QString::fromStdString((folder.path() / "bundled.json").string());
        // Reports free space as unknown, which keeps the test machine's disk out of the result.
        out.downloadConfiguration.freeSpace = [](const std::filesystem::path &) {
            return std::optional<std::int64_t>{};
        };
        return out;
    }
    local::testing::TempFolder folder;
    ServedHub served;
};

// RouteHub comes first among the bases because its options() is called to build AppModelFixture.
// Bases are destroyed in reverse, so the folder and the Hub also outlive the application model.
class HubRoute : public RouteHub, public AppModelFixture {
protected:
    HubRoute()
        : AppModelFixture(local::ModelSourcePolicy::mirrorThenHub, RouteHub::options()) {}
};

TEST_F(HubRoute, aResultRowPushesItsRepositoryPage) {
    ModelsScreen tab(*model);
    tab.resize(760, 1000);
    tab.show();
    // The button is looked up next, with no event loop in between and no null check, so the tab's
    // content has to exist by now.
    tab.rebuildNow();
    QTest::mouseClick(tab.findChild<QAbstractButton *>(QStringLiteral("hub-open")), Qt::LeftButton);
    auto *browser = qobject_cast<HubBrowserScreen *>(tab.stack()->top());
    ASSERT_TRUE(browser);
    EXPECT_EQ(tab.stack()->title(), QStringLiteral("Hugging Face"));
    browser->controller().setText("qwen");
    served.answer(browser->controller().query(),
                  {200, page({listed("mlx-community/qwen-a"), listed("mlx-community/qwen-b")})});
    browser->search();
    ASSERT_TRUE(settled(browser->controller()));
    auto *row =
        browser->findChild<HubResultRow *>(QStringLiteral("hub-result-mlx-community/qwen-b"));
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton);
    // Two entries: the browser and, on top of it, the repository.
    ASSERT_EQ(tab.path().size(), 2U);
    EXPECT_TRUE(tab.path().back() ==
                ModelsDestination(ModelsRoute{ModelsRoute::hubRepository{"mlx-community/qwen-b"}}));
    auto *page = qobject_cast<HubRepositoryScreen *>(tab.stack()->top());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->repo(), "mlx-community/qwen-b");
    // The title is the part after the slash, while repo() keeps the full name.
    EXPECT_EQ(tab.stack()->title(), QStringLiteral("qwen-b"));
    // Back on the browser, its results are still there.
    tab.pop();
    // The same object, not a new page of the same kind: popping uncovers the browser, so its
    // controller and rows need no second search.
    EXPECT_EQ(tab.stack()->top(), browser);
    EXPECT_TRUE(
        browser->findChild<HubResultRow *>(QStringLiteral("hub-result-mlx-community/qwen-a")));
}

} // namespace hubBrowserScreenTests
} // namespace
} // namespace zorva::ui::testing
