/*
 * Tests the arena history at three levels: the row built from one record, the controller that
 * follows a store, and the list model that turns a new set of records into row signals. The
 * controller tests write to the fixture's store and then wait, because a change reaches the
 * controller's state through the store's change stream and not from the call that made it. The
 * model tests use no store: they pass vectors of records to the model and compare the signals,
 * rows and measurements that follow.
 */
#include "ArenaTestSupport.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaUI/Arena/ArenaHistory.hpp"
#include "ZorvaUI/Arena/ArenaHistoryList.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zorva::ui::testing {
namespace {
namespace arenaHistoryTests {

using persistence::ArenaSessionRecord;

class ArenaHistoryTest : public ArenaTest {
protected:
    ArenaHistoryTest()
        : history(store, *testRunner(), [this](design::Toast toast) { toasts.push_back(toast); }) {}

    // Takes the creation time from the caller, so the list order depends on the numbers in a test
    // and not on the clock. No id is passed in, so a test cannot know beforehand how two ids will
    // compare.
    ArenaSessionRecord create(const std::string &title, double at, bool blind = false) {
        return persistence::createArenaSession(
                   *store, title, "Prompt of " + title, "", {},
                   blind ? persistence::Blind::yes : persistence::Blind::no, std::nullopt,
                   {core::ModelRef(core::ProviderKind::openAI, "alpha")},
                   core::dates::fromSecondsSinceReferenceDate(at))
            .session;
    }

    [[nodiscard]] std::vector<std::string> shownTitles() const {
        std::vector<std::string> titles;
        // A list not yet read and an empty one both come out as no titles here; a test that must
        // tell them apart asks state().sessions itself.
        for (const auto &record :
             history.state().sessions.value_or(std::vector<ArenaSessionRecord>{})) {
            titles.push_back(record.title);
        }
        return titles;
    }

    // Declared before history, so it is built first and destroyed last: the toast callback given
    // to the controller pushes into this vector.
    std::vector<design::Toast> toasts;
    ArenaHistoryController history;
};

TEST(ArenaHistoryRows, TitleDateAndBlindBadge) {
    ArenaSessionRecord record;
    record.prompt = "Which <b>one</b>?";
    // Zero is midnight UTC at the start of January 1, 2001. The zone is passed explicitly because
    // a local zone west of UTC would give December 31, 2000.
    record.createdAt = core::dates::fromSecondsSinceReferenceDate(0);
    record.blind = true;
    const auto row = arenaHistoryRow(record, "en_US", "UTC");
    // The title is still empty here, so the row falls back to a fixed text.
    EXPECT_EQ(row.title, QStringLiteral("Untitled comparison"));
    EXPECT_EQ(row.prompt, QStringLiteral("Which <b>one</b>?"));
    EXPECT_EQ(row.date, QString::fromStdString(formatDate(record.createdAt, "en_US", "UTC")));
    EXPECT_TRUE(row.date.startsWith(QStringLiteral("Jan 1, 2001"))) << row.date.toStdString();
    EXPECT_TRUE(row.blind);
    record.title = "Named";
    EXPECT_EQ(arenaHistoryRow(record).title, QStringLiteral("Named"));
}

// The first signal of the change stream reads the empty store; writes then reload the list,
// newest first and equal times by id; renames and deletes land through the stream.
TEST_F(ArenaHistoryTest, FollowsTheStoreWhileObserved) {
    history.observe();
    // The optional gets a value with the first finished read, even if that read finds nothing.
    ASSERT_TRUE(waitFor([&] { return history.state().sessions.has_value(); }));
    EXPECT_TRUE(history.state().sessions->empty());

    const auto older = create("Older", 100);
    const auto tieA = create("Tie A", 200);
    const auto tieB = create("Tie B", 200);
    ASSERT_TRUE(waitFor([&] { return shownTitles().size() == 3; }));
    // Taken only after all three rows have arrived, and not used past the next change, since a
    // reload may replace the vector it refers to.
    const auto &sessions = *history.state().sessions;
    EXPECT_EQ(sessions[2].id, older.id);
    // Both have time 200, so the smaller id leads; that may be either of the two, which is why ids
    // are compared and not titles.
    EXPECT_LT(sessions[0].id, sessions[1].id);

    // Surrounding whitespace is trimmed before the title is stored. The record with time 100 is
    // the oldest, so its row is the last one.
    history.rename(older, QStringLiteral("  Renamed \n"));
    ASSERT_TRUE(waitFor([&] { return history.state().sessions->back().title == "Renamed"; }));
    // A title of whitespace alone is trimmed to empty and stored so, which clears the name.
    history.rename(older, QStringLiteral(" \n\t"));
    ASSERT_TRUE(waitFor([&] { return history.state().sessions->back().title.empty(); }));

    history.remove(tieA);
    ASSERT_TRUE(waitFor([&] { return shownTitles().size() == 2; }));
    // The row's removal and the toast are awaited separately, so the test relies on no order
    // between them.
    ASSERT_TRUE(waitFor([&] { return toasts.size() == 1; }));
    EXPECT_EQ(toasts[0].text, QStringLiteral("Comparison deleted"));
    EXPECT_EQ(toasts[0].kind, design::Toast::Kind::success);
    // Already gone: still "Comparison deleted"; renaming it changes nothing and says nothing.
    history.remove(tieA);
    history.rename(tieA, QStringLiteral("Ghost"));
    ASSERT_TRUE(waitFor([&] { return toasts.size() == 2; }));
    EXPECT_EQ(toasts[1].text, QStringLiteral("Comparison deleted"));
    // The wait above ends at the second toast; settling gives a wrongly sent third one the time to
    // show up.
    settle();
    EXPECT_EQ(toasts.size(), 2U);

    history.stopObserving();
    (void)create("Unseen", 300);
    settle();
    EXPECT_EQ(shownTitles().size(), 2U);
    // Observing again reads the store afresh, so the comparison written in between appears without
    // a further write.
    history.observe();
    ASSERT_TRUE(waitFor([&] { return shownTitles().size() == 3; }));
}

// A failed first read shows its message until "Try again" reads; a failed later read keeps the
// list on show.
TEST_F(ArenaHistoryTest, FailedReadsAndTryAgain) {
    const auto kept = create("Kept", 100);
    // Moving the table away makes reads fail but keeps its rows, so moving it back brings "Kept"
    // back as well.
    store->write([](persistence::Database &db) {
        db.execute("ALTER TABLE arenaSession RENAME TO arenaSessionAway");
        return 0;
    });
    // This test never observes, so the list changes only through these awaited reloads.
    await(history.reload());
    EXPECT_FALSE(history.state().sessions);
    ASSERT_TRUE(history.state().error);
    EXPECT_FALSE(history.state().error->isEmpty());

    store->write([](persistence::Database &db) {
        db.execute("ALTER TABLE arenaSessionAway RENAME TO arenaSession");
        return 0;
    });
    await(history.reload());
    EXPECT_FALSE(history.state().error);
    EXPECT_EQ(shownTitles(), std::vector<std::string>{"Kept"});

    store->write([](persistence::Database &db) {
        db.execute("ALTER TABLE arenaSession RENAME TO arenaSessionAway");
        return 0;
    });
    await(history.reload());
    // Once a list has been read, a failed reload leaves the error empty too, unlike the failed
    // first read above.
    EXPECT_FALSE(history.state().error);
    EXPECT_EQ(shownTitles(), std::vector<std::string>{"Kept"});
    store->write([](persistence::Database &db) {
        db.execute("ALTER TABLE arenaSessionAway RENAME TO arenaSession");
        return 0;
    });
    (void)kept;
}

// The list model changes rows in place on a reload of the same comparisons and names each row
// for accessibility.
TEST(ArenaHistoryListModel, ReloadsChangeRowsInPlace) {
    ArenaHistoryListModel model;
    ArenaSessionRecord a;
    a.id = "A";
    a.title = "First";
    ArenaSessionRecord b;
    b.id = "B";
    b.blind = true;
    model.setSessions({a, b});
    ASSERT_EQ(model.rowCount(), 2);
    int resets = 0;
    std::vector<int> changedRows;
    // Connected after the first fill, so only the second setSessions is recorded.
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(
        &model, &QAbstractItemModel::dataChanged,
        [&](const QModelIndex &from, const QModelIndex &) { changedRows.push_back(from.row()); });
    b.title = "Second";
    model.setSessions({a, b});
    EXPECT_EQ(resets, 0);
    // Only B got a new title, so row 1 alone is reported and the equal record in row 0 stays
    // silent.
    EXPECT_EQ(changedRows, std::vector<int>{1});
    const auto row = model.index(1);
    EXPECT_EQ(row.data(ArenaHistoryListModel::identifierRole).toString(),
              QStringLiteral("arena-session-row"));
    EXPECT_EQ(row.data(Qt::DisplayRole).toString(), QStringLiteral("Second"));
    EXPECT_EQ(row.data(Qt::AccessibleDescriptionRole).toString(),
              QStringLiteral("Opens the comparison"));
    EXPECT_TRUE(row.data(ArenaHistoryListModel::blindRole).toBool());
    EXPECT_EQ(model.index(0).data(ArenaHistoryListModel::sessionIDRole).toString(),
              QStringLiteral("A"));
    model.setSessions({b});
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(model.rowCount(), 1);
}

// A reload inserts the comparisons that are new and removes those gone, each run of rows at
// once, and keeps every other row, so that a list of thousands is never made anew for one new
// comparison; only an order that changed resets it.
TEST(ArenaHistoryListModel, ReloadsInsertAndRemoveRows) {
    // Makes one record per letter, so "BCD" gives three. The title follows from the id, so a
    // record found in both lists has the same content in both.
    const auto records = [](const std::string &ids) {
        std::vector<ArenaSessionRecord> out;
        for (const char id : ids) {
            ArenaSessionRecord record;
            record.id = std::string(1, id);
            record.title = "Title " + record.id;
            out.push_back(record);
        }
        return out;
    };
    struct Case {
        std::string from;
        std::string to;
        // Each signal as "+row:count" or "-row:count"; "reset" for a reset.
        std::vector<std::string> signals;
    };
    // Removals come first, from the back, so each index still fits the old list; insertions follow
    // from the front, at their final positions. From "ABD" to "XBCE", D leaves row 2 and A row 0,
    // which leaves B; X enters at 0, then C and E enter together at 2. In "CBA" the kept records
    // themselves change order, so the model resets.
    const std::vector<Case> cases{
        {"BCD", "ABCD", {"+0:1"}},
        {"CD", "ABCD", {"+0:2"}},
        {"ABD", "ABCD", {"+2:1"}},
        {"ABC", "ABCD", {"+3:1"}},
        {"", "AB", {"+0:2"}},
        {"ABCD", "ABD", {"-2:1"}},
        {"ABCDE", "AE", {"-1:3"}},
        {"ABCD", "", {"-0:4"}},
        {"ABCDE", "BD", {"-4:1", "-2:1", "-0:1"}},
        {"ABD", "XBCE", {"-2:1", "-0:1", "+0:1", "+2:2"}},
        {"ABC", "ABC", {}},
        {"ABC", "CBA", {"reset"}},
    };
    for (const auto &c : cases) {
        ArenaHistoryListModel model;
        model.setSessions(records(c.from));
        std::vector<std::string> seen;
        QObject::connect(&model, &QAbstractItemModel::modelReset,
                         [&] { seen.emplace_back("reset"); });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [&](const QModelIndex &, int first, int last) {
                             // Qt gives the last row inclusively, so rows 2 to 3 count as 2.
                             seen.push_back(fmt::format("+{}:{}", first, last - first + 1));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [&](const QModelIndex &, int first, int last) {
                             seen.push_back(fmt::format("-{}:{}", first, last - first + 1));
                         });
        model.setSessions(records(c.to));
        EXPECT_EQ(seen, c.signals) << c.from << " to " << c.to;
        std::string shown;
        // Right signals could still go with wrong rows, so the final content is read back as well.
        for (int row = 0; row < model.rowCount(); ++row) {
            const auto index = model.index(row);
            shown += model.record(index)->id;
            EXPECT_EQ(index.data(Qt::DisplayRole).toString().toStdString(),
                      "Title " + model.record(index)->id);
        }
        EXPECT_EQ(shown, c.to) << c.from << " to " << c.to;
    }
}

// A row keeps the height measured at a width through reloads that insert or remove its
// neighbours, and is measured again at another width or once it changed.
TEST(ArenaHistoryListModel, RowsKeepTheirHeightsUntilTheyChange) {
    ArenaHistoryListModel model;
    std::vector<ArenaSessionRecord> sessions(2);
    sessions[0].id = "B";
    sessions[1].id = "C";
    model.setSessions(sessions);
    int measured = 0;
    // Finds the row by id, because the same record sits at different rows after a reload. The
    // callback runs only when the model has no height to reuse, so measured counts real
    // measurements.
    const auto heightOf = [&](const std::string &id, int width) {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.record(model.index(row))->id == id) {
                return model.rowHeight(model.index(row), width, [&] {
                    ++measured;
                    // Differs by record and width, for example 466 for B and 467 for C at 300, so
                    // a height kept for the wrong row would be noticed.
                    return 100 + static_cast<int>(id[0]) + width;
                });
            }
        }
        ADD_FAILURE() << "no row " << id;
        return 0;
    };
    EXPECT_EQ(heightOf("B", 300), 100 + 'B' + 300);
    EXPECT_EQ(heightOf("C", 300), 100 + 'C' + 300);
    EXPECT_EQ(measured, 2);

    ArenaSessionRecord a;
    a.id = "A";
    // A in front moves B and C down by one row, so their kept heights must follow the record and
    // not the row number.
    sessions.insert(sessions.begin(), a);
    model.setSessions(sessions);
    EXPECT_EQ(heightOf("B", 300), 100 + 'B' + 300);
    EXPECT_EQ(heightOf("C", 300), 100 + 'C' + 300);
    EXPECT_EQ(measured, 2);
    EXPECT_EQ(heightOf("A", 300), 100 + 'A' + 300);
    EXPECT_EQ(measured, 3);

    // The list is A, B, C here: B goes, and index 1 is then C, which gets a new title in the same
    // reload. A keeps its height, while C must be measured again.
    sessions.erase(sessions.begin() + 1);
    sessions[1].title = "Renamed";
    model.setSessions(sessions);
    EXPECT_EQ(heightOf("A", 300), 100 + 'A' + 300);
    EXPECT_EQ(measured, 3);
    EXPECT_EQ(heightOf("C", 300), 100 + 'C' + 300);
    EXPECT_EQ(measured, 4);
    // A has not changed, but its height was taken at 300 and does not hold for 500.
    EXPECT_EQ(heightOf("A", 500), 100 + 'A' + 500);
    EXPECT_EQ(measured, 5);
}

} // namespace arenaHistoryTests
} // namespace
} // namespace zorva::ui::testing
