// The conversation list on the real application model and a store file in a private data folder,
// offscreen; the network status its chats read follows a stand-in NetworkManager on a private bus.
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Chat/ChatHome/ConversationList.hpp"
#include "ZorvaUI/Chat/ChatHome/RelativeTime.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Shared/AnnouncerElement.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace chatHomeTests {

using core::ModelRef;
using core::ProviderKind;
using persistence::ConversationRecord;
using testing::await;
using Kind = ConversationListEntry::Kind;

// The model that stored() gives its conversations. It is the same one offer({"tiny"}) puts in the
// library; without that call the conversations refer to a model that is not offered.
const ModelRef tiny(ProviderKind::mlx, "tiny");

// A line of the list as a test reads it: kind and title.
struct Line {
    Kind kind;
    std::string title;
    // Lets whole lists of lines be compared in one expectation, so order, kind and title are
    // checked together.
    friend bool operator==(const Line &, const Line &) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Line.
// A failed comparison then prints, for example, "header Pinned" instead of raw bytes.
void PrintTo(const Line &line, std::ostream *out) {
    *out << (line.kind == Kind::header ? "header "
             : line.kind == Kind::hit  ? "hit "
                                       : "row ")
         << line.title;
}

// Tests usually go through the same order: offer() sets the models, stored() writes to the store,
// reload() makes the model read it, and show() builds the list. Afterwards lines(), rowOf() and
// menuLabels() read the state of the list, and choose() acts on it.
class ChatHomeTest : public testing::AppModelFixture {
protected:
    // The list's relative times are in the user's locale; these tests read them in English.
    ChatHomeTest() { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
    // The list goes first, while the English locale is still the default, and the user's locale
    // comes back afterwards. Both happen before the base fixture, which holds the model the list
    // refers to, is destroyed.
    ~ChatHomeTest() override {
        home.reset();
        QLocale::setDefault(userLocale);
    }

    // Replaces the whole set of local models, so offer({}) takes away what an earlier call
    // offered.
    void offer(std::vector<std::string> ids) {
        std::vector<core::ModelInfo> models;
        for (const auto &id : ids) {
            models.push_back(testing::model(ProviderKind::mlx, id));
        }
        model->library().setLocalModels(std::move(models));
    }
    // Writes to the store alone; the model's list shows the conversation after a reload.
    ConversationRecord stored(const std::string &title, bool pinned = false,
                              bool archived = false) {
        ConversationRecord record = persistence::createConversation(
            *store, title, tiny, "", {}, std::nullopt, core::TruncationStrategy::dropOldest, true,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, core::now());
        if (pinned) {
            persistence::setConversationPinned(*store, record.id, true);
        }
        if (archived) {
            persistence::setConversationArchived(*store, record.id, true);
        }
        // Read again from the store, because the record returned at creation predates the pinning
        // and archiving above.
        return *persistence::conversation(*store, record.id);
    }
    void reload() { await(reloadConversations(*model)); }
    // Builds a new list on each call. The previous one is destroyed by the assignment, so
    // references and indexes taken from it must not be used afterwards.
    ChatHome &show() {
        home = std::make_unique<ChatHome>(*model);
        home->resize(700, 600);
        home->show();
        return *home;
    }
    // Reads the list model's entries, headers included, in their order. An index into the result
    // is therefore also a row number in the list.
    [[nodiscard]] std::vector<Line> lines() const {
        std::vector<Line> out;
        for (const auto &entry : home->listModel().entries()) {
            out.push_back({entry.kind, entry.title.toStdString()});
        }
        return out;
    }
    // Finds a row by conversation ID, since positions move when sections appear or rows are
    // pinned. Returns an invalid index if the conversation is not listed, and data() on that
    // yields an empty value. Ask again after the list changes instead of keeping the index.
    [[nodiscard]] QModelIndex rowOf(const std::string &id) const {
        const ConversationListModel &list = home->listModel();
        for (int row = 0; row < list.rowCount(); ++row) {
            const QModelIndex index = list.index(row);
            if (index.data(ConversationListModel::conversationIDRole).toString().toStdString() ==
                id) {
                return index;
            }
        }
        return {};
    }
    // Separators are kept as "-", so positions match the menu: for a plain row, 2 is Pin, 3 is
    // Archive and 5 is Delete.
    [[nodiscard]] std::vector<std::string> menuLabels(const std::string &id) {
        std::vector<std::string> labels;
        const std::unique_ptr<QMenu> menu = home->contextMenu(rowOf(id));
        for (QAction *action : menu->actions()) {
            labels.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        }
        return labels;
    }
    // Triggers the row's menu item and waits for the list it re-reads.
    void choose(const std::string &id, const QString &label) {
        // The menu belongs to this function and lives until it returns, so the action is not
        // destroyed while its signal is being handled.
        const std::unique_ptr<QMenu> menu = home->contextMenu(rowOf(id));
        ASSERT_NE(menu, nullptr);
        // Set up before the trigger, so a change signalled during the trigger itself is recorded
        // and not lost.
        QSignalSpy listed(model.get(), &AppModel::conversationsChanged);
        for (QAction *action : menu->actions()) {
            if (action->text() == label) {
                action->trigger();
                // Rename just opens its alert. The list changes when the new title is saved, so
                // waiting here would run into the spy's timeout.
                if (label != QStringLiteral("Rename")) {
                    ASSERT_TRUE(listed.wait());
                }
                return;
            }
        }
        // Reached when no label matched, because a match returns from inside the loop.
        FAIL() << "no menu item " << label.toStdString();
    }
    // Polls a condition while the event loop runs, for states that have no single signal to wait
    // for. It allows 600 rounds of 10 ms, about 6 seconds, and does not wait at all if the
    // condition already holds. The last check turns a timeout into a failure.
    void waitFor(const std::function<bool()> &done) {
        for (int i = 0; i < 600 && !done(); ++i) {
            QTest::qWait(10);
        }
        ASSERT_TRUE(done());
    }

    // A default-constructed QLocale copies the current default. Members are initialised before the
    // constructor body runs, so this holds the locale from before the switch to English.
    const QLocale userLocale;
    std::unique_ptr<ChatHome> home;
};

// The no-model state needs both no model and no conversation: a stored conversation brings up the
// list even when no model is offered. The new chat button follows the models alone.
TEST_F(ChatHomeTest, ChoosesItsContentState) {
    struct Case {
        const char *name;
        std::vector<std::string> models;
        bool conversation;
        const char *query;
        ChatHome::Content expected;
        bool newChatEnabled;
    };
    const std::vector<Case> cases{
        {"nothing at all", {}, false, "", ChatHome::Content::noModel, false},
        {"a model, no conversation", {"tiny"}, false, "", ChatHome::Content::empty, true},
        {"a conversation without a model", {}, true, "", ChatHome::Content::list, false},
        {"typed text, untrimmed", {"tiny"}, false, " ", ChatHome::Content::list, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so what an earlier case left is removed first. The model's
        // list catches up at the reload below.
        for (const auto &record : model->conversations()) {
            (void)persistence::deleteConversation(*store, record.id);
        }
        if (c.conversation) {
            (void)stored("Kept");
        }
        reload();
        offer(c.models);
        show();
        // A single space already counts as typed text: the case with a model and no conversation
        // shows the list instead of the empty state.
        home->searchField()->setText(QString::fromUtf8(c.query));
        EXPECT_EQ(home->content(), c.expected);
        EXPECT_EQ(home->newChatButton()->isEnabled(), c.newChatEnabled);
        EXPECT_EQ(home->newChatButton()->accessibleName(), QStringLiteral("New chat"));
    }
    // The no-model state's button opens the models tab.
    offer({});
    // The last case left no conversation behind, so with the models withdrawn the new list starts
    // in its no-model state and has the button looked up below.
    show();
    auto *openModels = home->findChild<QAbstractButton *>(QStringLiteral("empty-open-models"));
    ASSERT_NE(openModels, nullptr);
    QTest::mouseClick(openModels, Qt::LeftButton);
    EXPECT_EQ(model->tab(), AppTab::models);
}

// Follows the sections through three stages: a pinned and a recent one, then the archived one
// added and taken away, and at last a single section once nothing is pinned.
TEST_F(ChatHomeTest, BuildsItsSections) {
    offer({"tiny"});
    const auto pinned = stored("Pinned one", true);
    const auto recent = stored("");
    const auto archived = stored("Old", false, true);
    reload();
    show();
    // The conversation stored without a title is listed as "New chat", and the archived one is
    // absent until it is asked for.
    EXPECT_EQ(lines(), (std::vector<Line>{{Kind::header, "Pinned"},
                                          {Kind::conversation, "Pinned one"},
                                          {Kind::header, "Recent"},
                                          {Kind::conversation, "New chat"}}));
    // Rows reach tests and accessibility through the model; headers take no selection.
    const QModelIndex row = rowOf(pinned.id);
    EXPECT_EQ(row.data(ConversationListModel::identifierRole).toString(),
              QStringLiteral("conversation-row"));
    EXPECT_EQ(row.data(ConversationListModel::detailRole).toString(),
              QStringLiteral("tiny (listed) \u00B7 now"));
    EXPECT_TRUE(row.data(ConversationListModel::pinnedRole).toBool());
    const QModelIndex header = home->listModel().index(0);
    EXPECT_TRUE(header.data(ConversationListModel::identifierRole).toString().isEmpty());
    // No flags at all means the header is neither enabled nor selectable.
    EXPECT_EQ(home->listModel().flags(header), Qt::NoItemFlags);

    // Showing the archived conversations loads them asynchronously, hence the spy. Hiding them
    // again, further down, empties the list within the trigger call, so nothing is waited for
    // there.
    QSignalSpy archivedLoaded(home.get(), &ChatHome::archivedChanged);
    home->showArchivedAction()->trigger();
    ASSERT_TRUE(archivedLoaded.wait());
    EXPECT_EQ(lines().back(), (Line{Kind::conversation, "Old"}));
    // The archived section comes last. It has one row, so its header is the second line from the
    // end.
    EXPECT_EQ(lines()[lines().size() - 2], (Line{Kind::header, "Archived"}));
    EXPECT_EQ(rowOf(archived.id).data(ConversationListModel::identifierRole).toString(),
              QStringLiteral("conversation-row"));
    home->showArchivedAction()->trigger();
    EXPECT_TRUE(home->archived().empty());

    // None pinned: one headerless section.
    persistence::setConversationPinned(*store, pinned.id, false);
    reload();
    // Unpinning leaves two unpinned conversations and no headers, so the four lines from before
    // become two.
    EXPECT_EQ(lines().size(), 2U);
    EXPECT_EQ(lines().front().kind, Kind::conversation);
    (void)recent;
}

TEST_F(ChatHomeTest, SearchesAfterTypingAndKeepsOnlyTheLatestText) {
    offer({"tiny"});
    (void)stored("Alpha plans");
    const auto beta = stored("Beta notes", false, true);
    reload();
    show();
    // Both texts are set without returning to the event loop. The first result to arrive must
    // already belong to the second text, with its tab and trailing space removed; a hit for
    // "alpha" would show that the older search was still delivered.
    QSignalSpy found(home.get(), &ChatHome::hitsChanged);
    home->searchField()->setText(QStringLiteral("alpha"));
    home->searchField()->setText(QStringLiteral("\tbeta "));
    ASSERT_TRUE(found.wait());
    EXPECT_EQ(lines(), (std::vector<Line>{{Kind::header, "Results"}, {Kind::hit, "Beta notes"}}));
    EXPECT_EQ(home->hits().front().conversation.id, beta.id); // archived ones are searched too

    home->searchField()->setText(QStringLiteral("nothing-matches-this"));
    // wait() needs a further signal after it starts, so the one recorded for the previous search
    // does not satisfy it.
    ASSERT_TRUE(found.wait());
    EXPECT_EQ(lines(), (std::vector<Line>{{Kind::header, "No results"}}));

    // Clearing brings the sections back at once.
    found.clear();
    // Clearing the field signals once, before clear() returns. That is why the count is checked
    // directly and no event loop runs in between.
    home->searchField()->clear();
    EXPECT_EQ(found.size(), 1);
    // The archived conversation was found by the search but is not part of the ordinary sections,
    // so one line remains.
    EXPECT_EQ(lines(), (std::vector<Line>{{Kind::conversation, "Alpha plans"}}));

    // A hit opens its conversation.
    home->searchField()->setText(QStringLiteral("beta"));
    ASSERT_TRUE(found.wait());
    QSignalSpy path(model.get(), &AppModel::chatPathChanged);
    // Row 0 is the "Results" header, so the first hit is row 1. The click goes to the viewport,
    // whose coordinates visualRect() uses.
    QTest::mouseClick(home->list()->viewport(), Qt::LeftButton, {},
                      home->list()->visualRect(home->listModel().index(1)).center());
    ASSERT_TRUE(path.wait());
    EXPECT_EQ(model->chatPath(), std::vector<std::string>{beta.id});
}

// With a single model, the button of the empty state starts the chat directly. With two, the new
// chat button opens the picker first.
TEST_F(ChatHomeTest, NewChatWithOneModelOrThroughThePicker) {
    offer({"tiny"});
    show();
    QSignalSpy path(model.get(), &AppModel::chatPathChanged);
    QTest::mouseClick(home->findChild<QAbstractButton *>(QStringLiteral("empty-new-chat")),
                      Qt::LeftButton);
    ASSERT_TRUE(path.wait());
    ASSERT_NE(model->activeChat(), nullptr);
    EXPECT_EQ(model->conversations().size(), 1U);
    EXPECT_TRUE(home->showsChat());
    ASSERT_NE(home->chatScreen(), nullptr);
    // The screen must show the very controller the model holds as active, so the addresses are
    // compared and not just the conversation IDs.
    EXPECT_EQ(&home->chatScreen()->chat(), model->activeChat());

    offer({"tiny", "second"});
    home->newChatButton()->click();
    ZorvaSheet *sheet = home->newChatPicker();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), QSize(620, 680));
    auto *picker = qobject_cast<ModelPickerSheet *>(sheet->content());
    ASSERT_NE(picker, nullptr);
    const ModelRowListModel &rows = picker->list()->rows();
    std::vector<int> modelRows;
    // The picker's list also has rows that stand for no model, for which modelAt() returns null.
    // Collecting the real ones gives the row numbers that pick() takes.
    for (int row = 0; row < rows.rowCount(); ++row) {
        if (rows.modelAt(row) != nullptr) {
            modelRows.push_back(row);
        }
    }
    ASSERT_EQ(modelRows.size(), 2U);
    // The first one is still empty: it is taken up with the picked model, not joined by a
    // second empty one.
    const std::string first = model->activeChat()->conversation().id;
    const ModelRef second(ProviderKind::mlx, "second");
    QSignalSpy opened(model.get(), &AppModel::activeChatChanged);
    for (const int row : modelRows) {
        // The row is chosen by its shown text, so the test does not depend on the order in which
        // the picker lists the models.
        if (rows.index(row).data().toString() == QStringLiteral("second (listed)")) {
            picker->pick(row);
        }
    }
    ASSERT_TRUE(opened.wait());
    EXPECT_EQ(model->activeChat()->conversation().model, second);
    // The same ID with the new model shows that the empty conversation was reused; the count of
    // one below rules out a second.
    EXPECT_EQ(model->activeChat()->conversation().id, first);
    EXPECT_EQ(model->chatPath(), std::vector<std::string>{first});
    EXPECT_EQ(model->conversations().size(), 1U);
    // The picker may go away later than the chat opens, so its end is polled for.
    waitFor([&] { return home->newChatPicker() == nullptr; });
}

// Covers the ways in and out of a conversation: a click on its row, the back button, a path whose
// conversation does not exist, and a path that names a stored one.
TEST_F(ChatHomeTest, OpensARowGoesBackAndDropsAMissingPath) {
    offer({"tiny"});
    const auto plan = stored("Plan");
    reload();
    show();
    QSignalSpy path(model.get(), &AppModel::chatPathChanged);
    QTest::mouseClick(home->list()->viewport(), Qt::LeftButton, {},
                      home->list()->visualRect(rowOf(plan.id)).center());
    ASSERT_TRUE(path.wait());
    EXPECT_TRUE(home->showsChat());
    ASSERT_NE(home->chatScreen(), nullptr);
    EXPECT_EQ(home->chatScreen()->chat().conversation().id, plan.id);

    (void)stored("Made meanwhile");
    // The conversation above was written behind the model's back. The spy starts before the click,
    // so the signal it catches belongs to the re-read that going back causes.
    QSignalSpy listed(model.get(), &AppModel::conversationsChanged);
    QTest::mouseClick(home->backButton(), Qt::LeftButton);
    // The path, the active chat and the screen are all cleared within the click. Just the re-read
    // of the list is waited for.
    EXPECT_TRUE(model->chatPath().empty());
    EXPECT_EQ(model->activeChat(), nullptr);
    EXPECT_FALSE(home->showsChat());
    EXPECT_EQ(home->chatScreen(), nullptr);
    ASSERT_TRUE(listed.wait()); // the list is re-read

    // A path of a conversation that is gone shows progress, then the list again.
    path.clear();
    model->setChatPath({"0DDC0FFEE-0000-0000-0000-000000000000"});
    // The path alone decides that the chat side is shown. Until the lookup ends there is no
    // screen, so showsChat() is true while chatScreen() is null.
    EXPECT_TRUE(home->showsChat());
    EXPECT_EQ(home->chatScreen(), nullptr);
    // wait() looks for a signal after it starts, so one sent by setChatPath() itself does not
    // count. The one awaited here comes when the missing conversation's path is dropped.
    ASSERT_TRUE(path.wait());
    EXPECT_TRUE(model->chatPath().empty());
    EXPECT_FALSE(home->showsChat());

    // A path set for a stored conversation opens it.
    path.clear();
    model->setChatPath({plan.id});
    // The conversation is loaded after the path is set, so the test polls until its screen exists.
    waitFor([&] { return home->chatScreen() != nullptr; });
    EXPECT_EQ(model->activeChat()->conversation().id, plan.id);
}

TEST_F(ChatHomeTest, SpeaksTheEndOfAnAnswerThroughItsNotification) {
    offer({"tiny"});
    const auto plan = stored("Plan");
    const auto other = stored("Other");
    reload();
    show();
    // The element the root view makes for the model.
    const AnnouncerElement element(model->announcer());
    // Two conversations in turn, so the second round shows that the element takes the new text
    // instead of keeping the first.
    for (const ConversationRecord &record : {plan, other}) {
        await(open(*model, record));
        ASSERT_NE(model->activeChat(), nullptr);
        const QString spoken = QStringLiteral("Answer finished in ") +
                               QString::fromStdString(record.title) + QLatin1Char('.');
        // Emitting the controller's signal by hand takes the place of a finished answer, so no
        // model has to run.
        Q_EMIT model->activeChat()->announced(spoken);
        // The application's one notification element, made when it first speaks.
        QLabel *announcer = nullptr;
        // The element has no parent widget, so it is looked for among the application's top-level
        // widgets by its object name.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QStringLiteral("app.announcement")) {
                announcer = qobject_cast<QLabel *>(widget);
            }
        }
        ASSERT_NE(announcer, nullptr);
        // It stays invisible on screen; what it says is carried by its text and its accessible
        // name.
        EXPECT_TRUE(announcer->isHidden());
        EXPECT_EQ(announcer->text(), spoken);
        EXPECT_EQ(announcer->accessibleName(), spoken);
    }
}

// Runs the row actions one after another on the same two conversations, so each step builds on the
// state the one before it left. Inserting or moving a step changes what the later expectations
// see.
TEST_F(ChatHomeTest, RowActionsChangeTheListWithoutConfirmation) {
    offer({"tiny"});
    const auto plan = stored("Plan");
    const auto other = stored("Other");
    reload();
    show();
    EXPECT_EQ(menuLabels(plan.id),
              (std::vector<std::string>{"Rename", "Duplicate", "Pin", "Archive", "-", "Delete"}));

    choose(plan.id, QStringLiteral("Pin"));
    EXPECT_EQ(lines().front(), (Line{Kind::header, "Pinned"}));
    EXPECT_EQ(lines()[1], (Line{Kind::conversation, "Plan"}));
    // The label at position 2 depends on the row's state: Pin for an unpinned conversation, Unpin
    // for a pinned one.
    EXPECT_EQ(menuLabels(plan.id)[2], "Unpin");
    choose(plan.id, QStringLiteral("Unpin"));
    EXPECT_EQ(lines().front().kind, Kind::conversation);

    choose(plan.id, QStringLiteral("Duplicate"));
    // The copy is listed first, ahead of both originals.
    EXPECT_EQ(lines().front(), (Line{Kind::conversation, "Plan (copy)"}));
    EXPECT_EQ(model->activeChat(), nullptr); // the copy is not opened

    // Rename: the alert holds the stored title; Save stores the new one.
    choose(other.id, QStringLiteral("Rename"));
    ASSERT_NE(home->renameAlert(), nullptr);
    EXPECT_TRUE(home->renameAlert()->isVisible());
    EXPECT_EQ(home->renameAlert()->windowTitle(), QStringLiteral("Rename conversation"));
    // Its title heads it too, whole, in an alert wide enough for it.
    auto *heading =
        home->renameAlert()->findChild<design::ZorvaText *>(QStringLiteral("rename-title"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), QStringLiteral("Rename conversation"));
    // A width of at least the size hint means the heading is not cut off.
    EXPECT_GE(heading->width(), heading->sizeHint().width());
    EXPECT_GE(home->renameAlert()->width(), ChatHome::renameAlertWidth);
    ASSERT_TRUE(home->renaming());
    EXPECT_EQ(home->renameField()->text(), QStringLiteral("Other"));
    // The typed text replaces the old title instead of being added to it. The spaces around it are
    // dropped on saving, so "  Renamed " is stored as "Renamed".
    home->renameField()->selectAll();
    QTest::keyClicks(home->renameField(), QStringLiteral("  Renamed "));
    QSignalSpy listed(model.get(), &AppModel::conversationsChanged);
    QTest::mouseClick(
        home->renameAlert()->findChild<QAbstractButton *>(QStringLiteral("rename-save")),
        Qt::LeftButton);
    // Renaming ends within the click, but the stored title is checked after the list has been
    // re-read.
    EXPECT_FALSE(home->renaming());
    ASSERT_TRUE(listed.wait());
    EXPECT_EQ(persistence::conversation(*store, other.id)->title, "Renamed");

    // Archive with the archived list showing, then back again.
    QSignalSpy archivedLoaded(home.get(), &ChatHome::archivedChanged);
    home->showArchivedAction()->trigger();
    ASSERT_TRUE(archivedLoaded.wait());
    // From here the actions are called directly and awaited, without a menu. The record is read
    // again from the store, since the local copy dates from before the steps above.
    await(home->runAction(RowAction::archive, *persistence::conversation(*store, plan.id)));
    ASSERT_EQ(home->archived().size(), 1U);
    EXPECT_EQ(lines().back(), (Line{Kind::conversation, "Plan"}));
    EXPECT_EQ(menuLabels(plan.id)[3], "Unarchive");
    // Archived conversations are passed as the list holds them, which is also how the pin and
    // delete steps below get theirs.
    await(home->runAction(RowAction::unarchive, home->archived().front()));
    EXPECT_TRUE(home->archived().empty());

    // Pinning an archived row reloads the archived list, so its mark follows.
    await(home->runAction(RowAction::archive, *persistence::conversation(*store, plan.id)));
    await(home->runAction(RowAction::pin, home->archived().front()));
    EXPECT_TRUE(home->archived().front().pinned);

    // Delete the open conversation at once: its controller goes, the row too.
    await(open(*model, other));
    // Makes sure the conversation really is open, or the null check after the deletion would prove
    // nothing.
    ASSERT_NE(model->activeChat(), nullptr);
    await(home->runAction(RowAction::remove, *persistence::conversation(*store, other.id)));
    EXPECT_EQ(model->activeChat(), nullptr);
    EXPECT_FALSE(persistence::conversation(*store, other.id));
    // Delete from the archived section removes it there at once.
    await(home->runAction(RowAction::remove, home->archived().front()));
    EXPECT_TRUE(home->archived().empty());
    // Both stored conversations have been deleted by now. The duplicate made earlier is left,
    // which shows that it does not depend on its original.
    EXPECT_EQ(lines(), (std::vector<Line>{{Kind::conversation, "Plan (copy)"}}));
}

// While the list shows, its relative times move on with the clock, in place: the list keeps
// its current row. Hidden, it leaves them.
TEST_F(ChatHomeTest, RelativeTimesFollowTheClockWhileTheListShows) {
    offer({"tiny"});
    // Created directly, because stored() dates a conversation at the present moment. Two seconds
    // back gives a text that counts seconds, which changes soon enough for a test to wait for.
    const ConversationRecord record = persistence::createConversation(
        *store, "Older", tiny, "", {}, std::nullopt, core::TruncationStrategy::dropOldest, true,
        std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        core::now() - std::chrono::seconds(2));
    reload();
    show();
    QTimer *clock = home->relativeTimeClock();
    ASSERT_NE(clock, nullptr);
    EXPECT_TRUE(clock->isActive());
    EXPECT_EQ(clock->interval(), ChatHome::relativeTimeMilliseconds);
    const QString first = rowOf(record.id).data(ConversationListModel::detailRole).toString();
    // The number is left open, as time passes between creating the conversation and reading its
    // row.
    EXPECT_TRUE(first.endsWith(QStringLiteral("seconds ago"))) << first.toStdString();
    home->list()->setCurrentIndex(rowOf(record.id));
    // A model reset would clear the view's current row. Counting resets shows that the texts are
    // updated in place.
    QSignalSpy reset(&home->listModel(), &QAbstractItemModel::modelReset);

    // The regular interval was checked above. The shorter one makes the clock tick every 50 ms, so
    // the new text appears well within the limit of waitFor().
    clock->setInterval(50);
    waitFor([&] {
        return rowOf(record.id).data(ConversationListModel::detailRole).toString() != first;
    });
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(home->list()->currentIndex(), rowOf(record.id));

    home->hide();
    // The clock stops as soon as the list is hidden, so no ticks run for rows nobody sees.
    EXPECT_FALSE(clock->isActive());
}

// Delete from the menu deletes at once, without a question, as every row action does.
TEST_F(ChatHomeTest, DeleteFromTheMenuDeletesAtOnce) {
    offer({"tiny"});
    const auto plan = stored("Plan");
    reload();
    show();
    // Goes through the menu by hand instead of choose(), to check as well that Delete is the last
    // entry. The menu has to outlive the wait below.
    const std::unique_ptr<QMenu> menu = home->contextMenu(rowOf(plan.id));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().back()->text(), QStringLiteral("Delete"));
    QSignalSpy listed(model.get(), &AppModel::conversationsChanged);
    menu->actions().back()->trigger();
    ASSERT_TRUE(listed.wait());
    // Checked after the list has changed: the deletion went through with no modal question open.
    EXPECT_FALSE(QApplication::activeModalWidget());
    EXPECT_FALSE(persistence::conversation(*store, plan.id));
    EXPECT_TRUE(lines().empty());
}

// Ctrl+F puts the keyboard in the conversation search, from the list and from an open
// conversation, whose screen then gives way to the list.
TEST_F(ChatHomeTest, CtrlFFocusesTheConversationSearch) {
    offer({"tiny"});
    const auto plan = stored("Plan");
    reload();
    show();
    // Keyboard focus and shortcuts need an active window, so the test activates the list's window
    // and waits for that before sending keys.
    QApplication::setActiveWindow(home.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(home.get()));
    // Text left from an earlier search shows that Ctrl+F also selects it, so that typing replaces
    // it.
    home->searchField()->setText(QStringLiteral("earlier"));
    home->list()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(home->list(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(home->searchField()->hasFocus());
    EXPECT_EQ(home->searchField()->selectedText(), QStringLiteral("earlier"));

    home->open(plan);
    waitFor([&] { return home->chatScreen() != nullptr; });
    home->chatScreen()->setFocus(Qt::OtherFocusReason);
    // The key goes to whatever widget holds the focus, which need not be the screen itself if it
    // hands its focus on to a child.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    // The shortcut leaves the conversation as the back button does, by emptying the path, and the
    // search field then has the focus.
    EXPECT_TRUE(model->chatPath().empty());
    EXPECT_FALSE(home->showsChat());
    EXPECT_TRUE(home->searchField()->hasFocus());
}

TEST_F(ChatHomeTest, ProjectsSheetReloadsTheListWhenDismissed) {
    offer({"tiny"});
    show();
    home->projectsAction()->trigger();
    ZorvaSheet *sheet = home->projectsSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), QSize(620, 680));
    (void)stored("Made meanwhile");
    // Starts after the conversation was written to the store, so the signal awaited is the one
    // that follows closing the sheet.
    QSignalSpy listed(model.get(), &AppModel::conversationsChanged);
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(listed.wait());
    // The model can know of this conversation by reading the store again and in no other way, so
    // the count proves the reload.
    EXPECT_EQ(model->conversations().size(), 1U);
}

// The window makes its own list from the model; the fixture's home stays null, as show() is not
// called.
TEST_F(ChatHomeTest, TheMainWindowShowsTheList) {
    MainWindow window(*model);
    EXPECT_EQ(window.centralWidget(), window.chatHome());
    EXPECT_EQ(window.rootView(), nullptr);
    EXPECT_EQ(window.size(), QSize(1180, 780));
}

TEST(RelativeTime, NamesTheLargestUnit) {
    // The same instant is passed as the reference time in each case, so the phrases do not depend
    // on how long the test runs.
    const core::Date now = core::now();
    using std::chrono::hours;
    using std::chrono::minutes;
    const RelativeTime &english = RelativeTime::forLocale("en_US");
    // Compares addresses: a second request for the same locale returns the same object.
    EXPECT_EQ(&english, &RelativeTime::forLocale("en_US")); // made once
    struct Case {
        core::Date date;
        const char *phrase;
    };
    // The largest unit that fits is named, in whole numbers: 15 days is a little over two weeks
    // and reads "2 weeks ago". Thirty hours is one full day, which has a word of its own,
    // "yesterday".
    for (const Case &c : {Case{now, "now"}, Case{now - minutes(5), "5 minutes ago"},
                          Case{now - hours(3), "3 hours ago"}, Case{now - hours(30), "yesterday"},
                          Case{now - hours(24 * 15), "2 weeks ago"}}) {
        EXPECT_EQ(english.phrase(c.date, now), c.phrase);
    }
    EXPECT_EQ(RelativeTime::forLocale("de_DE").phrase(now - hours(30), now), "gestern");
}

// One and many take their own words in every locale the program may run in, the C locale of a
// bare environment among them.
TEST(RelativeTime, CountsTakeThePluralOfTheirLocale) {
    const core::Date now = core::now();
    using std::chrono::minutes;
    struct Case {
        const char *locale;
        minutes ago;
        const char *phrase;
    };
    // The C and POSIX locales are expected to read as English. Sixty minutes moves up to the next
    // unit and reads "1 hour ago", in the singular.
    for (const Case &c :
         {Case{"en_US", minutes(1), "1 minute ago"}, Case{"en_US", minutes(2), "2 minutes ago"},
          Case{"C", minutes(1), "1 minute ago"}, Case{"C", minutes(2), "2 minutes ago"},
          Case{"POSIX", minutes(1), "1 minute ago"}, Case{"C", minutes(60), "1 hour ago"},
          Case{"de_DE", minutes(1), "vor 1 Minute"}, Case{"de_DE", minutes(2), "vor 2 Minuten"}}) {
        // The locale is added to the failure message because several cases expect the same phrase,
        // which alone would not tell them apart.
        EXPECT_EQ(RelativeTime::forLocale(c.locale).phrase(now - c.ago, now), c.phrase) << c.locale;
    }
}

} // namespace chatHomeTests
} // namespace
} // namespace zorva::ui
