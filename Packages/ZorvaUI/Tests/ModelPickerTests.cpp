// The model picker and the provider models list on the real application model over a store
// file: sections, limits, search, marks, picking, favourites from the row menu, the empty state,
// the refresh action, and outside text of every shape.
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "ModelsTestSupport.hpp"
#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Models/ModelRow.hpp"
#include "ZorvaUI/Models/ProviderModelsList.hpp"
#include "ZorvaUI/Models/Support/StatusColor.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace modelPickerTests {

using core::ModelInfo;
using core::ModelRef;
using core::ProviderKind;
using Kind = ModelRowEntry::Kind;

// Identifiers run from prefix0 up to prefix(count - 1): many(deepSeek, 3) gives m0, m1 and m2, and
// tests further down rely on those names. The endpoint is passed on to each model and matters for
// the custom kind.
std::vector<ModelInfo> many(ProviderKind kind, int count, const std::string &prefix = "m",
                            std::optional<std::string> endpoint = std::nullopt) {
    std::vector<ModelInfo> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(testing::model(kind, prefix + std::to_string(i), endpoint));
    }
    return out;
}

// The lines as text: "# header", "model id", "= footer".
std::vector<std::string> lines(const std::vector<ModelRowEntry> &entries) {
    std::vector<std::string> out;
    for (const ModelRowEntry &entry : entries) {
        switch (entry.kind) {
        case Kind::header:
            out.push_back("# " + entry.text.toStdString());
            break;
        case Kind::footer:
            out.push_back("= " + entry.text.toStdString());
            break;
        case Kind::model:
            // The id joins kind, endpoint and model identifier with bars. Without an endpoint the
            // middle part is empty, so "mlx||tiny" but "custom|E1|llama". The row is read
            // unchecked, so a model entry must carry one.
            out.push_back(entry.row->model.id());
            break;
        }
    }
    return out;
}

// Counts lines, not distinct models: a model listed both under favourites and in its own section
// counts twice. Headers and footers carry no row and are left out.
std::size_t modelCount(const std::vector<ModelRowEntry> &entries) {
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                  [](const auto &e) { return e.row.has_value(); }));
}

// The helpers write provider and endpoint state straight into the library through LibraryAccess,
// so the tests set up lists without fetching them from a provider.
class ModelPicker : public testing::AppModelFixture {
protected:
    ModelLibrary &library() { return model->library(); }

    // Replaces the key flag and the whole list of that kind, so a second call for the same kind
    // overwrites the first. The list is moved inside the callback, so only a first run of the
    // callback sees it filled.
    void keyed(ProviderKind kind, std::vector<ModelInfo> models, bool hasKey = true) {
        LibraryAccess::updateProvider(library(), kind, [&](ProviderState &state) {
            state.hasKey = hasKey;
            state.models = std::move(models);
        });
    }
    // Adds to the endpoints already there, unlike keyed(), by copying the list, appending and
    // writing it back. The models passed in should carry the same endpoint id in their references,
    // since the list is stored under that id.
    void endpoint(const std::string &id, const std::string &name, std::vector<ModelInfo> models) {
        auto endpoints = library().endpoints();
        endpoints.push_back(core::EndpointProfile{.id = id,
                                                  .name = name,
                                                  .baseURL = "http://127.0.0.1:9/v1",
                                                  .allowInsecureHTTP = true,
                                                  .extraHeaders = {},
                                                  .createdAt = {}});
        LibraryAccess::setEndpoints(library(), endpoints);
        auto listed = library().endpointModels();
        listed[id] = std::move(models);
        LibraryAccess::setEndpointModels(library(), listed);
    }
    // Computes the lines without building a widget. A default-constructed query is a null string
    // and means browsing, which differs from a query made of spaces.
    std::vector<ModelRowEntry> entries(const QString &query,
                                       std::optional<ModelRef> selected = std::nullopt) {
        return ModelPickerSheet::entries(library(), selected, query);
    }
};

// Anthropic is filled before OpenAI here but expected after it, so the section order must not
// follow the order in which state arrives.
TEST_F(ModelPicker, SectionsInOrderWithTheirTitlesAndFooters) {
    library().setLocalModels({testing::model(ProviderKind::mlx, "tiny")});
    keyed(ProviderKind::anthropic, {testing::model(ProviderKind::anthropic, "claude")});
    keyed(ProviderKind::openAI, {testing::model(ProviderKind::openAI, "gpt-4o")});
    keyed(ProviderKind::moonshot, {testing::model(ProviderKind::moonshot, "kimi")});
    // Listed but keyless: no section.
    keyed(ProviderKind::mistral, {testing::model(ProviderKind::mistral, "large")}, false);
    // The markup in the name must reach the header as plain characters, so the expected line
    // repeats it unchanged.
    endpoint("E1", "Home <b>box</b>", {testing::model(ProviderKind::custom, "llama", "E1")});
    // An endpoint without models gets neither header nor footer; "Empty" therefore does not occur
    // in the expected lines.
    endpoint("E2", "Empty", {});
    const std::vector<std::string> expected = {
        "# On this computer",
        "mlx||tiny",
        "= Private: prompts and answers stay on the device.",
        "# OpenAI",
        "openAI||gpt-4o",
        "# Anthropic",
        "anthropic||claude",
        "# Kimi (Moonshot AI)",
        "moonshot||kimi",
        "# Home <b>box</b>",
        "custom|E1|llama",
        "= Custom endpoint",
    };
    EXPECT_EQ(lines(entries({})), expected);
}

// Browsing caps a provider at 40 rows, and a footer gives the full count once something is cut: 40
// models show no footer, 41 show 40 rows and the footer. A search raises the cap to 200 and shows
// no footer, even with 250 matches.
TEST_F(ModelPicker, RowLimitsAndTheSearchFooter) {
    struct Case {
        const char *name;
        int listed;
        QString query;
        std::size_t rows;
        std::optional<std::string> footer;
    };
    // Two spaces count as a search although nothing is left after trimming: every model matches,
    // so 250 listed models give 200 rows and not 40.
    const std::vector<Case> cases = {
        {"forty", 40, {}, 40, std::nullopt},
        {"forty-one", 41, {}, 40, "41 models. Search to see them all."},
        {"thousands browsed", 5000, {}, 40, "5000 models. Search to see them all."},
        {"searched", 250, QStringLiteral("m"), 200, std::nullopt},
        {"blank query searches", 250, QStringLiteral("  "), 200, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keyed(ProviderKind::openAI, many(ProviderKind::openAI, c.listed));
        const auto shown = entries(c.query);
        EXPECT_EQ(modelCount(shown), c.rows);
        // The footer, if there is one, is the last line, because OpenAI is the one section filled
        // in this loop. Without it the last line is a model.
        const bool hasFooter = shown.back().kind == Kind::footer;
        EXPECT_EQ(hasFooter, c.footer.has_value());
        if (c.footer && hasFooter) {
            EXPECT_EQ(shown.back().text.toStdString(), *c.footer);
        }
    }
    // Emptying OpenAI removes its section, so the count below comes from the endpoint alone.
    keyed(ProviderKind::openAI, {});
    endpoint("E1", "Lab", many(ProviderKind::custom, 300, "m", "E1"));
    const auto all = entries({});
    // Endpoint sections are not capped while browsing: all 300 rows show, and the footer stays the
    // fixed endpoint text instead of a count.
    EXPECT_EQ(modelCount(all), 300U);
    EXPECT_EQ(all.back().text, QStringLiteral("Custom endpoint"));
}

TEST_F(ModelPicker, FavouritesAndRecentsComeFirstOnceAndOnlyWithoutAQuery) {
    library().setLocalModels(
        {testing::model(ProviderKind::mlx, "a"), testing::model(ProviderKind::mlx, "b")});
    keyed(ProviderKind::openAI, {testing::model(ProviderKind::openAI, "gpt-4o")});
    // "b" becomes both a favourite and a recent model, to prove that the top section lists it
    // once. It also stays ahead of gpt-4o, which was used later, because favourites precede
    // recents.
    toggleFavorite(library(), ModelRef(ProviderKind::mlx, "b"));
    noteUsed(library(), ModelRef(ProviderKind::mlx, "b"));
    noteUsed(library(), ModelRef(ProviderKind::openAI, "gpt-4o"));
    // Marking favourites and uses starts writes in the library; they are awaited before the lines
    // are read.
    testing::await(library().writesSettled());
    const auto browsed = lines(entries({}));
    // The top section is one header and two rows. The ordinary sections follow and repeat these
    // models, so only the first three lines are compared.
    const std::vector<std::string> first(browsed.begin(), browsed.begin() + 3);
    EXPECT_EQ(first,
              (std::vector<std::string>{"# Favourites and recent", "mlx||b", "openAI||gpt-4o"}));
    // Even a query of one space hides the top section, so the first line is the header of the
    // local models.
    for (const QString &query : {QStringLiteral("a"), QStringLiteral(" ")}) {
        EXPECT_EQ(lines(entries(query)).front(), "# On this computer");
    }
    // The favourite is marked wherever it shows.
    for (const ModelRowEntry &entry : entries({})) {
        if (entry.row) {
            // Comparing the two booleans checks both directions: "b" is starred in each place it
            // appears, and no other model is.
            EXPECT_EQ(entry.row->isFavorite, entry.row->model.id() == "mlx||b");
            EXPECT_TRUE(entry.row->compact);
        }
    }
}

// A query matches as one unbroken piece of text after trimming and lower-casing. "y thirteen" is
// found, while "thirteen y" is not, because the words are not matched separately.
TEST_F(ModelPicker, SearchTrimsLowerCasesAndLooksAtNameIdentifierAndVendor) {
    ModelInfo gpt = testing::model(ProviderKind::openAI, "gpt-4o");
    // The new name no longer contains "gpt", so the queries for it can match through the
    // identifier alone.
    gpt.displayName = "Omni";
    ModelInfo routed = testing::model(ProviderKind::openRouter, "x/y-13b");
    routed.displayName = "Y Thirteen";
    // "Zeta" occurs in neither the name nor the identifier of this model, so finding it proves
    // that the vendor is searched.
    routed.vendor = "Zeta Labs";
    ModelInfo accented = testing::model(ProviderKind::openRouter, "cafe");
    accented.displayName = "Café Model";
    // Accents are not folded: "cafe m" misses "Café Model", and the identifier "cafe" has no " m"
    // to match either. "openrouter" finds nothing, since the provider's own name is not searched.
    const std::vector<std::pair<QString, std::vector<std::string>>> cases = {
        {QStringLiteral("gpt"), {"openAI||gpt-4o"}},
        {QStringLiteral("  gpt\t"), {"openAI||gpt-4o"}},
        {QStringLiteral("GPT-4O"), {"openAI||gpt-4o"}},
        {QStringLiteral("zeta"), {"openRouter||x/y-13b"}},
        {QStringLiteral("y thirteen"), {"openRouter||x/y-13b"}},
        {QStringLiteral("thirteen y"), {}},
        {QStringLiteral("café"), {"openRouter||cafe"}},
        {QStringLiteral("cafe m"), {}},
        {QStringLiteral("openrouter"), {}},
    };
    keyed(ProviderKind::openAI, {gpt});
    keyed(ProviderKind::openRouter, {routed, accented});
    for (const auto &[query, found] : cases) {
        std::vector<std::string> ids;
        for (const ModelRowEntry &entry : entries(query)) {
            if (entry.row) {
                ids.push_back(entry.row->model.id());
            }
        }
        EXPECT_EQ(ids, found) << query.toStdString();
    }
}

// Both endpoints list the same kind and identifier, so the endpoint id is all that tells the two
// rows apart. Comparing without it would mark both.
TEST_F(ModelPicker, MarksOnlyTheSelectedReferenceUnderItsEndpoint) {
    endpoint("E1", "One", {testing::model(ProviderKind::custom, "llama", "E1")});
    endpoint("E2", "Two", {testing::model(ProviderKind::custom, "llama", "E2")});
    std::vector<std::string> marked;
    for (const ModelRowEntry &entry : entries({}, ModelRef(ProviderKind::custom, "llama", "E2"))) {
        if (entry.row && entry.row->isSelected) {
            marked.push_back(entry.row->model.id());
        }
    }
    EXPECT_EQ(marked, std::vector<std::string>{"custom|E2|llama"});
}

// A provider's section keeps repeated identifiers as separate rows, three here, so code that
// handles rows must not assume that ids are unique. Removing repeats is left to uniqued().
TEST_F(ModelPicker, RepeatedIdentifiersKeepEveryRowAndUniquedKeepsTheFirst) {
    ModelInfo twice = testing::model(ProviderKind::openAI, "same");
    ModelInfo renamed = twice;
    renamed.displayName = "Second copy";
    keyed(ProviderKind::openAI, {twice, renamed, twice});
    EXPECT_EQ(modelCount(entries({})), 3U);
    const auto kept = ModelPickerSheet::uniqued({twice, renamed, twice});
    // Stops the test before front() is read from a list that might be empty.
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept.front().displayName, "same (listed)");
}

TEST_F(ModelPicker, RowFactsAndBadges) {
    ModelInfo local = testing::model(ProviderKind::mlx, "tiny");
    local.contextLength = 32768;
    ModelInfo cloud = testing::model(ProviderKind::anthropic, "sonnet");
    cloud.contextLength = 200000;
    cloud.pricing = core::Pricing{.inputPerMTok = 3, .outputPerMTok = 15};
    ModelInfo free = testing::model(ProviderKind::openRouter, "free");
    // A price of zero in both directions reads "Free", which differs from having no pricing at
    // all.
    free.pricing = core::Pricing{.inputPerMTok = 0, .outputPerMTok = 0};
    ModelInfo bare = testing::model(ProviderKind::custom, "llama", "E1");
    ModelInfo same = bare;
    // With the name equal to the identifier there is nothing left to add, so the facts line is
    // absent. The model "bare" has a different name and therefore falls back to showing its
    // identifier.
    same.displayName = same.ref.modelID;
    EXPECT_EQ(ModelRow::factsLine(local), QStringLiteral("On device · ") + formattedTokens(32768) +
                                              QStringLiteral(" of context"));
    EXPECT_EQ(ModelRow::factsLine(cloud),
              formattedTokens(200000) + QStringLiteral(" of context · $3 in · $15 out / 1M"));
    EXPECT_EQ(ModelRow::factsLine(free), QStringLiteral("Free"));
    EXPECT_EQ(ModelRow::factsLine(bare), QStringLiteral("llama"));
    EXPECT_EQ(ModelRow::factsLine(same), std::nullopt);

    ModelInfo claims = cloud;
    // The capabilities are given out of order on purpose. The badges come back in a fixed order,
    // and text and documents produce none, so six capabilities give four badges.
    claims.capabilities = {core::Capability::structuredOutput, core::Capability::text,
                           core::Capability::reasoning,        core::Capability::vision,
                           core::Capability::documents,        core::Capability::tools};
    // The same capabilities yield no badge until the source says that they were reported at
    // runtime, which the next step sets.
    EXPECT_TRUE(ModelRow::badges(claims).empty()) << "unverified facts";
    claims.source = core::MetadataSource::runtime();
    EXPECT_EQ(ModelRow::badges(claims),
              (std::vector<core::Capability>{core::Capability::vision, core::Capability::tools,
                                             core::Capability::reasoning,
                                             core::Capability::structuredOutput}));
    const ModelRow::Content full{claims, std::nullopt, false, false, false};
    ModelRow::Content compact = full;
    compact.compact = true;
    // This model has context, prices and badges, so the full layout has more to show than the
    // compact one and must be taller.
    EXPECT_GT(ModelRow::height(full), ModelRow::height(compact));
    // All flags are set, yet the favourite is the only one named in the text. The selected state
    // adds no words here.
    EXPECT_EQ(ModelRow::accessibleText({same, std::nullopt, true, true, true}),
              QStringLiteral("llama, Favourite"));
    // A name of any length stays on one line.
    ModelInfo longName = same;
    // If the name wrapped, 20000 characters would raise the row's height; equal heights show that
    // it does not.
    longName.displayName = std::string(20000, 'w');
    EXPECT_EQ(ModelRow::height({longName, std::nullopt, false, false, true}),
              ModelRow::height({same, std::nullopt, false, false, true}));
}

TEST_F(ModelPicker, AClickPicksOnceAndCloses) {
    library().setLocalModels(
        {testing::model(ProviderKind::mlx, "tiny"), testing::model(ProviderKind::mlx, "second")});
    QWidget host;
    host.resize(800, 800);
    host.show();
    std::vector<ModelRef> picked;
    auto *picker = new ModelPickerSheet(*model, std::nullopt, QStringLiteral("New chat with"),
                                        [&](const ModelRef &ref) { picked.push_back(ref); });
    // QPointer turns null when the sheet object is destroyed, which is how the test sees that the
    // sheet has really closed.
    QPointer<ZorvaSheet> sheet = zorvaSheet(&host, picker);
    // Lets the show and layout events run first, since the clicks below depend on the geometry of
    // the rows.
    QApplication::processEvents();
    EXPECT_EQ(picker->findChild<QLabel *>(QStringLiteral("model-picker.title"))->text(),
              QStringLiteral("New chat with"));
    EXPECT_FALSE(picker->emptyState()->isVisible());
    const ModelRowListModel &rows = picker->list()->rows();
    // Stays at -1 if the row is never found, and the assertion after the loop then stops the test
    // before a click at an invalid index.
    int second = -1;
    // The row is looked up by its id, so the test does not depend on how many headers stand above
    // it.
    for (int row = 0; row < rows.rowCount(); ++row) {
        if (rows.index(row).data(ModelRowListModel::idRole).toString() ==
            QStringLiteral("mlx||second")) {
            second = row;
        }
    }
    ASSERT_GE(second, 0);
    // A header does nothing.
    QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {},
                      picker->list()->visualRect(rows.index(0)).center());
    EXPECT_TRUE(picked.empty());
    QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {},
                      picker->list()->visualRect(rows.index(second)).center());
    EXPECT_EQ(picked, std::vector<ModelRef>{ModelRef(ProviderKind::mlx, "second")});
    // A second pick on the same sheet must be ignored, so the callback count stays at one. The
    // picker is still used after the click, so closing must not destroy it at once.
    picker->pick(second);
    EXPECT_EQ(picked.size(), 1U);
    // Destruction happens later through the event loop, so the test polls for it instead of
    // checking right away.
    ASSERT_TRUE(testing::eventually([&] { return sheet.isNull(); }));
}

TEST_F(ModelPicker, CloseAndEscapeLeaveWithoutAPick) {
    library().setLocalModels({testing::model(ProviderKind::mlx, "tiny")});
    QWidget host;
    host.show();
    // One pass uses the close button and the other the Escape key, each with a new sheet over the
    // same host.
    for (const bool escape : {false, true}) {
        int picks = 0;
        auto *picker = new ModelPickerSheet(*model, std::nullopt, QStringLiteral("Pick"),
                                            [&](const ModelRef &) { ++picks; });
        QPointer<ZorvaSheet> sheet = zorvaSheet(&host, picker);
        QApplication::processEvents();
        if (escape) {
            // The key is sent to the search field, so the field must not swallow Escape.
            QTest::keyClick(picker->searchField(), Qt::Key_Escape);
        } else {
            picker->findChild<QAbstractButton *>(QStringLiteral("model-picker.close"))->click();
        }
        // The callback refers to this pass's local counter, so the sheet has to be gone before the
        // pass ends.
        ASSERT_TRUE(testing::eventually([&] { return sheet.isNull(); }));
        EXPECT_EQ(picks, 0);
    }
}

TEST_F(ModelPicker, TheRowMenuTogglesTheFavouriteAndTheListFollows) {
    library().setLocalModels({testing::model(ProviderKind::mlx, "tiny")});
    // The picker lives on the stack without a sheet around it, and its pick callback is empty
    // because nothing is picked here.
    ModelPickerSheet picker(*model, std::nullopt, QStringLiteral("Pick"), {});
    picker.show();
    // This reference is kept through every change below, so the list must refill the same row
    // model and not swap it for a new one.
    const ModelRowListModel &rows = picker.list()->rows();
    // Three rows are the header, the model and the footer, which puts the model at index 1.
    ASSERT_EQ(rows.rowCount(), 3);
    auto actions = picker.list()->actionsAt(1);
    ASSERT_EQ(actions.size(), 1U);
    EXPECT_EQ(actions[0].label, QStringLiteral("Favourite"));
    EXPECT_EQ(actions[0].symbol, QStringLiteral("star"));
    EXPECT_EQ(actions[0].tint, design::ZorvaColor::warning);
    EXPECT_TRUE(picker.list()->actionsAt(0).empty());
    // The toggle must show at once, before any write has settled. The list grows from 3 to 5 rows:
    // a header and a row for the favourite, then the header, row and footer of the local section.
    actions[0].run();
    EXPECT_TRUE(isFavorite(library(), ModelRef(ProviderKind::mlx, "tiny")));
    // The list now starts with the favourite, starred.
    ASSERT_EQ(rows.rowCount(), 5);
    EXPECT_EQ(rows.index(0).data().toString(), QStringLiteral("Favourites and recent"));
    EXPECT_TRUE(rows.index(1).data(ModelRowListModel::favoriteRole).toBool());
    // The actions are fetched again because the ones held from before still carry the old label.
    // Row 1 is now the copy in the favourites section.
    actions = picker.list()->actionsAt(1);
    EXPECT_EQ(actions[0].label, QStringLiteral("Unfavourite"));
    EXPECT_EQ(actions[0].symbol, QStringLiteral("star.slash"));
    actions[0].run();
    EXPECT_EQ(rows.rowCount(), 3);
    // Checks the favourites again after the writes have settled, so that a late write bringing the
    // old state back would be noticed.
    testing::await(library().writesSettled());
    EXPECT_TRUE(library().favorites().empty());
    // "x" occurs in neither the name nor the identifier, and a section without matches loses its
    // header and footer too, so no rows remain.
    QTest::keyClicks(picker.searchField(), QStringLiteral("x"));
    EXPECT_EQ(rows.rowCount(), 0);
}

TEST_F(ModelPicker, TheMenuKeyOpensTheMenuOfTheCurrentRow) {
    library().setLocalModels({testing::model(ProviderKind::mlx, "tiny")});
    ModelPickerSheet picker(*model, std::nullopt, QStringLiteral("Pick"), {});
    picker.resize(620, 680);
    picker.show();
    ModelRowListView *list = picker.list();
    // A keyboard request has no useful pointer position; the event below carries a default point,
    // so the menu has to follow the current row.
    list->setCurrentIndex(list->model()->index(1, 0));
    bool shown = false;
    // The timer is queued before the event is sent, because sendEvent returns only after the menu
    // has closed. The callback runs inside the menu's own event loop.
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // A failed assertion leaves only this callback, not the test. The flag then stays false,
        // and the check after sendEvent reports it.
        ASSERT_NE(menu, nullptr);
        shown = true;
        EXPECT_EQ(menu->objectName(), QStringLiteral("model-row-menu"));
        ASSERT_EQ(menu->actions().size(), 1);
        menu->actions().front()->trigger();
        // Closing the menu ends its event loop and lets sendEvent return.
        menu->close();
    });
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), list->mapToGlobal(QPoint()));
    QApplication::sendEvent(list, &key);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(isFavorite(library(), ModelRef(ProviderKind::mlx, "tiny")));
}

TEST_F(ModelPicker, TheEmptyStateOpensTheModelsTabWithoutAPick) {
    QWidget host;
    host.show();
    // Counts calls of the pick callback, to show that leaving through the empty state is not
    // reported as a pick.
    int picks = 0;
    auto *picker = new ModelPickerSheet(*model, std::nullopt, QStringLiteral("Pick"),
                                        [&](const ModelRef &) { ++picks; });
    QPointer<ZorvaSheet> sheet = zorvaSheet(&host, picker);
    QApplication::processEvents();
    ASSERT_TRUE(picker->emptyState()->isVisible());
    EXPECT_EQ(picker->list()->rows().rowCount(), 0);
    picker->findChild<QAbstractButton *>(QStringLiteral("model-picker.open-models"))->click();
    // The tab has to change during the click itself, while the sheet may take some time to go
    // away.
    EXPECT_EQ(model->tab(), AppTab::models);
    ASSERT_TRUE(testing::eventually([&] { return sheet.isNull(); }));
    EXPECT_EQ(picks, 0);
}

TEST_F(ModelPicker, ARecentCloudModelWithoutAListStillShowsUnderTheEmptyState) {
    // The provider has a key but an empty list, so it contributes no section of its own.
    keyed(ProviderKind::openAI, {});
    noteUsed(library(), ModelRef(ProviderKind::openAI, "gpt-4o"));
    ModelPickerSheet picker(*model, std::nullopt, QStringLiteral("Pick"), {});
    picker.show();
    // The empty state depends on the lists of models, not on the number of rows: it is visible
    // although the recent model fills two lines below it.
    EXPECT_TRUE(picker.emptyState()->isVisible());
    EXPECT_EQ(lines(picker.list()->rows().entries()),
              (std::vector<std::string>{"# Favourites and recent", "openAI||gpt-4o"}));
}

// ---- The provider models list ----

TEST_F(ModelPicker, ProviderListFiltersByNameThenIdentifierWithoutTrimming) {
    ModelInfo small = testing::model(ProviderKind::openAI, "gpt-4o-mini");
    // The name and the identifier share no query used here: "OMNI" can match by name only and
    // "4O-MINI" by identifier only.
    small.displayName = "omni small";
    ModelInfo spaced = testing::model(ProviderKind::openAI, "big");
    spaced.displayName = "Big Model";
    keyed(ProviderKind::openAI, {small, spaced});
    // Unlike the picker, this filter keeps the spaces of the query. A single space matches both
    // names because each contains one, while " big" matches nothing, since no name has a space
    // before "big". Matches stay in listed order.
    const std::vector<std::pair<QString, std::vector<std::string>>> cases = {
        {QString(), {"gpt-4o-mini", "big"}},
        {QStringLiteral("OMNI"), {"gpt-4o-mini"}},
        {QStringLiteral("4O-MINI"), {"gpt-4o-mini"}},
        {QStringLiteral(" "), {"gpt-4o-mini", "big"}},
        {QStringLiteral(" big"), {}},
    };
    for (const auto &[query, found] : cases) {
        std::vector<std::string> ids;
        for (const ModelInfo &info :
             ProviderModelsList::filtered(library(), ProviderKind::openAI, query)) {
            ids.push_back(info.ref.modelID);
        }
        EXPECT_EQ(ids, found) << query.toStdString();
    }
}

TEST_F(ModelPicker, ProviderListRowsFooterAndMenu) {
    keyed(ProviderKind::deepSeek, many(ProviderKind::deepSeek, 3));
    ProviderModelsList page(*model, ProviderKind::deepSeek);
    page.show();
    EXPECT_EQ(page.title()->text(), QStringLiteral("DeepSeek"));
    EXPECT_EQ(page.searchField()->placeholderText(), QStringLiteral("Search DeepSeek models"));
    const ModelRowListModel &rows = page.list()->rows();
    // This list has no header, so row 0 is already a model.
    EXPECT_EQ(rows.rowCount(), 3) << "no footer before a fetch";
    EXPECT_FALSE(rows.entries()[0].row->compact);
    // Setting the fetch time adds the footer as a fourth row to the page that is already open, so
    // the page must follow library changes. Zero seconds on this scale is midnight at the start of
    // January 1, 2001, in UTC.
    LibraryAccess::updateProvider(library(), ProviderKind::deepSeek, [](ProviderState &state) {
        state.modelsFetchedAt = core::dates::fromSecondsSinceReferenceDate(0);
    });
    ASSERT_EQ(rows.rowCount(), 4);
    // Locale and time zone are passed in, so the text does not depend on the machine. The expected
    // time has a narrow no-break space before "AM", which the replacement puts in.
    EXPECT_EQ(*ProviderModelsList::footer(library(), ProviderKind::deepSeek, "en_US", "UTC"),
              QStringLiteral("List fetched Jan 1, 2001, 12:00 AM. Context sizes, prices and "
                             "capability badges appear only when DeepSeek or its documentation "
                             "states them; prices are per million tokens and dated.")
                  .replace(QStringLiteral("12:00 AM"), QString::fromUtf8("12:00\u202fAM")));

    auto actions = page.list()->actionsAt(0);
    ASSERT_EQ(actions.size(), 2U);
    EXPECT_EQ(actions[0].label, QStringLiteral("Favourite"));
    EXPECT_EQ(actions[1].label, QStringLiteral("Chat"));
    EXPECT_EQ(actions[1].symbol, QStringLiteral("bubble.left"));
    EXPECT_EQ(actions[1].tint, design::ZorvaColor::violet);
    // Favouriting does not move the row in this list, so index 0 is the same model before and
    // after.
    actions[0].run();
    EXPECT_TRUE(rows.index(0).data(ModelRowListModel::favoriteRole).toBool());
    page.list()->actionsAt(0)[0].run();
    EXPECT_FALSE(rows.index(0).data(ModelRowListModel::favoriteRole).toBool());
    EXPECT_TRUE(page.list()->actionsAt(3).empty()) << "the footer has no menu";

    // The spy has to exist before the action runs. wait() needs a signal that arrives after it is
    // called, so the test relies on the chat opening through the event loop and not inside run().
    QSignalSpy chat(model.get(), &AppModel::chatPathChanged);
    // Row 2 is the model "m2", and the action at index 1 is "Chat".
    page.list()->actionsAt(2)[1].run();
    ASSERT_TRUE(chat.wait());
    ASSERT_NE(model->activeChat(), nullptr);
    EXPECT_EQ(model->activeChat()->conversation().model, ModelRef(ProviderKind::deepSeek, "m2"));
    EXPECT_EQ(model->tab(), AppTab::chat);
}

TEST_F(ModelPicker, ProviderListOfTheCustomKindJoinsEveryEndpoint) {
    endpoint("E1", "One", {testing::model(ProviderKind::custom, "a", "E1")});
    endpoint("E2", "Two", {testing::model(ProviderKind::custom, "b", "E2")});
    ProviderModelsList page(*model, ProviderKind::custom);
    // The endpoints' models follow each other in endpoint order, without a header or footer
    // between them.
    EXPECT_EQ(lines(page.list()->rows().entries()),
              (std::vector<std::string>{"custom|E1|a", "custom|E2|b"}));
}

TEST(StatusColor, FirstMatchWins) {
    // Starts without a key. The status is fine, yet the colour is the faintest text one, so the
    // missing key outranks a good status.
    ProviderState state;
    state.status = core::ConnectionStatus{.ok = true, .detail = "ok", .checkedAt = {}};
    EXPECT_EQ(statusColor(state), design::ZorvaColor::textTertiary);
    state.hasKey = true;
    EXPECT_EQ(statusColor(state), design::ZorvaColor::success);
    // The good status is still set, so the error must be tested before it.
    state.error = core::ZorvaError::network("down");
    EXPECT_EQ(statusColor(state), design::ZorvaColor::danger);
    state.error.reset();
    // With a key but neither error nor status, nothing has been checked yet, and the colour is a
    // neutral one.
    state.status.reset();
    EXPECT_EQ(statusColor(state), design::ZorvaColor::textSecondary);
    // A failed check turns the colour to danger even without a stored error, so there are two
    // separate ways to reach it.
    state.status = core::ConnectionStatus{.ok = false, .detail = "no", .checkedAt = {}};
    EXPECT_EQ(statusColor(state), design::ZorvaColor::danger);
}

} // namespace modelPickerTests
} // namespace
} // namespace zorva::ui
