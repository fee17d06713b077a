// The application model's operations on a real store file in a private data folder, with a
// stand-in NetworkManager on a private bus for the network status the chats read.
#include "AppModelFixture.hpp"
#include "ChatChanges.hpp"
#include "LibraryTestSupport.hpp"
#include "NetworkManagerStandIn.hpp"
#include "ScopedEnvironment.hpp"
#include "ScriptedModels.hpp"
#include "TemporaryDirectory.hpp"
#include "TinyModels.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/ResolveProvider.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/App/Conversations/ChatConnections.hpp"
#include "ZorvaUI/App/NetworkStatus.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/App/Support/AppModelAccess.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/Composer/ComposerDrafts.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"

#include <QLockFile>
#include <QNetworkInformation>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace appOperationsTests {

namespace fs = std::filesystem;
using core::ModelRef;
using core::ProviderKind;
using persistence::ConversationRecord;
using persistence::testing::ScopedEnvironment;
using persistence::testing::TemporaryDirectory;
using testing::await;

// Names the local model that the fixture's constructor puts in the library, so a conversation or
// project with this default has something usable until a test replaces the local models.
const ModelRef tiny(ProviderKind::mlx, "tiny");

// The helpers keep two views apart: stored and rows work on the store directly, while listed reads
// what the model currently holds. A test can therefore tell a row that was written from one the
// model has noticed.
class AppOperations : public testing::AppModelFixture {
protected:
    AppOperations() {
        model->library().setLocalModels({testing::model(ProviderKind::mlx, "tiny")});
    }

    // Writes the row without telling the model, so the model's list stays as it was until some
    // operation re-reads it.
    ConversationRecord stored(const std::string &title, ModelRef ref = tiny) {
        return persistence::createConversation(
            *store, title, ref, "", {}, std::nullopt, core::TruncationStrategy::dropOldest, true,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, core::now());
    }
    // Keeps the model's own order, so tests can check which conversation comes first as well as
    // which ones are there.
    [[nodiscard]] std::vector<std::string> listed() const {
        std::vector<std::string> ids;
        for (const auto &c : model->conversations()) {
            ids.push_back(c.id);
        }
        return ids;
    }
    // Counts in the store under the active filter, so it also sees rows that the model's list has
    // not read yet.
    [[nodiscard]] std::int64_t rows() const {
        return persistence::conversationCount(*store, persistence::ConversationFilter::active);
    }
};

TEST_F(AppOperations, OpenReplacesTheControllerAndCloseClearsIt) {
    const ConversationRecord a = stored("A");
    const ConversationRecord b = stored("B");
    // Leaves the chat tab before the spies are made: the open below then has a real tab change to
    // signal, and this switch is not counted.
    model->setTab(AppTab::lab);
    QSignalSpy active(model.get(), &AppModel::activeChatChanged);
    QSignalSpy path(model.get(), &AppModel::chatPathChanged);
    QSignalSpy tab(model.get(), &AppModel::tabChanged);
    QSignalSpy listedChanges(model.get(), &AppModel::conversationsChanged);

    await(open(*model, a));
    ChatController *first = model->activeChat();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->conversation().id, a.id);
    EXPECT_EQ(first->conversation().title, "A"); // reloaded before it was shown
    EXPECT_EQ(model->chatPath(), std::vector<std::string>{a.id});
    EXPECT_EQ(model->tab(), AppTab::chat);
    EXPECT_EQ(active.size(), 1);
    EXPECT_EQ(path.size(), 1);
    EXPECT_EQ(tab.size(), 1);

    // The open controller is stopped before the next is built, and goes once replaced.
    testing::ChangeSpy stopped(*first, ChatController::Change::stopRequested);
    // After the next open this controller is gone and its pointer must not be followed, so the
    // later checks use only the spies and the flag.
    QSignalSpy gone(first, &QObject::destroyed);
    bool stoppedWhileActive = false;
    // A count alone would not show the order. The flag becomes true only if the old controller is
    // still the active one at the moment it is asked to stop.
    testing::onChange(*first, ChatController::Change::stopRequested, model.get(),
                      [&] { stoppedWhileActive = model->activeChat() == first; });
    await(open(*model, b));
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_TRUE(stoppedWhileActive);
    EXPECT_EQ(gone.size(), 1);
    EXPECT_EQ(model->activeChat()->conversation().id, b.id);
    EXPECT_EQ(model->chatPath(), std::vector<std::string>{b.id});
    EXPECT_EQ(active.size(), 2);
    EXPECT_EQ(path.size(), 2);
    // The chat tab is already showing, so the second open has no tab change to signal.
    EXPECT_EQ(tab.size(), 1);

    // The same conversation again: a fresh controller, the path and tab unchanged.
    const ChatController *second = model->activeChat();
    // Opening the same conversation still builds a new controller, so the active signal goes from
    // 2 to 3, while the equal path keeps its count at 2.
    QSignalSpy secondGone(second, &QObject::destroyed);
    await(open(*model, b));
    EXPECT_EQ(secondGone.size(), 1);
    EXPECT_EQ(model->activeChat()->conversation().id, b.id);
    EXPECT_EQ(active.size(), 3);
    EXPECT_EQ(path.size(), 2);

    // Closing drops the controller but leaves the path as it is; only another open changes the
    // path here.
    closeChat(*model);
    EXPECT_EQ(model->activeChat(), nullptr);
    EXPECT_EQ(model->chatPath(), std::vector<std::string>{b.id});
    // Nothing is open any more, yet this close signals too: three opens and two closes make the 5
    // counted below.
    closeChat(*model);
    EXPECT_EQ(active.size(), 5);        // always signals
    EXPECT_EQ(listedChanges.size(), 0); // opening does not re-read the list
}

// Which of the two opens finishes last is not fixed, so the test names no winner. It requires only
// that the path and the active controller agree on the same conversation.
TEST_F(AppOperations, TheLastOpenToFinishWins) {
    const ConversationRecord a = stored("A");
    const ConversationRecord b = stored("B");
    // Both are started before either is awaited, so that they overlap; awaiting the first at once
    // would run them one after the other.
    QFuture<void> first = open(*model, a);
    QFuture<void> second = open(*model, b);
    await(first);
    await(second);
    ASSERT_NE(model->activeChat(), nullptr);
    EXPECT_EQ(model->chatPath(), std::vector<std::string>{model->activeChat()->conversation().id});
}

TEST_F(AppOperations, NewConversationChoosesItsModelProjectAndDefaults) {
    // Three kinds of project default: one that is installed, one naming a model the library does
    // not have, and none at all. Only the first can decide the model; the other two fall back to
    // the library's default.
    const auto available =
        persistence::createProject(*store, "Ready", "", "folder", tiny, std::nullopt, core::now());
    const auto uninstalled = persistence::createProject(
        *store, "Uninstalled", "", "folder", ModelRef(ProviderKind::mlx, "not-installed"),
        std::nullopt, core::now());
    const auto noDefault = persistence::createProject(*store, "Plain", "", "folder", std::nullopt,
                                                      std::nullopt, core::now());
    // Not one of the installed local models, so a result equal to it can only come from the
    // argument and not from a default.
    const ModelRef given(ProviderKind::openAI, "gpt-given");
    struct Case {
        const char *name;
        std::optional<ModelRef> model;
        std::optional<std::string> project;
        // Kept as raw JSON so that a case can also store something that is no mode at all, such as
        // the number 7.
        std::optional<core::JSONValue> routingSetting;
        ModelRef expectedModel;
        std::optional<std::string> expectedProject;
        std::optional<core::RoutingMode> expectedRouting;
    };
    // Stores a mode the way the setting holds it, as a JSON string with the mode's id.
    const auto mode = [](core::RoutingMode m) { return core::JSONValue(std::string(core::id(m))); };
    const std::vector<Case> cases{
        {"given model", given, std::nullopt, std::nullopt, given, std::nullopt, std::nullopt},
        {"library default", std::nullopt, std::nullopt, std::nullopt, tiny, std::nullopt,
         std::nullopt},
        {"project default", std::nullopt, available.id, std::nullopt, tiny, available.id,
         std::nullopt},
        {"uninstalled project default falls back, no routing in a project", std::nullopt,
         uninstalled.id, mode(core::RoutingMode::balanced), tiny, uninstalled.id, std::nullopt},
        {"project without default", std::nullopt, noDefault.id, std::nullopt, tiny, noDefault.id,
         std::nullopt},
        {"a project that is gone counts as none", std::nullopt, "no-such-project",
         mode(core::RoutingMode::costOptimized), tiny, std::nullopt,
         core::RoutingMode::costOptimized},
        {"manual routing is no routing", std::nullopt, std::nullopt,
         mode(core::RoutingMode::manual), tiny, std::nullopt, std::nullopt},
        {"routing of the wrong shape is none", std::nullopt, std::nullopt, core::JSONValue(7.0),
         tiny, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        // Written for every case, the empty ones included, so that a mode left by an earlier case
        // is not what a later one reads.
        persistence::setSetting(*store, "chat.defaultRoutingMode", c.routingSetting);
        // Made anew in each round, so the count below belongs to this case alone.
        QSignalSpy listedChanges(model.get(), &AppModel::conversationsChanged);
        // The system prompt makes each case a new row. Without one, a later case could take up the
        // unused conversation an earlier one left behind, and the row count at the end would fall
        // short.
        ChatController *made = await(newConversation(*model, c.model, "Be brief.", c.project));
        ASSERT_NE(made, nullptr) << c.name;
        // The returned controller is already the open one, so a caller need not open the new
        // conversation itself.
        EXPECT_EQ(made, model->activeChat()) << c.name;
        const ConversationRecord &row = made->conversation();
        EXPECT_EQ(row.model, c.expectedModel) << c.name;
        EXPECT_EQ(row.projectID, c.expectedProject) << c.name;
        EXPECT_EQ(row.routingMode, c.expectedRouting) << c.name;
        EXPECT_EQ(row.title, "") << c.name;
        EXPECT_EQ(row.systemPrompt, "Be brief.") << c.name;
        EXPECT_TRUE(row.memoryEnabled) << c.name;
        EXPECT_EQ(row.truncationStrategy, core::TruncationStrategy::dropOldest) << c.name;
        EXPECT_EQ(model->chatPath(), std::vector<std::string>{row.id}) << c.name;
        // At least one signal, since how many times the list is re-read on the way is not part of
        // the rule.
        EXPECT_GE(listedChanges.size(), 1) << c.name;
        // The new conversation has to lead the list, ahead of those the earlier cases made.
        EXPECT_EQ(listed().front(), row.id) << c.name;
    }
    // Eight cases, eight rows: none was reused and none was written twice.
    EXPECT_EQ(rows(), static_cast<std::int64_t>(cases.size()));
}

// The defaults are read from the settings at each creation, and a stored value that cannot be
// decoded counts as no value instead of making the creation fail.
TEST_F(AppOperations, NewConversationTakesStoredParametersAndIgnoresUnreadableOnes) {
    core::GenerationParameters parameters;
    parameters.temperature = 0.25;
    parameters.maxOutputTokens = 512;
    persistence::setSetting(*store, "chat.defaultParameters", parameters);
    ChatController *made = await(newConversation(*model, std::nullopt, "", std::nullopt));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->conversation().parameters, parameters);

    persistence::setSetting(*store, "chat.defaultParameters", std::string("not parameters"));
    // The conversation made above is still unused and may be taken up here. Either way the
    // parameters must be the plain defaults, with nothing left of the 0.25 and 512 it was given.
    made = await(newConversation(*model, std::nullopt, "", std::nullopt));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->conversation().parameters, core::GenerationParameters{});
}

// "New chat" pressed again and again leaves one empty conversation, not a pile of them; one
// that was used or given settings of its own is left alone.
TEST_F(AppOperations, NewConversationTakesUpAnUnusedOneRatherThanPileUpEmptyOnes) {
    const ModelRef other(ProviderKind::mlx, "other");
    // The second model lets the test ask for a different one when the unused conversation is taken
    // up.
    model->library().setLocalModels(
        {testing::model(ProviderKind::mlx, "tiny"), testing::model(ProviderKind::mlx, "other")});
    // Its title keeps it from being taken up, so it counts as one row throughout and must still be
    // there at the end.
    const ConversationRecord older = stored("Older");
    ChatController *first = await(newConversation(*model, std::nullopt, "", std::nullopt));
    ASSERT_NE(first, nullptr);
    const std::string id = first->conversation().id;
    EXPECT_EQ(rows(), 2);
    // Again, with another model: the same row, with that model, first in the list.
    ChatController *second = await(newConversation(*model, other, "", std::nullopt));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->conversation().id, id);
    EXPECT_EQ(second->conversation().model, other);
    // Looks in the store as well, because a model changed only in the controller would be lost at
    // the next open.
    EXPECT_EQ(persistence::conversation(*store, id)->model, other);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(listed().front(), id);
    EXPECT_EQ(model->chatPath(), std::vector<std::string>{id});

    // Once it holds a message it is a conversation like any other: the next one is new.
    (void)persistence::appendUserMessage(*store, id, "Hello", {}, std::nullopt, core::now());
    // The message went straight into the store, so whether a conversation is unused has to be
    // judged by its rows there and not by what the open controller remembers.
    ChatController *third = await(newConversation(*model, std::nullopt, "", std::nullopt));
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third->conversation().id, id);
    EXPECT_EQ(rows(), 3);
    // Nor is one taken up that was given a title, a system prompt or another project.
    const std::string fresh = third->conversation().id;
    // Also done in the store only: the new title alone must be enough to keep this conversation
    // from being taken up, though it has no messages.
    persistence::renameConversation(*store, fresh, "Named");
    ChatController *fourth = await(newConversation(*model, std::nullopt, "", std::nullopt));
    ASSERT_NE(fourth, nullptr);
    const std::string unused = fourth->conversation().id;
    EXPECT_NE(unused, fresh);
    EXPECT_EQ(rows(), 4);
    const auto project = persistence::createProject(*store, "P", "", "folder", std::nullopt,
                                                    std::nullopt, core::now());
    // The unused conversation belongs to no project, so it does not match a request for one inside
    // a project.
    ChatController *inProject = await(newConversation(*model, std::nullopt, "", project.id));
    ASSERT_NE(inProject, nullptr);
    EXPECT_NE(inProject->conversation().id, unused);
    EXPECT_EQ(rows(), 5);
    // A system prompt asked for is a new conversation too.
    ChatController *prompted =
        await(newConversation(*model, std::nullopt, "Be brief.", std::nullopt));
    ASSERT_NE(prompted, nullptr);
    EXPECT_EQ(prompted->conversation().systemPrompt, "Be brief.");
    // The six are the older one, the one with a message, the named one, the unused one, the one in
    // the project and the prompted one.
    EXPECT_EQ(rows(), 6);
    EXPECT_TRUE(persistence::conversation(*store, older.id));
}

// With no model to give it, a new conversation is refused with a null controller before anything
// is written, so the store, the list and the open chat stay as they were.
TEST_F(AppOperations, NewConversationWithoutAnyModelWritesNothing) {
    model->library().setLocalModels({});
    const ConversationRecord existing = stored("kept");
    // Brings the list level with the store before the spies are made, so any signal they count
    // comes from the refused creations.
    await(reloadConversations(*model));
    QSignalSpy listedChanges(model.get(), &AppModel::conversationsChanged);
    QSignalSpy active(model.get(), &AppModel::activeChatChanged);
    EXPECT_EQ(await(newConversation(*model, std::nullopt, "", std::nullopt)), nullptr);
    // A project whose default is not usable does not help either.
    const auto project = persistence::createProject(*store, "P", "", "folder",
                                                    ModelRef(ProviderKind::mlx, "not-installed"),
                                                    std::nullopt, core::now());
    EXPECT_EQ(await(newConversation(*model, std::nullopt, "", project.id)), nullptr);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(listedChanges.size(), 0);
    EXPECT_EQ(active.size(), 0);
    EXPECT_EQ(listed(), std::vector<std::string>{existing.id});
}

// Deleting closes the open chat only when it shows the deleted conversation, and the list is read
// again in either case.
TEST_F(AppOperations, DeleteClosesOnlyItsOwnConversationAndRereadsTheList) {
    const ConversationRecord a = stored("A");
    const ConversationRecord b = stored("B");
    await(open(*model, a));
    // From here on this name hides the open function within the test.
    ChatController *open = model->activeChat();
    QSignalSpy active(model.get(), &AppModel::activeChatChanged);

    ComposerDrafts &drafts = ComposerDrafts::shared(*model);
    drafts.setText(a.id, "unsent to A");
    drafts.setText(b.id, "unsent to B");
    // B is not the open one: the same controller must stay, without an active signal, while B
    // leaves the list.
    await(deleteConversation(*model, b));
    EXPECT_EQ(model->activeChat(), open);
    EXPECT_EQ(active.size(), 0);
    EXPECT_EQ(listed(), std::vector<std::string>{a.id});
    // The unsent draft goes with its conversation only.
    EXPECT_TRUE(drafts.draft(b.id).empty());
    EXPECT_EQ(drafts.draft(a.id).text, "unsent to A");

    await(deleteConversation(*model, a));
    EXPECT_EQ(model->activeChat(), nullptr);
    EXPECT_EQ(active.size(), 1);
    EXPECT_TRUE(model->conversations().empty());
    // The path still names the deleted conversation, because closing a chat does not touch the
    // path.
    EXPECT_EQ(model->chatPath(), std::vector<std::string>{a.id});
    EXPECT_EQ(rows(), 0);

    // A conversation that is already gone: nothing to delete, the list is still read.
    const ConversationRecord c = stored("C");
    // C was written behind the model's back. Its showing up in the list proves the re-read happens
    // even when there was no row to delete.
    await(deleteConversation(*model, a));
    EXPECT_EQ(listed(), std::vector<std::string>{c.id});
}

TEST_F(AppOperations, ReloadsFollowTheStoreAndAFailedReadEmptiesTheList) {
    const ConversationRecord a = stored("A");
    const ConversationRecord b = stored("B");
    QSignalSpy listedChanges(model.get(), &AppModel::conversationsChanged);
    // Started together, applied in order: the last one started is what stays.
    QFuture<void> first = reloadConversations(*model);
    // Archived between the two starts: the first read may or may not still see A, but the second
    // was started afterwards and must not.
    persistence::setConversationArchived(*store, a.id, true);
    QFuture<void> second = reloadConversations(*model);
    await(first);
    await(second);
    EXPECT_EQ(listed(), std::vector<std::string>{b.id});
    // Taken as a baseline, because how often the list has signalled so far depends on whether the
    // first read still saw A.
    const auto before = listedChanges.size();
    await(reloadConversations(*model));
    EXPECT_EQ(listedChanges.size(), before); // an equal list signals nothing

    // Moving the table away makes the next read fail while the store itself stays open.
    store->write([](persistence::Database &db) {
        db.execute("ALTER TABLE conversation RENAME TO conversation_elsewhere");
    });
    await(reloadConversations(*model));
    EXPECT_TRUE(model->conversations().empty());
    // Going from one conversation to none is a change, so the failed read signals once.
    EXPECT_EQ(listedChanges.size(), before + 1);
}

TEST_F(AppOperations, ToastsOnboardingAndAppearance) {
    QSignalSpy toasts(model.get(), &AppModel::toastChanged);
    show(*model, QStringLiteral("Saved"), design::Toast::Kind::success);
    const QUuid firstID = model->toast()->id();
    // The same text and kind again still make a new toast with its own id, so a repeated message
    // is signalled and can be shown afresh.
    show(*model, QStringLiteral("Saved"), design::Toast::Kind::success);
    EXPECT_EQ(toasts.size(), 2);
    EXPECT_NE(model->toast()->id(), firstID);
    EXPECT_EQ(model->toast()->text, QStringLiteral("Saved"));
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::success);

    QSignalSpy onboarding(model.get(), &AppModel::onboardingDoneChanged);
    await(finishOnboarding(*model));
    // The second call finds onboarding already done and must not signal again.
    await(finishOnboarding(*model));
    EXPECT_TRUE(model->onboardingDone());
    EXPECT_EQ(onboarding.size(), 1);
    EXPECT_EQ(persistence::setting<bool>(*store, "onboarding.done"), true);

    QSignalSpy appearance(model.get(), &AppModel::appearanceChanged);
    struct Step {
        std::optional<design::ColorScheme> scheme;
        const char *stored;
        // A running total over all the steps so far, not the count for this step alone.
        int signals;
    };
    // The first step sets what already holds: no signal, but "system" is written to the settings
    // all the same. The last step returns to it from light and does signal, which makes 3.
    const std::vector<Step> steps{
        {std::nullopt, "system", 0},
        {design::ColorScheme::dark, "dark", 1},
        {design::ColorScheme::light, "light", 2},
        {std::nullopt, "system", 3},
    };
    for (const Step &step : steps) {
        await(setAppearance(*model, step.scheme));
        EXPECT_EQ(model->appearance(), step.scheme) << step.stored;
        EXPECT_EQ(persistence::setting<std::string>(*store, "appearance"), step.stored);
        EXPECT_EQ(appearance.size(), step.signals) << step.stored;
    }
    // Set quickly one after the other: the last one set is the one stored.
    (void)setAppearance(*model, design::ColorScheme::dark);
    await(setAppearance(*model, design::ColorScheme::light));
    EXPECT_EQ(persistence::setting<std::string>(*store, "appearance"), "light");
}

// The settings table is moved away so that both writes fail. The running application still follows
// the user's choice, and neither call passes the failure on.
TEST_F(AppOperations, AFailedSettingWriteKeepsTheNewValue) {
    store->write([](persistence::Database &db) {
        db.execute("ALTER TABLE setting RENAME TO setting_elsewhere");
    });
    await(finishOnboarding(*model));
    await(setAppearance(*model, design::ColorScheme::dark));
    EXPECT_TRUE(model->onboardingDone());
    EXPECT_EQ(model->appearance(), design::ColorScheme::dark);
}

// A thermal zone at `millidegrees` with one passive trip point at 80 degrees.
void thermalZone(const fs::path &sys, int millidegrees) {
    const fs::path zone = sys / "class" / "thermal" / "thermal_zone0";
    fs::create_directories(zone);
    persistence::testing::writeFile(zone / "temp", std::to_string(millidegrees) + "\n");
    persistence::testing::writeFile(zone / "trip_point_0_type", "passive\n");
    persistence::testing::writeFile(zone / "trip_point_0_temp", "80000\n");
}

TEST_F(AppOperations, RoutingContextReadsTheNetworkAndTheMachinesHeat) {
    TemporaryDirectory machine;
    const local::SystemRoots roots{.proc = machine / "proc", .sys = machine / "sys"};
    // The same function object serves the whole test, so it has to read the heat and the network
    // again at each call; values kept from its creation would fail the later checks.
    auto context = routingContext(*model, roots);

    // The spy is made before the state changes, so the change cannot slip by unseen, and the wait
    // runs the event loop that delivers it.
    const auto setState = [](testing::ManagerState state) {
        QSignalSpy taken(QNetworkInformation::instance(),
                         &QNetworkInformation::reachabilityChanged);
        standIn->setState(state);
        ASSERT_TRUE(taken.wait(10000));
    };
    struct Case {
        int millidegrees;
        bool constrained;
    };
    // Measured against the trip point at 80 degrees, 75 is close but does not constrain the
    // device; 85 is past it and does.
    for (const Case c : {Case{60'000, false}, Case{75'000, false}, Case{85'000, true}}) {
        thermalZone(roots.sys, c.millidegrees); // nominal, fair, serious
        EXPECT_EQ(context().deviceIsConstrained, c.constrained) << c.millidegrees;
        EXPECT_EQ(context().manual, std::nullopt);
    }
    EXPECT_FALSE(context().isOffline);
    setState(testing::ManagerState::disconnected);
    EXPECT_TRUE(context().isOffline);
    // The network is still disconnected here. The false that follows is the answer given without a
    // model, not a new reading.
    model.reset();
    EXPECT_FALSE(context().isOffline); // the model has gone
    setState(testing::ManagerState::connectedGlobal);
}

TEST_F(AppOperations, ControllersAreConnectedToTheModelWeakly) {
    const ConversationRecord a = stored("A");
    await(open(*model, a));
    ChatController &chat = *model->activeChat();

    // Set after the controller was opened, so the controller's function must ask the model at each
    // call and not keep a copy from the start.
    model->setUploadConsent({"openAI"});
    EXPECT_TRUE(chat.uploadConsent()(ProviderKind::openAI));
    EXPECT_FALSE(chat.uploadConsent()(ProviderKind::anthropic));
    // Nothing is loaded on the device: the controller keeps its own window. Once the model
    // is loaded, the engine's own decision for it.
    EXPECT_EQ(chat.localContextLimit()("tiny", 8192, {}), std::nullopt);
    const fs::path folder = data / "tiny-model";
    local::testing::writeTinyModel(folder, local::testing::tinyModel("qwen3-q8"));
    local::testing::writeScriptedTokenizer(folder, local::testing::scriptedTemplate());
    local::LocalEngine &engine = *model->local().engine();
    (void)engine.load("tiny", folder, std::nullopt, true);
    // One small request and one very large one; both must give the same limit the engine itself
    // decides on.
    for (const std::int64_t requested : {256, 1'000'000}) {
        EXPECT_EQ(chat.localContextLimit()("tiny", requested, {}),
                  engine.contextDecision("tiny", requested).effective)
            << requested;
    }
    EXPECT_TRUE(chat.localContextLimit()("tiny", 256, {}).has_value());
    // Only "tiny" is loaded, so a loaded model lends its limit to no other id.
    EXPECT_EQ(chat.localContextLimit()("other", 256, {}), std::nullopt);

    // A finished answer re-reads the list, soon after.
    const ConversationRecord b = stored("B");
    QSignalSpy listedChanges(model.get(), &AppModel::conversationsChanged);
    persistence::MessageRecord finished;
    chat.onFinished()(finished);
    // Nothing has changed yet: the re-read is put off, not run inside the callback, so the list
    // follows only once the event loop runs.
    EXPECT_EQ(listedChanges.size(), 0);
    ASSERT_TRUE(listedChanges.wait(10000));
    EXPECT_EQ(listed().size(), 2u);

    // Both functions are taken out so that they outlive the model, and each must then check
    // whether it is still there before using it.
    const auto consent = uploadConsent(*model);
    const auto finishedLater = onFinished(*model);
    model.reset();
    // Consent for this provider was given above, but once the model is gone the answer is no.
    EXPECT_FALSE(consent(ProviderKind::openAI));
    finishedLater(finished); // nothing to reload, nothing happens
}

} // namespace appOperationsTests
} // namespace
} // namespace zorva::ui
