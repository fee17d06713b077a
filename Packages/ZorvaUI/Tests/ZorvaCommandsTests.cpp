// The menu commands on a real application model and store file: the enable table with the
// shortcuts of disabled items inert, the actions, and New Chat while an answer streams from a
// paced endpoint on 127.0.0.1; Stop on an answer of the on-device engine's scripted model.
#include "AppModelFixture.hpp"
#include "ChatChanges.hpp"
#include "LibraryTestSupport.hpp"
#include "LocalModelsTestSupport.hpp"
#include "PacedChatServer.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaUI/Agents/AgentRoute.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/MessageViews/AnswerDetails.hpp"
#include "ZorvaUI/Knowledge/KnowledgeScreen.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/Lab/LabSection.hpp"
#include "ZorvaUI/Lab/SettingsLab/SettingsLabView.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shell/MainView.hpp"
#include "ZorvaUI/Shell/ZorvaCommands.hpp"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zorva::ui {
namespace {
namespace zorvaCommandsTests {

using core::ModelRef;
using core::ProviderKind;
using persistence::MessageStatus;
using testing::await;
using Item = ZorvaCommands::Item;

// The same provider and name that testing::model gives the library in these tests, so the
// conversation New Chat creates can be compared with it.
const ModelRef tiny(ProviderKind::mlx, "tiny");
// The third argument is the id of the endpoint that SetUp saves, so a conversation with this model
// sends its requests to the paced server. Change the id in both places or in neither.
const ModelRef served(ProviderKind::custom, "paced-model", "ep-paced");
// Only a broken test reaches it.
constexpr int deadline = 20000;

// The key goes to the window and not to the action, so a press tests the binding as well as the
// handler.
struct Shortcut {
    Item item;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

// The items the loops below expect to be off without an application model. Quit has Ctrl+Q in the
// menus but no row here, because it stays enabled in every state. Knowledge and the Lab pages have
// no key, so the tests check them through their actions.
const std::vector<Shortcut> &shortcuts() {
    static const std::vector<Shortcut> all{
        {Item::newChat, Qt::Key_N, Qt::ControlModifier},
        {Item::chat, Qt::Key_1, Qt::ControlModifier},
        {Item::models, Qt::Key_2, Qt::ControlModifier},
        {Item::arena, Qt::Key_3, Qt::ControlModifier},
        {Item::agents, Qt::Key_4, Qt::ControlModifier},
        {Item::lab, Qt::Key_5, Qt::ControlModifier},
        {Item::conversationList, Qt::Key_0, Qt::ControlModifier},
        {Item::stop, Qt::Key_Period, Qt::ControlModifier},
        {Item::retry, Qt::Key_R, Qt::ControlModifier},
        {Item::lock, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier},
        {Item::settings, Qt::Key_Comma, Qt::ControlModifier},
    };
    return all;
}

// Every page of the Lab index, each with an item of the menus.
std::vector<LabSection> pagesInMenus() {
    // Read from the index's own groups, in their order, so a section added there joins the loops
    // below without an edit here.
    std::vector<LabSection> pages;
    for (const LabSectionGroup &group : labSectionGroups()) {
        pages.insert(pages.end(), group.sections.begin(), group.sections.end());
    }
    return pages;
}

// The fixture brings the model, the store and the data folder; this class adds a shown window with
// the commands built on it. SetUp leaves the commands without a model, so a test starts with
// everything but Quit off and calls setApp itself, before or after it prepares the state it needs.
class Commands : public testing::AppModelFixture {
protected:
    void SetUp() override {
        persistence::saveEndpoint(*store, core::EndpointProfile{.id = "ep-paced",
                                                                .name = "Paced",
                                                                .baseURL = server.url("/v1"),
                                                                .allowInsecureHTTP = true,
                                                                .extraHeaders = {},
                                                                .createdAt = {}});
        // Loaded after the endpoint is in the store, and awaited, so no test starts while the
        // library is still reading.
        await(model->library().load());
        window = std::make_unique<QMainWindow>();
        commands = new ZorvaCommands(*window);
        window->resize(400, 300);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Qt delivers a shortcut only in an active window. Without the wait, a key press could be
        // lost, and the tests that expect a disabled shortcut to do nothing would pass for the
        // wrong reason.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // The window goes before the fixture's own members do, so a view hung on it, such as the
    // MainView of the Lab test, does not outlive the model it holds by reference.
    void TearDown() override { window.reset(); }

    // processEvents runs what the action queued, so a direct effect can be checked on the next
    // line. Work that goes on in the background, such as creating a conversation or ending a
    // stream, still needs a qWaitFor.
    void press(const Shortcut &shortcut) {
        QTest::keyClick(window.get(), shortcut.key, shortcut.modifiers);
        QApplication::processEvents();
    }
    // Looks the key up in the table. An item without a row there, such as Item::knowledge, is not
    // pressed at all and nothing reports it, so trigger its action instead.
    void press(Item item) {
        for (const Shortcut &shortcut : shortcuts()) {
            if (shortcut.item == item) {
                press(shortcut);
            }
        }
    }
    [[nodiscard]] bool enabled(Item item) const { return commands->action(item)->isEnabled(); }

    // Writes the row straight to the store, which the model does not learn of by itself, so its
    // conversation list is reloaded before the test opens the record.
    persistence::ConversationRecord stored(const std::string &title, ModelRef ref = tiny) {
        const auto record = persistence::createConversation(
            *store, title, ref, "", {}, std::nullopt, core::TruncationStrategy::dropOldest, false,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, core::now());
        await(reloadConversations(*model));
        return record;
    }
    // Counts in the store and not in the model's list, so a conversation created by mistake shows
    // even if the list was not reloaded.
    [[nodiscard]] std::int64_t rows() const {
        return persistence::conversationCount(*store, persistence::ConversationFilter::active);
    }
    // Waits, with the event loop running, until the live text equals the given text exactly. After
    // release("Hel") neither "He" nor a longer text will do, so a test knows what had arrived when
    // it goes on. False means the deadline passed.
    bool streamShows(const std::string &text) const {
        return QTest::qWaitFor(
            [&] {
                ChatController *chat = model->activeChat();
                return chat != nullptr && chat->liveText() == text;
            },
            deadline);
    }

    // An answer's text arrives when a test calls release with it, and finish ends the answer, so a
    // test chooses the moment at which it stops a stream.
    testing::PacedChatServer server;
    std::unique_ptr<QMainWindow> window;
    // Not deleted here: it is built on the window and not used after TearDown has reset that.
    ZorvaCommands *commands = nullptr;
};

// A menu's title and items, a submenu's items after its own line.
void listMenu(const QMenu &menu, std::vector<std::string> &items) {
    for (QAction *action : menu.actions()) {
        // The shortcut follows one space, so an item without a shortcut ends in that space, as in
        // "&Knowledge ". toString gives the portable form, so the expected text reads "Ctrl+N" on
        // every platform.
        const QString line = action->isSeparator() ? QStringLiteral("-")
                                                   : action->text() + QLatin1Char(' ') +
                                                         action->shortcut().toString();
        items.push_back(line.toStdString());
        if (action->menu() != nullptr) {
            // The two marks bracket the submenu's items, so an item that slips out of the submenu
            // into its parent changes the list even if the order stays the same.
            items.emplace_back(">");
            listMenu(*action->menu(), items);
            items.emplace_back("<");
        }
    }
}

TEST_F(Commands, MenusHoldTheirItemsInOrderWithMnemonicsAndShortcuts) {
    // Whole menus are compared, each as its title followed by its lines, so a missing, added or
    // moved item fails just as a changed mnemonic or key does.
    std::vector<std::vector<std::string>> menus;
    for (QAction *menuAction : window->menuBar()->actions()) {
        std::vector<std::string> items{menuAction->text().toStdString()};
        listMenu(*menuAction->menu(), items);
        menus.push_back(items);
    }
    const std::vector<std::vector<std::string>> expected{
        {"&File", "&New Chat Ctrl+N", "-", "&Quit Ctrl+Q"},
        {"&Edit", "&Settings and privacy Ctrl+,"},
        {"&Go",
         "&Chat Ctrl+1",
         "&Models Ctrl+2",
         "A&rena Ctrl+3",
         "&Agents Ctrl+4",
         "&Lab Ctrl+5",
         "-",
         "&Back to the Conversation List Ctrl+0",
         "-",
         "&Knowledge ",
         "Lab &Pages ",
         ">",
         "&Prompt studio ",
         "&Usage and cost ",
         "&Benchmarks ",
         "&Diagnostics ",
         "Model &explorer ",
         "De&vice ",
         "&Memory ",
         "<"},
        {"&Chat", "&Stop the Answer Ctrl+.", "&Retry the Last Answer Ctrl+R", "-",
         "&Lock TEVK Zorva Ctrl+Shift+L"},
    };
    EXPECT_EQ(menus, expected);
    // With this role Qt moves the item into the application menu on macOS, whatever its text says.
    EXPECT_EQ(commands->action(Item::settings)->menuRole(), QAction::PreferencesRole);
    // No model yet: everything but Quit is off.
    for (const Shortcut &shortcut : shortcuts()) {
        EXPECT_FALSE(enabled(shortcut.item))
            << commands->action(shortcut.item)->text().toStdString();
    }
    EXPECT_FALSE(enabled(Item::knowledge));
    for (const LabSection section : pagesInMenus()) {
        EXPECT_FALSE(commands->action(section)->isEnabled());
    }
    EXPECT_TRUE(enabled(Item::quit));
}

enum class Chat { none, idle, generating };

// Marks the chat as streaming an answer, or as not.
void setStreaming(ChatController &chat, std::optional<std::string> id) {
    // No request runs. The id is put into the chat's state and announced as a change of
    // streamingID, so the table can show a generating chat without a server. Since no stream will
    // end it, whoever sets an id must clear it with nullopt.
    ChatStateProbe::edit(chat, ChatController::Change::streamingID,
                         [&](ChatState &next) { next.streamingID = std::move(id); });
}

// One row of the table: the state to build, then what the items must show. The tabs flag also
// stands for the conversation list, Settings, Knowledge and the Lab pages, which are checked
// against the same value.
struct EnableCase {
    const char *name;
    // When false, the model still gets the rest of the row's state but the commands are not given
    // it. The first row uses this: an idle chat and a selectable model must not enable anything.
    bool withApp;
    bool locked;
    bool appLock;
    Chat chat;
    bool offered; // a model is selectable
    // Expected: New Chat, the tabs and the list, Stop, Retry, Lock.
    bool newChat, tabs, stop, retry, lock;
};

// The rows spell out the rules. New Chat needs an unlocked window and a selectable model, the tabs
// an unlocked window, Retry an unlocked window and an idle chat. Stop needs a generating chat and
// works while locked too. Lock needs the app lock switched on, whether or not the window is locked
// already. So "locked, generating" leaves just Stop, Lock and Quit enabled, and "locked, lock off"
// leaves Quit alone.
TEST_F(Commands, EnableTableFollowsTheModelAndDisabledShortcutsDoNothing) {
    const auto conversation = stored("Open");
    const std::vector<EnableCase> cases{
        {"no model", false, false, true, Chat::idle, true, false, false, false, false, false},
        {"unlocked, nothing offered", true, false, false, Chat::none, false, false, true, false,
         false, false},
        {"unlocked, offered", true, false, false, Chat::none, true, true, true, false, false,
         false},
        {"unlocked, idle chat", true, false, true, Chat::idle, true, true, true, false, true, true},
        {"unlocked, generating", true, false, false, Chat::generating, true, true, true, true,
         false, false},
        {"locked, idle chat", true, true, true, Chat::idle, true, false, false, false, false, true},
        {"locked, generating", true, true, true, Chat::generating, true, false, false, true, false,
         true},
        {"locked, lock off", true, true, false, Chat::none, true, false, false, false, false,
         false},
    };
    // All rows share one model, window and conversation, so whatever a row sets has to be undone
    // at the start of the next.
    for (const EnableCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Back to a blank state, then the model first and its values after, so each item
        // follows the change signals.
        commands->setApp(nullptr);
        model->setIsLocked(false);
        model->setAppLockEnabled(false);
        // The id set by hand has no stream behind it, so it is cleared before the chat closes and
        // the next row opens the same conversation.
        if (model->activeChat() != nullptr) {
            setStreaming(*model->activeChat(), std::nullopt);
        }
        closeChat(*model);
        // Without local models nothing can be selected: the saved endpoint alone does not enable
        // New Chat, as the "nothing offered" row shows.
        model->library().setLocalModels({});
        commands->setApp(c.withApp ? model.get() : nullptr);

        // The chat opens while the window is still unlocked and the lock follows below, so the
        // locked rows stand for a window locked over an open chat.
        if (c.chat != Chat::none) {
            await(open(*model, conversation));
            if (c.chat == Chat::generating) {
                setStreaming(*model->activeChat(), "streaming");
            }
        }
        if (c.offered) {
            model->library().setLocalModels({testing::model(ProviderKind::mlx, "tiny")});
        }
        model->setAppLockEnabled(c.appLock);
        model->setIsLocked(c.locked);
        // A tab other than Chat, so New Chat, Ctrl+1 or Ctrl+0 getting through would show as a
        // change of tab.
        model->setTab(AppTab::lab);

        EXPECT_EQ(enabled(Item::newChat), c.newChat);
        for (const Item tab : {Item::chat, Item::models, Item::arena, Item::agents, Item::lab,
                               Item::conversationList, Item::settings, Item::knowledge}) {
            EXPECT_EQ(enabled(tab), c.tabs) << commands->action(tab)->text().toStdString();
        }
        for (const LabSection section : pagesInMenus()) {
            EXPECT_EQ(commands->action(section)->isEnabled(), c.tabs)
                << labSectionIdentifier(section);
        }
        EXPECT_EQ(enabled(Item::stop), c.stop);
        EXPECT_EQ(enabled(Item::retry), c.retry);
        EXPECT_EQ(enabled(Item::lock), c.lock);
        EXPECT_TRUE(enabled(Item::quit));

        // Every disabled item's shortcut leaves everything as it was.
        ChatController *chat = model->activeChat();
        const std::int64_t before = rows();
        // Enabled items are left out because they would act and spoil the comparison. In "locked,
        // generating" that leaves nine of the eleven keys to press; in "no model" all eleven are
        // pressed.
        for (const Shortcut &shortcut : shortcuts()) {
            if (!enabled(shortcut.item)) {
                press(shortcut);
            }
        }
        // One more turn of the event loop, so an effect queued by a press shows before the checks.
        QTest::qWait(0);
        EXPECT_EQ(model->tab(), AppTab::lab);
        EXPECT_EQ(model->isLocked(), c.locked);
        // The same controller, not just an equal conversation: closing and reopening the chat
        // would fail here.
        EXPECT_EQ(model->activeChat(), chat);
        EXPECT_EQ(rows(), before);
        // Two quieter effects: a Stop that got through would leave its request on the chat, and
        // the conversation list key would empty the path.
        if (chat != nullptr) {
            EXPECT_FALSE(chat->stopRequested());
            EXPECT_EQ(model->chatPath(), std::vector<std::string>{conversation.id});
        }
    }
    // The same clearing as at the top of the loop, for a last row that leaves a chat generating.
    if (model->activeChat() != nullptr) {
        setStreaming(*model->activeChat(), std::nullopt);
    }
}

// The checks follow the presses without a wait, so these items must act within the key press
// itself.
TEST_F(Commands, TabsListAndLockActAtOnceAndRepeatsNotifyNobody) {
    commands->setApp(model.get());
    const auto conversation = stored("Open");
    await(open(*model, conversation));
    ChatController *chat = model->activeChat();

    // Chat comes last, so the press after the loop repeats the tab already shown.
    const std::vector<std::pair<Item, AppTab>> tabs{{Item::models, AppTab::models},
                                                    {Item::arena, AppTab::arena},
                                                    {Item::agents, AppTab::agents},
                                                    {Item::lab, AppTab::lab},
                                                    {Item::chat, AppTab::chat}};
    for (const auto &[item, tab] : tabs) {
        press(item);
        EXPECT_EQ(model->tab(), tab) << id(tab);
    }
    // The tab already shown: no signal. The path and the open chat stay.
    QSignalSpy tabChanges(model.get(), &AppModel::tabChanged);
    press(Item::chat);
    EXPECT_EQ(tabChanges.size(), 0);
    EXPECT_EQ(model->chatPath(), std::vector<std::string>{conversation.id});

    // Back to the list from another tab: chat tab, empty path, the chat stays open.
    press(Item::models);
    press(Item::conversationList);
    EXPECT_EQ(model->tab(), AppTab::chat);
    EXPECT_TRUE(model->chatPath().empty());
    EXPECT_EQ(model->activeChat(), chat);

    // Lock, then lock again: one change, and the tab items go off.
    model->setAppLockEnabled(true);
    // The spy starts while the window is unlocked, so the first press accounts for the one signal
    // expected at the end.
    QSignalSpy locks(model.get(), &AppModel::isLockedChanged);
    press(Item::lock);
    EXPECT_TRUE(model->isLocked());
    EXPECT_FALSE(enabled(Item::models));
    EXPECT_TRUE(enabled(Item::lock));
    // Lock stays enabled while locked, so this press does reach the action. It is the unchanged
    // value that keeps the signal from coming twice.
    press(Item::lock);
    EXPECT_EQ(locks.size(), 1);
}

// Begins with an empty store, so the row count tells directly whether a press created a
// conversation.
TEST_F(Commands, NewChatFollowsWhatCanBeSelected) {
    commands->setApp(model.get());
    EXPECT_FALSE(enabled(Item::newChat));
    press(Item::newChat);
    QTest::qWait(0);
    EXPECT_EQ(rows(), 0);

    model->library().setLocalModels({testing::model(ProviderKind::mlx, "tiny")});
    EXPECT_TRUE(enabled(Item::newChat));
    // Any tab but Chat would do: New Chat has to bring the Chat tab forward itself.
    model->setTab(AppTab::models);
    press(Item::newChat);
    // The conversation is created and opened in the background, so the checks wait for a chat to
    // appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->activeChat() != nullptr; }, deadline));
    EXPECT_EQ(model->tab(), AppTab::chat);
    EXPECT_EQ(rows(), 1);
    // The one selectable model is taken, with an empty system prompt and no project.
    EXPECT_EQ(model->activeChat()->conversation().model, tiny);
    EXPECT_EQ(model->activeChat()->conversation().systemPrompt, "");
    EXPECT_EQ(model->activeChat()->conversation().projectID, std::nullopt);

    // The chat just created is still open, which does not matter: the item follows what can be
    // selected now.
    model->library().setLocalModels({});
    EXPECT_FALSE(enabled(Item::newChat));
}

TEST_F(Commands, StopEndsTheStreamWithWhatArrived) {
    commands->setApp(model.get());
    const auto first = stored("Streaming", served);
    await(open(*model, first));

    (void)model->activeChat()->send("Hi there", {});
    // A fragment without an end, so the answer is still open when Stop is pressed.
    server.release("Hel");
    ASSERT_TRUE(streamShows("Hel"));
    EXPECT_TRUE(enabled(Item::stop));
    EXPECT_FALSE(enabled(Item::retry));
    // Taken while the answer streams, because the chat has no streaming id once it has ended. The
    // test needs it to find the message in the store.
    const std::string stoppedID = *model->activeChat()->streamingID();
    press(Item::stop);
    // The stored status and the chat's own state are waited for separately, so the test does not
    // depend on which of them changes first.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return persistence::message(*store, stoppedID)->completion.status ==
                   MessageStatus::stopped;
        },
        deadline));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->activeChat()->isGenerating(); }, deadline));
    const auto stopped = persistence::message(*store, stoppedID);
    EXPECT_EQ(stopped->completion.text, "Hel");
    EXPECT_FALSE(enabled(Item::stop));
    EXPECT_TRUE(enabled(Item::retry));
    // The connection itself was closed; the answer was not merely ignored while the server went on
    // sending.
    EXPECT_TRUE(server.clientGone());
    // The endpoint never sent its counts: none are made up, and the details say so.
    EXPECT_FALSE(stopped->completion.usage);
    const auto lines = AnswerDetails::lines(*stopped, std::nullopt, std::nullopt);
    EXPECT_TRUE(std::ranges::any_of(lines, [](const AnswerDetails::Line &line) {
        return line.label == QStringLiteral("Tokens") &&
               line.value == QStringLiteral("Unknown: the provider sent no counts");
    }));
}

// An on-device answer stopped with the shortcut counts what the engine read and wrote: in its
// row, its answer details (speed and tokens) and its usage row.
TEST_F(Commands, StopCountsWhatTheOnDeviceModelProduced) {
    // The scripted model is installed before the local engine starts and before the conversation
    // names it, so it is there to be found when the message is sent.
    testing::installServed(data / "Models", testing::scriptedCard("looping", data / "Scratch",
                                                                  {"Hello", " world"}, 'a', true));
    await(model->local().start(model->library()));
    commands->setApp(model.get());
    // Room for a second and more of answer, so that the stop comes first and a speed is known.
    core::GenerationParameters parameters;
    parameters.maxOutputTokens = 3500;
    // Written out instead of calling stored(), which passes default parameters and so has no place
    // for the token limit.
    const auto conversation = persistence::createConversation(
        *store, "On device", ModelRef(ProviderKind::mlx, "looping"), "", parameters, std::nullopt,
        core::TruncationStrategy::dropOldest, false, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, core::now());
    await(reloadConversations(*model));
    await(open(*model, conversation));
    (void)model->activeChat()->send("Hi there", {});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            ChatController *chat = model->activeChat();
            return chat != nullptr && !chat->liveText().empty();
        },
        deadline));
    const auto shown = std::chrono::steady_clock::now();
    // Polls the clock in qWaitFor and does not sleep, so the event loop keeps running and the
    // answer goes on arriving during the 800 ms.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::chrono::steady_clock::now() - shown > std::chrono::milliseconds(800); },
        deadline));
    // Guards the rest: if the answer had ended by itself, the stop would have nothing to count.
    ASSERT_TRUE(model->activeChat()->isGenerating()) << "still answering";
    const std::string stoppedID = *model->activeChat()->streamingID();
    press(Item::stop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->activeChat()->isGenerating(); }, deadline));
    const auto stopped = persistence::message(*store, stoppedID);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->completion.status, MessageStatus::stopped);
    ASSERT_TRUE(stopped->completion.usage);
    // Each scripted word is a token: at least as many as the text shows.
    const auto output = stopped->completion.usage->outputTokens.value_or(0);
    // The longest scripted word, " world", has six characters, so dividing by six cannot give more
    // than the words shown. "Hello world" has 11 characters, 11 / 6 = 1, and two tokens were
    // written. The count may exceed the text, hence "at least".
    EXPECT_GE(output, static_cast<std::int64_t>(stopped->completion.text.size() / 6));
    EXPECT_GT(stopped->completion.usage->inputTokens.value_or(0), 0);
    // Tiles are taken by position, 2 for the speed and 4 for the output tokens, so changing their
    // order means changing these indexes.
    const auto tiles = AnswerDetails::tiles(*stopped);
    EXPECT_TRUE(tiles[2].value) << "speed";
    EXPECT_EQ(tiles[4].value, QString::number(output));
    const auto rows = persistence::usageRecords(*store, std::nullopt, std::nullopt, std::nullopt);
    // One row for the one answer, with the same counts as the message, so stopping neither skips
    // the usage record nor writes it twice.
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].origin, persistence::UsageOrigin::conversation);
    EXPECT_EQ(rows[0].outputTokens, output);
    EXPECT_EQ(rows[0].inputTokens, stopped->completion.usage->inputTokens);
}

TEST_F(Commands, NewChatWhileAnAnswerStreamsStopsItAndOpensAnEmptyConversation) {
    commands->setApp(model.get());
    // The open conversation uses the endpoint's model, which is not enough to enable New Chat, so
    // a local model is offered besides.
    model->library().setLocalModels({testing::model(ProviderKind::mlx, "tiny")});
    const auto first = stored("Streaming", served);
    await(open(*model, first));
    (void)model->activeChat()->send("Hi there", {});
    server.release("Wor");
    ASSERT_TRUE(streamShows("Wor"));
    const std::string streamingID = *model->activeChat()->streamingID();
    model->setTab(AppTab::lab);

    press(Item::newChat);
    // A chat is open from the start, so the wait is for one with another conversation id, not
    // merely for a chat.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return model->activeChat() != nullptr &&
                   model->activeChat()->conversation().id != first.id;
        },
        deadline));
    // The old chat is no longer the active one, so its end is followed in the store through the id
    // taken before. It may come after the new chat has opened.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return persistence::message(*store, streamingID)->completion.status ==
                   MessageStatus::stopped;
        },
        deadline));
    EXPECT_EQ(model->tab(), AppTab::chat);
    EXPECT_TRUE(model->activeChat()->messages().empty());
    // The new conversation replaces the old one on the path and is not pushed over it.
    EXPECT_EQ(model->chatPath(), std::vector<std::string>{model->activeChat()->conversation().id});
    EXPECT_FALSE(enabled(Item::stop));
    // Enabled although the chat has no messages: the item asks for an open, idle chat and does not
    // look into it.
    EXPECT_TRUE(enabled(Item::retry));
    EXPECT_TRUE(server.clientGone());
}

TEST_F(Commands, RetryWithoutMessagesDoesNothingAndALockedWindowSendsNothing) {
    commands->setApp(model.get());
    const auto empty = stored("Empty", served);
    await(open(*model, empty));
    // With nothing to retry the item is still on, so the press below does reach the chat, which
    // has to do nothing by itself.
    EXPECT_TRUE(enabled(Item::retry));
    press(Item::retry);
    QTest::qWait(0);
    EXPECT_FALSE(model->activeChat()->isGenerating());
    EXPECT_TRUE(model->activeChat()->messages().empty());

    // A conversation whose last message waits for an answer: locked, retry sends nothing.
    (void)persistence::appendUserMessage(*store, empty.id, "Hello?", {}, std::nullopt, core::now());
    // Opened again so that the chat reads the message just written straight to the store. The
    // assertion after it makes sure there is something to answer, otherwise the locked press would
    // prove nothing.
    await(open(*model, empty));
    ASSERT_EQ(model->activeChat()->messages().size(), 1U);
    model->setAppLockEnabled(true);
    model->setIsLocked(true);
    EXPECT_FALSE(enabled(Item::retry));
    press(Item::retry);
    // A request that must not come cannot be waited for, so the test gives a wrong one 50 ms to
    // reach the server.
    QTest::qWait(50);
    EXPECT_EQ(server.requests(), 0U);
    EXPECT_FALSE(model->activeChat()->isGenerating());

    // Unlocked, it answers.
    model->setIsLocked(false);
    // Same chat, same message: the lock alone had held the request back.
    press(Item::retry);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests() == 1U; }, deadline));
    server.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->activeChat()->isGenerating(); }, deadline));
}

// Every page the sidebar and the Lab index reach is an item of the menus: Settings by its
// shortcut from another tab, each Lab page over the index, Knowledge over the Agents tab's
// pages, which stay below it.
TEST_F(Commands, EveryPageOfTheLabIndexAndKnowledgeOpensFromTheMenus) {
    model->setOnboardingDone(true);
    auto *toolbar = new QToolBar(window.get());
    window->addToolBar(toolbar);
    auto *view = new MainView(*model, *toolbar, window.get());
    window->setCentralWidget(view);
    commands->setApp(model.get());
    // Looked up again at each use, because the view shows another screen when the tab changes. It
    // gives null while a screen other than the Lab is shown.
    const auto lab = [&]() { return qobject_cast<LabScreen *>(view->screen()); };

    model->setTab(AppTab::models);
    press(Item::settings);
    EXPECT_EQ(model->tab(), AppTab::lab);
    ASSERT_NE(lab(), nullptr);
    EXPECT_EQ(lab()->path(), std::vector{LabRoute::section(LabSection::settings)});
    EXPECT_NE(qobject_cast<SettingsLabView *>(lab()->stack().top()), nullptr);

    for (const LabSection section : pagesInMenus()) {
        SCOPED_TRACE(labSectionIdentifier(section));
        // From a page deeper than the index: the page alone over the index.
        lab()->push(LabRoute::about());
        commands->action(section)->trigger();
        ASSERT_NE(lab(), nullptr);
        EXPECT_EQ(lab()->path(), std::vector{LabRoute::section(section)});
        EXPECT_EQ(lab()->stack().title().toStdString(), labSectionRow(section).title);
    }

    press(Item::agents);
    auto *agents = qobject_cast<AgentsScreen *>(view->screen());
    ASSERT_NE(agents, nullptr);
    // This page does not survive the visit to the Lab tab: the path has size 1 afterwards,
    // Knowledge alone. The screen is therefore fetched again and the earlier pointer not used.
    agents->push(AgentRoute{AgentRoute::history{std::nullopt}});
    model->setTab(AppTab::lab);
    commands->action(Item::knowledge)->trigger();
    agents = qobject_cast<AgentsScreen *>(view->screen());
    ASSERT_NE(agents, nullptr);
    ASSERT_EQ(agents->path().size(), 1U);
    EXPECT_TRUE(std::holds_alternative<AgentRoute::knowledge>(agents->path().back().value));
    // The path is now Knowledge, history; the menu item adds Knowledge on top and makes it three.
    // Triggered once more with Knowledge on top, it stays at three.
    agents->push(AgentRoute{AgentRoute::history{std::nullopt}});
    commands->action(Item::knowledge)->trigger();
    ASSERT_EQ(agents->path().size(), 3U);
    EXPECT_TRUE(std::holds_alternative<AgentRoute::knowledge>(agents->path().back().value));
    // Already shown: nothing more.
    commands->action(Item::knowledge)->trigger();
    EXPECT_EQ(agents->path().size(), 3U);
    EXPECT_EQ(agents->stack()->title(), KnowledgeScreen::navigationTitle());

    // Locked: the items are off and their keys do nothing.
    model->setAppLockEnabled(true);
    model->setIsLocked(true);
    press(Item::settings);
    EXPECT_EQ(model->tab(), AppTab::agents);
}

TEST_F(Commands, DroppingTheModelTurnsEveryItemOff) {
    commands->setApp(model.get());
    model->setAppLockEnabled(true);
    // Shows the item on first, so finding it off below is a change and not the state it started
    // in.
    EXPECT_TRUE(enabled(Item::lock));
    // The model is destroyed without setApp(nullptr) before it, so the commands have to notice by
    // themselves, drop their pointer and switch the items off.
    model.reset();
    EXPECT_EQ(commands->app(), nullptr);
    for (const Shortcut &shortcut : shortcuts()) {
        EXPECT_FALSE(enabled(shortcut.item));
    }
    EXPECT_TRUE(enabled(Item::quit));
}

} // namespace zorvaCommandsTests
} // namespace
} // namespace zorva::ui
