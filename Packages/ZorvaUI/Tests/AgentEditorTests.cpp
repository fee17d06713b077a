// The agent editor offscreen over a real application model and its agents controller: the
// form's sections and flows found by object name, saving and deleting through the real store
// (a refusing trigger for the failures), and the pages a deleted agent closes.
#include "AgentRunTestSupport.hpp"
#include "AgentsScreenFixture.hpp"
#include "ZorvaAgents/Tests/AgentTestSupport.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentEditorForm.hpp"
#include "ZorvaUI/Agents/AgentEditorScreen.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace zorva::ui {
namespace {
namespace agentEditorTests {

using agents::testing::answer;
using agents::testing::ScriptedModel;

// Supplies the screen fixture with a scripted model that holds a single answer, and adds helpers
// that find the editor's form, find an open question by its text, and type into a field as a user
// would.
class AgentEditor : public testing::AgentsScreenFixture {
protected:
    AgentEditor()
        : testing::AgentsScreenFixture(
              ScriptedModel(std::vector<agents::testing::Turn>{answer("Done.")})) {}

    // Null has two causes: the top page is not an editor, or it is an editor without a form, as
    // happens for an unknown agent ID. Tests that go on to use the form assert on it first.
    static AgentEditorForm *form(AgentsScreen &screen) {
        auto *page = qobject_cast<AgentEditorScreen *>(screen.stack()->top());
        return page == nullptr ? nullptr : page->form();
    }
    // Looks once and does not wait, so the question has to be open by the time the click that asks
    // it returns. Hidden boxes are skipped because an answered question with the same text may
    // still exist, and one test asks the same question twice.
    static QMessageBox *dialog(const QString &text) {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget);
                box != nullptr && box->isVisible() && box->text() == text) {
                return box;
            }
        }
        return nullptr;
    }
    // Selecting everything first makes the keys replace the old text instead of adding to it. Real
    // key events also trigger the field's textEdited signal, which setText would not.
    static void type(QLineEdit *field, const QString &text) {
        field->selectAll();
        QTest::keyClicks(field, text);
    }
};

TEST_F(AgentEditor, EditingAStarterSavesTheWholeProfileAndCloses) {
    testing::offerAgentModel(*model);
    auto screen = open();
    const auto writer = *named("Writing helper");
    screen->push(AgentRoute{AgentRoute::edit{writer.id}});
    AgentEditorForm *editor = form(*screen);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(screen->stack()->title(), QStringLiteral("Edit agent"));
    EXPECT_FALSE(editor->isDirty());
    // isVisibleTo asks whether the button would show if the screen did, so the answer does not
    // depend on the window itself being visible.
    EXPECT_FALSE(editor->cancelButton()->isVisibleTo(screen.get()));
    EXPECT_FALSE(screen->stack()->backButton()->isHidden());
    EXPECT_NE(shown(*screen, QStringLiteral("agent-delete")), nullptr);
    // Fourteen tool switches and four rule pickers, each under its own name.
    for (const char *tool :
         {"calculator", "datetime", "data_transform", "text_stats", "regex_extract", "unit_convert",
          "document_search", "read_file", "conversation_search", "memory_search", "write_file",
          "remember", "web_fetch", "web_search"}) {
        EXPECT_NE(screen->findChild<QCheckBox *>(QStringLiteral("agent-tool-") +
                                                 QString::fromLatin1(tool)),
                  nullptr)
            << tool;
    }
    for (const char *level :
         {"sensitiveData", "localModification", "externalNetwork", "externalSideEffects"}) {
        EXPECT_NE(screen->findChild<QComboBox *>(QStringLiteral("agent-rule-") +
                                                 QString::fromLatin1(level)),
                  nullptr);
    }
    // The read-only level has no picker, so the form gives no way to change its rule.
    EXPECT_EQ(screen->findChild<QComboBox *>(QStringLiteral("agent-rule-readOnly")), nullptr);

    // A tool switched on, a step limit and a total-token limit: dirty, back hidden, Cancel shown.
    const bool hadFetch = editor->state().toolBinding("web_fetch");
    auto *fetch = screen->findChild<QCheckBox *>(QStringLiteral("agent-tool-web_fetch"));
    fetch->click();
    EXPECT_EQ(editor->state().toolBinding("web_fetch"), !hadFetch);
    // The section for website hosts follows the web_fetch switch, so it is expected exactly when
    // the click turned the tool on.
    EXPECT_EQ(shown(*screen, QStringLiteral("agent-hosts-section")) != nullptr, !hadFetch);
    screen->findChild<QSpinBox *>(QStringLiteral("agent-budget-steps"))->setValue(20);
    shown<QCheckBox>(*screen, QStringLiteral("agent-budget-tokens-toggle"))->click();
    auto *tokens = shown<QLineEdit>(*screen, QStringLiteral("agent-budget-tokens"));
    ASSERT_NE(tokens, nullptr);
    // One below the smallest accepted limit of 1000, so the error appears and Save is disabled.
    type(tokens, QStringLiteral("999"));
    EXPECT_NE(shown(*screen, QStringLiteral("agent-budget-tokens-error")), nullptr);
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    type(tokens, QStringLiteral("50,000"));
    EXPECT_EQ(shown(*screen, QStringLiteral("agent-budget-tokens-error")), nullptr);
    EXPECT_TRUE(editor->isDirty());
    // With unsaved edits the way out is Cancel, which asks first. A visible Back button would
    // offer a way round that question.
    EXPECT_TRUE(screen->stack()->backButton()->isHidden());
    EXPECT_TRUE(editor->cancelButton()->isVisibleTo(screen.get()));
    ASSERT_TRUE(editor->saveButton()->isEnabled());

    QTest::mouseClick(static_cast<QAbstractButton *>(editor->saveButton()), Qt::LeftButton);
    // Saving finishes later through the event loop, and the editor closes on success. The empty
    // path is the signal that the stored profile can be read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->path().empty(); }, 30'000));
    EXPECT_EQ(toastText(), QStringLiteral("Agent saved"));
    // Looks the agent up again after the save, because the copy taken at the start does not change
    // with it.
    const auto saved = *named("Writing helper");
    EXPECT_EQ(saved.budgets.maxSteps, 20);
    EXPECT_EQ(saved.budgets.maxTotalTokens, 50000);
    EXPECT_EQ(std::find(saved.allowedTools.begin(), saved.allowedTools.end(), "web_fetch") !=
                  saved.allowedTools.end(),
              !hadFetch);
}

TEST_F(AgentEditor, ANewAgentAsksBeforeItsDraftIsDroppedAndAFailedSaveKeepsIt) {
    testing::offerAgentModel(*model);
    auto screen = open();
    screen->push(AgentRoute{AgentRoute::create{}});
    AgentEditorForm *editor = form(*screen);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(screen->stack()->title(), QStringLiteral("New agent"));
    EXPECT_EQ(shown(*screen, QStringLiteral("agent-delete")), nullptr);
    // Tools alone leave a new agent clean.
    screen->findChild<QCheckBox *>(QStringLiteral("agent-tool-web_search"))->click();
    // Switching on web_search brings up the section for the search key, even though the tool
    // change alone does not make the new agent dirty.
    EXPECT_NE(shown(*screen, QStringLiteral("agent-search-key-section")), nullptr);
    EXPECT_FALSE(editor->isDirty());
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    type(shown<QLineEdit>(*screen, QStringLiteral("agent-name")), QStringLiteral("Planner"));
    EXPECT_TRUE(editor->isDirty());

    // "Keep editing" stays; "Discard changes" leaves without storing.
    QTest::mouseClick(static_cast<QAbstractButton *>(editor->cancelButton()), Qt::LeftButton);
    // The click returns while the question is still open, so the test can find it and press its
    // buttons.
    QMessageBox *question = dialog(QStringLiteral("Discard your changes?"));
    ASSERT_NE(question, nullptr);
    auto *keep = question->findChild<QAbstractButton *>(QStringLiteral("agent-discard-cancel"));
    EXPECT_EQ(keep->text(), QStringLiteral("Keep editing"));
    QTest::mouseClick(keep, Qt::LeftButton);
    // The path still holds the create page, so declining changed nothing.
    EXPECT_EQ(screen->path().size(), 1U);

    // A refused save is an error toast; the draft and the page stay.
    store->write([](persistence::Database &db) {
        // SQLite aborts the insert with this message. The save then fails inside the real store,
        // and the message can be looked for in the toast.
        db.execute("CREATE TRIGGER refuse_saves BEFORE INSERT ON agentProfile "
                   "BEGIN SELECT RAISE(ABORT, 'refused here'); END");
    });
    QTest::mouseClick(static_cast<QAbstractButton *>(editor->saveButton()), Qt::LeftButton);
    // Checked before any events are processed: the button must go off at the click itself, so that
    // a second click cannot start another save.
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return toastText().has_value(); }, 30'000));
    EXPECT_TRUE(toastText()->contains(QStringLiteral("refused here")));
    // Gives a queued page change the chance to run, so the next checks would notice an editor that
    // closes late.
    QApplication::processEvents();
    // The same form object must still be there, not a new one filled from the draft, and Save must
    // be enabled again for another try.
    EXPECT_EQ(form(*screen), editor);
    EXPECT_EQ(editor->state().draft.name, "Planner");
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    EXPECT_FALSE(named("Planner"));
    store->write([](persistence::Database &db) { db.execute("DROP TRIGGER refuse_saves"); });

    QTest::mouseClick(static_cast<QAbstractButton *>(editor->cancelButton()), Qt::LeftButton);
    // The first question was closed with "Keep editing", so this has to find a newly opened one.
    question = dialog(QStringLiteral("Discard your changes?"));
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(
        question->findChild<QAbstractButton *>(QStringLiteral("agent-discard-confirm")),
        Qt::LeftButton);
    // Discarding closes the page at once, with no wait, because nothing has to be written.
    EXPECT_TRUE(screen->path().empty());
    EXPECT_FALSE(named("Planner"));
}

TEST_F(AgentEditor, DeletingClosesTheAgentsRunAndEditorPagesAndKeepsItsHistory) {
    testing::offerAgentModel(*model);
    auto screen = open();
    const auto analyst = *named("Analyst");
    const auto writer = *named("Writing helper");
    screen->push(AgentRoute{AgentRoute::run{analyst.id}});
    screen->push(AgentRoute{AgentRoute::history{analyst.id}});
    screen->push(AgentRoute{AgentRoute::run{writer.id}});
    // Remembers the other agent's page, to show later that this very widget survives and is not
    // rebuilt.
    QPointer<QWidget> otherRun = screen->stack()->top();
    screen->push(AgentRoute{AgentRoute::edit{analyst.id}});

    // A refused delete keeps every page.
    store->write([](persistence::Database &db) {
        // The same device as for saving, but on deletion: the row stays, and the attempt ends in
        // an error toast.
        db.execute("CREATE TRIGGER refuse_deletes BEFORE DELETE ON agentProfile "
                   "BEGIN SELECT RAISE(ABORT, 'refused here'); END");
    });
    // Calls the deletion directly and skips the question, since this step is about the failure
    // alone.
    form(*screen)->deleteAgent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return toastText().has_value(); }, 30'000));
    // Pages may close only after the store has confirmed the deletion, so all four are still
    // there.
    EXPECT_EQ(screen->path().size(), 4U);
    store->write([](persistence::Database &db) { db.execute("DROP TRIGGER refuse_deletes"); });

    QTest::mouseClick(shown<QAbstractButton>(*screen, QStringLiteral("agent-delete")),
                      Qt::LeftButton);
    QMessageBox *question = dialog(QStringLiteral("Delete \u201CAnalyst\u201D?"));
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(
        question->findChild<QAbstractButton *>(QStringLiteral("agent-editor-delete-confirm")),
        Qt::LeftButton);
    // Of the four pages, the analyst's run and editor close, so two are left. The removal follows
    // the asynchronous deletion, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->path().size() == 2; }, 30'000));
    // The analyst's history outlives the agent, and the order of the remaining pages is kept.
    EXPECT_EQ(screen->path(), (std::vector<AgentRoute>{{AgentRoute::history{analyst.id}},
                                                       {AgentRoute::run{writer.id}}}));
    // The route path and the widget stack are separate records of the open pages, so both are
    // checked. The writer's run was below the editor and is now on top.
    EXPECT_EQ(screen->stack()->depth(), 2);
    EXPECT_EQ(screen->stack()->top(), otherRun.data());
    EXPECT_FALSE(named("Analyst"));

    // An id the controller no longer knows shows the missing view.
    screen->push(AgentRoute{AgentRoute::edit{analyst.id}});
    // The editor page itself opens, but it has no profile to edit and so no form. It shows the
    // missing view in its place.
    EXPECT_EQ(form(*screen), nullptr);
    EXPECT_NE(shown(*screen, QStringLiteral("agent-editor-missing")), nullptr);
}

} // namespace agentEditorTests
} // namespace
} // namespace zorva::ui
