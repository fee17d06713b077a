// The run history offscreen over the real application model and agents controller: the newest
// 200 runs of one agent or of all, in the store's order, opening a run's audit; the loading,
// empty and error states with "Try again"; deleting from the context menu and the Delete key
// behind a confirmation that Return and Escape never confirm, the running run refused.
#include "AgentRunTestSupport.hpp"
#include "AgentsScreenFixture.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentHistoryController.hpp"
#include "ZorvaUI/Agents/AgentHistoryList.hpp"
#include "ZorvaUI/Agents/AgentHistoryScreen.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

namespace zorva::ui {
namespace {
namespace agentHistoryScreenTests {

using persistence::AgentRunStatus;
using testing::await;

// 2026-01-05 15:04 UTC.
const core::Date historyTime = core::Date(std::chrono::seconds(1'767'625'440));

// Seeds the store directly with planted runs and reads the page back through its list model. The
// scripted model's two turns matter only where a run is really started: the first calls a tool
// with the id m1, which leaves the run waiting as long as the test doesn't answer the call.
class HistoryPage : public testing::AgentsScreenFixture {
protected:
    HistoryPage()
        : testing::AgentsScreenFixture(
              agents::testing::ScriptedModel(std::vector<agents::testing::Turn>{
                  agents::testing::calling({testing::rememberCall("m1")}),
                  agents::testing::answer("Saved.")})) {}

    // Opens the history page, for all agents when `profileID` is null, and runs the event loop
    // until the first read has settled. The expectations here don't end the test, so a caller must
    // assert the result before using it; after a wait that ran out, the page comes back still
    // loading.
    AgentHistoryScreen *push(AgentsScreen &screen, std::optional<std::string> profileID) {
        screen.push(AgentRoute{AgentRoute::history{std::move(profileID)}});
        auto *page = qobject_cast<AgentHistoryScreen *>(screen.stack()->top());
        EXPECT_NE(page, nullptr);
        if (page != nullptr) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return page->shown() != AgentHistoryScreen::Shown::loading; }, 30'000));
        }
        return page;
    }
    // Takes the ids from the list's model, so it checks what the page shows rather than what the
    // controller holds. A row that stands for no run, such as the footer, has no valid id and is
    // skipped, so the size of the result is the number of runs listed.
    static std::vector<std::string> listed(const AgentHistoryScreen &page) {
        std::vector<std::string> ids;
        const QAbstractItemModel &rows = *page.list()->model();
        for (int row = 0; row < rows.rowCount(); ++row) {
            const QVariant id = rows.index(row, 0).data(AgentHistoryListModel::runIDRole);
            if (id.isValid()) {
                ids.push_back(id.toString().toStdString());
            }
        }
        return ids;
    }
    // Makes the page's next read fail by taking its table away under that name; renaming it back
    // restores the rows untouched. The names go into the SQL as they are, so pass literals only.
    void renameRuns(const char *from, const char *to) {
        store->write([&](persistence::Database &db) {
            db.execute(std::string("ALTER TABLE ") + from + " RENAME TO " + to);
        });
    }
    // Gives an invalid index when no row has `id`. An empty `id` would match the footer, whose
    // missing id also reads as an empty string. The index holds only until the model's rows
    // change.
    static QModelIndex rowOf(const AgentHistoryScreen &page, const std::string &id) {
        const QAbstractItemModel &rows = *page.list()->model();
        for (int row = 0; row < rows.rowCount(); ++row) {
            const QModelIndex index = rows.index(row, 0);
            if (index.data(AgentHistoryListModel::runIDRole).toString().toStdString() == id) {
                return index;
            }
        }
        return {};
    }
};

// Plants 201 runs against a limit of 200, so the list of all agents must leave out exactly one,
// while the writer's own 200 still fit.
TEST_F(HistoryPage, ListsTheNewest200OfOneAgentOrAllInTheStoresOrderAndOpensTheAudit) {
    testing::offerAgentModel(*model);
    auto screen = open();
    const agents::AgentProfile writer = *named("Writing helper");
    // A copy under another id that is never saved, so its run is in the store while the controller
    // has no such agent.
    agents::AgentProfile gone = writer;
    gone.id = "deleted-agent";
    gone.name = "Archivist";
    // Each run starts a minute before the last: "Run 0" at 15:04 and "Run 199" at 11:45, the
    // oldest and so the one that the extra run pushes out.
    for (int index = 0; index < 200; ++index) {
        (void)testing::plantAgentRun(*store, writer, "Run " + std::to_string(index),
                                     AgentRunStatus::completed,
                                     historyTime - std::chrono::minutes(index));
    }
    // The same start as the newest: the tie goes by id.
    (void)testing::plantAgentRun(*store, gone, "Sort the receipts.", AgentRunStatus::failed,
                                 historyTime);

    AgentHistoryScreen *all = push(*screen, std::nullopt);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(screen->stack()->title(), QStringLiteral("Run history"));
    ASSERT_EQ(all->shown(), AgentHistoryScreen::Shown::list);
    std::vector<std::string> stored;
    // The store's own query supplies the expected order, so the test needn't know which of the two
    // runs that start at 15:04 wins the tie.
    for (const auto &run : persistence::agentRuns(*store, std::nullopt, 200)) {
        stored.push_back(run.id);
    }
    EXPECT_EQ(listed(*all), stored);
    EXPECT_EQ(stored.size(), 200U);
    const auto *rows = static_cast<const AgentHistoryListModel *>(all->list()->model());
    EXPECT_TRUE(rows->showsProfile());
    // The footer closes the list.
    EXPECT_EQ(rows->index(rows->rowCount() - 1, 0).data(Qt::DisplayRole).toString(),
              QStringLiteral("Stored on this computer only. Secrets found in arguments and "
                             "results were masked before being saved."));
    // Either of the tied runs may be first, so the goal is looked up through the model instead of
    // being written here.
    EXPECT_TRUE(rows->index(0, 0)
                    .data(Qt::DisplayRole)
                    .toString()
                    .contains(QString::fromStdString(rows->run(rows->index(0, 0))->goal)));

    // A click opens the run's audit trail.
    const QModelIndex second = rows->index(1, 0);
    // `visualRect` is in the viewport's coordinates, so the click has to go to the viewport and
    // not to the list itself.
    QTest::mouseClick(all->list()->viewport(), Qt::LeftButton, {},
                      all->list()->visualRect(second).center());
    // Model rows and stored runs line up from zero, so row 1 must open `stored[1]`.
    EXPECT_EQ(screen->path().back(), AgentRoute{AgentRoute::audit{stored[1]}});
    // The first pop leaves the audit, the second the list of all runs, so the next page isn't
    // stacked on them.
    screen->pop();
    screen->pop();

    // One agent's runs under its name, without the name on each row; an agent the controller
    // does not know (its runs were stored without a profile) has none.
    AgentHistoryScreen *one = push(*screen, writer.id);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(screen->stack()->title(), QStringLiteral("Writing helper"));
    EXPECT_FALSE(static_cast<const AgentHistoryListModel *>(one->list()->model())->showsProfile());
    // The limit counts only this agent's runs: the Archivist's is gone and "Run 199", cut from the
    // list of all, is back.
    EXPECT_EQ(listed(*one).size(), 200U);
    screen->pop();
    AgentHistoryScreen *unknown = push(*screen, std::string("deleted-agent"));
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(screen->stack()->title(), QStringLiteral("Run history"));
    EXPECT_EQ(unknown->shown(), AgentHistoryScreen::Shown::empty);
}

TEST_F(HistoryPage, ShowsLoadingThenEmptyAndAFailedRefreshUntilTryAgainReads) {
    testing::offerAgentModel(*model);
    auto screen = open();
    const agents::AgentProfile writer = *named("Writing helper");
    // Pushed without the `push` helper, which would wait until the loading state had passed.
    screen->push(AgentRoute{AgentRoute::history{writer.id}});
    auto *page = qobject_cast<AgentHistoryScreen *>(screen->stack()->top());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->shown(), AgentHistoryScreen::Shown::loading);
    EXPECT_NE(shown(*page, QStringLiteral("agent-history-loading")), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->shown() != AgentHistoryScreen::Shown::loading; },
                                30'000));
    EXPECT_EQ(page->shown(), AgentHistoryScreen::Shown::empty);
    EXPECT_NE(shown(*page, QStringLiteral("agent-history-empty")), nullptr);

    // F5 reads again; a failed read puts its message in place of the list.
    QApplication::setActiveWindow(screen.get());
    page->setFocus();
    // Planted after the first read, so the run can appear only if F5 really reads the store again.
    const auto run = testing::plantAgentRun(*store, writer, "Draft the reply.",
                                            AgentRunStatus::completed, historyTime);
    QTest::keyClick(page, Qt::Key_F5);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->shown() == AgentHistoryScreen::Shown::list; }, 30'000));
    // From here a read fails, although the run itself is still stored.
    renameRuns("agentRun", "agentRun_elsewhere");
    QTest::keyClick(page, Qt::Key_F5);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->shown() == AgentHistoryScreen::Shown::error; }, 30'000));
    auto *failure = shown<design::EmptyStateView>(*page, QStringLiteral("agent-history-error"));
    ASSERT_NE(failure, nullptr);
    // The failed refresh keeps the run read before it; only what the page shows changes. The error
    // is held beside the runs and doesn't replace them.
    EXPECT_EQ(page->controller().state().runs.size(), 1U);
    ASSERT_TRUE(page->controller().state().error);
    EXPECT_FALSE(page->controller().state().error->empty());

    // The table must be back before the click, or the retry would fail like the refresh.
    renameRuns("agentRun_elsewhere", "agentRun");
    auto *retry = shown<QAbstractButton>(*page, QStringLiteral("agent-history-retry"));
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->shown() == AgentHistoryScreen::Shown::list; }, 30'000));
    EXPECT_EQ(listed(*page), std::vector<std::string>{run.id});
}

// Keeps one live and one finished run side by side, so that the same steps are refused for the
// first and carried out for the second.
TEST_F(HistoryPage, DeletesOnlyAfterTheConfirmationAndNeverTheRunningRun) {
    testing::offerAgentModel(*model);
    auto screen = open();
    model->setTab(AppTab::agents);
    auto profile = agents::testing::profileWith({"remember"});
    await(controller().save(profile));
    const auto older = testing::plantAgentRun(*store, profile, "Older run.",
                                              AgentRunStatus::completed, historyTime);
    ASSERT_TRUE(await(controller().start(profile, "Remember my tea.")));
    // The run now waits on its tool call, which keeps it active for the refusal below; nothing in
    // this test answers the call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return testing::pendingIs(controller(), "m1"); }, 30'000));
    const std::string live = controller().activeSession()->recordID();

    AgentHistoryScreen *page = push(*screen, profile.id);
    ASSERT_NE(page, nullptr);
    // The live run has only just started, so it comes before the one planted at `historyTime`.
    // Later steps rely on this order: `front()` is the live run and `back()` the older one.
    ASSERT_EQ(listed(*page), (std::vector<std::string>{live, older.id}));

    // The context menu's Delete asks; Escape and Return both leave the run.
    const QModelIndex olderRow = rowOf(*page, older.id);
    // The call returns with the menu still open, which lets the test find the menu and trigger its
    // action.
    page->showMenu(page->list()->visualRect(olderRow).center());
    auto *menu = page->findChild<QMenu *>(QStringLiteral("agent-history-menu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Delete"));
    menu->actions().front()->trigger();
    menu->close();
    // The first pass answers the box opened from the menu with Escape; the Delete key then opens a
    // second box, which the next pass answers with Return.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        QMessageBox *asked = page->confirmation();
        ASSERT_NE(asked, nullptr);
        EXPECT_EQ(asked->text(), QStringLiteral("Delete this run and its audit trail?"));
        ASSERT_TRUE(page->deleting());
        EXPECT_EQ(page->deleting()->id, older.id);
        // Return presses the default button, so Cancel must be the default for that key to be
        // harmless.
        EXPECT_EQ(asked->defaultButton()->objectName(),
                  QStringLiteral("agent-history-delete-cancel"));
        QTest::keyClick(asked, key);
        QApplication::processEvents();
        EXPECT_FALSE(page->deleting()) << key;
        if (key == Qt::Key_Escape) {
            // The Delete key acts on the current row, so the older run is made current first.
            // `olderRow` is still valid because no run has been removed.
            page->list()->setCurrentIndex(olderRow);
            QTest::keyClick(page->list(), Qt::Key_Delete);
        }
    }
    EXPECT_EQ(listed(*page).size(), 2U);
    EXPECT_TRUE(persistence::agentRun(*store, older.id));

    // The running run is refused with its toast and stays listed.
    page->askToDelete(page->controller().state().runs.front());
    // Clicked directly, since no key press in this test reaches the confirming button.
    page->confirmation()
        ->findChild<QPushButton *>(QStringLiteral("agent-history-delete-confirm"))
        ->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return toastText() == QStringLiteral("Stop this run before deleting it."); },
        30'000));
    // Counted after the toast, when the refusal has been handled; counting right after the click
    // could pass too early.
    EXPECT_EQ(listed(*page).size(), 2U);

    // "Delete run" removes the run without reading the list again.
    page->askToDelete(page->controller().state().runs.back());
    page->confirmation()
        ->findChild<QPushButton *>(QStringLiteral("agent-history-delete-confirm"))
        ->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(*page).size() == 1U; }, 30'000));
    EXPECT_EQ(listed(*page), std::vector<std::string>{live});
    EXPECT_FALSE(persistence::agentRun(*store, older.id));
    EXPECT_FALSE(page->deleting());

    // Stopped, the last run goes too, and the empty state shows without a read.
    controller().activeSession()->stop();
    // Stopping takes effect later. Deleting before the session is gone would be refused again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().activeSession() == nullptr; }, 30'000));
    // One run is left, so `front()` is now the stopped run.
    page->askToDelete(page->controller().state().runs.front());
    page->confirmation()
        ->findChild<QPushButton *>(QStringLiteral("agent-history-delete-confirm"))
        ->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->shown() == AgentHistoryScreen::Shown::empty; }, 30'000));
}

} // namespace agentHistoryScreenTests
} // namespace
} // namespace zorva::ui
