// The project editor on the real application model and a store file in a private data folder:
// loading, the editing copies, the field writes and the save on leaving, the lists and their
// actions, deletion, and the open conversation of the project reading it again, its requests
// answered by an OpenAI-style stand-in on 127.0.0.1.
#include "ChatChanges.hpp"
#include "ProjectsTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Models/ModelRowList.hpp"
#include "ZorvaUI/Projects/ProjectDetailController.hpp"
#include "ZorvaUI/Projects/ProjectDetailScreen.hpp"
#include "ZorvaUI/Projects/ProjectRow.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace projectDetailTests {

using core::ModelRef;
using core::ProviderKind;
using core::RoutingMode;
using persistence::MemoryOrigin;
using persistence::ProjectRecord;
using testing::await;
using testing::projectsEventually;
using testsupport::WireReply;

// The last argument is the endpoint's id. ProjectChatTest saves an endpoint with that same id,
// "ep-1", so there the model can be reached; in the plain editor tests it is only a value to store
// and compare.
const ModelRef endpointModel(ProviderKind::custom, "local-model", "ep-1");

// Puts a backslash before each quote and backslash so that the text can stand inside a JSON
// string: say "hi" becomes say \"hi\". Other characters pass unchanged, line breaks included, so
// the text handed in must not hold control characters.
std::string escapedAnswer(const std::string &text) {
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// Builds a streamed chat completion of two events: one chunk that carries the whole text as its
// delta, then the [DONE] mark that ends the stream. The blank line after each is what closes a
// server-sent event, so both pieces must keep their two line breaks. The empty events reply only
// supplies the frame, and its pieces are replaced here.
WireReply answerWith(const std::string &text) {
    WireReply reply = WireReply::events("");
    reply.pieces = {"data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,"
                    "\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
                        escapedAnswer(text) + "\"},\"finish_reason\":null}]}\n\n",
                    "data: [DONE]\n\n"};
    return reply;
}

// Holds one editor at a time and counts its two callbacks. A test prepares the store first, then
// calls loaded(), and from there works through the widgets or through controller(), reading the
// result both from the state and from the store.
class ProjectDetailTest : public testing::ProjectsFixture {
protected:
    // Destroying an editor starts the save of what was typed, so it goes first, while the model it
    // was built on is still in place, and the open conversation is closed after it.
    void TearDown() override {
        screen.reset();
        closeChat(*model);
    }

    // Shows an editor without waiting for its load. The new editor is built before the assignment
    // destroys the previous one, so the old one's save on leaving starts here, and references into
    // the old screen or its controller end with this call.
    ProjectDetailScreen &editor(const std::string &id) {
        screen = std::make_unique<ProjectDetailScreen>(
            *model, id, [this] { ++opened; }, [this] { ++deleted; });
        screen->resize(620, 900);
        screen->show();
        return *screen;
    }
    // The load is started by building and showing the editor, so this only waits for the record to
    // arrive. For an id that has no project the wait fails; such a test calls editor() and awaits
    // load() itself.
    ProjectDetailScreen &loaded(const std::string &id) {
        editor(id);
        EXPECT_TRUE(
            projectsEventually([&] { return screen->controller().state().project.has_value(); }));
        return *screen;
    }
    // Belongs to the current editor, so it must not be called before editor() or after
    // screen.reset().
    ProjectDetailController &controller() const { return screen->controller(); }

    // The rows' first lines, from the state the screen shows.
    static std::vector<std::string> accessibleNames(const std::vector<ProjectRow *> &rows) {
        std::vector<std::string> names;
        for (ProjectRow *row : rows) {
            names.push_back(row->accessibleName().toStdString());
        }
        return names;
    }
    // Triggers the first action with this title. The row hands over a menu of its own for the
    // call, which is destroyed on return, so no popup is opened. The function returns nothing
    // because the fatal assertion inside needs that; the assertion leaves only this helper, and
    // the calling test goes on.
    static void runAction(ProjectRow *row, const QString &title) {
        std::unique_ptr<QMenu> menu = row->contextMenu();
        ASSERT_NE(menu, nullptr);
        for (QAction *action : menu->actions()) {
            if (action->text() == title) {
                action->trigger();
                return;
            }
        }
        // Reached only when no title matched, so a renamed action fails here and not later as a
        // wait that runs out.
        ADD_FAILURE() << "no action " << title.toStdString();
    }

    // Null until editor() is called and again after a test resets it to play the editor closing.
    std::unique_ptr<ProjectDetailScreen> screen;
    // Grows when a conversation is opened from the editor, by the new chat button or by a row.
    int opened = 0;
    // Grows each time deleteProject() returns to the list, also when the project was gone before.
    int deleted = 0;
};

// Each kind of record exists in this project and also outside it, so a list that forgot to filter
// by project would show a record too many.
TEST_F(ProjectDetailTest, ALoadFillsTheListsAndSeedsTheCopiesOnce) {
    const auto course = project("Course", "book", std::nullopt, RoutingMode::balanced, "Be brief");
    const auto other = project("Other");
    const auto pinned = conversation(course.id, "Pinned one");
    // The pinned conversation is the first one created, so an order by newest alone would not put
    // it in front.
    persistence::setConversationPinned(*store, pinned.id, true);
    const auto untitled = conversation(course.id, "");
    const auto archived = conversation(course.id, "Archived one");
    // An archived conversation still belongs to its project: the three expected below are the
    // pinned, the untitled and this one.
    persistence::setConversationArchived(*store, archived.id, true);
    (void)conversation(other.id, "Elsewhere");
    const auto filed = document("filed.md", course.id);
    const auto unfiled = document("unfiled.txt", std::nullopt);
    (void)document("theirs.pdf", other.id);
    const auto byUser = memory("Due Fridays", course.id);
    const auto byAgent = memory("Likes tables", course.id, MemoryOrigin::agent, false);
    (void)memory("Global", std::nullopt);
    (void)memory("Theirs", other.id);

    loaded(course.id);
    const ProjectDetailState &state = controller().state();
    EXPECT_TRUE(screen->form()->isVisible());
    EXPECT_EQ(screen->title(), QStringLiteral("Course"));
    EXPECT_EQ(state.name, "Course");
    EXPECT_EQ(state.instructions, "Be brief");
    EXPECT_EQ(state.routingMode, RoutingMode::balanced);
    // Comparing whole vectors checks the order as well as the members, so the editor must keep the
    // order the store's query gives.
    EXPECT_EQ(state.conversations, persistence::conversationsInProject(*store, course.id));
    EXPECT_EQ(state.conversations.size(), 3U);
    EXPECT_EQ(state.conversations.front().id, pinned.id);
    EXPECT_EQ(state.documents, std::vector<persistence::DocumentRecord>{filed});
    EXPECT_EQ(state.unfiledDocuments, std::vector<persistence::DocumentRecord>{unfiled});
    ASSERT_EQ(state.memories.size(), 2U);
    // The agent's memory was stored second and is expected first: the newest leads.
    EXPECT_EQ(accessibleNames(screen->memoryRows()),
              (std::vector<std::string>{byAgent.text, byUser.text}));
    // The second text of a memory row is the line that tells where the memory came from; the first
    // is the memory itself.
    EXPECT_EQ(screen->memoryRows()[0]->findChildren<design::ZorvaText *>()[1]->text(),
              QStringLiteral("Proposed by an agent and approved by you"));
    const auto titles = accessibleNames(screen->conversationRows());
    EXPECT_TRUE(std::ranges::find(titles, "New conversation") != titles.end());
    EXPECT_EQ(screen->nameField()->text(), QStringLiteral("Course"));
    EXPECT_EQ(screen->instructionsEditor()->toPlainText(), QStringLiteral("Be brief"));
    EXPECT_EQ(screen->routingPicker()->currentText(), QStringLiteral("Balanced"));

    // What the user types survives every reload; the record follows the store.
    QTest::keyClicks(screen->nameField(), QStringLiteral(" draft"));
    // Writes past the controller, straight to the store, so that the typed copy and the stored
    // record now differ and the next reload has to keep them apart.
    persistence::updateProject(*store, course.id, core::now(),
                               [](ProjectRecord &r) { r.name = "Renamed elsewhere"; });
    // Taking a conversation out reads the project again, which is the reload this part needs.
    await(controller().removeConversation(untitled.id));
    EXPECT_EQ(controller().state().name, "Course draft");
    EXPECT_EQ(screen->nameField()->text(), QStringLiteral("Course draft"));
    // The two names part here: the copy behind the field is still "Course draft", while the record
    // and the title made from it carry the name from the store.
    EXPECT_EQ(controller().state().project->name, "Renamed elsewhere");
    EXPECT_EQ(screen->title(), QStringLiteral("Renamed elsewhere"));
    EXPECT_EQ(controller().state().conversations.size(), 2U);
    // The conversation only left the project.
    EXPECT_FALSE(persistence::conversation(*store, untitled.id)->projectID.has_value());
}

TEST_F(ProjectDetailTest, AProjectThatCannotBeReadLeavesTheScreenAsItWas) {
    editor("no-such-project");
    // There is no success to wait for, so a load is awaited to its end; otherwise the checks could
    // pass merely because nothing had been read yet.
    await(controller().load());
    EXPECT_FALSE(controller().state().project.has_value());
    EXPECT_FALSE(screen->form()->isVisible());
    EXPECT_EQ(screen->title(), QStringLiteral("Project"));

    const auto course = project("Course");
    (void)document("filed.md", course.id);
    loaded(course.id);
    const ProjectDetailState before = controller().state();
    // With the table renamed, reading the project fails while the documents could still be read.
    // The state must then stay whole, the record and the lists alike, and not be filled in part.
    damage("ALTER TABLE project RENAME TO projectElsewhere");
    await(controller().load());
    EXPECT_EQ(controller().state().project, before.project);
    EXPECT_EQ(controller().state().documents, before.documents);
    // A failed read is silent; the toast is compared inside EXPECT_TRUE, so a failure prints no
    // value.
    EXPECT_TRUE(model->toast() == std::nullopt);
}

TEST_F(ProjectDetailTest, SaveWritesTheNameAndInstructionsOnlyWhenTheyChanged) {
    // One row gives what is typed, what the store must hold afterwards, and whether the row in the
    // store was written at all.
    struct Case {
        const char *name;
        const char *instructions;
        const char *storedName;
        const char *storedInstructions;
        // Seen from outside through updatedAt, which moves only when the save writes.
        bool writes;
    };
    // The name is trimmed before it is compared, the instructions are not. "  Course \n" becomes
    // "Course", equals the stored name and writes nothing, while " Notes" differs from "Notes" by
    // its leading space and is written with it. "New notes " likewise keeps its trailing space.
    for (const Case &c : {
             Case{"  Course \n", "Notes", "Course", "Notes", false},
             Case{"", "New notes ", "Course", "New notes ", true},
             // A blank name is no name: the stored one is written back.
             Case{" \t", "Notes", "Course", "Notes", true},
             Case{"Course 2", "Notes", "Course 2", "Notes", true},
             Case{"Course", " Notes", "Course", " Notes", true},
         }) {
        // Each pass has a project of its own. loaded() destroys the editor of the pass before,
        // whose save on leaving then goes to another row and cannot move this one's updatedAt.
        const auto course = project("Course", "folder", std::nullopt, std::nullopt, "Notes");
        loaded(course.id);
        controller().setName(c.name);
        controller().setInstructions(c.instructions);
        await(controller().save());
        const ProjectRecord after = stored(course.id);
        EXPECT_EQ(after.name, c.storedName) << c.name;
        EXPECT_EQ(after.instructions, c.storedInstructions) << c.name;
        // The two sides are booleans: in the first case the times must be equal, in the other four
        // they must differ.
        EXPECT_EQ(after.updatedAt != course.updatedAt, c.writes) << c.name;
        EXPECT_EQ(*controller().state().project, after) << c.name;
        // The field keeps what was typed.
        EXPECT_EQ(controller().state().name, c.name);
    }
}

// Writes started together each change their own fields of the row as stored; the record shown
// is the one the last write returned.
TEST_F(ProjectDetailTest, OverlappingWritesKeepEachOthersFields) {
    const auto course = project("Course");
    loaded(course.id);
    controller().setName("Renamed");
    controller().setInstructions("Notes");
    // The futures are collected first and awaited later, so that all five writes are started
    // before the test waits for one.
    std::vector<QFuture<void>> writes;
    writes.push_back(controller().update(settingSymbol("house")));
    writes.push_back(controller().save());
    writes.push_back(controller().chooseRoutingMode(RoutingMode::localOnly));
    writes.push_back(controller().update(settingDefaultModel(endpointModel)));
    // The only field written twice. "globe" was started after "house" and must win, so writes keep
    // the order in which they were started.
    writes.push_back(controller().update(settingSymbol("globe")));
    for (const QFuture<void> &write : writes) {
        await(write);
    }
    // A write that put back a whole record read earlier would undo its neighbours here, for
    // example by restoring the name "Course" over "Renamed".
    const ProjectRecord after = stored(course.id);
    EXPECT_EQ(after.name, "Renamed");
    EXPECT_EQ(after.instructions, "Notes");
    EXPECT_EQ(after.symbol, "globe");
    EXPECT_EQ(after.routingMode, RoutingMode::localOnly);
    EXPECT_EQ(after.defaultModel, endpointModel);
    EXPECT_EQ(*controller().state().project, after);
}

// The editor going away saves what was typed; the write ends after the widget is gone.
TEST_F(ProjectDetailTest, TheSaveOnLeavingEndsAfterTheEditorHasGone) {
    const auto course = project("Course");
    loaded(course.id);
    // Typed through the widgets and not set on the controller, so the path from the field to the
    // editing copy is covered too.
    QTest::keyClicks(screen->nameField(), QStringLiteral(" one"));
    QTest::keyClicks(screen->instructionsEditor(), QStringLiteral("Typed notes"));
    // Destroys the widget without calling save(); what was typed has to be handed to a write that
    // no longer needs the editor.
    screen.reset();
    // Without this wait the store could be read before that write has ended.
    drainWrites();
    EXPECT_EQ(stored(course.id).name, "Course one");
    EXPECT_EQ(stored(course.id).instructions, "Typed notes");
}

TEST_F(ProjectDetailTest, TheSettingsControlsShowAndWriteTheStoredValues) {
    const auto course =
        project("Course", "custom.symbol", ModelRef(ProviderKind::openAI, "gpt-unknown"));
    loaded(course.id);
    // A symbol outside the ten selects none; an unknown model shows its identifier.
    for (QAbstractButton *choice : screen->symbolButtons()) {
        EXPECT_FALSE(choice->isChecked()) << choice->accessibleName().toStdString();
    }
    EXPECT_EQ(screen->symbolButtons().size(), 10U);
    EXPECT_EQ(screen->modelValue()->text(), QStringLiteral("gpt-unknown"));
    // isVisibleTo asks whether the button would show inside the screen, whatever the state of the
    // window itself.
    EXPECT_TRUE(screen->resetModelButton()->isVisibleTo(screen.get()));

    // The eighth button stands for "house". The click only starts the write, so its mark is waited
    // for before the store is read.
    screen->symbolButtons()[7]->click();
    ASSERT_TRUE(projectsEventually([&] { return screen->symbolButtons()[7]->isChecked(); }));
    EXPECT_EQ(stored(course.id).symbol, "house");

    screen->resetModelButton()->click();
    // The reset clears the record's model and does not store some default in its place, so the
    // label falls back to the general text.
    ASSERT_TRUE(projectsEventually([&] { return !controller().state().project->defaultModel; }));
    EXPECT_EQ(screen->modelValue()->text(), QStringLiteral("The app's default"));
    EXPECT_FALSE(screen->resetModelButton()->isVisibleTo(screen.get()));
    EXPECT_FALSE(stored(course.id).defaultModel.has_value());

    // The routing picker: its copy at once, the record after the write; the summary follows.
    ASSERT_EQ(screen->routingPicker()->count(), 6);
    EXPECT_FALSE(screen->routingSummary()->isVisibleTo(screen.get()));
    // Setting the index in code does not emit activated, which Qt keeps for a choice by the user,
    // so the signal is sent by hand on the next line.
    screen->routingPicker()->setCurrentIndex(3);
    Q_EMIT screen->routingPicker()->activated(3);
    // Checked without waiting: the copy changes within the signal, and the record only once the
    // write has ended.
    EXPECT_EQ(controller().state().routingMode, RoutingMode::balanced);
    EXPECT_TRUE(screen->routingSummary()->isVisibleTo(screen.get()));
    EXPECT_EQ(screen->routingSummary()->text().toStdString(), core::summary(RoutingMode::balanced));
    ASSERT_TRUE(projectsEventually(
        [&] { return controller().state().project->routingMode == RoutingMode::balanced; }));
    // Only the signal is sent and the picker's own index stays as it was, so the handler has to go
    // by the index it receives.
    Q_EMIT screen->routingPicker()->activated(0);
    ASSERT_TRUE(projectsEventually([&] { return !controller().state().project->routingMode; }));
    EXPECT_FALSE(stored(course.id).routingMode.has_value());
    EXPECT_FALSE(screen->routingSummary()->isVisibleTo(screen.get()));
}

// The default model is chosen in a sheet of its own over the editor, titled "Default model".
TEST_F(ProjectDetailTest, TheModelPickerWritesTheChosenDefaultModel) {
    core::ModelInfo tiny = testing::model(ProviderKind::mlx, "tiny");
    tiny.displayName = "Tiny Llama";
    // The picker lists what the library knows, so the model must be there before the sheet opens.
    model->library().setLocalModels({tiny});
    const auto course = project("Course");
    loaded(course.id);
    EXPECT_EQ(screen->modelValue()->text(), QStringLiteral("The app's default"));
    EXPECT_FALSE(screen->resetModelButton()->isVisibleTo(screen.get()));
    screen->modelButton()->click();
    EXPECT_TRUE(controller().state().showModelPicker);
    ZorvaSheet *sheet = screen->modelPicker();
    ASSERT_NE(sheet, nullptr);
    auto *picker = qobject_cast<ModelPickerSheet *>(sheet->content());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->findChild<QLabel *>(QStringLiteral("model-picker.title"))->text(),
              QStringLiteral("Default model"));
    // The entries hold lines of other kinds besides models, and pick() takes an index into the
    // whole list. The first model line is therefore searched for, and its distance from the start
    // is the index.
    const auto &lines = picker->list()->rows().entries();
    const auto line = std::ranges::find_if(
        lines, [](const ModelRowEntry &entry) { return entry.kind == ModelRowEntry::Kind::model; });
    ASSERT_NE(line, lines.end());
    picker->pick(static_cast<int>(line - lines.begin()));
    // Choosing does two things, closing the picker and writing the record, so both are awaited
    // before the store is read.
    ASSERT_TRUE(projectsEventually([&] {
        return !controller().state().showModelPicker && controller().state().project->defaultModel;
    }));
    EXPECT_EQ(stored(course.id).defaultModel, testing::ProjectsFixture::tinyModel);
    // The library knows this model, so its display name shows; a model it does not know shows its
    // identifier instead.
    EXPECT_EQ(screen->modelValue()->text(), QStringLiteral("Tiny Llama"));
    EXPECT_TRUE(screen->resetModelButton()->isVisibleTo(screen.get()));
}

TEST_F(ProjectDetailTest, DocumentsAreFiledAndTakenOutOfTheProject) {
    const auto course = project("Course");
    loaded(course.id);
    // With no document outside a project there is nothing to file, so the menu's button is hidden
    // and the footer tells where documents come from.
    EXPECT_FALSE(screen->documentsMenuButton()->isVisibleTo(screen.get()));
    EXPECT_EQ(screen->documentsFooterText()->text(),
              QStringLiteral("Import documents in Agents, Knowledge, then file them here."));

    (void)document("older.md", std::nullopt, core::now() - std::chrono::hours(1));
    (void)document("newer.md", std::nullopt);
    // The documents went straight into the store, so the editor has to be told to read again.
    await(controller().load());
    EXPECT_TRUE(screen->documentsMenuButton()->isVisibleTo(screen.get()));
    EXPECT_EQ(screen->documentsFooterText()->text(),
              QStringLiteral("Agents and searches in this project see these documents and the "
                             "ones that belong to no project."));
    // The menu is filled when it is about to show. Sending that signal fills it without opening a
    // popup that would take the input.
    Q_EMIT screen->documentsMenu()->aboutToShow();
    ASSERT_EQ(screen->documentsMenu()->actions().size(), 2);
    // older.md is dated an hour back, so the newest-first order does not hang on two timestamps
    // taken almost together.
    EXPECT_EQ(screen->documentsMenu()->actions()[0]->text(), QStringLiteral("newer.md"));
    // Each pass files the first document still offered: newer.md until one is listed, then
    // older.md until two are.
    for (int filed = 0; filed < 2; ++filed) {
        screen->documentsMenu()->actions()[0]->trigger();
        ASSERT_TRUE(projectsEventually(
            [&] { return controller().state().documents.size() == std::size_t(filed + 1); }));
        // Refills the menu so that its first action is the next document and not the one just
        // filed.
        Q_EMIT screen->documentsMenu()->aboutToShow();
    }
    EXPECT_FALSE(screen->documentsMenuButton()->isVisibleTo(screen.get()));
    EXPECT_EQ(accessibleNames(screen->documentRows()),
              (std::vector<std::string>{"newer.md", "older.md"}));
    // The longer footer stays although nothing is left to file, because the project has documents
    // by now.
    EXPECT_NE(screen->documentsFooterText()->text().indexOf(QStringLiteral("Agents and")), -1);

    // Row 1 is older.md, as the list just checked shows. Taking it out makes it a document of no
    // project; it is not deleted.
    runAction(screen->documentRows()[1], QStringLiteral("Remove from project"));
    ASSERT_TRUE(projectsEventually([&] { return controller().state().documents.size() == 1; }));
    EXPECT_EQ(controller().state().unfiledDocuments.front().name, "older.md");
}

TEST_F(ProjectDetailTest, MemoriesAreAddedByTheRuleOfTheStoreAndDeleted) {
    const auto course = project("Course");
    loaded(course.id);
    struct Case {
        QString typed;
        bool enabled;
    };
    // The text is trimmed and must then hold at least three characters as a reader counts them. "
    // ab\t" leaves two. The third case is four code points, but each accent joins its letter, so
    // it also counts as two. "abc" is the shortest that passes.
    for (const Case &c :
         {Case{QStringLiteral("\n\n\n"), false}, Case{QStringLiteral(" ab\t"), false},
          Case{QStringLiteral("a\u0301b\u0301"), false}, Case{QStringLiteral("abc"), true}}) {
        screen->memoryField()->setText(c.typed);
        // setText does not emit textEdited, so the signal is sent by hand. It carries the raw
        // text, which the state must keep untrimmed.
        Q_EMIT screen->memoryField()->textEdited(c.typed);
        EXPECT_EQ(controller().state().newMemory, c.typed.toStdString());
        EXPECT_EQ(screen->addMemoryButton()->isEnabled(), c.enabled) << c.typed.toStdString();
    }
    controller().setNewMemory("  Due on Fridays \n");
    screen->addMemoryButton()->click();
    // The field empties at the click, before the write has ended; the record is waited for
    // afterwards.
    EXPECT_TRUE(screen->memoryField()->text().isEmpty());
    ASSERT_TRUE(projectsEventually([&] { return controller().state().memories.size() == 1; }));
    const persistence::MemoryRecord added = controller().state().memories.front();
    // Trimmed on the way into the store: the two spaces in front and the space and line break
    // behind are gone.
    EXPECT_EQ(added.text, "Due on Fridays");
    EXPECT_EQ(added.origin, MemoryOrigin::user);
    EXPECT_TRUE(added.enabled);
    EXPECT_EQ(added.projectID, course.id);
    EXPECT_EQ(screen->memoryRows()[0]->findChildren<design::ZorvaText *>()[1]->text(),
              QStringLiteral("You wrote it"));

    // A refused add gives the text back to the field while it is still empty.
    damage("CREATE TRIGGER refuseMemories BEFORE INSERT ON memory BEGIN "
           "SELECT RAISE(ABORT, 'refused'); END");
    // From here on the trigger aborts inserts into the memory table only, so the memory stored
    // above can still be deleted at the end.
    controller().setNewMemory("Kept when refused");
    await(controller().addMemory());
    EXPECT_EQ(controller().state().newMemory, "Kept when refused");
    EXPECT_EQ(screen->memoryField()->text(), QStringLiteral("Kept when refused"));
    controller().setNewMemory("Second");
    // Not awaited yet: starting the add empties the copy, and the next line types into it before
    // the refusal arrives.
    const QFuture<void> refused = controller().addMemory();
    controller().setNewMemory("typed meanwhile");
    await(refused);
    // The refused "Second" is dropped here, because giving it back would overwrite newer typing.
    EXPECT_EQ(controller().state().newMemory, "typed meanwhile");

    // The Menu key opens the row's actions, as a right click does.
    QTest::keyClick(screen->memoryRows()[0], Qt::Key_Menu);
    // Relies on the key click returning while the popup is still open, so the row must not wait
    // for its menu to close.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Delete"));
    // The popup holds the input while it is open. It is closed before runAction asks the row for a
    // separate menu.
    menu->close();
    runAction(screen->memoryRows()[0], QStringLiteral("Delete"));
    ASSERT_TRUE(projectsEventually([&] { return controller().state().memories.empty(); }));
}

TEST_F(ProjectDetailTest, DeletionKeepsConversationsAndDocumentsAndAlwaysReturns) {
    const auto course = project("Course");
    const auto chat = conversation(course.id, "Week 1");
    const auto notes = document("notes.md", course.id);
    (void)memory("Due Fridays", course.id);
    loaded(course.id);
    // The button only asks; deletion itself is a call of its own, which is why the first half of
    // this test ends with the project still stored.
    screen->deleteButton()->click();
    ASSERT_NE(screen->deleteConfirmation(), nullptr);
    EXPECT_EQ(screen->deleteConfirmation()->text(),
              QString::fromUtf8("Delete \u201CCourse\u201D?"));
    EXPECT_EQ(screen->deleteConfirmation()->informativeText(),
              QStringLiteral("Conversations and documents are kept."));
    // Cancel writes nothing.
    screen->deleteConfirmation()
        ->findChild<QAbstractButton *>(QStringLiteral("project-delete-cancel"))
        ->click();
    EXPECT_FALSE(controller().state().confirmDelete);
    EXPECT_TRUE(persistence::project(*store, course.id).has_value());

    // Called directly, without the question, and awaited, so the callback has been counted by the
    // next line.
    await(controller().deleteProject());
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(persistence::project(*store, course.id).has_value());
    // The conversation and the document live on without a project, while the memory goes with it.
    // EnabledOnly::no asks for the disabled memories too, so none can hide from the empty check.
    EXPECT_FALSE(persistence::conversation(*store, chat.id)->projectID.has_value());
    EXPECT_FALSE(persistence::document(*store, notes.id)->projectID.has_value());
    EXPECT_TRUE(persistence::memories(*store, persistence::EnabledOnly::no).empty());

    // A project gone already: nothing shows and the list returns all the same.
    await(controller().deleteProject());
    // Writing to a project that is gone is silent as well, and it does not call back: the count is
    // two from the two deletions alone.
    await(controller().update(settingSymbol("book")));
    EXPECT_EQ(deleted, 2);
    EXPECT_TRUE(model->toast() == std::nullopt);
}

TEST_F(ProjectDetailTest, ANewChatNeedsAModelAndOpensInTheProject) {
    const auto course = project("Course", "folder", testing::ProjectsFixture::tinyModel);
    loaded(course.id);
    // The project has a default model, but the library does not list it, so no chat could start on
    // it.
    EXPECT_FALSE(screen->newChatButton()->isEnabled());
    core::ModelInfo tiny = testing::model(ProviderKind::mlx, "tiny");
    model->library().setLocalModels({tiny});
    // No wait here: the button has to follow the library's change directly.
    EXPECT_TRUE(screen->newChatButton()->isEnabled());
}

// ---- The open conversation of the project, its requests answered on 127.0.0.1 ----
// (A test that sent requests pays about five seconds for the stand-in's stop: one test here.)

class ProjectChatTest : public ProjectDetailTest {
protected:
    // The server runs before its address is put into the endpoint, and the endpoint is stored
    // before the library loads.
    void SetUp() override {
        server.start();
        persistence::saveEndpoint(*store, core::EndpointProfile{.id = "ep-1",
                                                                .name = "Local",
                                                                .baseURL = server.url("/v1"),
                                                                .allowInsecureHTTP = true,
                                                                .extraHeaders = {},
                                                                .createdAt = {}});
        await(model->library().load());
        // As listed at start: the endpoint's one model, for text.
        LibraryAccess::setEndpointModels(
            model->library(), {{"ep-1",
                                {core::ModelInfo{.ref = endpointModel,
                                                 .displayName = "Local model",
                                                 .capabilities = {core::Capability::text},
                                                 .source = core::MetadataSource::unknown()}}}});
    }
    // The reference is to the active conversation, so it should be used only until another one is
    // opened or the chat is closed.
    ChatController &openChat(const persistence::ConversationRecord &record) {
        await(open(*model, record));
        return *model->activeChat();
    }
    // The body of the request that answers `text`.
    std::string requestFor(ChatController &chat, const std::string &text) {
        // Registers one reply for the one request expected next, so each call brings its own.
        server.on("POST", "/v1/chat/completions", {answerWith("Noted.")});
        const std::size_t before = server.received().size();
        await(chat.send(text, {}));
        // Exactly one more request shows that the last one received belongs to this text. If none
        // was sent, the banner's message tells why.
        EXPECT_EQ(server.received().size(), before + 1)
            << (chat.banner() ? chat.banner()->message() : std::string("no banner"));
        // The check above does not stop the test, so an empty list is answered with an empty body
        // and back() is not called on it.
        return server.received().empty() ? std::string() : server.received().back().body;
    }

    // Started in SetUp and shared by all requests of a test; its list of received requests only
    // grows, so requestFor() compares counts.
    testsupport::WireServer server;
};

TEST_F(ProjectChatTest, AChangeReachesTheOpenConversationOfTheProjectAtOnce) {
    const auto course =
        project("Course", "folder", endpointModel, std::nullopt, "Answer in French");
    const auto other = project("Other", "folder", endpointModel, std::nullopt, "Answer in Latin");
    // Created with the rest but opened only after the first half, since the model has one active
    // conversation.
    const auto theirs = conversation(other.id, "Theirs", endpointModel);
    const auto ours = conversation(course.id, "Ours", endpointModel);
    ChatController &chat = openChat(ours);
    EXPECT_NE(requestFor(chat, "Hello").find("Answer in French"), std::string::npos);

    // The editor opens while the conversation stays active, which is the situation under test: two
    // readers of one project.
    loaded(course.id);
    screen->instructionsEditor()->setPlainText(QStringLiteral("Answer in German"));
    screen->symbolButtons()[2]->click();
    Q_EMIT screen->routingPicker()->activated(2);
    // The symbol and the routing mode were written when they were chosen, but the instructions are
    // saved only now, as the editor closes.
    screen.reset();
    drainWrites();
    // The three fields come from separate writes, so the conversation may read the project again
    // between them. All three are awaited together.
    ASSERT_TRUE(projectsEventually([&] {
        return chat.project() && chat.project()->instructions == "Answer in German" &&
               chat.project()->symbol == "graduationcap" &&
               chat.project()->routingMode == RoutingMode::cloudPreferred;
    }));
    const std::string body = requestFor(chat, "Again");
    EXPECT_NE(body.find("Answer in German"), std::string::npos);
    // The old text must be gone from the body: the instructions are replaced and not sent next to
    // the earlier ones.
    EXPECT_EQ(body.find("Answer in French"), std::string::npos);

    // Another project's open conversation is left alone.
    ChatController &elsewhere = openChat(theirs);
    // Counts the project changes of this conversation from here on, so its own opening is not
    // included.
    const testing::ChangeSpy reread(elsewhere, ChatController::Change::project);
    loaded(course.id);
    await(controller().update(settingSymbol("book")));
    controller().setInstructions("Answer in Dutch");
    await(controller().save());
    EXPECT_EQ(reread.count(), 0);
    EXPECT_EQ(elsewhere.project()->instructions, "Answer in Latin");

    // The open conversation stops carrying the project once it left it, or the project is
    // gone: neither its instructions nor its memories are sent again.
    for (const bool deleting : {false, true}) {
        const auto held =
            project("Course", "folder", endpointModel, std::nullopt, "Answer in French");
        (void)memory("The user's cat is called Miso", held.id);
        const auto mine = conversation(held.id, "Ours", endpointModel);
        ChatController &openOne = openChat(mine);
        const std::string first = requestFor(openOne, "Hello");
        EXPECT_NE(first.find("Answer in French"), std::string::npos);
        // Both texts must be in the first request, or their absence from the second would prove
        // nothing.
        EXPECT_NE(first.find("Miso"), std::string::npos);

        loaded(held.id);
        if (deleting) {
            await(controller().deleteProject());
        } else {
            await(controller().removeConversation(mine.id));
        }
        // The conversation learns of the change after the store does, and a request sent too early
        // would still carry the project.
        ASSERT_TRUE(projectsEventually([&] { return !openOne.project(); })) << deleting;
        const std::string next = requestFor(openOne, "Again");
        EXPECT_EQ(next.find("Answer in French"), std::string::npos) << deleting;
        EXPECT_EQ(next.find("Miso"), std::string::npos) << deleting;
    }
}

TEST_F(ProjectChatTest, NewChatInThisProjectOpensOnItsDefaultModel) {
    const auto course = project("Course", "folder", endpointModel);
    loaded(course.id);
    // Typed but not saved, so that only the new chat button can bring the name into the store.
    controller().setName("Course renamed");
    ASSERT_TRUE(projectsEventually([&] { return screen->newChatButton()->isEnabled(); }));
    screen->newChatButton()->click();
    ASSERT_TRUE(projectsEventually([&] { return opened == 1; }));
    ChatController *chat = model->activeChat();
    ASSERT_NE(chat, nullptr);
    // Both the project and its default model have to be taken over, since nothing here chooses a
    // model for the chat.
    EXPECT_EQ(chat->conversation().projectID, course.id);
    EXPECT_EQ(chat->conversation().model, endpointModel);
    // Saved before the conversation started.
    EXPECT_EQ(stored(course.id).name, "Course renamed");

    // A row opens its conversation and closes the sheet.
    await(controller().load());
    ASSERT_EQ(screen->conversationRows().size(), 1U);
    // With no chat open, the active one found below can only come from the click on the row.
    closeChat(*model);
    screen->conversationRows()[0]->click();
    ASSERT_TRUE(projectsEventually([&] { return opened == 2; }));
    ASSERT_NE(model->activeChat(), nullptr);
    EXPECT_EQ(model->activeChat()->conversation().projectID, course.id);
}

} // namespace projectDetailTests
} // namespace
} // namespace zorva::ui
