/*
 * Drives the data-deletion page against a real store, model folder and credential store, and
 * checks what is left afterwards. The fixture fills the database and opens the page; a test then
 * starts a deletion or export through the controller or by clicking, and waits in the event loop
 * until the controller's state says it ended. Results are read from three places that have to
 * agree: the controller's state, the toast on the model, and the rows, files or accounts
 * themselves. One account refuses removal, which gives the tests a partial failure to observe. The
 * page has to be opened before the helpers that read its controller are used.
 */
#include "AppModelFixture.hpp"
#include "FolderBytes.hpp"
#include "LibraryTestSupport.hpp"
#include "LocalModelsTestSupport.hpp"
#include "MessageTestSupport.hpp"
#include "UncopyableTable.hpp"
#include "UndeletableFolder.hpp"
#include "ZorvaCore/Credentials/CredentialError.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Provider/RequestDiagnostic.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Documents/DocumentStore.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/Support/PrivateFolder.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Chat/Composer/ComposerDrafts.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataControlsController.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataControlsView.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataDeletion.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace dataControlsPageTests {

namespace fs = std::filesystem;
using Kind = DataControlsKind;

// Waiting this way keeps processing events, which work finishing on this thread needs in order to
// be delivered; a plain sleep would block it. It returns false after 60 seconds, so callers have
// to check the result.
bool waitUntil(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 60'000);
}

// The real keyring stand-in with one account whose removal fails.
class FailingAccount final : public core::CredentialStore {
public:
    explicit FailingAccount(std::string failing)
        : m_failing(std::move(failing)) {}

    [[nodiscard]] std::optional<std::string> secret(std::string_view account) const override {
        return m_inner.secret(account);
    }
    void setSecret(std::string_view secret, std::string_view account) override {
        m_inner.setSecret(secret, account);
    }
    // Throws before the inner store is touched, so the refused secret stays readable and is still
    // listed by accounts(). Other accounts are removed as usual, which lets a test tell "tried and
    // refused" from "never tried".
    void removeSecret(std::string_view account) override {
        if (account == m_failing) {
            throw core::CredentialError::keychain(-25308);
        }
        m_inner.removeSecret(account);
    }
    [[nodiscard]] std::vector<std::string> accounts() const override { return m_inner.accounts(); }

private:
    core::InMemoryCredentialStore m_inner;
    std::string m_failing;
};

// The tables counts() looks at. A table missing from this list is not watched, so a deletion that
// wrongly emptied it would go unnoticed by the tests that compare counts.
const std::vector<std::string> countedTables{
    "conversation", "message",    "attachment", "document",     "chunk",
    "usage",        "diagnostic", "memory",     "arenaSession", "arenaEntry",
    "agentRun",     "agentStep",  "setting",    "agentProfile"};

class DataControlsPage : public AppModelFixture {
protected:
    // The account named here is the one that cannot be removed in any test of this fixture; tests
    // that store no secret under it see no refusal.
    DataControlsPage()
        : AppModelFixture(std::make_shared<FailingAccount>("provider.mistral")) {}

    // Records of every kind the page deletes, and two settings.
    void fill() {
        // Two conversations with two messages each make the 6 records expected later, and one
        // attachment each makes 2. The attachments are 5000 and 5001 bytes long, so their contents
        // differ.
        for (int i = 0; i < 2; ++i) {
            const std::string c = persistence::testing::newConversation(*store).id;
            (void)persistence::appendUserMessage(
                *store, c, "hello", {persistence::testing::draft("f", std::string(5000 + i, 'x'))},
                std::nullopt, core::now());
            (void)persistence::appendUserMessage(*store, c, "again", {}, std::nullopt, core::now());
        }
        (void)persistence::addDocument(*store, "d", "markdown", "one\n\ntwo",
                                       persistence::Chunker(16, 0), core::now());
        (void)persistence::addMemory(*store, "mem", std::nullopt, persistence::MemoryEnabled::yes,
                                     persistence::MemoryOrigin::user, std::nullopt, std::nullopt,
                                     core::now());
        (void)persistence::createArenaSession(
            *store, "t", "p", "", {}, persistence::Blind::no, std::nullopt,
            {persistence::testing::testModel("a"), persistence::testing::testModel("b")},
            core::now());
        core::RequestDiagnostic diagnostic;
        diagnostic.id = core::UUID::random();
        persistence::recordDiagnostic(*store, diagnostic);
        // Three usage lines, so that the report's count of 3 cannot be mistaken for the single
        // diagnostic or memory record.
        for (int i = 0; i < 3; ++i) {
            persistence::recordUsage(
                *store, persistence::UsageRecord(core::UUID::random().uuidString(), core::now(),
                                                 persistence::testing::testModel(), std::nullopt,
                                                 std::nullopt, persistence::UsageOrigin::other,
                                                 std::nullopt));
        }
        // The run and its step are written as plain SQL rows, which leaves a run in the state
        // 'running' without anything working on it. Together they are the 2 records the agent-run
        // report counts.
        store->write([](persistence::Database &db) {
            db.execute("INSERT INTO agentRun(id, profileName, goal, status, startedAt, usage)"
                       " VALUES ('R', 'g', 'goal', 'running', 0, '{}')");
            db.execute("INSERT INTO agentStep(id, runID, ordinal, kind, createdAt) VALUES "
                       "('S', 'R', 0, 'plan', 0)");
        });
        // This key ends in the run's id, so it belongs to run R and has to go with it. The next
        // setting is the control: deleting agent runs must leave it alone.
        persistence::setSetting(*store, "agents.checkpoint.R", 1);
        persistence::setSetting(*store, "models.recents", 1);
    }

    // Takes a snapshot of row counts by table name, so that two moments can be compared as whole
    // maps. The -1 stands for a query that gave no value, which keeps it from passing as an empty
    // table.
    [[nodiscard]] std::map<std::string, std::int64_t> counts() const {
        std::map<std::string, std::int64_t> out;
        for (const std::string &table : countedTables) {
            out[table] = store->read([&](persistence::Database &db) {
                return db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM \"" + table + "\"")
                    .value_or(-1);
            });
        }
        return out;
    }

    // Replaces the page if one is already open. The returned controller belongs to the page, so
    // the reference must not be used after page.reset().
    DataControlsController &open() {
        page = std::make_unique<DataControlsView>(*model);
        page->resize(700, 1400);
        page->show();
        return page->controller();
    }

    // Runs a kind through the controller and waits for its ending.
    void runToEnd(Kind kind) {
        // The working kind has to be set by the time run() returns, and to be cleared at the end
        // whether the deletion succeeded or failed; callers look at report or failure themselves.
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
        // its own checks.
        DataControlsController &controller = page->controller();
        controller.run(kind);
        ASSERT_EQ(controller.state().working, kind);
        ASSERT_TRUE(waitUntil([&] { return !controller.state().working; })) << rawValue(kind);
    }

    // Returns "(none)" when there is no report, so a prefix check fails with a readable message
    // and never reads an empty optional.
    [[nodiscard]] std::string report() const {
        const auto &value = page->controller().state().report;
        return value ? value->toStdString() : std::string("(none)");
    }
    [[nodiscard]] std::string toast() const {
        return model->toast() ? model->toast()->text.toStdString() : std::string("(none)");
    }

    [[nodiscard]] core::CredentialStore &keys() const { return *model->credentials(); }

    // Null until open() is called. As a member of the derived fixture it is destroyed before the
    // members of the base class.
    std::unique_ptr<DataControlsView> page;
};

// Each kind empties its own tables and touches no other; the report counts its rows.
TEST_F(DataControlsPage, EachDeletionRemovesItsRowsAndNothingElse) {
    fill();
    open();
    struct Case {
        Kind kind;
        std::vector<std::string> emptied;
        const char *reportStart;
    };
    // The order matters. Conversations come after attachments because deleting conversations also
    // takes the bytes of their attachments, as a later test shows, and the attachment count of 2
    // needs its rows still there. The counts follow from fill(): one document with one chunk is 2,
    // and one arena session with two answers is 3.
    const std::vector<Case> cases{
        {Kind::attachments, {"attachment"}, "2 attachments removed, "},
        {Kind::documents, {"document", "chunk"}, "2 document and chunk records removed, "},
        {Kind::usage, {"usage"}, "3 usage lines removed, "},
        {Kind::diagnostics, {"diagnostic"}, "1 log entry removed, "},
        {Kind::memories, {"memory"}, "1 memory record removed, "},
        {Kind::arena, {"arenaSession", "arenaEntry"}, "3 comparison and answer records removed, "},
        {Kind::agentRuns, {"agentRun", "agentStep", "setting"}, "2 run and step records removed, "},
        {Kind::conversations, {"conversation", "message"}, "6 conversation and message records"},
    };
    auto before = counts();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.kind)));
        runToEnd(c.kind);
        EXPECT_TRUE(report().starts_with(c.reportStart)) << report();
        EXPECT_EQ(toast(), report());
        // A complete deletion shows the same sentence on the page and in the toast, marked as
        // success.
        EXPECT_EQ(model->toast()->kind, design::Toast::Kind::success);
        EXPECT_TRUE(page->controller().state().storage.has_value());
        const auto after = counts();
        for (const auto &[table, count] : after) {
            const bool emptied =
                std::find(c.emptied.begin(), c.emptied.end(), table) != c.emptied.end();
            // Settings are the exception among the emptied tables: the table is shared, so just
            // the checkpoint of the deleted run may go. The check is relative to the earlier
            // count, so settings besides the two from fill() do not disturb it.
            if (table == "setting" && emptied) {
                EXPECT_EQ(count, before[table] - 1) << "only the checkpoint goes";
            } else if (emptied) {
                EXPECT_EQ(count, 0) << table;
            } else {
                EXPECT_EQ(count, before[table]) << table;
            }
        }
        // The next kind is compared with what this one left behind. Measured against the first
        // snapshot, tables emptied by earlier kinds would look like damage done by later ones.
        before = after;
    }
    // With the rows gone, the attachment files and the model's own list of conversations have to
    // be gone too; row counts alone would miss both.
    EXPECT_TRUE(store->blobs().files().empty());
    EXPECT_TRUE(model->conversations().empty());

    // An empty kind succeeds, counting 0 with the plural.
    runToEnd(Kind::usage);
    EXPECT_TRUE(report().starts_with("0 usage lines removed, ")) << report();
}

// Covers both ways of failing: a deletion refused outright, which removes nothing, and one that
// fails after part of its work is done.
TEST_F(DataControlsPage, AFailingDeletionKeepsItsRowsAndSaysSo) {
    fill();
    DataControlsController &controller = open();
    // The storage figure arrives some time after the page opens. Waiting for it first makes the
    // later equality check mean "unchanged" instead of racing with the first load.
    ASSERT_TRUE(waitUntil([&] { return controller.state().storage.has_value(); }));
    const auto storage = controller.state().storage;
    // The trigger makes SQLite abort a DELETE on this table with the given message. A TEMP trigger
    // belongs to the connection that created it, so the deletion has to run on the store's writing
    // connection to meet it.
    store->write([](persistence::Database &db) {
        db.execute("CREATE TEMP TRIGGER refuse BEFORE DELETE ON memory "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    const auto before = counts();
    runToEnd(Kind::memories);
    ASSERT_TRUE(controller.state().failure.has_value());
    // Not partial, since the aborted statement left the rows in place. SQLite's own message has to
    // come through in the failure text, so that the user can see the reason.
    EXPECT_FALSE(controller.state().failure->partial);
    EXPECT_NE(controller.state().failure->message.indexOf(QStringLiteral("refused")), -1);
    EXPECT_FALSE(controller.state().report);
    EXPECT_FALSE(model->toast()) << "no toast for a failure that removed nothing";
    EXPECT_EQ(controller.state().storage, storage);
    EXPECT_EQ(counts(), before);
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("data-failure")));

    // Agent runs whose checkpoints cannot go: the runs went, and the page says both.
    store->write([](persistence::Database &db) {
        db.execute("CREATE TEMP TRIGGER refuseSettings BEFORE DELETE ON setting "
                   "BEGIN SELECT RAISE(ABORT, 'kept'); END");
    });
    // Runs and checkpoints go in separate steps: the runs stay deleted even though removing the
    // checkpoint is refused. The failure is therefore partial, and its message joins the normal
    // report with the reason.
    runToEnd(Kind::agentRuns);
    ASSERT_TRUE(controller.state().failure.has_value());
    EXPECT_TRUE(controller.state().failure->partial);
    EXPECT_TRUE(controller.state().failure->message.startsWith(
        QStringLiteral("2 run and step records removed, ")))
        << controller.state().failure->message.toStdString();
    EXPECT_NE(controller.state().failure->message.indexOf(QStringLiteral("kept")), -1);
    ASSERT_TRUE(model->toast());
    // Unlike the failure above, this one does show a toast, because data has already gone; it is
    // marked as an error.
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
    EXPECT_EQ(counts()["agentRun"], 0);
    EXPECT_EQ(counts()["setting"], before.at("setting"));

    // A second run while one works changes nothing.
    controller.run(Kind::usage);
    // No events are processed between the two calls, so the first run is still marked as working
    // when the second arrives.
    controller.run(Kind::memories);
    EXPECT_EQ(controller.state().working, Kind::usage);
    EXPECT_TRUE(waitUntil([&] { return !controller.state().working; }));
}

// Every account is tried; the one the keyring refuses stays and is counted, with its message.
TEST_F(DataControlsPage, KeysAreAllTriedAndThoseLeftAreCounted) {
    // Five accounts, of which one refuses, give the 4 removed and 1 left in the message. No
    // endpoint is set up for the two endpoint accounts, so the deletion has to go by the accounts
    // in the store and not by the configured endpoints.
    keys().setSecret("sk-openai", "provider.openAI");
    keys().setSecret("sk-mistral", "provider.mistral");
    keys().setSecret("ep-key", "endpoint.E1");
    keys().setSecret("orphan-key", "endpoint.ORPHAN");
    keys().setSecret("tv-key", "search.tavily");
    await(model->library().load());
    open();
    runToEnd(Kind::keys);
    // This reference points into the page's state, so it must not be read once the page is reset
    // further down.
    const auto &failure = page->controller().state().failure;
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->partial);
    EXPECT_TRUE(failure->message.startsWith(
        QStringLiteral("4 keys removed from the keyring. 1 key stayed in the keyring: ")))
        << failure->message.toStdString();
    ASSERT_TRUE(model->toast());
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
    EXPECT_EQ(keys().accounts(), std::vector<std::string>{"provider.mistral"});
    EXPECT_FALSE(model->library().providers().at(core::ProviderKind::openAI).hasKey);

    // Asked again, the refused one is tried again and counted again.
    page.reset();
    // The deletion needs just the model, so it works with the page closed. One account is left by
    // now, and it is refused again.
    auto deletion = await(deleteKeys(*model));
    EXPECT_EQ(deletion.stayed, 1);
}

// Sets up one folder for each way a model can lie on disk, then deletes twice: first only what
// counts as a model, then the leftovers as well.
TEST_F(DataControlsPage, ModelsCountOnlyFoldersReallyGoneAndLinksGoAsLinks) {
    const fs::path root = model->local().modelStore().root();
    local::testing::TempFolder scratch;
    installServed(root, scriptedCard("alpha", scratch.path()));
    installServed(root, scriptedCard("held", scratch.path()));
    // A partial download in the staging folder, with its card.
    local::ModelStore::writeCard(local::testing::validCard("partial"),
                                 model->local().modelStore().stagingDirectory("partial") /
                                     ".zorva");
    // A model folder that is a link: the link goes, what it points to stays.
    const fs::path outside = scratch.path() / "outside-root";
    installServed(outside, scriptedCard("linked", scratch.path()));
    fs::create_directory_symlink(outside / "linked", root / "linked");
    // What the listing skips: a loose file and a folder without a card.
    writeText(root / "notes.txt", "n");
    writeText(root / "stray" / "w.bin", std::string(4096, 's'));

    // Keeps the folder "held" from being deleted. Where the file system does not allow that, the
    // test is skipped, because the expected counts of 3 removed and 1 left could not come about.
    const Undeletable undeletable(root / "held");
    if (!undeletable.held()) {
        GTEST_SKIP() << "this file system lets every file be deleted";
    }
    const ModelDeletion kept = await(deleteModels(*model, ModelLeftovers::keep));
    // The three are "alpha", the partial download and the link. "held" is counted as left, and the
    // loose file and the folder without a card are counted nowhere.
    EXPECT_EQ(kept.removed, 3);
    EXPECT_EQ(kept.stayed, 1);
    EXPECT_GT(kept.bytesFreed, 0);
    EXPECT_FALSE(fs::exists(root / "alpha"));
    // Looks at the link itself. fs::exists follows links, so it would also report false for a link
    // that stayed while its target was deleted.
    EXPECT_EQ(fs::symlink_status(root / "linked").type(), fs::file_type::not_found);
    EXPECT_TRUE(fs::exists(outside / "linked" / ".zorva"));
    EXPECT_TRUE(fs::exists(root / "notes.txt")) << "the kind alone keeps what it does not list";

    // Clearing leftovers does not raise the count of removed models, hence 0 although a file and a
    // folder go. "held" is tried again and counted as left again.
    const ModelDeletion all = await(deleteModels(*model, ModelLeftovers::remove));
    EXPECT_EQ(all.removed, 0);
    EXPECT_EQ(all.stayed, 1);
    EXPECT_FALSE(fs::exists(root / "notes.txt"));
    EXPECT_FALSE(fs::exists(root / "stray"));
    EXPECT_TRUE(fs::exists(root / "held"));
}

// Checks that one failing step does not stop the later ones. Here a key is refused and the
// database file cannot be compacted, yet models, settings, drafts and exports still have to go.
TEST_F(DataControlsPage, ErasingEverythingGoesOnPastWhatFailsAfterTheErase) {
    fill();
    keys().setSecret("sk-openai", "provider.openAI");
    keys().setSecret("sk-mistral", "provider.mistral");
    keys().setSecret("tv-key", "search.tavily");
    await(model->library().load());
    local::testing::TempFolder scratch;
    installServed(model->local().modelStore().root(), scriptedCard("alpha", scratch.path()));
    // These values are moved away from their first-launch state, so that the checks at the end can
    // see them being reset.
    model->setAppLockEnabled(true);
    model->setAppearance(design::ColorScheme::dark);
    model->setOnboardingDone(true);
    model->setTab(AppTab::lab);
    model->setUploadConsent({"openAI"});
    persistence::testing::addUncopyableTable(AppModel::databaseURL());
    // An export no sheet holds any more.
    const fs::path leftover = ExportedFile::write("x", "left", "txt").url().parent_path();
    // The object that wrote the export is already destroyed here and the folder is still there, so
    // its absence later is the work of the erasure.
    ASSERT_TRUE(fs::exists(leftover));

    // A message typed and not sent, kept in memory only.
    ComposerDrafts::shared(*model).setText("conversation-id", "unsent");

    open();
    runToEnd(Kind::everything);
    EXPECT_TRUE(ComposerDrafts::shared(*model).draft("conversation-id").empty());
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(report().starts_with("Everything erased: ")) << report();
    // Pins 1 model and 2 keys but leaves the number of records open. The third key is the refused
    // one, named in a sentence of its own.
    EXPECT_NE(report().find(" records, 1 model, 2 keys, "), std::string::npos) << report();
    EXPECT_NE(report().find("1 key stayed in the keyring: "), std::string::npos) << report();
    EXPECT_NE(report().find("The database file could not be compacted: "), std::string::npos)
        << report();
    ASSERT_TRUE(model->toast());
    // What went wrong appears inside the report, and the toast turns to an error although the
    // report itself is present.
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error) << "a key stayed";
    // Includes the setting table: erasing everything clears it fully, where deleting agent runs
    // took a single row.
    for (const auto &[table, count] : counts()) {
        EXPECT_EQ(count, 0) << table;
    }
    EXPECT_EQ(keys().accounts(), std::vector<std::string>{"provider.mistral"});
    // fs::is_empty throws for a path that does not exist, so this also requires the models folder
    // itself to remain.
    EXPECT_TRUE(fs::is_empty(model->local().modelStore().root()));
    EXPECT_FALSE(model->appLockEnabled());
    EXPECT_FALSE(model->appearance());
    EXPECT_FALSE(model->onboardingDone());
    EXPECT_EQ(model->tab(), AppTab::chat);
    EXPECT_TRUE(model->uploadConsent().empty());
    EXPECT_TRUE(model->chatPath().empty());
}

// Erasing everything through the page leaves no byte of what was stored in the data folder,
// nor the copies the program made of it, and says which copies went.
TEST_F(DataControlsPage, ErasingEverythingLeavesNoCopyOfTheData) {
    // Each word the only one of its full-text table to start with its letter.
    const std::vector<std::string> words{"quagmirezeta",  "jackdawvortex",  "nimbusdocument",
                                         "obsidianchunk", "pelicanmemory",  "rutabagamodel",
                                         "saffrongoal",   "tamarindstep",   "kestrelbytes",
                                         "setasidewords", "unfinishedblob", "leftoverexport"};
    // The words are used by index, each in one place: 0 to 4 are title, message, document name,
    // chunk and memory; 5 to 7 model, goal and step; 8 the attachment's bytes; 9 the set-aside
    // files; 10 the cut-off write; 11 the export. A word found later therefore tells which kind of
    // data was left behind.
    const std::string c = persistence::testing::newConversation(*store).id;
    persistence::renameConversation(*store, c, words[0]);
    (void)persistence::appendUserMessage(*store, c, words[1],
                                         {persistence::testing::draft("f", words[8])}, std::nullopt,
                                         core::now());
    (void)persistence::addDocument(*store, words[2], "markdown", words[3],
                                   persistence::Chunker(64, 0), core::now());
    (void)persistence::addMemory(*store, words[4], std::nullopt, persistence::MemoryEnabled::yes,
                                 persistence::MemoryOrigin::user, std::nullopt, std::nullopt,
                                 core::now());
    persistence::recordUsage(
        *store, persistence::UsageRecord(
                    "U", core::now(), persistence::testing::testModel(words[5]), std::nullopt,
                    std::nullopt, persistence::UsageOrigin::other, std::nullopt));
    const persistence::AgentProfileRecord profile(
        "A", "Helper", "Help.", persistence::testing::testModel("m"), {}, 10, 5, 1000, std::nullopt,
        persistence::AgentMemoryPolicy::readWrite, core::now(), std::nullopt);
    const auto run = persistence::startAgentRun(*store, profile, words[6], core::now());
    (void)persistence::appendAgentStep(
        *store, run.id,
        persistence::AgentStepDraft(persistence::AgentStepKind::plan, std::nullopt, words[7],
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, core::now(), std::nullopt));
    // A database set aside as damaged at an earlier start, with its log.
    const fs::path folder = AppModel::databaseURL().parent_path();
    // The contents are plain text and no database, so these files have to be recognised by name.
    // The file and its log count as one set-aside database in the report.
    writeText(folder / "zorva.damaged-20240102-030405.sqlite", "old " + words[9]);
    writeText(folder / "zorva.damaged-20240102-030405.sqlite-wal", words[9] + " log");
    // Lies in the same folder with the same ending but without the program's name pattern, and has
    // to survive the erasure.
    writeText(folder / "notes.sqlite", "not ours to erase");
    // An export no sheet holds any more.
    const fs::path leftover = ExportedFile::write(words[11], "left", "txt").url().parent_path();
    // Shows that the search finds the words while they are stored: 10 of the 12 have to turn up.
    // Without this, a search that found nothing would let the later checks pass.
    ASSERT_EQ(persistence::testing::wordsInFolder(folder, words).size(), words.size() - 2)
        << "the export lies elsewhere, the cut-off write comes later";

    open();
    // Each kind on its own first, while the store stays open.
    const std::vector<std::pair<Kind, std::vector<std::string>>> kinds{
        {Kind::memories, {words[4]}},
        {Kind::usage, {words[5]}},
        {Kind::conversations, {words[0], words[1], words[8]}},
    };
    // Deleting rows in SQLite can leave their bytes in free pages or in the write-ahead log, so
    // row counts are not enough and the files are searched. The cut-off write is created only
    // after this loop, since one of these runs would take it and the final report expects to count
    // it.
    for (const auto &[kind, erased] : kinds) {
        runToEnd(kind);
        EXPECT_EQ(persistence::testing::wordsInFolder(folder, erased), std::vector<std::string>{})
            << rawValue(kind);
    }
    // An attachment write cut off since: every erasure takes such files.
    writeText(store->attachmentsDirectory() / ("." + std::string(64, 'a') + ".0123ABCD"),
              words[10]);
    // From here the test goes through the buttons, so that the row, the question and the
    // confirming button are covered along with the erasure.
    auto *row = page->findChild<QAbstractButton *>(QStringLiteral("data-delete-everything"));
    ASSERT_TRUE(row);
    row->click();
    ASSERT_TRUE(waitUntil([&] { return page->confirmation() != nullptr; }));
    auto *confirmButton =
        page->confirmation()->findChild<QAbstractButton *>(QStringLiteral("data-delete-confirm"));
    ASSERT_TRUE(confirmButton);
    confirmButton->click();
    ASSERT_TRUE(waitUntil([&] { return page->controller().state().report.has_value(); }));

    EXPECT_EQ(persistence::testing::wordsInFolder(folder, words), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(folder / "notes.sqlite"));
    // The three copies are counted separately, each in the singular, and listed after the freed
    // bytes.
    EXPECT_NE(report().find(" freed. Also removed: 1 set-aside database, 1 unfinished attachment "
                            "file, 1 export."),
              std::string::npos)
        << report();
}

// The export's folders and files are private, and no stored key is in any byte of them; the
// sheet's closing removes its folder.
TEST_F(DataControlsPage, ExportIsPrivateHoldsNoKeyAndGoesWithItsSheet) {
    fill();
    keys().setSecret("sk-secret-never-exported", "provider.openAI");
    DataControlsController &controller = open();
    // The exporting mark has to be set as soon as the call returns. The second call arrives while
    // it is set, and a single export with two entries is still what the test expects.
    controller.export_();
    EXPECT_TRUE(controller.state().isExporting);
    controller.export_();
    ASSERT_TRUE(waitUntil([&] { return !controller.state().isExporting; }));
    ASSERT_TRUE(controller.state().shared.has_value()) << toast();
    EXPECT_TRUE(toast().starts_with("Export ready: ")) << toast();
    // A copy, not a reference: the second export below replaces the shared state, while the paths
    // of the first are still needed.
    const auto urls = controller.state().shared->urls;
    ASSERT_EQ(urls.size(), 2U);
    EXPECT_EQ(urls[0].filename(), "zorva-export.json");
    EXPECT_EQ(urls[1].filename(), "attachments");
    // The two levels upward lead from the JSON file to the named inner folder and on to a folder
    // with the prefix "zorva-export-", directly under the private temporary root. That outer
    // folder is the one whose removal is checked later.
    const fs::path inner = urls[0].parent_path();
    EXPECT_EQ(inner.filename(), "TEVK Zorva export");
    const fs::path folder = inner.parent_path();
    EXPECT_EQ(folder.parent_path(), *persistence::privateTemporaryRoot());
    EXPECT_TRUE(folder.filename().string().starts_with("zorva-export-"));
    // Masks out the file type and keeps the permission bits with the set-id and sticky bits. lstat
    // does not follow links, so a link would be judged by its own mode. If the call fails, the
    // zeroed struct yields 0, which matches none of the expected modes.
    const auto mode = [](const fs::path &path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode(folder), 0700U);
    EXPECT_EQ(mode(inner), 0700U);
    EXPECT_EQ(mode(urls[1]), 0700U);
    int files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        EXPECT_EQ(mode(entry.path()), 0600U) << entry.path();
        // Read as binary so that the search covers attachment bytes as well as text.
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find("sk-secret-never-exported"), std::string::npos) << entry.path();
    }
    // The JSON file and the two attachments from fill(). The count also keeps the loop from
    // passing by having visited no files.
    EXPECT_EQ(files, 3);

    // A second export replaces the sheet, whose closing removes the folder it offered.
    ASSERT_TRUE(page->shareSheet());
    controller.export_();
    ASSERT_TRUE(waitUntil([&] { return !controller.state().isExporting; }));
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(folder); }));
    const fs::path second = controller.state().shared->urls[0].parent_path().parent_path();
    // The folders have to differ; otherwise the removal of the first would have taken the second
    // export with it.
    ASSERT_NE(second, folder);
    ASSERT_TRUE(page->shareSheet());
    page->shareSheet()->close();
    EXPECT_TRUE(waitUntil([&] { return !controller.state().shared; }));
    // Checked without waiting: by the time the shared state is cleared, the folder must already be
    // gone.
    EXPECT_FALSE(fs::exists(second));
}

// A row asks first: cancelling deletes nothing and clears the question.
TEST_F(DataControlsPage, ARowAsksAndCancelDeletesNothing) {
    fill();
    DataControlsController &controller = open();
    const auto before = counts();
    auto *row = page->findChild<QAbstractButton *>(QStringLiteral("data-delete-usage"));
    ASSERT_TRUE(row);
    row->click();
    // The click only records which kind is being asked about. The dialog may appear later, which
    // is why the next step waits for it.
    EXPECT_EQ(controller.state().pending, Kind::usage);
    ASSERT_TRUE(waitUntil([&] { return page->confirmation() != nullptr; }));
    QMessageBox *box = page->confirmation();
    EXPECT_EQ(box->text(), QStringLiteral("Delete usage ledger?"));
    auto *cancel = box->findChild<QAbstractButton *>(QStringLiteral("data-delete-cancel"));
    ASSERT_TRUE(cancel);
    cancel->click();
    EXPECT_TRUE(waitUntil([&] { return !controller.state().pending; }));
    EXPECT_FALSE(controller.state().working);
    // Together with the idle state above, this shows that cancelling started no deletion at all.
    EXPECT_EQ(counts(), before);

    // The second question is fetched from the page anew, because the box held above belongs to the
    // cancelled one.
    row->click();
    ASSERT_TRUE(waitUntil([&] { return page->confirmation() != nullptr; }));
    auto *confirmButton =
        page->confirmation()->findChild<QAbstractButton *>(QStringLiteral("data-delete-confirm"));
    ASSERT_TRUE(confirmButton);
    EXPECT_EQ(confirmButton->text(), QStringLiteral("Delete usage ledger"));
    confirmButton->click();
    EXPECT_TRUE(waitUntil([&] { return controller.state().report.has_value(); }));
    // Confirming has to clear the pending kind just as cancelling does, so that the finished page
    // holds no open question.
    EXPECT_FALSE(controller.state().pending);
    EXPECT_EQ(counts()["usage"], 0);
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("data-report")));
}

// Leaving the page does not stop a deletion: its toast still shows.
TEST_F(DataControlsPage, ADeletionOutlivesItsPage) {
    fill();
    open();
    // The page is destroyed right after the start, with no events processed in between, so the
    // ending can only be reported after it has gone.
    page->controller().run(Kind::usage);
    page.reset();
    // The toast lives on the model and not on the page, which makes it the one place where the
    // result can still be seen.
    EXPECT_TRUE(waitUntil([&] { return model->toast().has_value(); }));
    EXPECT_TRUE(toast().starts_with("3 usage lines removed, ")) << toast();
    EXPECT_EQ(counts()["usage"], 0);
}

} // namespace dataControlsPageTests
} // namespace
} // namespace zorva::ui::testing
