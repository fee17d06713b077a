// A real window on a virtual X server: a live run's approval shows as a window-modal sheet over
// the main window through a presenter of the test's own; Return approves nothing, Escape denies,
// and "Allow once" lets the run finish.
#include "AgentRunTestSupport.hpp"
#include "AppModelFixture.hpp"
#include "ZorvaAgents/Tests/AgentTestSupport.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaUI/Agents/AgentApprovalBroker.hpp"
#include "ZorvaUI/Agents/AgentApprovalSheet.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace zorva::ui {
namespace {
namespace agentApprovalWindowTests {

using agents::testing::ScriptedModel;

using testing::rememberingTwice;

class ApprovalWindow : public testing::AppModelFixture {
protected:
    ApprovalWindow()
        : ApprovalWindow(rememberingTwice()) {}
    explicit ApprovalWindow(ScriptedModel scriptedModel)
        : testing::AppModelFixture(scriptedModel.resolve())
        , scripted(std::move(scriptedModel)) {
        testing::offerAgentModel(*model);
    }

    // Shows the pending request as the agents screen will: a sheet over the window whose
    // dismissal denies the shown request.
    void present(QWidget &window) {
        AgentApprovalBroker &broker = AgentsController::shared(*model).approvals();
        QObject::connect(&broker, &AgentApprovalBroker::changed, &window, [&, this] {
            const auto &pending = broker.state().pending;
            if (sheet) {
                sheet->close();
            }
            if (!pending) {
                return;
            }
            const std::string id = pending->id;
            auto *content = new AgentApprovalSheet(
                *pending,
                [&broker, id](const agents::ApprovalDecision &d) { broker.resolve(d, id); },
                [this] { AgentsController::shared(*model).activeSession()->stop(); });
            sheet = zorvaSheet(&window, content, [&broker, id] {
                broker.resolve(agents::ApprovalDecision::deny(), id);
            });
        });
    }

    ScriptedModel scripted;
    QPointer<ZorvaSheet> sheet;
};

TEST_F(ApprovalWindow, ReturnApprovesNothingEscapeDeniesAndAllowOnceFinishes) {
    QMainWindow window;
    window.resize(900, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    present(window);
    AgentsController &controller = AgentsController::shared(*model);
    model->setTab(AppTab::agents);
    auto profile = agents::testing::profileWith({"remember"});
    ASSERT_TRUE(testing::await(controller.start(profile, "Remember my tea.")));

    // The first request: Return does nothing, Escape closes the sheet and denies.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet && sheet->isVisible(); }, 30'000));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    EXPECT_EQ(QApplication::activeModalWidget(), sheet.data());
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_EQ(controller.approvals().state().pending->id, "m1");
    QTest::keyClick(sheet, Qt::Key_Escape);

    // The second: "Allow once" lets the run save the memory and finish.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto &pending = controller.approvals().state().pending;
            return pending && pending->id == "m2" && sheet && sheet->isVisible();
        },
        30'000));
    auto *allow = sheet->findChild<QAbstractButton *>(QStringLiteral("approval-allow-once"));
    ASSERT_NE(allow, nullptr);
    QTest::mouseClick(allow, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return controller.state().session && controller.state().session->state().outcome; },
        30'000));
    EXPECT_EQ(controller.state().session->state().outcome, agents::AgentRunStatus::completed());
    EXPECT_EQ(controller.state().session->state().finalText, "Saved.");
    const auto steps = persistence::agentSteps(*store, controller.state().session->recordID());
    std::vector<persistence::ApprovalDecision> decisions;
    for (const auto &step : steps) {
        if (step.kind == persistence::AgentStepKind::approvalDecision) {
            decisions.push_back(*step.approval);
        }
    }
    EXPECT_EQ(decisions, (std::vector<persistence::ApprovalDecision>{
                             persistence::ApprovalDecision::denied,
                             persistence::ApprovalDecision::approved}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet; }, 10'000));
}

} // namespace agentApprovalWindowTests
} // namespace
} // namespace zorva::ui
