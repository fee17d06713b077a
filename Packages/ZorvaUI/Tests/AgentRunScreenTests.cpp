// The run page before a run, offscreen over a real application model and agents controller:
// its states, notices, shared files and Start.
#include "AgentRunTestSupport.hpp"
#include "AgentsScreenFixture.hpp"
#include "ZorvaAgents/Tests/AgentTestSupport.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/Agents/AgentFileAccess.hpp"
#include "ZorvaUI/Agents/AgentProfileSummary.hpp"
#include "ZorvaUI/Agents/AgentRunScreen.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace zorva::ui {
namespace {
namespace agentRunScreenTests {

using agents::testing::answer;
using agents::testing::calling;
using agents::testing::ScriptedModel;
using testing::await;

core::ToolCall rememberCall(std::string id) {
    return agents::testing::call(std::move(id), "remember",
                                 core::JSONValue::object({{"text", "Likes green tea."}}));
}

class RunPage : public testing::AgentsScreenFixture {
protected:
    RunPage()
        : RunPage(ScriptedModel(std::vector<agents::testing::Turn>{
              calling({rememberCall("m1")}), answer("Saved.")})) {}
    explicit RunPage(ScriptedModel scriptedModel)
        : testing::AgentsScreenFixture(std::move(scriptedModel)) {}

    // The run page of the agent, pushed and on top.
    AgentRunScreen *push(AgentsScreen &screen, const std::string &id) {
        screen.push(AgentRoute{AgentRoute::run{id}});
        QApplication::processEvents();
        return qobject_cast<AgentRunScreen *>(screen.stack()->top());
    }
    static QAction *menuItem(AgentRunScreen &page, const QString &title) {
        for (QAction *action : page.menuButton()->menu()->actions()) {
            if (action->text() == title) {
                return action;
            }
        }
        return nullptr;
    }
};

TEST_F(RunPage, ReadyPageShowsGoalFilesAndLimitsAndStartFollowsTheGoal) {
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
    page->setGoal(QStringLiteral("  \n\t \n"));
    EXPECT_FALSE(start->isEnabled());
    page->goalEditor()->setFocus();
    QTest::keyClicks(page->goalEditor(), QStringLiteral("Tidy this"));
    EXPECT_TRUE(start->isEnabled());

    // The menu pushes the editor and the history.
    QAction *edit = menuItem(*page, QStringLiteral("Edit agent"));
    ASSERT_NE(edit, nullptr);
    Q_EMIT page->menuButton()->menu()->aboutToShow();
    EXPECT_TRUE(edit->isEnabled());
    menuItem(*page, QStringLiteral("Run history"))->trigger();
    EXPECT_EQ(screen->path().back(), AgentRoute{AgentRoute::history{writer.id}});
    screen->pop();
    edit->trigger();
    EXPECT_EQ(screen->path().back(), AgentRoute{AgentRoute::edit{writer.id}});
    screen->pop();

    // Files shared through the file access show as rows; their button stops sharing them.
    QTemporaryDir folder;
    std::vector<std::filesystem::path> files;
    for (const char *name : {"notes.txt", "draft.md"}) {
        files.push_back(std::filesystem::path(folder.path().toStdString()) / name);
        std::ofstream(files.back()) << "Some text.";
    }
    EXPECT_TRUE(await(controller().files().grant(files)).empty());
    QApplication::processEvents();
    EXPECT_EQ(shown(*page, QStringLiteral("agent-files-none")), nullptr);
    EXPECT_EQ(page->findChildren<QWidget *>(QStringLiteral("agent-shared-file")).size(), 2);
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
    EXPECT_EQ(shown(*other, QStringLiteral("agent-files-card")) != nullptr,
              std::ranges::find(analyst.allowedTools, "read_file") != analyst.allowedTools.end());
}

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
    page->setGoal(QStringLiteral("Write a haiku."));
    EXPECT_FALSE(shown<QAbstractButton>(*page, QStringLiteral("agent-start"))->isEnabled());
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
        {false,
         "This model's capabilities are not known, so tool support could not be checked."},
    };
    for (const Case &c : cases) {
        LibraryAccess::updateProvider(
            model->library(), core::ProviderKind::openAI, [&](ProviderState &state) {
                state.models.clear();
                if (c.described) {
                    state.models.push_back(testing::model(core::ProviderKind::openAI,
                                                          "agent-test"));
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

TEST_F(RunPage, AnotherAgentsRunBlocksStartUntilItEndsAndItsNoticeOpensIt) {
    testing::offerAgentModel(*model);
    auto screen = open();
    model->setTab(AppTab::agents);
    auto profile = agents::testing::profileWith({"remember"});
    ASSERT_TRUE(await(controller().start(profile, "Remember my tea.")));
    // The run waits for its approval, so it stays in progress.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return controller().approvals().state().pending.has_value(); }, 30'000));
    const auto writer = *named("Writing helper");
    AgentRunScreen *page = push(*screen, writer.id);
    ASSERT_NE(page, nullptr);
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
    EXPECT_EQ(running->session(), controller().activeSession());
    screen->pop();

    // The run's end takes the notice away and enables Start on the same page.
    controller().activeSession()->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().activeSession() == nullptr; }, 30'000));
    QApplication::processEvents();
    EXPECT_EQ(shown(*page, QStringLiteral("agent-run-busy")), nullptr);
    EXPECT_TRUE(start->isEnabled());
}

TEST_F(RunPage, StartRecordsTheRunOfThisAgentWithTheGoalAsTyped) {
    testing::offerAgentModel(*model);
    auto screen = open();
    const auto writer = *named("Writing helper");
    AgentRunScreen *page = push(*screen, writer.id);
    ASSERT_NE(page, nullptr);
    page->setGoal(QStringLiteral("  Write a haiku.\n"));
    QTest::mouseClick(shown<QAbstractButton>(*page, QStringLiteral("agent-start")),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->session() != nullptr; }, 30'000));
    EXPECT_EQ(page->session()->goal(), "Write a haiku.");
    QApplication::processEvents();
    EXPECT_EQ(shown(*page, QStringLiteral("agent-compose")), nullptr);
    EXPECT_FALSE(toastText().has_value());
}

} // namespace agentRunScreenTests
} // namespace
} // namespace zorva::ui
