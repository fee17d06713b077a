// The shell's one leave check: a tab change from the sidebar, a menu shortcut or the program
// passes the current screen first, and an agent editor with changes asks before it is dropped.
#include "AgentRunTestSupport.hpp"
#include "AppModelFixture.hpp"
#include "DiscardQuestion.hpp"
#include "ZorvaUI/Agents/AgentEditorForm.hpp"
#include "ZorvaUI/Agents/AgentEditorScreen.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shell/MacSidebar.hpp"
#include "ZorvaUI/Shell/MainView.hpp"
#include "ZorvaUI/Shell/ZorvaCommands.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <functional>

namespace zorva::ui {
namespace {
namespace tabLeaveTests {

using testing::discardQuestion;

// Holds the window, toolbar and commands that stand around the main view. The view itself is made
// only in dirtyEditor(), so a test calls that before it uses view.
class TabLeave : public testing::AppModelFixture {
protected:
    TabLeave() {
        window.addToolBar(&toolbar);
        window.resize(1180, 780);
        commands = new ZorvaCommands(window);
        commands->setApp(model.get());
    }

    // The agents tab with a new agent's editor holding a typed name.
    AgentEditorForm &dirtyEditor() {
        model->setOnboardingDone(true);
        testing::offerAgentModel(*model);
        view = new MainView(*model, toolbar, &window);
        window.setCentralWidget(view);
        window.show();
        model->setTab(AppTab::agents);
        // Lets pending events run before the current screen is read, since the code below needs it
        // to be the agents screen.
        QApplication::processEvents();
        auto *screen = qobject_cast<AgentsScreen *>(view->screen());
        EXPECT_NE(screen, nullptr);
        screen->push(AgentRoute{AgentRoute::create{}});
        auto *page = qobject_cast<AgentEditorScreen *>(screen->stack()->top());
        EXPECT_NE(page, nullptr);
        AgentEditorForm *form = page->form();
        auto *name = form->findChild<QLineEdit *>(QStringLiteral("agent-name"));
        // Typed as key events, the way a user does it, so the form becomes dirty through its own
        // input handling.
        QTest::keyClicks(name, QStringLiteral("Draft"));
        EXPECT_TRUE(form->isDirty());
        return *form;
    }

    QMainWindow window;
    // Declared after window and so destroyed before it: the toolbar then takes itself off its
    // parent. In the other order the window would try to delete a member.
    QToolBar toolbar{&window};
    ZorvaCommands *commands;
    // The window is the view's parent and deletes it; this pointer then becomes null instead of
    // dangling.
    QPointer<MainView> view;
};

// The callers take turns on the same editor, so each round also shows that the answer before it
// left the changes in place and that the question can come again.
TEST_F(TabLeave, EveryKindOfCallerAsksAndKeepEditingKeepsTheTab) {
    AgentEditorForm &form = dirtyEditor();
    // Becomes null if the form is deleted, which the plain reference could not tell.
    const QPointer<AgentEditorForm> editor = &form;
    const std::vector<std::pair<const char *, std::function<void()>>> callers{
        {"sidebar",
         [&] { QTest::mouseClick(view->sidebar()->row(AppTab::models), Qt::LeftButton); }},
        {"shortcut", [&] { commands->action(ZorvaCommands::Item::models)->trigger(); }},
        {"program", [&] { model->setTab(AppTab::models); }},
    };
    for (const auto &[kind, change] : callers) {
        change();
        // The change returns while the question is still open; otherwise the test could not reach
        // its buttons.
        QMessageBox *question = discardQuestion();
        ASSERT_NE(question, nullptr) << kind;
        QTest::mouseClick(
            question->findChild<QAbstractButton *>(QStringLiteral("agent-discard-cancel")),
            Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(model->tab(), AppTab::agents) << kind;
        // The click was on the models row, so both rows are checked: the sidebar must go on
        // marking the tab that stayed.
        EXPECT_TRUE(view->sidebar()->row(AppTab::agents)->isChecked()) << kind;
        EXPECT_FALSE(view->sidebar()->row(AppTab::models)->isChecked()) << kind;
        EXPECT_FALSE(editor.isNull()) << kind;
    }

    // "Discard changes" goes on to the tab that was asked for.
    commands->action(ZorvaCommands::Item::models)->trigger();
    QMessageBox *question = discardQuestion();
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(
        question->findChild<QAbstractButton *>(QStringLiteral("agent-discard-confirm")),
        Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(model->tab(), AppTab::models);
    EXPECT_NE(qobject_cast<ModelsScreen *>(view->screen()), nullptr);
}

// Emptying the name puts the form back to its starting content. Being dirty thus depends on what
// the form holds now, not on whether anything was ever typed.
TEST_F(TabLeave, AnEditorWithoutChangesLetsTheTabGoAtOnce) {
    AgentEditorForm &form = dirtyEditor();
    auto *name = form.findChild<QLineEdit *>(QStringLiteral("agent-name"));
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    ASSERT_FALSE(form.isDirty());
    // No events are run after this click: the tab must have changed by the time it returns.
    QTest::mouseClick(view->sidebar()->row(AppTab::lab), Qt::LeftButton);
    EXPECT_EQ(discardQuestion(), nullptr);
    EXPECT_EQ(model->tab(), AppTab::lab);
}

} // namespace tabLeaveTests
} // namespace
} // namespace zorva::ui
