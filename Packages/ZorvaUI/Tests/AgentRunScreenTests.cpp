// The run page offscreen over a real application model and agents controller: before a run,
// its states, notices, shared files and Start; with a run, the live part, Stop, the outcome, the
// answer's Copy and Share, New run; the cards of the timeline and the meter.
#include "AgentRunTestSupport.hpp"
#include "AgentsScreenFixture.hpp"
#include "ZorvaAgents/Tests/AgentTestSupport.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaUI/Agents/AgentBudgetMeter.hpp"
#include "ZorvaUI/Agents/AgentDelegateCard.hpp"
#include "ZorvaUI/Agents/AgentFileAccess.hpp"
#include "ZorvaUI/Agents/AgentProfileSummary.hpp"
#include "ZorvaUI/Agents/AgentRunScreen.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentTimelineRow.hpp"
#include "ZorvaUI/Agents/AgentToolCard.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ShareSheet.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

namespace zorva::ui {
namespace {
namespace agentRunScreenTests {

using agents::testing::answer;
using agents::testing::calling;
using agents::testing::ScriptedModel;
using testing::await;

using testing::rememberCall;

// Gives each test a screen over a scripted model, so that a run's turns are known in advance. The
// default script has two turns, a call of the remember tool and then an answer; a run with it
// halts at the approval of the call. Derived fixtures hand in a script of their own, since the
// model has to exist before the base fixture is built.
class RunPage : public testing::AgentsScreenFixture {
protected:
    RunPage()
        : RunPage(ScriptedModel(std::vector<agents::testing::Turn>{calling({rememberCall("m1")}),
                                                                   answer("Saved.")})) {}
    explicit RunPage(ScriptedModel scriptedModel)
        : testing::AgentsScreenFixture(std::move(scriptedModel)) {}

    // The run page of the agent, pushed and on top.
    AgentRunScreen *push(AgentsScreen &screen, const std::string &id) {
        // The events are processed so that the page has been laid out and its sections are visible
        // before a test looks for them. If the top page is not a run page the cast gives null,
        // which is why callers assert on the result.
        screen.push(AgentRoute{AgentRoute::run{id}});
        QApplication::processEvents();
        return qobject_cast<AgentRunScreen *>(screen.stack()->top());
    }
    // Finds a menu entry by its visible title, so a changed title shows up as null here.
    static QAction *menuItem(AgentRunScreen &page, const QString &title) {
        for (QAction *action : page.menuButton()->menu()->actions()) {
            if (action->text() == title) {
                return action;
            }
        }
        return nullptr;
    }
};

// Walks through the page before any run: its texts, the summary, Start following the goal, the
// menu, the shared files, and what happens to those files when another agent's page opens.
TEST_F(RunPage, ReadyPageShowsGoalFilesAndLimitsAndStartFollowsTheGoal) {
    // The model is offered before the screen opens, so the page finds the profile's model usable
    // from its first look. Otherwise the model notice checked below would appear.
    testing::offerAgentModel(*model);
    auto screen = open();
    const auto writer = *named("Writing helper");
    AgentRunScreen *page = push(*screen, writer.id);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->shownState(), AgentRunScreen::PageState::ready);
    EXPECT_EQ(screen->stack()->title(), QStringLiteral("Writing helper"));
    EXPECT_EQ(page->goalEditor()->placeholderText(), QStringLiteral("What should this agent do?"));
    EXPECT_EQ(page->goalEditor()->accessibleName(), QStringLiteral("Goal"));
    EXPECT_EQ(shown(*page, QStringLiteral("agent-run-busy")), nullptr);
    EXPECT_EQ(shown(*page, QStringLiteral("agent-run-model-notice")), nullptr);
    ASSERT_NE(shown(*page, QStringLiteral("agent-files-card")), nullptr);
    EXPECT_NE(shown(*page, QStringLiteral("agent-files-none")), nullptr);
    auto *limits = shown<design::ZorvaText>(*page, QStringLiteral("agent-limits"));
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->text(), AgentRunScreen::limitsLine(writer.budgets));

    // The summary names the model's place and tools; the model takes tools, in the cloud.
    AgentProfileSummary *summary = page->summary();
    // Each allowed tool has a widget in the summary whose object name is the tool's own name, so
    // the profile's list can be used for the lookup.
    for (const std::string &tool : writer.allowedTools) {
        EXPECT_NE(summary->findChild<QWidget *>(QString::fromStdString(tool)), nullptr) << tool;
    }
    EXPECT_EQ(shown(*summary, QStringLiteral("agent-summary-tool-warning")), nullptr);
    auto *cloud = shown<design::ZorvaText>(*summary, QStringLiteral("agent-summary-cloud"));
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->text(), QStringLiteral("Cloud model: the goal and everything the tools "
                                            "return are sent to OpenAI."));

    // Blank goals leave Start disabled; any text enables it.
    auto *start = shown<QAbstractButton>(*page, QStringLiteral("agent-start"));
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->isEnabled());
    // Spaces, tabs and line breaks alone still count as no goal.
    page->setGoal(QStringLiteral("  \n\t \n"));
    EXPECT_FALSE(start->isEnabled());
    page->goalEditor()->setFocus();
    // Typed into the editor instead of set through the page, so that the editor's own change is
    // what has to enable Start. The blank text from before is still there and does no harm.
    QTest::keyClicks(page->goalEditor(), QStringLiteral("Tidy this"));
    EXPECT_TRUE(start->isEnabled());

    // The menu pushes the editor and the history.
    QAction *edit = menuItem(*page, QStringLiteral("Edit agent"));
    ASSERT_NE(edit, nullptr);
    // The menu is not opened in this test, so the signal it sends just before showing is sent by
    // hand. The state of the entry is checked after that.
    Q_EMIT page->menuButton()->menu()->aboutToShow();
    EXPECT_TRUE(edit->isEnabled());
    menuItem(*page, QStringLiteral("Run history"))->trigger();
    EXPECT_EQ(screen->path().back(), AgentRoute{AgentRoute::history{writer.id}});
    // Back to the run page, so that the next entry is triggered from the same place and the last
    // element of the path is the one it pushed.
    screen->pop();
    edit->trigger();
    EXPECT_EQ(screen->path().back(), AgentRoute{AgentRoute::edit{writer.id}});
    screen->pop();

    // Files shared through the file access show as rows; their button stops sharing them.
    QTemporaryDir folder;
    std::vector<std::filesystem::path> files;
    for (const char *name : {"notes.txt", "draft.md"}) {
        // The temporary stream is closed at the end of its statement, so the file is complete on
        // disk before it is shared. The folder object has to live until the end of the test, as it
        // deletes its files when destroyed.
        files.push_back(std::filesystem::path(folder.path().toStdString()) / name);
        std::ofstream(files.back()) << "Some text.";
    }
    EXPECT_TRUE(await(controller().files().grant(files)).empty());
    QApplication::processEvents();
    EXPECT_EQ(shown(*page, QStringLiteral("agent-files-none")), nullptr);
    EXPECT_EQ(page->findChildren<QWidget *>(QStringLiteral("agent-shared-file")).size(), 2);
    // The lookup gives the first of the two buttons, the one for notes.txt; its accessible name
    // proves that before the click. Draft.md must then be the file that is left.
    auto *revoke = shown<QAbstractButton>(*page, QStringLiteral("agent-stop-sharing"));
    ASSERT_NE(revoke, nullptr);
    EXPECT_EQ(revoke->accessibleName(), QStringLiteral("Stop sharing notes.txt"));
    QTest::mouseClick(revoke, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(controller().files().state().granted.size(), 1U);
    EXPECT_EQ(controller().files().state().granted.front().name, "draft.md");

    // Another agent's page, shown with no run in progress, takes the files over, empty.
    const auto analyst = *named("Analyst");
    AgentRunScreen *other = push(*screen, analyst.id);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(controller().files().state().granted.empty());
    // Whether this page has a files card depends on the profile being allowed to read files. The
    // test compares with the profile's own tool list, so it holds either way if that list changes.
    EXPECT_EQ(shown(*other, QStringLiteral("agent-files-card")) != nullptr,
              std::ranges::find(analyst.allowedTools, "read_file") != analyst.allowedTools.end());
}

// Covers two reasons for not starting: a model that cannot be used, where the page stays and
// explains, and an agent that does not exist, where the page shows nothing else.
TEST_F(RunPage, MissingAgentAndUnusableModelSayWhyStartWaits) {
    testing::offerAgentModel(*model);
    auto screen = open();
    const auto writer = *named("Writing helper");
    // The provider's key gone: the profile's model cannot be used.
    LibraryAccess::updateProvider(model->library(), core::ProviderKind::openAI,
                                  [](ProviderState &state) { state.hasKey = false; });
    QApplication::processEvents();
    AgentRunScreen *page = push(*screen, writer.id);
    ASSERT_NE(page, nullptr);
    auto *notice = shown<design::NoticeCard>(*page, QStringLiteral("agent-run-model-notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->kind(), design::NoticeCard::Kind::error);
    // With a goal in place, the unusable model is the one reason left for Start to be disabled.
    page->setGoal(QStringLiteral("Write a haiku."));
    EXPECT_FALSE(shown<QAbstractButton>(*page, QStringLiteral("agent-start"))->isEnabled());
    // The tab is set to agents first, so that the notice's button visibly changes it to models.
    model->setTab(AppTab::agents);
    QTest::mouseClick(static_cast<QAbstractButton *>(notice->actionButton()), Qt::LeftButton);
    EXPECT_EQ(model->tab(), AppTab::models);

    // A route to an agent that is gone shows only the missing state.
    AgentRunScreen *missing = push(*screen, "no-such-agent");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->shownState(), AgentRunScreen::PageState::missing);
    EXPECT_NE(shown(*missing, QStringLiteral("agent-run-missing")), nullptr);
    EXPECT_EQ(shown(*missing, QStringLiteral("agent-start")), nullptr);
    EXPECT_EQ(shown(*missing, QStringLiteral("agent-run-menu")), nullptr);
}

// One open page goes through both warnings, so the summary has to follow the provider's model list
// and not just read it once when it is built.
TEST_F(RunPage, SummaryWarnsWhenTheModelMayNotTakeTools) {
    testing::offerAgentModel(*model);
    auto screen = open();
    AgentRunScreen *page = push(*screen, named("Writing helper")->id);
    ASSERT_NE(page, nullptr);
    struct Case {
        bool described;
        const char *warning;
    };
    const std::vector<Case> cases{
        {true, "This model does not declare tool support. It may ignore the tools or the "
               "provider may reject the request; pick a model with the Tools badge."},
        {false, "This model's capabilities are not known, so tool support could not be checked."},
    };
    for (const Case &c : cases) {
        LibraryAccess::updateProvider(
            model->library(), core::ProviderKind::openAI, [&](ProviderState &state) {
                // Clearing first makes the case's model the only one listed. A listed model
                // without tool support gets the firm warning; with no model listed nothing is
                // known about it, and the text says just that.
                state.models.clear();
                if (c.described) {
                    state.models.push_back(
                        testing::model(core::ProviderKind::openAI, "agent-test"));
                }
            });
        QApplication::processEvents();
        QWidget *line = shown(*page->summary(), QStringLiteral("agent-summary-tool-warning"));
        ASSERT_NE(line, nullptr) << c.warning;
        auto *text = line->findChild<design::ZorvaText *>();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text().toStdString(), c.warning);
    }
}

// Two agents are involved: one with a run in progress and one whose page is open. The test checks
// that the second cannot start, that the notice leads to the first, and that the end of the run
// frees the page without it being opened again.
TEST_F(RunPage, AnotherAgentsRunBlocksStartUntilItEndsAndItsNoticeOpensIt) {
    testing::offerAgentModel(*model);
    auto screen = open();
    model->setTab(AppTab::agents);
    auto profile = agents::testing::profileWith({"remember"});
    // The default script begins with a call of the remember tool. This profile allows it, so the
    // run reaches the approval and stays there until something decides or stops it.
    ASSERT_TRUE(await(controller().start(profile, "Remember my tea.")));
    // The run waits for its approval, so it stays in progress.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return controller().approvals().state().pending.has_value(); }, 30'000));
    const auto writer = *named("Writing helper");
    AgentRunScreen *page = push(*screen, writer.id);
    ASSERT_NE(page, nullptr);
    // A goal is set, so Start can be held back by the other run alone.
    page->setGoal(QStringLiteral("Write a haiku."));
    auto *start = shown<QAbstractButton>(*page, QStringLiteral("agent-start"));
    EXPECT_FALSE(start->isEnabled());
    auto *busy = shown<design::NoticeCard>(*page, QStringLiteral("agent-run-busy"));
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->kind(), design::NoticeCard::Kind::info);
    EXPECT_TRUE(busy->accessibleName().contains(QString::fromStdString(profile.name) +
                                                QStringLiteral(" is still running")))
        << busy->accessibleName().toStdString();
    QTest::mouseClick(static_cast<QAbstractButton *>(busy->actionButton()), Qt::LeftButton);
    EXPECT_EQ(screen->path().back(), AgentRoute{AgentRoute::run{profile.id}});
    auto *running = qobject_cast<AgentRunScreen *>(screen->stack()->top());
    ASSERT_NE(running, nullptr);
    // The page opened from the notice shows the run that is already going, the same session
    // object, and not a new one.
    EXPECT_EQ(running->session(), controller().activeSession());
    // Brings back the writer's page, which the rest of the test goes on using through the pointers
    // it already has.
    screen->pop();

    // The run's end takes the notice away and enables Start on the same page.
    controller().activeSession()->stop();
    // Stopping is asynchronous. The controller has no active session once the run has really
    // ended, so the test waits for that and then lets the page hear of it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().activeSession() == nullptr; }, 30'000));
    QApplication::processEvents();
    EXPECT_EQ(shown(*page, QStringLiteral("agent-run-busy")), nullptr);
    // The same button as before: the page has updated itself in place and kept the goal that was
    // set while it was blocked.
    EXPECT_TRUE(start->isEnabled());
}

// Start goes from the page through the controller to a session, and the session carries the
// trimmed goal: "  Write a haiku.\n" becomes "Write a haiku.".
TEST_F(RunPage, StartRecordsTheRunOfThisAgentWithTheGoalAsTyped) {
    testing::offerAgentModel(*model);
    auto screen = open();
    const auto writer = *named("Writing helper");
    AgentRunScreen *page = push(*screen, writer.id);
    ASSERT_NE(page, nullptr);
    page->setGoal(QStringLiteral("  Write a haiku.\n"));
    QTest::mouseClick(shown<QAbstractButton>(*page, QStringLiteral("agent-start")), Qt::LeftButton);
    // A click returns before the run exists, so the session is waited for and not read directly.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->session() != nullptr; }, 30'000));
    EXPECT_EQ(page->session()->goal(), "Write a haiku.");
    QApplication::processEvents();
    EXPECT_EQ(shown(*page, QStringLiteral("agent-compose")), nullptr);
    // A start that works is silent; the page changing to the run is the only sign of it.
    EXPECT_FALSE(toastText().has_value());
}

// Reads a file whole and in binary mode, so line ends and other bytes come back unchanged. If the
// file cannot be opened the result is an empty text, which fails a comparison with the expected
// one.
std::string runFileText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Where the timeline's rows stand apart from a column of them laid out from scratch: each shown
// row at the column's full width and its own height for it, one gap below the row above.
std::string rowStackFaults(const AgentRunScreen &page) {
    // The page must already have its timeline, as the column's width and spacing are read from it.
    // The result is empty when each row is in place; comparing it with "" makes a failure print
    // the rows that are not.
    const auto *timeline = page.findChild<QWidget *>(QStringLiteral("agent-timeline"));
    const int gap = timeline->layout()->spacing();
    std::string faults;
    int top = 0;
    for (const AgentTimelineRow *row : page.timelineRows()) {
        // A hidden row takes neither height nor gap, so the next shown row moves up to where it
        // stood.
        if (row->isHidden()) {
            continue;
        }
        // Wrapped text gets taller as the column gets narrower, so a row that supports it is asked
        // for its height at the real width. The plain size hint would be that of another width.
        const int height = row->hasHeightForWidth() ? row->heightForWidth(timeline->width())
                                                    : row->sizeHint().height();
        const QRect place(0, top, timeline->width(), height);
        if (row->geometry() != place) {
            std::ostringstream fault;
            fault << row->item().id << " at " << row->y() << " " << row->width() << "x"
                  << row->height() << ", not " << place.y() << " " << place.width() << "x"
                  << place.height() << "; ";
            faults += fault.str();
        }
        // With a gap of 8, a first row 40 high puts the second at 48, and a second of 60 puts the
        // third at 116.
        top += height + gap;
    }
    return faults;
}

// Follows one run from its approval to a stop by the user and back to a fresh goal. The pointers
// to the meter and the card are kept across the stop on purpose: the page must update these
// widgets and not build them again.
TEST_F(RunPage, LiveRunFollowsItsApprovalStopsTwiceAndOffersAuditAndNewRun) {
    testing::offerAgentModel(*model);
    auto screen = open();
    model->setTab(AppTab::agents);
    // A stored agent, so that its page has the goal editor again after the run.
    auto profile = agents::testing::profileWith({"remember"});
    await(controller().save(profile));
    // The page is open before the run starts, so it has to pick the run up by itself.
    AgentRunScreen *page = push(*screen, profile.id);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(await(controller().start(profile, "Remember my tea.")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return testing::pendingIs(controller(), "m1"); }, 30'000));
    // The page hears of the approval after the controller, through the session's changes, and
    // a section it adds then shows on the next turn of the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto *text = shown<design::ZorvaText>(*page, QStringLiteral("agent-live-status-text"));
        return text != nullptr && text->text() == QStringLiteral("Waiting for your approval") &&
               shown(*page, QStringLiteral("agent-activity")) != nullptr;
    }));

    EXPECT_EQ(shown(*page, QStringLiteral("agent-compose")), nullptr);
    auto *goal = shown<QLabel>(*page, QStringLiteral("agent-run-goal"));
    ASSERT_NE(goal, nullptr);
    EXPECT_EQ(goal->text(), QStringLiteral("Remember my tea."));
    auto *meter = shown<AgentBudgetMeter>(*page, QStringLiteral("agent-budget"));
    ASSERT_NE(meter, nullptr);
    // The meter ticks while the run is in progress, as its time goes on even when nothing else
    // changes. After the stop below it must no longer do so.
    EXPECT_TRUE(meter->ticks());
    auto *status = shown<design::ZorvaText>(*page, QStringLiteral("agent-live-status-text"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Waiting for your approval"));
    auto *activity = shown<design::SectionTitle>(*page, QStringLiteral("agent-activity"));
    ASSERT_NE(activity, nullptr);
    ASSERT_NE(activity->detailText(), nullptr);
    // The call is counted although it still waits for its approval. It also shows that waiting
    // does not hide the detail.
    EXPECT_EQ(activity->detailText()->text(), QStringLiteral("1 tool call"));
    // One row per item; the tool call's card waits for the approval.
    const auto &items = page->session()->state().items;
    // Rows and items must match one to one, since the row of an item is updated in place by later
    // changes.
    ASSERT_EQ(page->timelineRows().size(), items.size());
    AgentToolCard *card = nullptr;
    // The script makes one tool call in its first turn, so there is one such card to find among
    // the rows.
    for (AgentTimelineRow *row : page->timelineRows()) {
        if (auto *tool = qobject_cast<AgentToolCard *>(row->content())) {
            card = tool;
        }
    }
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(AgentToolCard::stateMark(card->tool()).text, QStringLiteral("Needs approval"));
    EXPECT_EQ(rowStackFaults(*page), "");
    auto *stop = shown<design::ZorvaButton>(*page, QStringLiteral("agent-stop"));
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), QStringLiteral("Stop"));
    EXPECT_EQ(shown(*page, QStringLiteral("agent-open-audit")), nullptr);

    // Stop twice: one label, one stopped run; the same card shows where the call ended.
    QTest::mouseClick(stop, Qt::LeftButton);
    // The label changes at once, before the run has really stopped. A second click must neither
    // change it again nor disturb the stop under way.
    EXPECT_EQ(stop->text(), QStringLiteral("Stopping"));
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_EQ(stop->text(), QStringLiteral("Stopping"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page->session() != nullptr && page->session()->state().outcome; }, 30'000));
    QApplication::processEvents();
    EXPECT_TRUE(page->session()->state().outcome->as<agents::AgentRunStatus::Stopped>());
    auto *notice = shown<design::NoticeCard>(*page, QStringLiteral("agent-run-status"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->kind(), design::NoticeCard::Kind::info);
    // A stopped run has no answer, so the page shows the outcome and leaves the answer's card out.
    EXPECT_EQ(shown(*page, QStringLiteral("agent-answer")), nullptr);
    EXPECT_EQ(shown(*page, QStringLiteral("agent-live-status")), nullptr);
    EXPECT_EQ(shown(*page, QStringLiteral("agent-stop")), nullptr);
    EXPECT_FALSE(meter->ticks());
    bool sameCard = false;
    for (AgentTimelineRow *row : page->timelineRows()) {
        sameCard = sameCard || row->content() == card;
    }
    // The card is the same object as before the stop, so whatever the user had opened in it
    // survives.
    EXPECT_TRUE(sameCard);
    // The approval is gone with the run, so the card may not go on asking for it.
    EXPECT_NE(card->tool().state, AgentToolActivity::State::awaitingApproval);
    EXPECT_EQ(rowStackFaults(*page), "");
    // A row leaving the column and coming back moves the rows below it.
    ASSERT_GE(page->timelineRows().size(), 2U);
    AgentTimelineRow *first = page->timelineRows().front();
    // Hiding a row without the page knowing tests the column's own layout, and not the page's
    // handling of new items.
    first->hide();
    QApplication::processEvents();
    // The last row can stand at 0 only if nothing is shown above it, so this also relies on the
    // timeline having just two rows here.
    EXPECT_EQ(page->timelineRows().back()->y(), 0);
    EXPECT_EQ(rowStackFaults(*page), "");
    first->show();
    QApplication::processEvents();
    EXPECT_EQ(rowStackFaults(*page), "");

    // Audit trail pushes the stored run's audit; New run brings the goal back.
    const std::string recordID = page->session()->recordID();
    // This button was missing while the run was going, as checked above; it is offered once the
    // run has ended.
    auto *audit = shown<QAbstractButton>(*page, QStringLiteral("agent-open-audit"));
    ASSERT_NE(audit, nullptr);
    QTest::mouseClick(audit, Qt::LeftButton);
    EXPECT_EQ(screen->path().back(), AgentRoute{AgentRoute::audit{recordID}});
    screen->pop();
    auto *again = shown<QAbstractButton>(*page, QStringLiteral("agent-new-run"));
    ASSERT_NE(again, nullptr);
    QTest::mouseClick(again, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(page->session(), nullptr);
    // New run drops the session and puts the old goal into the editor, so that it can be changed
    // and tried again.
    EXPECT_EQ(page->goal(), QStringLiteral("Remember my tea."));
    EXPECT_NE(shown(*page, QStringLiteral("agent-compose")), nullptr);
    EXPECT_EQ(shown(*page, QStringLiteral("agent-running")), nullptr);
}

// A script with a single answer is enough: the resumed run is expected to make one request to the
// model, and the test counts it.
class RunPageResumed : public RunPage {
protected:
    RunPageResumed()
        : RunPage(ScriptedModel(std::vector<agents::testing::Turn>{answer("Read it.")})) {}
};

// Resume of an agent that reads shared files opens its page held: the notice asks for the files
// again above the files card, nothing runs until its Continue, and the run then goes on.
TEST_F(RunPageResumed, AResumedRunWaitsOnItsPageForItsFilesUntilContinue) {
    testing::offerAgentModel(*model);
    auto profile = agents::testing::profileWith({"read_file"});
    await(controller().load());
    await(controller().save(profile));
    // The run is written straight into the store as cancelled, and the checkpoint below gives it a
    // state to go on from. Together they make it one that can be resumed, without a first run
    // having to be played.
    const auto run = testing::plantAgentRun(*store, profile, "Sum up my notes.",
                                            persistence::AgentRunStatus::cancelled, core::now());
    testing::plantCheckpoint(*store, run, 2);
    auto screen = open();
    // The controller was loaded before the run was planted, so it has to load again to learn of it
    // and offer Resume.
    await(controller().load());
    QApplication::processEvents();

    auto *resume = shown<QAbstractButton>(*screen, QStringLiteral("agent-resume"));
    ASSERT_NE(resume, nullptr);
    QTest::mouseClick(resume, Qt::LeftButton);
    // Resume works asynchronously and opens the page when it is ready; until then the path is
    // empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->path().empty(); }, 30'000));
    auto *page = qobject_cast<AgentRunScreen *>(screen->stack()->top());
    ASSERT_NE(page, nullptr);
    QApplication::processEvents();
    auto *notice = shown<design::NoticeCard>(*page, QStringLiteral("agent-resume-files"));
    ASSERT_NE(notice, nullptr);
    auto *status = shown<design::ZorvaText>(*page, QStringLiteral("agent-live-status-text"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Waiting for you to continue"));
    EXPECT_NE(shown(*page, QStringLiteral("agent-files-card")), nullptr);
    EXPECT_NE(shown(*page, QStringLiteral("agent-files-none")), nullptr);
    EXPECT_NE(shown(*page, QStringLiteral("agent-stop")), nullptr);
    // The model has been asked nothing so far, which is the proof that the run is really held and
    // not just labelled so.
    EXPECT_TRUE(scripted.requests().empty());

    QTemporaryDir folder;
    const std::filesystem::path notes = folder.filePath(QStringLiteral("notes.txt")).toStdString();
    std::ofstream(notes) << "Green tea.";
    ASSERT_TRUE(await(controller().files().grant({notes})).empty());
    QApplication::processEvents();
    EXPECT_NE(shown(*page, QStringLiteral("agent-shared-file")), nullptr);
    // Sharing a file does not continue the run by itself. The user may want to add more files
    // first, so Continue alone lets it go on.
    EXPECT_TRUE(scripted.requests().empty());

    // The button's object name is shared by all notices, so it is looked up inside this notice and
    // not on the whole page.
    auto *proceed = shown<QAbstractButton>(*notice, QStringLiteral("notice-action"));
    ASSERT_NE(proceed, nullptr);
    EXPECT_EQ(proceed->text(), QStringLiteral("Continue"));
    QTest::mouseClick(proceed, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page->session() != nullptr && page->session()->state().outcome; }, 30'000));
    QApplication::processEvents();
    EXPECT_EQ(shown(*page, QStringLiteral("agent-resume-files")), nullptr);
    EXPECT_EQ(page->session()->state().outcome, agents::AgentRunStatus::completed());
    // One request in total: holding the run and then continuing it did not send the turn twice.
    EXPECT_EQ(scripted.requests().size(), 1U);
}

// Two answers for two runs on the same page: a Markdown text, and one of nothing but white space.
class RunPageAnswers : public RunPage {
protected:
    RunPageAnswers()
        : RunPage(ScriptedModel(std::vector<agents::testing::Turn>{answer("**Done**: three lines."),
                                                                   answer("  \n ")})) {}
};

// The answer has to leave the page as its Markdown source, both on the clipboard and in the shared
// file. A blank answer has nothing to copy or share, so its buttons are left out.
TEST_F(RunPageAnswers, CompletedRunOffersCopyAndShareOfItsAnswerAndABlankOneNeither) {
    testing::offerAgentModel(*model);
    auto screen = open();
    const auto writer = *named("Writing helper");
    AgentRunScreen *page = push(*screen, writer.id);
    ASSERT_NE(page, nullptr);
    // Starts with whatever goal the editor holds and waits for the outcome, so it serves both
    // runs. It returns nothing because ASSERT_TRUE leaves a function with a plain return.
    const auto runToTheEnd = [&] {
        QTest::mouseClick(shown<QAbstractButton>(*page, QStringLiteral("agent-start")),
                          Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return page->session() != nullptr && page->session()->state().outcome; },
            30'000));
        QApplication::processEvents();
    };
    page->setGoal(QStringLiteral("Write three lines."));
    runToTheEnd();
    auto *notice = shown<design::NoticeCard>(*page, QStringLiteral("agent-run-status"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->kind(), design::NoticeCard::Kind::success);
    ASSERT_NE(shown(*page, QStringLiteral("agent-answer")), nullptr);
    auto *text = shown<AgentMarkdown>(*page, QStringLiteral("agent-answer-text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "**Done**: three lines.");

    QTest::mouseClick(shown<QAbstractButton>(*page, QStringLiteral("agent-answer-copy")),
                      Qt::LeftButton);
    // The asterisks are still there: what is copied is the source and not the formatted text.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("**Done**: three lines."));
    EXPECT_EQ(toastText(), QStringLiteral("Copied"));

    // Share writes the answer as a Markdown file and offers it in the share sheet.
    QTest::mouseClick(shown<QAbstractButton>(*page, QStringLiteral("agent-answer-share")),
                      Qt::LeftButton);
    // The sheet appears after the file has been written, so it is waited for instead of looked up
    // right after the click.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->findChild<ShareSheet *>() != nullptr; }, 30'000));
    auto *sheet = page->findChild<ShareSheet *>();
    ASSERT_EQ(sheet->urls().size(), 1);
    const std::filesystem::path file = sheet->urls().front().toLocalFile().toStdString();
    // The file name contains the agent's name, which is what the receiver of the file sees.
    EXPECT_EQ(file.filename(), "agent-answer-Writing helper.md");
    EXPECT_EQ(runFileText(file), "**Done**: three lines.");
    // The folder that holds the file is open to its owner alone, so other users of the machine
    // cannot read the answer there. The mask leaves the special bits, such as the sticky bit, out
    // of the comparison.
    EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // The sheet is closed before the page is clicked again.
    sheet->window()->close();

    // A blank answer: the sentence, and neither button.
    QTest::mouseClick(shown<QAbstractButton>(*page, QStringLiteral("agent-new-run")),
                      Qt::LeftButton);
    QApplication::processEvents();
    // No goal is set for this second run: New run has put the first one back, and Start would be
    // disabled without it.
    runToTheEnd();
    EXPECT_NE(shown(*page, QStringLiteral("agent-answer-none")), nullptr);
    EXPECT_EQ(shown(*page, QStringLiteral("agent-answer-copy")), nullptr);
    EXPECT_EQ(shown(*page, QStringLiteral("agent-answer-share")), nullptr);
}

// Works on rows that are built directly, without a page or a run. It checks that updating an item
// changes its card in place, so that an opened section stays open, and ends with the meter's
// columns at two text sizes.
TEST_F(RunPage, CardsKeepTheirTogglesCutLongOutputsAndTheMeterStacksAtLargeText) {
    // An output of 8,001 user-perceived characters of three bytes each, the last one a marker.
    std::string output;
    // Each round adds the letter e and a combining accent, 1 + 2 bytes and two code points that
    // show as one character. With the marker that is 24,001 bytes but 8,001 characters, so a limit
    // that counted bytes or code points would cut in the wrong place.
    for (int index = 0; index < 8000; ++index) {
        output += "e\u0301";
    }
    output += "Z";
    AgentToolActivity tool;
    tool.callID = "c1";
    tool.name = "read_file";
    tool.arguments = core::JSONValue::object({{"path", "notes.txt"}});
    tool.state = AgentToolActivity::State::running;
    AgentTimelineRow row(*model, AgentTimelineItem{7, tool});
    row.resize(600, 400);
    row.show();
    auto *card = qobject_cast<AgentToolCard *>(row.content());
    ASSERT_NE(card, nullptr);
    // A call that is still running has no output, so there is nothing to open.
    EXPECT_EQ(row.findChild<QWidget *>(QStringLiteral("agent-tool-output-toggle")), nullptr);

    tool.state = AgentToolActivity::State::finished;
    tool.output = output;
    // The same item ID and the same call, so the row must hand the change to the card it has.
    row.setItem(AgentTimelineItem{7, tool});
    EXPECT_EQ(row.content(), card);
    EXPECT_EQ(card->outputCharacters(), 8001U);
    QApplication::processEvents();
    // Nothing of the output is laid out until the section opens.
    EXPECT_EQ(row.findChild<QLabel *>(QStringLiteral("agent-tool-output")), nullptr);
    auto *toggle = shown<QAbstractButton>(row, QStringLiteral("agent-tool-output-toggle"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Output"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(card->showsOutput());
    auto *shownOutput = shown<QLabel>(row, QStringLiteral("agent-tool-output"));
    ASSERT_NE(shownOutput, nullptr);
    EXPECT_EQ(shownOutput->textFormat(), Qt::PlainText);
    // The cut falls after a whole character, with its accent, and an ellipsis on a line of its own
    // marks it. The marker Z was the character past the limit and must be gone.
    EXPECT_TRUE(shownOutput->text().endsWith(QStringLiteral("e\u0301\n\u2026")));
    EXPECT_FALSE(shownOutput->text().contains(QLatin1Char('Z')));
    EXPECT_NE(shown(row, QStringLiteral("agent-tool-output-note")), nullptr);
    // Copy takes the whole output, marker included; the cut is a matter of display.
    QTest::mouseClick(shown<QAbstractButton>(row, QStringLiteral("agent-tool-copy-output")),
                      Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), output);
    EXPECT_EQ(toastText(), QStringLiteral("Copied"));
    // An update of the same call keeps the section open; exactly 8,000 shows whole.
    output.pop_back();
    tool.output = output;
    row.setItem(AgentTimelineItem{7, tool});
    QApplication::processEvents();
    EXPECT_TRUE(card->showsOutput());
    EXPECT_EQ(card->outputCharacters(), 8000U);
    // At exactly 8,000 characters nothing is cut, so the note about the cut must go away while the
    // section stays open.
    EXPECT_EQ(shown(row, QStringLiteral("agent-tool-output-note")), nullptr);
    EXPECT_EQ(shown<QLabel>(row, QStringLiteral("agent-tool-output"))->text().toStdString(),
              output);

    // A sub-agent's report toggle survives the updates of its item.
    AgentDelegateActivity delegate;
    delegate.id = "d1";
    delegate.task = "Check the figures.";
    // The same tool twice, once with a result and once still without one. Each use gets its own
    // badge, so two are expected.
    delegate.tools = {{"read_file", false}, {"read_file", std::nullopt}};
    delegate.status = agents::AgentRunStatus::completed();
    AgentTimelineRow sub(*model, AgentTimelineItem{8, delegate});
    sub.show();
    auto *subCard = qobject_cast<AgentDelegateCard *>(sub.content());
    ASSERT_NE(subCard, nullptr);
    EXPECT_EQ(sub.findChild<QWidget *>(QStringLiteral("agent-delegate-tools"))
                  ->findChildren<design::ZorvaBadge *>()
                  .size(),
              2);
    QTest::mouseClick(shown<QAbstractButton>(sub, QStringLiteral("agent-delegate-report-toggle")),
                      Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(subCard->showsReport());
    // The report arrives after its section was opened, and has to show in it at once without
    // closing it.
    delegate.report = "All **fine**.";
    sub.setItem(AgentTimelineItem{8, delegate});
    QApplication::processEvents();
    EXPECT_EQ(sub.content(), subCard);
    EXPECT_TRUE(subCard->showsReport());
    EXPECT_NE(shown(sub, QStringLiteral("agent-delegate-report")), nullptr);

    // The meter of a run: two columns at the standard size, one at an accessibility size.
    auto profile = agents::testing::profileWith({"remember"});
    // This session is not begun. The meter needs just its profile and state, and a run in progress
    // would only make the result depend on time.
    AgentRunSession run(profile, "Goal", "run-1", model->sharedStore(), model->runner());
    const QFont standard = QApplication::font();
    {
        // Each meter lives in a block of its own, so it is gone before the application's font
        // changes and the next one is built under the new font.
        AgentBudgetMeter meter(run);
        EXPECT_EQ(meter.columns(), 2);
    }
    QFont large = standard;
    large.setPointSizeF(13 * design::ZorvaFont::accessibilityScale);
    QApplication::setFont(large);
    {
        AgentBudgetMeter meter(run);
        EXPECT_EQ(meter.columns(), 1);
    }
    // The font belongs to the whole application, so it is put back for the tests that follow.
    QApplication::setFont(standard);
}

// Checks the running mark in two ways: its accessible name, and its actual pixels. A widget could
// have the right size and name and still paint nothing, or paint a solid block.
TEST_F(RunPage, RunningMarksDrawAnIndicatorThatReadsAsRunning) {
    AgentToolActivity tool;
    tool.callID = "c1";
    tool.name = "web_fetch";
    tool.state = AgentToolActivity::State::running;
    AgentDelegateActivity delegate;
    delegate.id = "d1";
    delegate.task = "Find the tenancy rules.";
    struct Case {
        AgentTimelineItem item;
        const char *mark;
        const char *name;
    };
    // The two cards use different names for the mark and different words, but must draw the same
    // sort of indicator.
    for (const Case &c :
         {Case{AgentTimelineItem{1, tool}, "agent-tool-state", "Running"},
          Case{AgentTimelineItem{2, delegate}, "agent-delegate-state", "Working, step 1"}}) {
        AgentTimelineRow row(*model, c.item);
        row.resize(600, row.sizeHint().height());
        row.show();
        QApplication::processEvents();
        QWidget *mark = shown(row, QString::fromLatin1(c.mark));
        ASSERT_NE(mark, nullptr) << c.mark;
        // The indicator: the mark itself, or the first of its parts, before its text.
        QWidget *indicator = mark;
        // The child furthest to the left is the indicator, as it stands before the text. A mark
        // without children draws the indicator itself, which the starting value covers.
        for (QWidget *child : mark->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (indicator == mark || child->x() < indicator->x()) {
                indicator = child;
            }
        }
        EXPECT_EQ(mark->accessibleName().toStdString(), c.name) << c.mark;
        ASSERT_GE(indicator->width(), 12) << c.mark;
        // What it paints by itself: some marks on a clear ground, never a filled block.
        QImage image(indicator->size(), QImage::Format_ARGB32_Premultiplied);
        // A new image has undefined contents, so without this the count would include leftover
        // pixels.
        image.fill(Qt::transparent);
        // Drawing the children but not the window's background keeps the ground transparent. With
        // the background painted, each pixel would count and the share would be 1.
        indicator->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Pixels more than half opaque count; the faint ones at smoothed edges do not.
                painted += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
            }
        }
        const double share = static_cast<double>(painted) / (image.width() * image.height());
        // In an indicator of 16 by 16, which is 256 pixels, this accepts from 6 to 127 painted
        // ones: enough to be seen, too few for a filled block.
        EXPECT_GT(share, 0.02) << c.mark;
        EXPECT_LT(share, 0.5) << c.mark;
    }
}

// Counts the paints of each watched widget, its descendants' included.
class RunPaintCounter final : public QObject {
public:
    // The filter goes on the row and on the descendants it has at this moment, and each of them is
    // entered under its row. Children added later are not counted, so a test watches a row once
    // its content is built.
    void watch(QWidget &row) {
        row.installEventFilter(this);
        owners[&row] = &row;
        for (QWidget *child : row.findChildren<QWidget *>()) {
            child->installEventFilter(this);
            owners[child] = &row;
        }
    }
    // Leads from a watched widget to the row it belongs to; a row leads to itself.
    std::map<QObject *, QObject *> owners;
    // Paints of a row or of what it held when watched, and of the row itself: one a frame.
    std::map<QObject *, int> paints;
    std::map<QObject *, int> rowPaints;
    // Told the row of each paint, if set.
    std::function<void(QObject *row)> painted;

protected:
    // The filter sees a paint before the widget carries it out, so a count going up means that the
    // paint has reached the widget. Returning false lets the event go on; returning true would
    // keep the widget from painting.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            ++paints[owners[watched]];
            // The row itself is painted once a frame, while its children add paints of their own
            // in the same frame. Counting it apart gives a number of frames.
            if (owners[watched] == watched) {
                ++rowPaints[watched];
            }
            if (painted) {
                painted(owners[watched]);
            }
        }
        return false;
    }
};

TEST_F(RunPage, DisclosureRowsCentreTheirTextsOnTheirHeight) {
    AgentToolActivity tool;
    tool.callID = "c1";
    tool.name = "read_file";
    tool.state = AgentToolActivity::State::finished;
    tool.output = "Heating off since Monday.";
    AgentDelegateActivity delegate;
    delegate.id = "d1";
    delegate.task = "Count the days.";
    delegate.status = agents::AgentRunStatus::completed();
    // Both kinds of card with such a row are checked, each in the state that makes its toggle
    // appear: a finished call with output and a completed sub-agent.
    for (const auto &[item, toggle] :
         {std::pair{AgentTimelineItem{1, tool}, "agent-tool-output-toggle"},
          std::pair{AgentTimelineItem{2, delegate}, "agent-delegate-report-toggle"}}) {
        AgentTimelineRow row(*model, item);
        row.resize(600, row.sizeHint().height());
        row.show();
        QApplication::processEvents();
        auto *button = shown<QAbstractButton>(row, QString::fromLatin1(toggle));
        ASSERT_NE(button, nullptr) << toggle;
        const auto texts = button->findChildren<design::ZorvaText *>();
        ASSERT_FALSE(texts.isEmpty()) << toggle;
        for (const design::ZorvaText *text : texts) {
            // Each text keeps its own height in the middle of the row: one stretched to the
            // row's height paints its line at the top.
            ASSERT_LT(text->height() + 8, button->height()) << toggle;
            // Centres of whole-pixel rectangles are rounded, so a difference of 1 is allowed. In a
            // row 44 high the centre is at 21, and a text 20 high placed at 12 has its centre at
            // 21 as well.
            EXPECT_LE(std::abs(text->geometry().center().y() - button->rect().center().y()), 1)
                << toggle << ": " << text->text().toStdString();
        }
    }
}

// A streamed answer can bring many deltas within one frame. The row shows the first at once, holds
// the others and shows the latest when the frame ends, so the cost follows the frames and not the
// deltas. The rows above must not be painted at all.
TEST_F(RunPage, ABurstOfTextDeltasLaysOutOnlyItsRowOnceAFrame) {
    QWidget column;
    auto *layout = new QVBoxLayout(&column);
    std::vector<AgentTimelineRow *> rows;
    for (AgentTimelineItem item :
         {AgentTimelineItem{1, AgentTimelineItem::Step{1}},
          AgentTimelineItem{2, AgentTimelineItem::Notice{"Shared 2 files."}},
          AgentTimelineItem{3, AgentTimelineItem::Text{"Once"}}}) {
        rows.push_back(new AgentTimelineRow(*model, item, &column));
        layout->addWidget(rows.back());
    }
    // The stretch takes the free height, so the rows keep their own height and the text can grow
    // downwards without pushing the others.
    layout->addStretch(1);
    column.resize(600, 500);
    // This first counter is there to find out when the column has come to rest. It has to watch
    // before the column is shown, or it would miss the first paints.
    RunPaintCounter first;
    for (AgentTimelineRow *row : rows) {
        first.watch(*row);
    }
    column.show();
    auto *text = qobject_cast<AgentMarkdown *>(rows[2]->content());
    ASSERT_NE(text, nullptr);
    // The frame a text shown starts: the row's one timer.
    const auto timers = rows[2]->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    // The test relies on the row having one timer as a direct child. A second one would make it
    // unclear which of them ends the frame.
    ASSERT_EQ(timers.size(), 1);
    const QTimer &frame = *timers.front();
    // Every row painted once, and past the frame of the first text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows[2]->isVisible(); }, 1'000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::ranges::all_of(rows, [&](QObject *row) { return first.paints[row] > 0; }) &&
                   !frame.isActive();
        },
        30'000));
    // A fresh counter starts from zero, so the paints from showing the column do not count against
    // the burst.
    RunPaintCounter counter;
    for (AgentTimelineRow *row : rows) {
        counter.watch(*row);
    }

    // A hundred deltas at once: the first shows, the last at the end of its frame.
    std::string grown = "Once";
    // The loop does not return to the event loop, so the timer cannot fire in between. That is why
    // the text is still "Once more" afterwards, with the other 99 updates waiting.
    for (int delta = 0; delta < 100; ++delta) {
        grown += " more";
        rows[2]->setItem(AgentTimelineItem{3, AgentTimelineItem::Text{grown}});
        if (delta == 0) {
            EXPECT_EQ(text->text(), grown);
        }
    }
    EXPECT_EQ(text->text(), "Once more");
    bool grownPainted = false;
    // Set when the text's row is painted while the full text is in place. A paint that came before
    // the last text does not count as showing it.
    counter.painted = [&](QObject *row) {
        grownPainted |= row == rows[2] && text->text() == grown;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->text() == grown; }, 1'000));
    // Painted, and past the frame of the last text with nothing left to show; what the frame's
    // end asked to repaint comes before the count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grownPainted && !frame.isActive(); }, 30'000));
    QApplication::processEvents();
    EXPECT_EQ(rows[2]->content(), text);
    // Neither row above was touched: the growth stayed within the row of the text.
    EXPECT_EQ(counter.paints[rows[0]], 0);
    EXPECT_EQ(counter.paints[rows[1]], 0);
    EXPECT_GE(counter.paints[rows[2]], 1);
    // Two texts shown, each painted in one frame or two (its views grow in place, so each of
    // them paints in those frames too).
    EXPECT_LE(counter.rowPaints[rows[2]], 4);
}

// One answer whose text arrives in deltas, each held until the test lets it through.
class RunPagePaced : public RunPage {
protected:
    // The base is built first, so the script is made from the parameter before that is moved into
    // the member of the same name. The pace is handed over in the body, when both the model and
    // the pace exist.
    explicit RunPagePaced(std::vector<std::string> deltas)
        : RunPage(ScriptedModel(std::vector<std::vector<core::testing::Step>>{script(deltas)}))
        , deltas(std::move(deltas)) {
        scripted.pacedBy(pace);
    }
    // One step for each delta, then the end of the turn. It is static because it runs while the
    // base is still being built. Nothing holds the end of the turn apart in the tests: letting the
    // last delta through ends the run.
    static std::vector<core::testing::Step> script(const std::vector<std::string> &deltas) {
        std::vector<core::testing::Step> steps;
        for (const std::string &delta : deltas) {
            steps.emplace_back(core::StreamEvent::textDelta(delta));
        }
        steps.emplace_back(core::StreamEvent::messageCompleted(core::StopReason::endOfTurn));
        return steps;
    }
    // The writing helper's page (its model offered before the tab opens), its run started and its
    // first delta waiting.
    AgentRunScreen *startPaced(AgentsScreen &screen) {
        const auto writer = named("Writing helper");
        // These are EXPECT checks because ASSERT cannot be used in a function that returns a
        // value. On failure the caller gets null and asserts on that.
        EXPECT_TRUE(writer);
        AgentRunScreen *page = writer ? push(screen, writer->id) : nullptr;
        EXPECT_NE(page, nullptr);
        if (page == nullptr) {
            return nullptr;
        }
        page->setGoal(QStringLiteral("Summarise the notes."));
        QTest::mouseClick(shown<QAbstractButton>(*page, QStringLiteral("agent-start")),
                          Qt::LeftButton);
        // One step held means that the model has been asked and waits with its first delta, so a
        // test can install its watchers before any text arrives.
        EXPECT_TRUE(QTest::qWaitFor([&] { return pace->held() == 1; }, 30'000));
        return page;
    }
    // The page's row of the answer's text, once it has one.
    static AgentMarkdown *textOf(const AgentRunScreen &page, AgentTimelineRow **row = nullptr) {
        // The row is written to the caller's pointer only when a text is found; otherwise it keeps
        // its value. Null is the result before the first delta and again after the run, when the
        // text has moved to the answer card.
        for (AgentTimelineRow *each : page.timelineRows()) {
            if (auto *text = qobject_cast<AgentMarkdown *>(each->content())) {
                if (row != nullptr) {
                    *row = each;
                }
                return text;
            }
        }
        return nullptr;
    }

    // Shared with the scripted model, which waits on it while the test lets the steps through.
    std::shared_ptr<agents::testing::Pace> pace = std::make_shared<agents::testing::Pace>();
    std::vector<std::string> deltas;
};

// Counts the scroll bar's changes and the viewport's paints in the order they come.
class ScrollFrames final : public QObject {
public:
    // The viewport's paints and the bar's changes go into one string, so their order is kept and
    // not just their numbers.
    explicit ScrollFrames(QScrollArea &area) {
        area.viewport()->installEventFilter(this);
        connect(area.verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this] { events.push_back('s'); });
    }
    // At most one scroll between two paints.
    [[nodiscard]] bool oneScrollAFrame() const { return events.find("ss") == std::string::npos; }
    // An "s" for a scroll and a "p" for a paint. "pspsp" has one scroll to a frame; in "pssp" the
    // view was moved twice for one paint, which is work nobody sees.
    std::string events;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            events.push_back('p');
        }
        return false;
    }
};

// Whenever the timeline or one of its rows paints, whether any shown row overlaps the one above.
class RowOverlaps final : public QObject {
public:
    // Checks at the moment of painting, since rows may overlap for a while as long as it is put
    // right before anything is drawn. A check after the run would miss an overlap that lasted one
    // frame.
    explicit RowOverlaps(const AgentRunScreen &page)
        : page(page)
        , timeline(page.findChild<QWidget *>(QStringLiteral("agent-timeline"))) {
        timeline->installEventFilter(this);
        for (AgentTimelineRow *row : page.timelineRows()) {
            row->installEventFilter(this);
        }
    }
    std::vector<std::string> found;

protected:
    bool eventFilter(QObject *object, QEvent *event) override {
        // Rows join the timeline while the run goes on, so a row found in such an event is watched
        // as well.
        if (event->type() == QEvent::ChildAdded && object == timeline) {
            if (auto *row =
                    qobject_cast<AgentTimelineRow *>(static_cast<QChildEvent *>(event)->child())) {
                row->installEventFilter(this);
            }
        }
        if (event->type() != QEvent::Paint) {
            return false;
        }
        const AgentTimelineRow *above = nullptr;
        // Any paint checks the whole column, because the row that grew and the row that is painted
        // need not be the same. Hidden rows are passed over, as they take no room.
        for (const AgentTimelineRow *row : page.timelineRows()) {
            if (!row->isVisible()) {
                continue;
            }
            // The bottom of a rectangle is its last row of pixels, y + height - 1. A row at 0 that
            // is 40 high has its bottom at 39, so the next may start at 40 but not at 39.
            if (above != nullptr && row->y() < above->geometry().bottom() + 1) {
                found.push_back(std::to_string(row->item().id) + " at " + std::to_string(row->y()) +
                                " over " + std::to_string(above->item().id) + " to " +
                                std::to_string(above->geometry().bottom()));
            }
            above = row;
        }
        return false;
    }

private:
    // Held by reference, so the page has to outlive this object.
    const AgentRunScreen &page;
    QWidget *timeline;
};

// Seven deltas short enough to stay in a small text: the first creates the row, the five in the
// middle are checked one by one, and the last ends the run.
class RunPageShortDeltas : public RunPagePaced {
protected:
    RunPageShortDeltas()
        : RunPagePaced({"Reading", " the", " notes", " now", ": two", " points", "."}) {}
};

// Lets one delta through at a time and waits until it is on the screen, so a delta that is kept
// back, shown in a new row or painted elsewhere is noticed. It then follows the text into the
// answer card.
TEST_F(RunPageShortDeltas, ALiveRunShowsEachDeltaInItsOneRowPaintedAsItArrives) {
    testing::offerAgentModel(*model);
    auto screen = open();
    AgentRunScreen *page = startPaced(*screen);
    ASSERT_NE(page, nullptr);
    // Both watchers are installed before the first delta, so the arrival of the text's row is
    // covered too.
    RowOverlaps overlaps(*page);
    ScrollFrames frames(*page->scrollArea());
    pace->letThrough();
    AgentTimelineRow *row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Also stores the row, which is needed below to wait for the end of its fade and to
            // count its paints.
            const AgentMarkdown *text = textOf(*page, &row);
            return text != nullptr && text->text() == deltas[0];
        },
        30'000));
    AgentMarkdown *text = textOf(*page);
    const std::vector<AgentTimelineRow *> rows = page->timelineRows();
    // At least one other row has to exist, or the check that no other row is painted would say
    // nothing.
    ASSERT_GE(rows.size(), 2U);
    // Held again before the next delta, and risen into place: whatever the first one moved has
    // settled.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pace->held() == 1 && row->graphicsEffect() == nullptr; }, 30'000));
    // The repaint its fade asked for at its end comes before the count.
    QApplication::processEvents();
    RunPaintCounter counter;
    for (AgentTimelineRow *each : rows) {
        counter.watch(*each);
    }

    // Each delta shows in the same row, painted, before the next one comes. The last one ends
    // the run, which moves the text to the answer.
    std::string shownText = deltas[0];
    for (std::size_t i = 1; i + 1 < deltas.size(); ++i) {
        shownText += deltas[i];
        // Read before the delta is let through, so the wait below needs a paint that came after it
        // and cannot be satisfied by an earlier one.
        const int paints = counter.paints[row];
        pace->letThrough();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return text->text() == shownText && counter.paints[row] > paints; }, 30'000))
            << i;
        // The same pointers in the same order: no row was added, replaced or moved for the delta.
        EXPECT_EQ(page->timelineRows(), rows) << i;
        EXPECT_EQ(textOf(*page), text) << i;
    }
    // No delta painted another row.
    for (AgentTimelineRow *each : rows) {
        // The text's row is left out, as it has to be painted; for the others even one paint is
        // too many.
        if (each != row) {
            EXPECT_EQ(counter.paints[each], 0) << each->item().id;
        }
    }
    pace->letThrough();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page->session() != nullptr && page->session()->state().outcome; }, 30'000));
    // The outcome is completed and not just present, as a failed run would end the wait as well.
    EXPECT_TRUE(page->session()->state().outcome->as<agents::AgentRunStatus::Completed>());
    QApplication::processEvents();
    auto *answerText = shown<AgentMarkdown>(*page, QStringLiteral("agent-answer-text"));
    ASSERT_NE(answerText, nullptr);
    EXPECT_EQ(answerText->text(), shownText + deltas.back());
    // The answer card shows the view the text grew in, not one built again, as a fresh one.
    EXPECT_EQ(answerText, text);
    // The view was moved and not copied, so the timeline has no text row left and the answer is
    // not shown twice.
    EXPECT_EQ(textOf(*page), nullptr);
    // A view of the same text that was built in one go serves as the measure: growing by deltas
    // must lead to the same height, with no leftover space between its parts.
    const AgentMarkdown fresh(answerText->text());
    EXPECT_EQ(answerText->heightForWidth(answerText->width()),
              fresh.heightForWidth(answerText->width()));
    // The message is evaluated only when the check fails, so reading the first entry of an empty
    // list does not happen.
    EXPECT_TRUE(overlaps.found.empty()) << overlaps.found.front();
    EXPECT_EQ(rowStackFaults(*page), "");
    EXPECT_TRUE(frames.oneScrollAFrame()) << frames.events;
}

// Sixty numbered lines as deltas. The empty line after each makes it a paragraph of its own in
// Markdown, so the text gets taller with each delta.
class RunPageLongDeltas : public RunPagePaced {
protected:
    RunPageLongDeltas()
        : RunPagePaced(lines()) {}
    // Static, as it is called for the base's argument, before this object exists.
    static std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (int line = 1; line <= 60; ++line) {
            out.push_back("Line " + std::to_string(line) + " of the answer.\n\n");
        }
        return out;
    }
};

// The opposite of the short deltas: nearly all the text comes in one burst. The timeline has to
// end up at the bottom, but may scroll once a frame at most and not once a delta.
TEST_F(RunPageLongDeltas, TheTimelineFollowsABurstOfGrowingTextLessOftenThanItsDeltas) {
    testing::offerAgentModel(*model);
    auto screen = open();
    // A low window, so the sixty paragraphs cannot fit and the page has to scroll.
    screen->resize(900, 500);
    AgentRunScreen *page = startPaced(*screen);
    ASSERT_NE(page, nullptr);
    QScrollBar *bar = page->scrollArea()->verticalScrollBar();
    ScrollFrames frames(*page->scrollArea());
    RowOverlaps overlaps(*page);

    // All but the last delta at once (the last ends the run): many arrive within a frame, and
    // the text grows past the window.
    pace->letThrough(static_cast<int>(deltas.size()) - 1);
    std::string all;
    // Sums up the 59 deltas that were let through; the last one is still held and must not be
    // expected yet.
    for (std::size_t i = 0; i + 1 < deltas.size(); ++i) {
        all += deltas[i];
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Three things must hold together: the whole burst is shown, the model waits with the
            // last delta, and the bar is at its end. The bar alone could be at its end earlier,
            // while the text was still growing.
            const AgentMarkdown *text = textOf(*page);
            return text != nullptr && text->text() == all && pace->held() == 1 &&
                   bar->value() == bar->maximum();
        },
        30'000))
        << bar->value() << " of " << bar->maximum();
    // Copied now, so the scrolls caused by the end of the run are not counted with those of the
    // burst.
    const std::string seen = frames.events;
    const auto scrolls = std::count(seen.begin(), seen.end(), 's');
    EXPECT_GT(bar->maximum(), 0);
    // Without this, a timeline that did not follow at all would pass the upper limit below.
    EXPECT_GT(scrolls, 0) << seen;
    // Fewer scrolls than the 60 deltas shows that several of them shared a frame. The size is cast
    // because the count is signed.
    EXPECT_LT(scrolls, static_cast<std::ptrdiff_t>(deltas.size())) << seen;
    EXPECT_TRUE(frames.oneScrollAFrame()) << seen;
    EXPECT_TRUE(overlaps.found.empty()) << overlaps.found.front();
    // Releases the last delta, after which the turn completes and the run gets its outcome.
    pace->letThrough();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return page->session()->state().outcome.has_value(); }, 30'000));
    // Once its last frame has been laid out, the grown row pushes nothing out of place.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowStackFaults(*page).empty(); }))
        << rowStackFaults(*page);
}

} // namespace agentRunScreenTests
} // namespace
} // namespace zorva::ui
