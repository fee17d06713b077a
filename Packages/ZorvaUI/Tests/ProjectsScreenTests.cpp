// The projects sheet on the real application model and a store file in a private data folder:
// the list and its empty state, creation through the prompt, the stack following the path, and
// the list read again when the path empties.
#include "ProjectsTestSupport.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/Projects/ProjectDetailController.hpp"
#include "ZorvaUI/Projects/ProjectDetailScreen.hpp"
#include "ZorvaUI/Projects/ProjectRow.hpp"
#include "ZorvaUI/Projects/ProjectsController.hpp"
#include "ZorvaUI/Projects/ProjectsScreen.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace projectsScreenTests {

using testing::await;
using testing::projectsEventually;

// Holds one projects sheet at a time and reads its rows by object name. A test fills the store,
// calls shown(), and then drives the sheet through its buttons or its controller, whose path
// decides which editor lies over the list.
class ProjectsScreenTest : public testing::ProjectsFixture {
protected:
    // Waits for the first load to end, whether or not it could read the store: the loaded flag is
    // set in both cases. Calling it again replaces the sheet with a fresh one whose path is empty,
    // while the store keeps its projects.
    ProjectsScreen &shown() {
        screen = std::make_unique<ProjectsScreen>(*model);
        screen->resize(620, 680);
        screen->show();
        EXPECT_TRUE(projectsEventually([&] { return screen->controller().state().loaded; }));
        return *screen;
    }
    // Each row's object name is "project-row-" followed by the project's name, so this gives the
    // names in the order shown. Rows not made yet are missing from it.
    [[nodiscard]] std::vector<std::string> rowNames() const {
        std::vector<std::string> names;
        for (ProjectRow *row : screen->rows()) {
            names.push_back(row->objectName().toStdString());
        }
        return names;
    }
    // The index counts the rows as shown, newest project first, and must name a row that exists.
    [[nodiscard]] QString countsOf(std::size_t index) const {
        return screen->rows()[index]
            ->findChild<design::ZorvaText *>(QStringLiteral("project-row-counts"))
            ->text();
    }

    // Null until a test builds the sheet, either through shown() or by itself when the time before
    // the load matters.
    std::unique_ptr<ProjectsScreen> screen;
};

TEST_F(ProjectsScreenTest, TheEmptyStateShowsOnlyOnceALoadHasEnded) {
    // Built but not shown, because shown() would return only after the load this check has to come
    // before.
    screen = std::make_unique<ProjectsScreen>(*model);
    // Before the first load: the list, without rows.
    EXPECT_FALSE(screen->showsEmptyState());
    EXPECT_TRUE(screen->rows().empty());
    // Showing the sheet is what starts the first load.
    screen->show();
    ASSERT_TRUE(projectsEventually([&] { return screen->controller().state().loaded; }));
    EXPECT_TRUE(screen->showsEmptyState());
    // "Create a project" opens the prompt as the toolbar's button does.
    screen->emptyState()->findChild<QAbstractButton *>(QStringLiteral("projects-create"))->click();
    EXPECT_TRUE(screen->controller().state().creating);
    ASSERT_NE(screen->prompt(), nullptr);
}

TEST_F(ProjectsScreenTest, RowsListTheActiveProjectsWithTheirCounts) {
    // Created first and so expected last, at index 2, below the two projects named Twin.
    const auto course = project("Course", "graduationcap");
    (void)conversation(course.id, "Week 1");
    const auto archivedChat = conversation(course.id, "Old week");
    // Archived conversations are counted: "Week 1" and "Old week" make the two in the row's text.
    persistence::setConversationArchived(*store, archivedChat.id, true);
    (void)document("notes.md", course.id);
    (void)memory("Due on Fridays", course.id, persistence::MemoryOrigin::user, false);
    const auto gone = project("Gone");
    persistence::updateProject(*store, gone.id, core::now(),
                               [](persistence::ProjectRecord &r) { r.archived = true; });
    (void)project("Twin");
    (void)project("Twin");

    shown();
    EXPECT_FALSE(screen->showsEmptyState());
    // Newest first; two projects of one name share their identifier; archived ones stay out.
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"project-row-Twin", "project-row-Twin",
                                                    "project-row-Course"}));
    // One is written in the singular, while two and nought take the plural, as the second check
    // shows with its zeros.
    EXPECT_EQ(countsOf(2), QString::fromUtf8("2 conversations \u00B7 1 document \u00B7 1 memory"));
    EXPECT_EQ(countsOf(0),
              QString::fromUtf8("0 conversations \u00B7 0 documents \u00B7 0 memories"));
}

// The prompt's field feeds the controller's name; Create and Cancel both leave it empty, and
// closing the prompt either way clears `creating`.
TEST_F(ProjectsScreenTest, ThePromptEmptiesItsNameHoweverItCloses) {
    shown();
    // Cancel comes first, so the second pass also shows that a prompt opened after a cancelled one
    // starts with an empty field.
    for (const char *button : {"cancel", "accept"}) {
        screen->findChild<QAbstractButton *>(QStringLiteral("project-new"))->click();
        QDialog *prompt = screen->prompt();
        ASSERT_NE(prompt, nullptr);
        auto *field = prompt->findChild<QLineEdit *>(QStringLiteral("prompt-field"));
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_EQ(field->placeholderText(), QStringLiteral("Name"));
        QTest::keyClicks(field, QStringLiteral("Draft"));
        // The state follows each key, so the name is known to the controller before a button is
        // pressed.
        EXPECT_EQ(screen->controller().state().newName, "Draft");
        // Cancel and accept have to clear the name and the flag within the click, since the checks
        // below do not wait.
        prompt->findChild<QPushButton *>(QString::fromLatin1(button))->click();
        EXPECT_EQ(screen->controller().state().newName, "");
        EXPECT_FALSE(screen->controller().state().creating) << button;
    }
    // Escape closes it too.
    screen->controller().setCreating(true);
    ASSERT_NE(screen->prompt(), nullptr);
    // The key goes to the dialog and not to its field, and the flag must follow a close that
    // neither button caused.
    QTest::keyClick(screen->prompt(), Qt::Key_Escape);
    EXPECT_FALSE(screen->controller().state().creating);
}

// Each case creates a project through the controller and reads it back from the store, so the name
// is checked as kept and the other fields as the defaults of a new project.
TEST_F(ProjectsScreenTest, CreationStoresTheNameAsTheStoreKeepsItAndOpensTheProject) {
    struct Case {
        std::string typed;
        std::string kept;
    };
    // Eighty is the longest name kept: with "overflow" added the text has 88 characters, and the
    // last eight are cut.
    const std::string eighty(80, 'n');
    // Tags, an entity and an invisible direction mark have to come back unchanged, as a name is
    // plain text.
    const std::string markup = "<b>Client</b>\u200F &amp;";
    for (const Case &c :
         {Case{"  Course \n", "Course"}, Case{eighty + "overflow", eighty}, Case{markup, markup}}) {
        // A fresh sheet for each case, so its path is empty and holds exactly one entry after the
        // creation.
        shown();
        screen->controller().setNewName(c.typed);
        await(screen->controller().create());
        const ProjectsState &state = screen->controller().state();
        ASSERT_EQ(state.path.size(), 1U) << c.typed;
        // The path holds project ids, and its first entry is the project just made.
        const persistence::ProjectRecord created = stored(state.path[0]);
        EXPECT_EQ(created.name, c.kept);
        EXPECT_EQ(created.symbol, "folder");
        EXPECT_EQ(created.instructions, "");
        EXPECT_FALSE(created.defaultModel.has_value());
        EXPECT_FALSE(created.routingMode.has_value());
        // Listed, and its editor open over the list.
        EXPECT_TRUE(std::ranges::any_of(
            state.projects, [&](const auto &summary) { return summary.project.id == created.id; }));
        ASSERT_NE(screen->detail(), nullptr);
        EXPECT_EQ(screen->detail()->controller().projectID(), created.id);
        // The depth counts the pages pushed over the list, so it is 1 with an editor open and 0 on
        // the list itself.
        EXPECT_EQ(screen->stack().depth(), 1);
    }
}

TEST_F(ProjectsScreenTest, ABlankNameCreatesNothingAndShowsTheStoreSentence) {
    (void)project("Kept");
    shown();
    // The last case ends in an em space, so blank means more than the ASCII spaces.
    for (const char *blank : {"", "   ", "\n\t\u2003"}) {
        // Cleared on each pass, so that the message found below comes from this attempt and not
        // from the one before.
        model->setToast(std::nullopt);
        screen->controller().setNewName(blank);
        await(screen->controller().create());
        ASSERT_TRUE(model->toast().has_value());
        EXPECT_EQ(model->toast()->text, QStringLiteral("A project needs a name."));
        EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
        EXPECT_TRUE(screen->controller().state().path.empty());
        // The one project is "Kept", which also shows that the list was not emptied by the
        // refusal.
        EXPECT_EQ(screen->controller().state().projects.size(), 1U);
    }
}

// A failed read looks like a store without projects.
TEST_F(ProjectsScreenTest, AListThatCannotBeReadShowsTheEmptyState) {
    (void)project("Unreadable");
    // The table is renamed before the sheet exists, so its very first read fails.
    damage("ALTER TABLE project RENAME TO projectElsewhere");
    shown();
    EXPECT_TRUE(screen->showsEmptyState());
    EXPECT_TRUE(screen->controller().state().projects.empty());
}

// A row pushes the editor; going back saves what was typed first and reads the list again, so
// the row shows the new name; deleting in the editor returns to the list without the project.
TEST_F(ProjectsScreenTest, TheStackFollowsThePathAndTheListFollowsTheEditor) {
    // Created first, so it is the second row until it is changed.
    const auto course = project("Course");
    (void)project("Other");
    shown();
    ASSERT_EQ(screen->rows().size(), 2U);
    screen->rows()[1]->click();
    EXPECT_EQ(screen->controller().state().path, std::vector<std::string>{course.id});
    // Valid only while this editor is on the stack; after going back it is fetched again for the
    // next one.
    ProjectDetailScreen *detail = screen->detail();
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(
        projectsEventually([&] { return detail->controller().state().project.has_value(); }));
    EXPECT_EQ(screen->stack().title(), QStringLiteral("Course"));
    QLineEdit *name = detail->nameField();
    // With the old name selected the typing replaces it; without this the new text would be added
    // to "Course".
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Course 2"));

    QSignalSpy reloaded(&screen->controller(), &ProjectsController::changed);
    // Going back empties the path at once, but the save and the new read of the list end later and
    // are waited for.
    screen->stack().backButton()->click();
    EXPECT_TRUE(screen->controller().state().path.empty());
    ASSERT_TRUE(projectsEventually([&] {
        return screen->rows().size() == 2 &&
               screen->rows()[0]->objectName() == QStringLiteral("project-row-Course 2");
    }));

    screen->rows()[0]->click();
    detail = screen->detail();
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(
        projectsEventually([&] { return detail->controller().state().project.has_value(); }));
    detail->deleteButton()->click();
    ASSERT_TRUE(detail->controller().state().confirmDelete);
    ASSERT_NE(detail->deleteConfirmation(), nullptr);
    detail->deleteConfirmation()
        ->findChild<QAbstractButton *>(QStringLiteral("project-delete-confirm"))
        ->click();
    // The path empties when the editor reports the deletion, and the row leaves when the list has
    // been read; both are awaited.
    ASSERT_TRUE(projectsEventually(
        [&] { return screen->controller().state().path.empty() && screen->rows().size() == 1; }));
    EXPECT_EQ(rowNames(), std::vector<std::string>{"project-row-Other"});
    EXPECT_EQ(screen->stack().depth(), 0);
}

// A long list makes the rows in view first and the others as it scrolls; read again, it keeps
// the row of every project still listed and shows each project as stored, in the store's order.
TEST_F(ProjectsScreenTest, ALongListMakesRowsAsTheyShowAndKeepsThemAcrossReloads) {
    // More rows than a sheet 680 pixels high can show, so some are still unmade after the first
    // load.
    constexpr std::size_t count = 60;
    std::vector<persistence::ProjectRecord> made;
    for (std::size_t index = 0; index < count; ++index) {
        made.push_back(project("Project " + std::to_string(index)));
    }
    shown();
    EXPECT_GT(screen->rows().size(), 0U);
    EXPECT_LT(screen->rows().size(), count);
    QScrollBar *bar =
        screen->findChild<QScrollArea *>(QStringLiteral("projects-list"))->verticalScrollBar();
    // The maximum grows as rows are added, so one jump to the end is not enough. Each try scrolls
    // to the current end until all 60 exist.
    ASSERT_TRUE(projectsEventually([&] {
        bar->setValue(bar->maximum());
        return screen->rows().size() == count;
    }));
    // Compares the rows with the state by position, so order and content are checked together. The
    // fatal check protects the indexing, but it leaves only this lambda and not the test.
    const auto listsTheStore = [&] {
        const auto &projects = screen->controller().state().projects;
        ASSERT_EQ(screen->rows().size(), projects.size());
        for (std::size_t index = 0; index < projects.size(); ++index) {
            const QString name = QString::fromStdString(projects[index].project.name);
            EXPECT_EQ(rowNames()[index], "project-row-" + projects[index].project.name);
            EXPECT_EQ(screen->rows()[index]
                          ->findChild<design::ZorvaText *>(QStringLiteral("project-row-name"))
                          ->text(),
                      name);
        }
    };
    listsTheStore();

    // Kept as pointers to compare with later. They must not be followed after the reload, as the
    // row of the deleted project may be gone.
    const std::vector<ProjectRow *> before = screen->rows();
    // Dated a minute ahead, so the renamed project sorts before all others however quickly the
    // sixty were made.
    persistence::updateProject(*store, made[10].id, core::now() + std::chrono::minutes(1),
                               [](persistence::ProjectRecord &r) { r.name = "Renamed"; });
    (void)persistence::deleteProject(*store, made[20].id, persistence::DeleteContents::no);
    await(screen->controller().reload());
    EXPECT_EQ(rowNames().front(), "project-row-Renamed");
    listsTheStore();
    // Each row after the reload must be one of the earlier objects, the renamed one and the moved
    // ones included. Rows built anew would show the same text but fail here.
    for (ProjectRow *row : screen->rows()) {
        EXPECT_TRUE(std::ranges::find(before, row) != before.end())
            << row->objectName().toStdString();
    }
}

} // namespace projectsScreenTests
} // namespace
} // namespace zorva::ui
