// Runs in a private D-Bus session with a gnome-keyring of its own (scripts/with-keyring): the
// application model booted on real folders, the real store, keyring and on-device state, and
// its resolve function on the registry's adapters against local stand-in servers.
#include "AppTestSupport.hpp"
#include "LibraryKeyringSupport.hpp"
#include "ProviderTestSupport.hpp"
#include "TestPaths.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Provider/RequestDiagnostic.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/Support/PrivateFolder.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/Tests/ConversationTestSupport.hpp"
#include "ZorvaUI/App/AppTab.hpp"
#include "ZorvaUI/App/Support/AppModelAccess.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"

#include <QLockFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

// Each test lays out a data folder, a database or keyring entries, boots the model on them, and
// then checks what the model reports and what is left on disk. The Boot fixture covers settings,
// resets, refusals, stopped boots and the folder lock, while Resolve sends provider requests to
// local servers. The folder lock ties the steps together: a living model holds it, so a test must
// drop one model before it boots the next on the same folder. Stores that a test opens to seed
// data are closed before the boot. Work that finishes after the boot is awaited through signals
// with a time limit.
extern char **environ;

namespace zorva::ui {
namespace {
namespace appModelKeyringTests {

namespace fs = std::filesystem;
using core::ProviderKind;
using persistence::ZorvaStore;
using persistence::ZorvaStoreError;
using persistence::testing::readFile;
using persistence::testing::writeFile;
using testing::awaitBoot;
using testsupport::fixture;
using testsupport::WireReply;

// Tests search for this whole value in masked keys and error details, where it must not appear,
// and in the bearer header, where it must.
const std::string openAIKey = "sk-boot-00000000000000000001";

// Gives a new store object on each call. The secrets live in the keyring under the application's
// service name, so what one object saves, the next one and the booted model can read.
core::KeychainCredentialStore applicationKeychain() {
    return core::KeychainCredentialStore(
        std::string(core::KeychainCredentialStore::applicationService));
}

// Returns only the nine permission bits, so 0600 compares equal whatever the file type. The path's
// own entry is read and a symbolic link is not followed. A path that cannot be read gives 0, which
// matches none of the modes the tests expect, so a missing file fails the check.
mode_t modeOf(const fs::path &path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// Whether the data folder's lock is free: taken and given back at once.
bool lockIsFree(const fs::path &data) {
    // This must be the same file name the model locks, or the probe would find a free lock while
    // the folder is in use.
    QLockFile probe(QString::fromStdString((data / instanceLockFileName).string()));
    // With 0, age alone never makes a lock stale, so one held for a long time still reads as held.
    probe.setStaleLockTime(0);
    // A timeout of 0 answers at once instead of waiting for the holder. If the lock is taken, the
    // probe's destructor releases it on return and removes its file.
    return probe.tryLock(0);
}

// Adds to the shared folder fixture a way to fill the database before the model sees it.
class Boot : public testing::AppFolder {
public:
    // A store on the database file, as an earlier run left it.
    std::unique_ptr<ZorvaStore> earlierRun() {
        // The folder has to be made here, because no boot has run yet to create it.
        fs::create_directories(data());
        // These limits differ on purpose from the 26'214'400 and 500 that a booted model must
        // show. The caller drops the returned store before booting, through a scope or reset(), so
        // the test holds no connection while the model opens the file.
        return ZorvaStore::open(database(), std::nullopt, ZorvaStore::Options(1 << 20, 50));
    }
};

TEST_F(Boot, AFreshFolderGetsTheDefaults) {
    auto model = booted();
    ASSERT_TRUE(model);
    EXPECT_TRUE(fs::is_regular_file(database()));
    EXPECT_EQ(modeOf(data()), 0700u);
    EXPECT_EQ(modeOf(data().parent_path()), 0700u) << "the application's folder";
    EXPECT_EQ(modeOf(database()), 0600u);
    EXPECT_EQ(modeOf(data() / instanceLockFileName), 0600u);
    EXPECT_EQ(AppModel::databaseURL(), database());
    EXPECT_EQ(model->store().databaseURL(), database());
    EXPECT_EQ(model->store().attachmentsDirectory(), data() / "Attachments");
    // 26'214'400 is 25 times 1'048'576. The boot passes its own limits and does not depend on
    // those an earlier store was opened with.
    EXPECT_EQ(model->store().options(), ZorvaStore::Options(26'214'400, 500));
    EXPECT_FALSE(model->onboardingDone());
    EXPECT_FALSE(model->isLocked());
    EXPECT_FALSE(model->appLockEnabled());
    EXPECT_TRUE(model->isForeground());
    EXPECT_FALSE(model->appearance());
    EXPECT_EQ(model->tab(), AppTab::chat);
    EXPECT_TRUE(model->conversations().empty());
    EXPECT_TRUE(model->uploadConsent().empty());
    EXPECT_TRUE(model->chatPath().empty());
    EXPECT_FALSE(model->activeChat());
    EXPECT_FALSE(model->toast());
    EXPECT_EQ(model->orchestrator().maxRetries(), 1);
    EXPECT_EQ(model->options(), LaunchOptions{});
    // Without launch keys the model works on the real keyring;
    // LaunchKeysStayInMemoryAndSpareTheKeyring covers the other store.
    EXPECT_TRUE(dynamic_cast<core::KeychainCredentialStore *>(model->credentials().get()));
    EXPECT_TRUE(fs::is_directory(models()));
    // The lock stays with the model for its whole life, not just for the boot, so a probe must
    // fail here.
    EXPECT_FALSE(lockIsFree(data()));

    // Dropping the model ends its tasks and frees the folder.
    QPointer<ModelLibrary> library(&model->library());
    // This is the last reference, so the model is destroyed here. The QPointer turns null when the
    // library goes with it, which shows that nothing else kept the library alive.
    model.reset();
    EXPECT_FALSE(library);
    EXPECT_TRUE(lockIsFree(data()));
}

TEST_F(Boot, AFolderLeftByAnEarlierRunIsReadBack) {
    std::string streamingID;
    std::vector<std::string> expectedOrder;
    {
        // The inner scope closes this store before the modes are changed and the model boots.
        const auto store = earlierRun();
        persistence::setSetting(*store, "onboarding.done", true);
        persistence::setSetting(*store, "privacy.appLock", true);
        // The repeated name shows that the list is read as a set: three stored entries become two.
        persistence::setSetting(*store, "privacy.uploadConsent",
                                std::vector<std::string>{"openAI", "anthropic", "openAI"});
        persistence::setSetting(*store, "appearance", std::string("dark"));
        // The second argument sets each conversation's place in time: 5, 10, 20 and 30. The pinned
        // one is the oldest and the archived one the newest, so sorting by time alone would give a
        // wrong order.
        const auto older = persistence::testing::newConversation(*store, 10, "older");
        const auto pinned = persistence::testing::newConversation(*store, 5, "pinned");
        const auto archived = persistence::testing::newConversation(*store, 30, "archived");
        const auto newest = persistence::testing::newConversation(*store, 20, "streaming");
        persistence::setConversationPinned(*store, pinned.id, true);
        persistence::setConversationArchived(*store, archived.id, true);
        // The message is begun and never finished, as if the run had ended in the middle of an
        // answer.
        streamingID =
            persistence::beginAssistantMessage(*store, newest.id, persistence::testing::testModel(),
                                               std::nullopt, core::now())
                .id;
        // Pinned comes first in spite of its 5, then 20 before 10. The archived conversation, at
        // 30, is not listed.
        expectedOrder = {pinned.id, newest.id, older.id};
    }
    // An earlier build left the folder and the file readable by others.
    ::chmod(data().parent_path().c_str(), 0755);
    ::chmod(data().c_str(), 0755);
    ::chmod(database().c_str(), 0644);
    const auto exports = persistence::privateTemporaryRoot();
    ASSERT_TRUE(exports);
    fs::create_directories(*exports / "zorva-export-LEFT" / "inside");
    writeFile(*exports / "zorva-export-LEFT" / "inside" / "a.json", "{}");
    writeFile(*exports / "zorva-export.json", "{}");
    // Saved before the boot, so that the provider states already know of the key when the model is
    // handed over.
    applicationKeychain().setSecret(openAIKey, "provider.openAI");

    auto model = booted();
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->onboardingDone());
    EXPECT_TRUE(model->appLockEnabled());
    EXPECT_TRUE(model->isLocked());
    EXPECT_EQ(model->uploadConsent(), (std::set<std::string>{"anthropic", "openAI"}));
    EXPECT_EQ(model->appearance(), design::ColorScheme::dark);
    EXPECT_EQ(modeOf(data().parent_path()), 0700u);
    EXPECT_EQ(modeOf(data()), 0700u);
    EXPECT_EQ(modeOf(database()), 0600u);
    EXPECT_EQ(modeOf(data() / instanceLockFileName), 0600u);
    std::vector<std::string> order;
    for (const auto &conversation : model->conversations()) {
        order.push_back(conversation.id);
    }
    // Comparing the whole list checks the order and also that the archived conversation is absent.
    EXPECT_EQ(order, expectedOrder);
    const auto answer = persistence::message(model->store(), streamingID);
    ASSERT_TRUE(answer);
    // The boot closes the answer left streaming; otherwise it would look as if it were still being
    // written, with no task behind it.
    EXPECT_EQ(answer->completion.status, persistence::MessageStatus::stopped);
    EXPECT_FALSE(fs::exists(*exports / "zorva-export-LEFT"));
    // Clean-up takes the left-over export folder with its contents but spares this plain file,
    // whose name has no dash after "export".
    EXPECT_TRUE(fs::exists(*exports / "zorva-export.json"));
    fs::remove(*exports / "zorva-export.json");
    const auto &openAI = model->library().providers().at(ProviderKind::openAI);
    EXPECT_TRUE(openAI.hasKey);
    ASSERT_TRUE(openAI.maskedKey);
    // The mask may show a part of the key but must not contain the whole of it.
    EXPECT_EQ(openAI.maskedKey->find(openAIKey), std::string::npos);
}

TEST_F(Boot, SettingsOfTheWrongShapeTakeTheirDefaults) {
    {
        const auto store = earlierRun();
        // The text "true" is not a boolean, so it must not count as a finished onboarding.
        persistence::setSetting(*store, "onboarding.done", std::string("true"));
        persistence::setSetting(*store, "privacy.appLock", core::JSONValue());
        // A number where a list of names is expected gives an empty consent set, so a damaged
        // value never grants consent.
        persistence::setSetting(*store, "privacy.uploadConsent", 42);
        // This is a string, as expected, but names no colour scheme, so the model reports no
        // appearance at all.
        persistence::setSetting(*store, "appearance", std::string("system"));
    }
    auto model = booted();
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->onboardingDone());
    EXPECT_FALSE(model->appLockEnabled());
    EXPECT_FALSE(model->isLocked());
    EXPECT_TRUE(model->uploadConsent().empty());
    EXPECT_FALSE(model->appearance());
    // Nothing stored was replaced.
    EXPECT_EQ(persistence::setting<int>(model->store(), "privacy.uploadConsent"), 42);
    // Falling back to a default happens only on reading; the stored text keeps its value.
    EXPECT_EQ(persistence::setting<std::string>(model->store(), "onboarding.done"), "true");
}

// The boots that must fail: the component's own error, no model, no lock left, and the files
// as they were.
TEST_F(Boot, RefusedFoldersThrowTheirErrorAndLeaveNoLock) {
    // One refused boot: prepare spoils an empty support folder, and check looks at the error that
    // came back.
    struct Case {
        const char *name;
        std::function<void(Boot &)> prepare;
        std::function<void(const testing::BootOutcome &)> check;
    };
    const std::vector<Case> cases{
        {"a database with an unknown migration",
         [](Boot &t) {
             // A sound database gets one migration name that this build does not know. The error
             // must list exactly that name, which tells a newer database from a damaged one.
             const auto store = t.earlierRun();
             store->write([](persistence::Database &db) {
                 db.execute("INSERT INTO zorva_migrations(identifier) VALUES ('v9_future')");
             });
         },
         [](const testing::BootOutcome &outcome) {
             const auto error = outcome.error<ZorvaStoreError>();
             ASSERT_TRUE(error);
             EXPECT_EQ(*error, ZorvaStoreError::newerDatabase({"v9_future"}));
         }},
        {"a damaged file",
         [](Boot &t) {
             fs::create_directories(t.data());
             // 8192 bytes of 'x' lack the header that an SQLite file starts with, so the file
             // cannot be opened as a database.
             writeFile(t.database(), std::string(8192, 'x'));
         },
         [](const testing::BootOutcome &outcome) {
             const auto error = outcome.error<ZorvaStoreError>();
             ASSERT_TRUE(error);
             EXPECT_EQ(error->errorCase(), ZorvaStoreError::Case::damagedDatabase);
         }},
        {"a file where the data folder must be made",
         [](Boot &t) { writeFile(t.support / "TEVK Zorva", "not a folder"); },
         [](const testing::BootOutcome &outcome) {
             EXPECT_TRUE(outcome.error<fs::filesystem_error>());
         }},
        {"a file where the application-support folder must be made",
         [](Boot &t) {
             // The loop has just created this folder, so it must go before a file can take its
             // name.
             fs::remove_all(t.support);
             writeFile(t.support, "not a folder");
         },
         [](const testing::BootOutcome &outcome) {
             EXPECT_TRUE(outcome.error<fs::filesystem_error>());
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so each starts from an empty support folder and inherits
        // nothing from the case before.
        fs::remove_all(support);
        fs::create_directories(support);
        c.prepare(*this);
        // The snapshot is taken after prepare and holds the bytes of each regular file under the
        // test's root, to be compared once the boot has failed.
        std::map<fs::path, std::string> before;
        for (const auto &entry : fs::recursive_directory_iterator(root.path())) {
            if (entry.is_regular_file()) {
                before[entry.path()] = readFile(entry.path());
            }
        }
        const auto outcome = boot();
        EXPECT_FALSE(outcome.model);
        ASSERT_TRUE(outcome.failure);
        c.check(outcome);
        for (const auto &[path, bytes] : before) {
            EXPECT_EQ(readFile(path), bytes) << path;
        }
        // In the two cases with a file in the way there is no data folder, and so no lock to
        // probe. The probe removes its own lock file when it ends, so it does not trip the check
        // after it.
        if (fs::is_directory(data())) {
            EXPECT_TRUE(lockIsFree(data()));
            EXPECT_FALSE(fs::exists(data() / instanceLockFileName));
        }
    }
}

TEST_F(Boot, ADamagedDatabaseMovedAsideBootsFreshTheSecondTime) {
    fs::create_directories(data());
    writeFile(database(), std::string(8192, 'x'));
    ASSERT_EQ(boot().error<ZorvaStoreError>()->errorCase(), ZorvaStoreError::Case::damagedDatabase);
    // A refused boot leaves the damaged file in place, so moving it aside is a step of its own.
    // Without it the next boot would meet the same error.
    const auto moved = ZorvaStore::quarantine(AppModel::databaseURL(), core::now());
    ASSERT_TRUE(moved);
    EXPECT_EQ(readFile(*moved), std::string(8192, 'x'));
    auto model = booted();
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->conversations().empty());
    // The second boot neither deletes the moved file nor sets another one aside.
    EXPECT_EQ(ZorvaStore::quarantinedDatabases(database()), std::vector<fs::path>{*moved});
}

TEST_F(Boot, AStoppedBootEndsCancelledAndLeavesNoLock) {
    std::stop_source stop;
    // The stop is requested before the boot starts, so not even the database file may be created.
    stop.request_stop();
    const auto outcome = awaitBoot(bootstrap(LaunchOptions{}, BootstrapSeams{}, stop.get_token()));
    EXPECT_FALSE(outcome.model);
    EXPECT_TRUE(outcome.error<core::CancellationError>());
    EXPECT_FALSE(fs::exists(database()));
    // A new boot on the same folder succeeds only if the stopped one left nothing that blocks it.
    EXPECT_TRUE(booted());
}

TEST_F(Boot, ABootStoppedAtAnyTurnEndsThereAndLetsItsModelGo) {
    // Stops after 0, 1, 2, 4, ... turns of the event loop, until a boot ends before its stop.
    const auto workers = QCoreApplication::instance()->children().size();
    // The step from 0 to 1 is written out because doubling 0 would stay at 0. Small counts stop
    // the boot in its first steps, and the doubling reaches its end in few rounds.
    for (int turns = 0;; turns = turns == 0 ? 1 : turns * 2) {
        SCOPED_TRACE(turns);
        std::stop_source stop;
        auto future = bootstrap(LaunchOptions{}, BootstrapSeams{}, stop.get_token());
        for (int turn = 0; turn < turns && !future.isFinished(); ++turn) {
            // The pause gives worker threads time to post their results, so that the next turn has
            // something to deliver.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            QCoreApplication::processEvents();
        }
        // This must be read before the stop, because afterwards the future is finished in either
        // case and the two endings would look alike.
        const bool finishedFirst = future.isFinished();
        stop.request_stop();
        // No further turn: the stop itself ends the boot.
        ASSERT_TRUE(future.isFinished());
        const auto outcome = awaitBoot(future);
        // A boot that completed on its own has nothing left to stop, so the search ends here.
        if (finishedFirst && outcome.model) {
            break;
        }
        EXPECT_FALSE(outcome.model);
        EXPECT_TRUE(outcome.error<core::CancellationError>());
        // The boot's own workers end with their last steps; nothing holds the folder then.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Workers are children of the application object, so the count returns to its starting
        // value when the last has gone. Waiting in short steps keeps the event loop running, which
        // their removal may need, and the deadline turns a stuck worker into a failure instead of
        // a hang.
        while (QCoreApplication::instance()->children().size() != workers &&
               std::chrono::steady_clock::now() < deadline) {
            QTest::qWait(5);
        }
        ASSERT_EQ(QCoreApplication::instance()->children().size(), workers);
        // A boot stopped early may not have made the folder yet, so a missing lock file counts as
        // free and the probe is skipped.
        ASSERT_TRUE(!fs::exists(data() / instanceLockFileName) || lockIsFree(data()));
        // Limits the search: 32'768 turns is the last count allowed, and reaching 65'536 fails the
        // test.
        ASSERT_LT(turns, 1 << 16) << "the boot never ended";
    }
}

TEST_F(Boot, LaunchOptionsWinOverStoredSettings) {
    {
        const auto store = earlierRun();
        persistence::setSetting(*store, "onboarding.done", false);
        persistence::setSetting(*store, "appearance", std::string("light"));
    }
    // The first two options contradict the stored values, so the result shows which side won.
    LaunchOptions options;
    options.skipOnboarding = true;
    options.appearance = design::ColorScheme::dark;
    options.tab = AppTab::models;
    auto model = booted(options);
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->onboardingDone());
    EXPECT_EQ(model->appearance(), design::ColorScheme::dark);
    EXPECT_EQ(model->tab(), AppTab::models);
    EXPECT_EQ(model->options(), options);
}

TEST_F(Boot, LaunchKeysStayInMemoryAndSpareTheKeyring) {
    applicationKeychain().setSecret("sk-kept-in-keyring-0000001", "provider.anthropic");
    LaunchOptions options;
    options.environmentKeys = {{ProviderKind::openAI, openAIKey}};
    // A reset normally empties the application's keyring, as
    // AResetWipesDataModelsAndOwnKeysButKeepsTheLockFile shows. With launch keys it must leave the
    // keyring alone, since this run does not use it.
    options.reset = true;
    auto model = booted(options);
    ASSERT_TRUE(model);
    auto *memory = dynamic_cast<core::InMemoryCredentialStore *>(model->credentials().get());
    ASSERT_TRUE(memory);
    // Only the launch key is there: the key saved in the keyring is not copied into memory.
    EXPECT_EQ(memory->accounts(), std::vector<std::string>{"provider.openAI"});
    EXPECT_EQ(memory->secret("provider.openAI"), openAIKey);
    EXPECT_EQ(applicationKeychain().accounts(), std::vector<std::string>{"provider.anthropic"});
    EXPECT_FALSE(applicationKeychain().secret("provider.openAI"));
    EXPECT_TRUE(model->library().providers().at(ProviderKind::openAI).hasKey);
}

TEST_F(Boot, AnInMemoryStoreKeepsItsAttachmentsInThePrivateTemporaryRoot) {
    LaunchOptions options;
    options.inMemory = true;
    auto model = booted(options);
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->store().databaseURL());
    EXPECT_FALSE(fs::exists(database()));
    EXPECT_TRUE(fs::is_directory(data()));
    const fs::path attachments = model->store().attachmentsDirectory();
    EXPECT_EQ(attachments.parent_path(), *persistence::privateTemporaryRoot());
    EXPECT_TRUE(attachments.filename().string().starts_with("zorva-attachments-"));
    // The prefix has 18 characters and 36 more follow, 54 in all.
    EXPECT_EQ(attachments.filename().string().size(),
              std::string("zorva-attachments-").size() + 36);
    fs::remove_all(attachments);
}

TEST_F(Boot, AResetWipesDataModelsAndOwnKeysButKeepsTheLockFile) {
    {
        const auto store = earlierRun();
        persistence::testing::newConversation(*store, 1, "gone");
    }
    writeFile(data() / "leftover.txt", "x");
    fs::create_directories(models() / "some-model");
    writeFile(models() / "some-model" / "weights.bin", "w");
    applicationKeychain().setSecret(openAIKey, "provider.openAI");
    // A secret under another service in the same keyring shows that the reset clears only the
    // application's own entries.
    core::KeychainCredentialStore other("org.example.other-service");
    other.setSecret("other-secret", "account");

    LaunchOptions options;
    options.reset = true;
    auto model = booted(options);
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->conversations().empty());
    EXPECT_FALSE(fs::exists(data() / "leftover.txt"));
    EXPECT_FALSE(fs::exists(models() / "some-model"));
    EXPECT_TRUE(applicationKeychain().accounts().empty());
    EXPECT_EQ(other.secret("account"), "other-secret");
    // The keyring outlives this test, so the foreign secret is removed by hand.
    other.removeAll();
    EXPECT_TRUE(fs::exists(data() / instanceLockFileName));
    // The model holds the lock through the wipe. Deleting the file meanwhile would let a second
    // process create a new one and lock it as well.
    EXPECT_FALSE(lockIsFree(data()));
}

TEST_F(Boot, TheWindowTakesTheModel) {
    auto model = booted();
    ASSERT_TRUE(model);
    // Declared after the model, the window is destroyed first and never outlives the model it
    // refers to.
    MainWindow window(*model);
    window.show();
    EXPECT_EQ(window.model(), model.get());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("TEVK Zorva"));
    EXPECT_EQ(window.rootView(), nullptr);
}

TEST_F(Boot, ObservedFieldsSignalOnlyOnChange) {
    auto model = booted();
    ASSERT_TRUE(model);
    QSignalSpy tab(model.get(), &AppModel::tabChanged);
    QSignalSpy toast(model.get(), &AppModel::toastChanged);
    QSignalSpy consent(model.get(), &AppModel::uploadConsentChanged);
    QSignalSpy chat(model.get(), &AppModel::activeChatChanged);
    // The model already starts on this tab, so this call is silent. Of the three calls only the
    // first change to lab signals.
    model->setTab(AppTab::chat);
    model->setTab(AppTab::lab);
    model->setTab(AppTab::lab);
    const design::Toast shown(QStringLiteral("Saved"), design::Toast::Kind::success);
    model->setToast(shown);
    model->setToast(shown);
    // The same text and kind in a new object counts as a new toast, while setting the same object
    // again does not. That makes two signals from three calls.
    model->setToast(design::Toast(QStringLiteral("Saved"), design::Toast::Kind::success));
    model->setUploadConsent({"openAI"});
    model->setUploadConsent({"openAI"});
    model->setActiveChat(nullptr);
    // The active chat signals on each call, even from null to null, so the count is two.
    model->setActiveChat(nullptr);
    EXPECT_EQ(tab.count(), 1);
    EXPECT_EQ(toast.count(), 2);
    EXPECT_EQ(consent.count(), 1);
    EXPECT_EQ(chat.count(), 2);
}

// A database whose quick check reports `problems` lines: rows that break a constraint the
// schema was changed to hold after they were written.
void breakConstraints(const fs::path &database, int problems) {
    sqlite3 *db = nullptr;
    // A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    std::string sql = "CREATE TABLE checked(a); ";
    for (int i = 0; i < problems; ++i) {
        // Each row violates the later constraint once, so three rows give three reported problems.
        sql += "INSERT INTO checked VALUES (NULL); ";
    }
    // With writable_schema on, the stored table definition can be edited as text and SQLite does
    // not check the existing rows. Adding NOT NULL in the ordinary way would be refused because of
    // the NULL rows.
    sql += "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE TABLE checked(a "
           "NOT NULL)' WHERE name = 'checked'; PRAGMA writable_schema = OFF;";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST_F(Boot, AQuickCheckThatFindsProblemsShowsAnErrorToast) {
    // One and three problems cover both the singular and the plural wording.
    for (const auto &[problems, text] :
         std::vector<std::pair<int, const char *>>{{1, "(1 issue)"}, {3, "(3 issues)"}}) {
        SCOPED_TRACE(text);
        fs::remove_all(support);
        // Creates a complete database and closes it at once, so that the helper can open the file
        // by itself.
        earlierRun().reset();
        breakConstraints(database(), problems);
        auto model = booted();
        ASSERT_TRUE(model);
        // The check may report before or after the boot returns. A spy made after the signal would
        // wait in vain, so the toast itself is looked at first.
        if (!model->toast()) {
            QSignalSpy shown(model.get(), &AppModel::toastChanged);
            EXPECT_TRUE(shown.wait(30'000));
        }
        ASSERT_TRUE(model->toast());
        EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
        EXPECT_EQ(model->toast()->text,
                  QStringLiteral("The database reported a problem ") + QString::fromUtf8(text) +
                      QStringLiteral(". Export your data from Lab, Settings."));
    }
}

// ---- One instance per data folder ----

// Another process holding the folder: the helper boots there and waits to be killed.
class Holder {
public:
    // Starts the helper with its standard output on a pipe and returns once the helper has written
    // something or has ended. If any step fails, ready() stays false and the test stops on it.
    Holder() {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // The child only writes, so it does not need the reading end.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string program = testsupport::buildPath(ZORVA_LOCK_HOLDER).string();
        const char *path = program.c_str();
        char *const argv[] = {const_cast<char *>(path), nullptr};
        if (::posix_spawn(&m_pid, path, &actions, nullptr, argv, environ) != 0) {
            // After a failed start the process id is not defined. Zero tells kill() that there is
            // nothing to end.
            m_pid = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        char line[64] = {};
        // Blocks until the helper writes. The parent has closed its own writing end, so a helper
        // that dies early gives end of file, and got is 0, instead of a wait without end. One byte
        // is left free so that the text stays terminated.
        const ssize_t got = ::read(fds[0], line, sizeof line - 1);
        ::close(fds[0]);
        m_ready = got > 0 && std::string_view(line).starts_with("ready");
    }
    ~Holder() { kill(); }
    // A copy would signal and reap the same process id a second time.
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] pid_t pid() const { return m_pid; }
    // Killed without a chance to give the lock back, and reaped.
    void kill() {
        // Makes a second call harmless, such as the destructor's after an explicit kill(). It also
        // matters because process id 0 would address the test's own process group.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            // Until it is reaped, a killed child still has a process id and could pass for a
            // running owner of the lock.
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = 0;
        }
    }

private:
    pid_t m_pid = 0;
    bool m_ready = false;
};

TEST_F(Boot, ASecondInstanceIsRefusedAndAKilledOnesLockIsTakenOver) {
    Holder holder;
    ASSERT_TRUE(holder.ready());
    ASSERT_TRUE(fs::is_regular_file(database()));
    const std::string stored = readFile(database());

    // The reset case matters most: the lock has to be won before anything is wiped, or a refused
    // start would destroy the running instance's data.
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "with reset" : "plain");
        LaunchOptions options;
        options.reset = reset;
        const auto outcome = boot(options);
        EXPECT_FALSE(outcome.model);
        const auto error = outcome.error<InstanceLockError>();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->folder(), data());
        // The process id must be the helper's, so that a user can find the instance that holds the
        // folder.
        EXPECT_EQ(error->pid(), holder.pid());
        const std::string message = error->what();
        EXPECT_NE(message.find(data().string()), std::string::npos) << message;
        EXPECT_NE(message.find(std::to_string(holder.pid())), std::string::npos) << message;
        // The running instance's data is untouched, a reset start included.
        EXPECT_TRUE(fs::exists(database()));
        EXPECT_TRUE(fs::is_directory(models()));
    }

    // The helper cannot release its lock, so its file stays behind and the next boot has to
    // recognise that the owner is gone.
    holder.kill();
    auto model = booted();
    ASSERT_TRUE(model);
    EXPECT_FALSE(lockIsFree(data()));
}

TEST_F(Boot, ASecondBootInTheSameProcessIsRefusedWhileTheFirstModelLives) {
    auto first = booted();
    ASSERT_TRUE(first);
    const auto second = boot();
    const auto error = second.error<InstanceLockError>();
    ASSERT_TRUE(error);
    // The lock also holds within one process, and the error then names this very process.
    EXPECT_EQ(error->pid(), ::getpid());
    first.reset();
    EXPECT_TRUE(booted());
}

// ---- The resolve function on the registry's adapters ----

class Resolve : public testing::AppFolder {
protected:
    testsupport::WireServer &vendor(const std::string &host) {
        auto &server = servers[host];
        if (!server) {
            server = std::make_unique<testsupport::WireServer>();
        }
        return *server;
    }
    // Starts the prepared servers and boots a model whose requests to the named hosts go to them.
    // Entries in refused point at addresses where nothing listens; a prepared server for the same
    // host replaces such an entry.
    std::shared_ptr<AppModel> bootThrough(std::map<std::string, std::string> refused = {}) {
        std::map<std::string, std::string> hosts = std::move(refused);
        for (auto &[host, server] : servers) {
            server->start();
            hosts[host] = server->url("");
        }
        BootstrapSeams seams;
        seams.transport = std::make_shared<testing::HostMapTransport>(hosts);
        return booted({}, std::move(seams));
    }

    // Held by the fixture, so the servers outlive the models that tests keep as local variables.
    std::map<std::string, std::unique_ptr<testsupport::WireServer>> servers;
};

TEST_F(Resolve, TheStartUpRefreshListsAKeyedProviderWithoutAList) {
    vendor("api.openai.com")
        .on("GET", "/v1/models", {WireReply::json(fixture("openai/models.json"))});
    applicationKeychain().setSecret(openAIKey, "provider.openAI");
    auto model = bootThrough();
    ASSERT_TRUE(model);
    ModelLibrary &library = model->library();
    const auto listed = [&] {
        return !library.providers().at(ProviderKind::openAI).models.empty();
    };
    if (!listed()) {
        QSignalSpy changed(&library, &ModelLibrary::providersChanged);
        // The signal also fires for other changes, so the condition is tested again after each
        // one. A wait that runs out of time returns false and ends the loop, and the expectation
        // below then fails.
        while (!listed() && changed.wait(30'000)) {
        }
    }
    EXPECT_TRUE(listed());
    const auto received = vendor("api.openai.com").received();
    ASSERT_FALSE(received.empty());
    // The last request is checked: the key from the keyring must arrive as a bearer token.
    EXPECT_EQ(received.back().header("authorization"), "Bearer " + openAIKey);
}

TEST_F(Resolve, RefreshOutcomesThroughTheModelsAdapters) {
    // One refresh: what the server replies, and the error expected from it, if any.
    struct Case {
        const char *name;
        std::optional<WireReply> reply; // absent: nothing listens
        std::optional<core::ZorvaError::Case> error;
    };
    const std::vector<Case> cases{
        {"listed", WireReply::json(fixture("openai/models.json")), std::nullopt},
        {"rejected key", WireReply::json(fixture("openai/error-401.json"), 401),
         core::ZorvaError::Case::unauthorized},
        {"server error",
         WireReply::json(R"({"error":{"message":"upstream failed","type":"server_error"}})", 500),
         core::ZorvaError::Case::server},
        {"refused connection", std::nullopt, core::ZorvaError::Case::network},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        servers.clear();
        std::map<std::string, std::string> refused;
        if (c.reply) {
            // The start-up refresh and the one the test asks for.
            vendor("api.openai.com").on("GET", "/v1/models", {*c.reply, *c.reply, *c.reply});
        } else {
            // Starting a server yields a real local address. The server is destroyed at the end of
            // this block, so later connections to that address are refused.
            testsupport::WireServer gone;
            gone.start();
            refused["api.openai.com"] = gone.url("");
        }
        applicationKeychain().setSecret(openAIKey, "provider.openAI");
        auto model = bootThrough(refused);
        ASSERT_TRUE(model);
        const auto status = testing::await(refresh(model->library(), ProviderKind::openAI));
        ASSERT_TRUE(status);
        // An absent error means that the refresh must succeed, hence the negation.
        EXPECT_EQ(status->ok, !c.error);
        const auto &state = model->library().providers().at(ProviderKind::openAI);
        if (c.error) {
            ASSERT_TRUE(state.error);
            EXPECT_EQ(state.error->errorCase(), *c.error);
            // The detail may be shown to the user, so the key must not appear in it.
            EXPECT_EQ(status->detail.find(openAIKey), std::string::npos);
        } else {
            EXPECT_FALSE(state.models.empty());
        }
        // Frees the folder's lock, since the next case boots on the same folder.
        model.reset();
    }
}

TEST_F(Resolve, OnDeviceKindsNeverReachTheRegistryAndAMissingEndpointFailsAtRequestTime) {
    auto model = bootThrough();
    ASSERT_TRUE(model);
    const auto &resolve = model->orchestrator().resolve();
    EXPECT_EQ(resolve(core::ModelRef(ProviderKind::mlx, "tiny"), {})->kind(), ProviderKind::mlx);
    EXPECT_EQ(resolve(core::ModelRef(ProviderKind::appleFoundation, "system"), {})->kind(),
              ProviderKind::appleFoundation);
    // Written out instead of using a throw expectation, because the error's case has to be checked
    // too. The stored data has no endpoint with this id, so resolving must throw before any
    // request is made.
    try {
        (void)resolve(core::ModelRef(ProviderKind::custom, "m", "NO-SUCH-ENDPOINT"), {});
        ADD_FAILURE() << "resolved an endpoint that does not exist";
    } catch (const core::ZorvaError &error) {
        EXPECT_EQ(error.errorCase(), core::ZorvaError::Case::invalidRequest);
    }
    // The library builds providers the same way.
    EXPECT_EQ(model->library().resolve()(core::ModelRef(ProviderKind::mlx, "tiny"), {})->kind(),
              ProviderKind::mlx);
}

TEST_F(Resolve, ACustomEndpointIsListedAtStartAndLeavesRequestLogRows) {
    testsupport::WireServer endpointServer;
    endpointServer.on("GET", "/v1/models", {WireReply::json(fixture("custom/models-data.json"))});
    endpointServer.on("POST", "/v1/chat/completions",
                      {WireReply::events(fixture("custom/stream.sse"))});
    // Started before the profile is saved, because the profile stores the server's address. The
    // endpoint is reached through that address, so it needs no entry in the host map.
    endpointServer.start();
    {
        fs::create_directories(data());
        const auto store =
            ZorvaStore::open(database(), std::nullopt, ZorvaStore::Options(1 << 20, 50));
        persistence::saveEndpoint(*store, core::EndpointProfile{"E1",
                                                                "Home server",
                                                                endpointServer.url("/v1"),
                                                                std::nullopt,
                                                                true,
                                                                {},
                                                                core::now()});
    }
    auto model = bootThrough();
    ASSERT_TRUE(model);
    ModelLibrary &library = model->library();
    const auto listed = [&] { return library.endpointModels().contains("E1"); };
    // The start-up listing may already have finished, in which case no further signal would come.
    if (!listed()) {
        QSignalSpy changed(&library, &ModelLibrary::endpointModelsChanged);
        while (!listed() && changed.wait(30'000)) {
        }
    }
    ASSERT_TRUE(listed());
    // Guards the access to the first model below.
    ASSERT_FALSE(library.endpointModels().at("E1").empty());
    // A request through the orchestrator, on the adapter the resolve function builds.
    const auto ref = library.endpointModels().at("E1")[0].ref;
    const core::GenerationRequest request{
        .model = ref, .messages = {core::PromptMessage::user("Hi")}, .parameters = {}};
    auto stream = model->orchestrator().stream(request);
    // Reads the stream to its end, so the request is complete before the log is examined.
    const auto drained = testsupport::drain(stream);
    EXPECT_FALSE(drained.error);
    EXPECT_EQ(drained.text(), "Hello");
    // The sink writes on its own worker; the row is there once the model has gone.
    const auto store = model->sharedStore();
    // The store taken above keeps the database open after the model has gone, so the rows can
    // still be read.
    model.reset();
    const auto rows = persistence::diagnostics(*store, 10);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].provider, ProviderKind::custom);
    EXPECT_EQ(rows[0].httpStatus, 200);
}

} // namespace appModelKeyringTests
} // namespace
} // namespace zorva::ui
