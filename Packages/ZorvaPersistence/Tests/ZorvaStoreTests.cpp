/*
 * Exercises ZorvaStore against real files in temporary folders and against in-memory databases:
 * opening and migrating, refusing newer or damaged files, moving a damaged file aside, file modes,
 * integrity checks and concurrent or interrupted writes. Many tests open a store with the shared
 * options, add rows through insertSettings, close it, and then reopen the path or compare its
 * bytes. The inner braces are therefore part of the setup, since they decide when a store closes
 * and what SQLite leaves on disk. Threaded tests use latches, and the crash test a child process,
 * to fix the order of events.
 */
#include "KilledChild.hpp"
#include "ScopedEnvironment.hpp"
#include "StoreTestSupport.hpp"
#include "TemporaryDirectory.hpp"
#include "ZorvaPersistence/SQLite/DatabasePool.hpp"
#include "ZorvaPersistence/Schema/ZorvaSchema.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <latch>
#include <thread>
#include <unordered_set>

namespace zorva::persistence {
namespace {
namespace zorvaStoreTests {

using testing::readFile;
using testing::ScopedEnvironment;
using testing::StoreAccess;
using testing::TemporaryDirectory;
using testing::writeFile;
using Names = std::vector<std::string>;

// The first value is the attachment size limit, which blobs().maxBytes() reports back; the second
// is the diagnostics capacity.
const ZorvaStore::Options options(26'214'400, 500);
const Names allMigrations{"v1_initial", "v2_projects_routing_memory"};

// Gives a UTC time point, with no time zone involved, so the timestamps expected in quarantine
// file names are the same on every machine.
core::Date utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    using namespace std::chrono;
    return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

// Writes the keys from "k" + from up to, but not including, "k" + to, in one transaction. Ranges
// that meet do not overlap: 0 to 10 and then 10 to 20 give twenty different keys.
void insertSettings(const ZorvaStore &store, int from, int to) {
    store.write([&](Database &db) {
        for (int i = from; i < to; ++i) {
            db.execute("INSERT INTO setting(key, value) VALUES (?, ?)",
                       {"k" + std::to_string(i), "1"});
        }
    });
}

TEST(ZorvaStore, OptionsAreClamped) {
    // The attachment limit is raised to at least 0 and the diagnostics capacity to at least 1.
    const ZorvaStore::Options clamped(-1, 0);
    EXPECT_EQ(clamped.maxAttachmentBytes, 0);
    EXPECT_EQ(clamped.diagnosticsCapacity, 1);
    EXPECT_EQ(ZorvaStore::Options(5, 7), ZorvaStore::Options(5, 7));
    // Hashable on the clamped values: (-3, 7) and (0, 7) are one key.
    const std::unordered_set<ZorvaStore::Options> set{
        ZorvaStore::Options(5, 7), ZorvaStore::Options(7, 5), ZorvaStore::Options(5, 7),
        ZorvaStore::Options(-3, 7), ZorvaStore::Options(0, 7)};
    // Five values leave three keys: (5, 7) is given twice, (-3, 7) becomes (0, 7), and (7, 5)
    // stays on its own because the order of the two numbers matters.
    EXPECT_EQ(set.size(), 3u);
}

TEST(ZorvaStore, OpensCreatesAndMigratesOnceAndIsHealthy) {
    TemporaryDirectory dir;
    // Neither a nor b exists yet, so opening has to create the parent folders too.
    const auto database = dir / "a/b/zorva.sqlite";
    {
        // Without a given folder, attachments go to "Attachments" beside the database file.
        const auto store = ZorvaStore::open(database, std::nullopt, options);
        EXPECT_EQ(store->schemaVersion(), 2);
        EXPECT_EQ(store->appliedMigrations(), allMigrations);
        EXPECT_EQ(store->databaseURL(), database);
        EXPECT_EQ(store->attachmentsDirectory(), dir / "a/b/Attachments");
        EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/Attachments"));
        EXPECT_EQ(store->blobs().maxBytes(), 26'214'400);
        EXPECT_TRUE(store->quickCheck().empty());
        EXPECT_TRUE(store->integrityCheck().empty());
        insertSettings(*store, 0, 1);
    }
    // The attachments folder is chosen at each opening and not remembered in the database, so the
    // same file can be opened with another one.
    const ZorvaStore again(database, dir / "elsewhere", options);
    EXPECT_EQ(again.appliedMigrations(), allMigrations);
    EXPECT_EQ(again.attachmentsDirectory(), dir / "elsewhere");
    EXPECT_EQ(again.read([](Database &db) {
        return *db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM setting");
    }),
              1);
    // Still two rows after the second opening: migrations already recorded are not applied or
    // recorded again.
    EXPECT_EQ(again.read([](Database &db) {
        return *db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM zorva_migrations");
    }),
              2);
}

TEST(ZorvaStore, ANewerDatabaseIsRefusedAndLeftByteForByte) {
    TemporaryDirectory dir;
    const auto database = dir / "zorva.sqlite";
    {
        const ZorvaStore store(database, std::nullopt, options);
        insertSettings(store, 0, 3);
        store.write([](Database &db) {
            // An identifier that this build's migrator does not know is what marks the file as
            // newer.
            db.execute("INSERT INTO zorva_migrations(identifier) VALUES ('v3_future')");
        });
    }
    // With the folder gone, its absence after the refusal shows that a refused opening does not
    // create it.
    std::filesystem::remove_all(dir / "Attachments");
    // Also a file in the rollback journal mode, which switching to WAL would have rewritten.
    const auto rollback = dir / "rollback.sqlite";
    // The store has closed, and SQLite folds the WAL into the main file when the last connection
    // closes, so copying this single file takes all the rows.
    std::filesystem::copy_file(database, rollback);
    {
        Database db(rollback.string(), OpenMode::readWriteCreate, DatabaseConfiguration{});
        db.execute("PRAGMA journal_mode = DELETE");
    }
    for (const auto &path : {database, rollback}) {
        // Whole-file comparison catches even a change to the header, such as a switch of journal
        // mode.
        const std::string before = readFile(path);
        try {
            const ZorvaStore store(path, std::nullopt, options);
            ADD_FAILURE() << "opened a newer database";
        } catch (const ZorvaStoreError &error) {
            EXPECT_EQ(error, ZorvaStoreError::newerDatabase({"v3_future"}));
        }
        EXPECT_EQ(readFile(path), before) << path;
        EXPECT_FALSE(std::filesystem::exists(dir / "Attachments"));
    }
}

// A build once recorded a third migration that only added an index. Its databases open, keep
// every row, and come back to the two recorded migrations with the index made at opening; that
// build can still open them afterwards, recording its migration again.
TEST(ZorvaStore, ADatabaseWithTheRetiredIndexMigrationOpensAsTheTwoMigrationSchema) {
    TemporaryDirectory dir;
    const auto database = dir / "zorva.sqlite";
    // Does what that build's migration did. CREATE INDEX has no IF NOT EXISTS, so running this
    // again after an opening works only if the opening dropped message_assistant_model.
    const auto retiredMigration = [](Database &db) {
        db.execute("CREATE INDEX message_assistant_model ON message(model, createdAt) "
                   "WHERE role = 'assistant';");
        db.execute("INSERT INTO zorva_migrations(identifier) VALUES ('v3_assistant_model_index')");
    };
    // In LIKE, the underscore matches any single character. The automatic indexes SQLite makes for
    // constraints have names starting with sqlite_, so they are not listed.
    const auto indexes = [](const ZorvaStore &store) {
        return store.read([](Database &db) {
            return db.fetchColumn<std::string>("SELECT name FROM sqlite_schema WHERE type = "
                                               "'index' AND name LIKE 'message_%' ORDER BY name");
        });
    };
    {
        // Migrating through a pool instead of a ZorvaStore keeps the extra work done at store
        // opening away from the file until the loop below.
        DatabasePool pool(database, DatabaseConfiguration{});
        ZorvaSchema::migrator().migrate(pool);
        pool.write([&](Database &db) {
            retiredMigration(db);
            db.execute("INSERT INTO setting(key, value) VALUES ('kept', '1')");
        });
    }
    // The second pass starts from a file that was already brought back once and then had the
    // retired migration applied again.
    for (int reopening = 0; reopening < 2; ++reopening) {
        const ZorvaStore store(database, std::nullopt, options);
        EXPECT_EQ(store.schemaVersion(), 2);
        EXPECT_EQ(store.read([](Database &db) { return DatabaseMigrator::appliedIdentifiers(db); }),
                  allMigrations);
        // The list holds message_model_answers and no longer message_assistant_model. An exact
        // comparison also catches an index that was left over or made twice under another name.
        EXPECT_EQ(indexes(store),
                  (Names{"message_bookmarked", "message_conversation", "message_model_answers",
                         "message_parent", "message_streaming"}));
        EXPECT_EQ(store.read([](Database &db) {
            return *db.fetchValue<std::string>("SELECT value FROM setting WHERE key = 'kept'");
        }),
                  "1");
        EXPECT_TRUE(store.integrityCheck().empty());
        // The build with the third migration opens the file again and applies it once more.
        store.write(retiredMigration);
    }
}

// A newer build that stopped before checkpointing leaves its latest commits in the WAL only;
// refusing the database must not fold them into the main file or delete the WAL.
TEST(ZorvaStore, ANewerDatabaseKeepsItsWriteAheadLogAsItIs) {
    TemporaryDirectory dir;
    const auto database = dir / "zorva.sqlite";
    { const ZorvaStore created(database, std::nullopt, options); }
    {
        Database newer(database.string(), OpenMode::readWriteCreate, DatabaseConfiguration{});
        // The last connection to close normally checkpoints the WAL and deletes it. Turning that
        // off leaves the log on disk, as a process that stopped early would.
        ASSERT_EQ(sqlite3_db_config(newer.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr),
                  SQLITE_OK);
        // WAL mode is stored in the file, so this new connection inherits it. In another mode the
        // insert below would go to the main file and there would be no log to protect.
        ASSERT_EQ(*newer.fetchValue<std::string>("PRAGMA journal_mode"), "wal");
        newer.execute("INSERT INTO zorva_migrations(identifier) VALUES ('v3_future')");
    }
    const auto wal = dir / "zorva.sqlite-wal";
    const std::string mainBefore = readFile(database);
    const std::string walBefore = readFile(wal);
    // With an empty log the comparison at the end would prove nothing.
    ASSERT_FALSE(walBefore.empty());

    // The refused store closes its connection as well, and an ordinary close could checkpoint, so
    // the bytes are compared only after the constructor has thrown.
    EXPECT_THROW(ZorvaStore(database, std::nullopt, options), ZorvaStoreError);
    // Compared as booleans: a failure would print the whole file.
    EXPECT_TRUE(readFile(database) == mainBefore);
    EXPECT_TRUE(readFile(wal) == walBefore);
}

TEST(ZorvaStore, ADamagedFileIsReportedAndCanBeMovedAside) {
    TemporaryDirectory dir;
    const auto healthy = dir / "healthy.sqlite";
    {
        const ZorvaStore store(healthy, std::nullopt, options);
        // Enough rows to spread the file over many pages, so that the cuts below fall in different
        // places.
        insertSettings(store, 0, 2000);
    }
    const std::string good = readFile(healthy);
    // More than four times 4096 bytes makes the first page, the half and the file without its last
    // 4096 bytes three different lengths.
    ASSERT_GT(good.size(), 16'384u);
    struct Case {
        const char *name;
        std::string bytes;
    };
    // The cases run from files with no SQLite header, through a bare 100-byte header, to a
    // database that is whole except for its end. The last ones start with a valid header, so
    // checking the header alone would not find the damage.
    const Case cases[] = {
        {"text", "This is a plain text file, not a database.\n"},
        {"garbage", std::string(8192, '\x5a')},
        {"headerOnly", good.substr(0, 100)},
        {"firstPage", good.substr(0, 4096)},
        {"half", good.substr(0, good.size() / 2)},
        {"lastPageMissing", good.substr(0, good.size() - 4096)},
    };
    for (const auto &c : cases) {
        const auto database = dir / (std::string(c.name) + ".sqlite");
        writeFile(database, c.bytes);
        try {
            const ZorvaStore store(database, std::nullopt, options);
            ADD_FAILURE() << c.name << " opened";
        } catch (const ZorvaStoreError &error) {
            EXPECT_EQ(error.errorCase(), ZorvaStoreError::Case::damagedDatabase) << c.name;
            EXPECT_FALSE(error.text().empty()) << c.name;
        }
        // The time is passed in, so the name is predictable: 12:30:05 on 1 May 2024 gives
        // "20240501-123005".
        const auto moved = ZorvaStore::quarantine(database, utc(2024, 5, 1, 12, 30, 5));
        ASSERT_TRUE(moved) << c.name;
        EXPECT_EQ(moved->filename(), std::string(c.name) + ".damaged-20240501-123005.sqlite");
        EXPECT_FALSE(std::filesystem::exists(database));
        // Quarantine moves the file without repairing or rewriting it, so the damaged bytes stay
        // available.
        EXPECT_EQ(readFile(*moved), c.bytes);
        // A fresh database opens in its place.
        const ZorvaStore fresh(database, std::nullopt, options);
        EXPECT_EQ(fresh.schemaVersion(), 2);
    }
}

TEST(ZorvaStore, QuarantineNamesAndListsCopies) {
    TemporaryDirectory dir;
    const auto database = dir / "zorva.sqlite";
    // With no database at the path there is nothing to move, and the result is empty instead of an
    // error.
    EXPECT_EQ(ZorvaStore::quarantine(database, utc(2024, 1, 1, 0, 0, 0)), std::nullopt);

    const auto at = utc(2024, 3, 9, 7, 5, 1);
    writeFile(database, "first");
    writeFile(dir / "zorva.sqlite-wal", "wal");
    writeFile(dir / "zorva.sqlite-shm", "shm");
    const auto first = ZorvaStore::quarantine(database, at);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, dir / "zorva.damaged-20240309-070501.sqlite");
    // The companions get the moved file's full name plus their suffix, because that is how SQLite
    // finds the log belonging to a database.
    EXPECT_EQ(readFile(dir / "zorva.damaged-20240309-070501.sqlite-wal"), "wal");
    EXPECT_EQ(readFile(dir / "zorva.damaged-20240309-070501.sqlite-shm"), "shm");
    EXPECT_FALSE(std::filesystem::exists(dir / "zorva.sqlite-wal"));

    writeFile(database, "second");
    // A second copy within the same second gets "-2" and the next "-3", so no earlier copy is
    // overwritten.
    EXPECT_EQ(ZorvaStore::quarantine(database, at), dir / "zorva.damaged-20240309-070501-2.sqlite");
    writeFile(database, "third");
    EXPECT_EQ(ZorvaStore::quarantine(database, at), dir / "zorva.damaged-20240309-070501-3.sqlite");
    EXPECT_EQ(readFile(dir / "zorva.damaged-20240309-070501.sqlite"), "first");
    writeFile(database, "later");
    ASSERT_TRUE(ZorvaStore::quarantine(database, utc(2024, 12, 31, 23, 59, 59)));
    // Has a later timestamp but another database's name, so it would come first in the list if the
    // name were not checked.
    writeFile(dir / "other.damaged-20991231-000000.sqlite", "another database");

    // The order matches file names sorted downwards, which puts the latest timestamp first. Within
    // one second the copy without a number leads, since '.' sorts after '-', followed by "-3" and
    // "-2".
    EXPECT_EQ(ZorvaStore::quarantinedDatabases(database),
              (std::vector<std::filesystem::path>{dir / "zorva.damaged-20241231-235959.sqlite",
                                                  dir / "zorva.damaged-20240309-070501.sqlite",
                                                  dir / "zorva.damaged-20240309-070501-3.sqlite",
                                                  dir / "zorva.damaged-20240309-070501-2.sqlite"}));
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(ZorvaStore::quarantinedDatabases(dir / "missing/zorva.sqlite").empty());
}

// A companion whose new name is taken is deleted, never left for the next database to replay;
// one that can be neither moved nor deleted fails the quarantine.
TEST(ZorvaStore, QuarantineNeverLeavesACompanionBehind) {
    TemporaryDirectory dir;
    const auto database = dir / "zorva.sqlite";
    const auto at = utc(2024, 3, 9, 7, 5, 1);
    // Only the log's new name is taken. The main file's new name is free, so the move does not
    // switch to a "-2" name.
    const auto taken = dir / "zorva.damaged-20240309-070501.sqlite-wal";

    writeFile(database, "old");
    writeFile(dir / "zorva.sqlite-wal", "stale wal");
    writeFile(dir / "zorva.sqlite-shm", "shm");
    writeFile(taken, "someone else's");
    const auto moved = ZorvaStore::quarantine(database, at);
    ASSERT_TRUE(moved);
    EXPECT_EQ(readFile(*moved), "old");
    // The old log could not be moved and was deleted. Left in place, it would sit beside the next
    // database created at this path.
    EXPECT_FALSE(std::filesystem::exists(dir / "zorva.sqlite-wal"));
    EXPECT_EQ(readFile(taken), "someone else's");
    EXPECT_EQ(readFile(dir / "zorva.damaged-20240309-070501.sqlite-shm"), "shm");
    std::filesystem::remove(taken);

    // A folder in the companion's place with the new name taken: it can be neither moved nor
    // removed.
    writeFile(database, "again");
    // The file put inside keeps the folder from being empty, so a plain remove fails on it.
    std::filesystem::create_directory(dir / "zorva.sqlite-wal");
    writeFile(dir / "zorva.sqlite-wal" / "inside", "x");
    // The first quarantine already used the name without a number, so this one goes to "-2", and
    // that is the log name that has to be taken.
    writeFile(dir / "zorva.damaged-20240309-070501-2.sqlite-wal", "taken");
    EXPECT_THROW((void)ZorvaStore::quarantine(database, at), std::filesystem::filesystem_error);
    // The failure must not be avoided by deleting the folder with everything in it.
    EXPECT_TRUE(std::filesystem::exists(dir / "zorva.sqlite-wal" / "inside"));
}

TEST(ZorvaStore, InMemoryStoreOwnsOnlyTheFolderItMade) {
    const TemporaryDirectory runtime;
    // Points the runtime folder at a temporary one, so the test can tell exactly where the store
    // makes its attachments folder.
    const ScopedEnvironment environment{{"XDG_RUNTIME_DIR", runtime.path().string()}};
    std::filesystem::path made;
    {
        const ZorvaStore store(ZorvaStore::inMemory, options);
        made = store.attachmentsDirectory();
        EXPECT_TRUE(store.ownsAttachmentsDirectory());
        EXPECT_EQ(store.databaseURL(), std::nullopt);
        EXPECT_EQ(made.parent_path(), runtime.path());
        EXPECT_TRUE(made.filename().string().starts_with("ZorvaStore-"));
        struct stat info {};
        // Unlike stat, lstat does not follow a symbolic link, so this shows that the path itself
        // is a directory.
        ASSERT_EQ(::lstat(made.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(store.schemaVersion(), 2);
        (void)store.blobs().store(Blob{1, 2, 3});
        insertSettings(store, 0, 1);
    }
    // The store deletes the folder it made together with the blob still in it.
    EXPECT_FALSE(std::filesystem::exists(made));

    TemporaryDirectory dir;
    {
        const ZorvaStore store(ZorvaStore::inMemory, options, dir / "given");
        EXPECT_FALSE(store.ownsAttachmentsDirectory());
        (void)store.blobs().store(Blob{1});
    }
    // A folder passed in belongs to the caller and outlives the store.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "given"));
    // Two in-memory stores are separate databases.
    const ZorvaStore a(ZorvaStore::inMemory, options, dir / "a");
    const ZorvaStore b(ZorvaStore::inMemory, options, dir / "b");
    insertSettings(a, 0, 1);
    EXPECT_EQ(b.read([](Database &db) {
        return *db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM setting");
    }),
              0);
}

// Gives the permission bits alone. A path that cannot be examined gives 0, which matches neither
// 0700 nor 0600, so a missing file fails the check.
mode_t modeOf(const std::filesystem::path &path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// The folder and the files hold the user's conversations: nobody else may read them, whether
// this store made them or an earlier run left them open.
TEST(ZorvaStore, TheDatabaseFolderAndFilesAreTheUsersAlone) {
    // With this mask new folders would usually be 0755 and new files 0644, so the private modes
    // must come from the store and not from the environment. The mask belongs to the whole process
    // and is put back at the end.
    const mode_t umask = ::umask(022);
    TemporaryDirectory dir;
    const auto folder = dir / "Data";
    const auto database = folder / "zorva.sqlite";
    const std::filesystem::path files[] = {database, database.string() + "-wal",
                                           database.string() + "-shm"};
    // Has to run while a store is open, since SQLite removes the -wal and -shm files when the last
    // connection closes. A failed ASSERT leaves only this lambda, so the test still goes on to
    // restore the mask.
    const auto expectPrivate = [&] {
        EXPECT_EQ(modeOf(folder), 0700u);
        for (const auto &file : files) {
            ASSERT_TRUE(std::filesystem::exists(file)) << file;
            EXPECT_EQ(modeOf(file), 0600u) << file;
        }
    };
    {
        const ZorvaStore made(database, std::nullopt, options);
        insertSettings(made, 0, 1);
        expectPrivate();

        // As an earlier build left them: opened again while the first store keeps its log.
        ::chmod(folder.c_str(), 0755);
        for (const auto &file : files) {
            ::chmod(file.c_str(), 0644);
        }
        // The first store is still open, so the log files already exist with mode 0644. Their
        // modes must be tightened in place; creating new files privately would not be enough.
        const ZorvaStore again(database, std::nullopt, options);
        insertSettings(again, 1, 2);
        expectPrivate();
    }
    ::umask(umask);
}

TEST(ZorvaStore, IntegrityCheckCountsForeignKeyViolations) {
    TemporaryDirectory dir;
    const ZorvaStore store(dir / "zorva.sqlite", std::nullopt, options);
    StoreAccess::databaseWriter(store).writeWithoutTransaction([](Database &db) {
        db.execute("PRAGMA foreign_keys = OFF");
        for (const char *id : {"a", "b", "c"}) {
            // No run is called 'nowhere', so each of the three rows breaks one foreign key. The
            // ordinals 0, 1 and 2 keep the rows apart.
            db.execute("INSERT INTO agentStep(id, runID, ordinal, kind, createdAt) VALUES (?, "
                       "'nowhere', ?, 'x', 0)",
                       {id, std::string(id) == "a"   ? 0
                            : std::string(id) == "b" ? 1
                                                     : 2});
        }
        // Enforcement is a setting of the connection, and this one is the store's writer, so it is
        // turned back on before the store uses it again.
        db.execute("PRAGMA foreign_keys = ON");
    });
    // The violations are reported as one line with a count, not one line per row. The quick check
    // below does not look at foreign keys and stays empty.
    EXPECT_EQ(store.integrityCheck(), Names{"3 foreign key violation(s)"});
    EXPECT_TRUE(store.quickCheck().empty());
}

TEST(ZorvaStore, UsedBytesLeavesOutFreePages) {
    const ZorvaStore store(ZorvaStore::inMemory, options);
    insertSettings(store, 0, 3000);
    // Deleting rows puts their pages on the free list but does not shrink the database, so
    // page_count still includes them.
    store.write([](Database &db) { db.execute("DELETE FROM setting"); });
    store.read([](Database &db) {
        const auto pageSize = *db.fetchValue<std::int64_t>("PRAGMA page_size");
        const auto pages = *db.fetchValue<std::int64_t>("PRAGMA page_count");
        const auto freePages = *db.fetchValue<std::int64_t>("PRAGMA freelist_count");
        // Without free pages the comparison below would also hold for code that forgot to subtract
        // them.
        ASSERT_GT(freePages, 0);
        // For example, 50 pages of 4096 bytes with 40 of them free count as 10 × 4096 = 40960
        // bytes.
        EXPECT_EQ(ZorvaStore::usedBytes(db), pageSize * (pages - freePages));
        EXPECT_GT(ZorvaStore::usedBytes(db), 0);
    });
}

TEST(ZorvaStore, ReadersSeeOneSnapshotWhileTheWriterCommits) {
    TemporaryDirectory dir;
    const ZorvaStore store(dir / "zorva.sqlite", std::nullopt, options);
    insertSettings(store, 0, 10);
    // The two latches fix the order: the reader counts once, the writer commits ten more rows, and
    // the reader counts again inside the same read.
    std::latch reading(1);
    std::latch written(1);
    std::pair<std::int64_t, std::int64_t> seen;
    std::jthread reader([&] {
        seen = store.read([&](Database &db) {
            // In WAL mode a read transaction takes its snapshot at its first query, so this count
            // must finish before the writer is let go.
            const auto first = *db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM setting");
            reading.count_down();
            written.wait();
            return std::pair(first, *db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM setting"));
        });
    });
    reading.wait();
    // This write has to commit while the reader is still waiting in its transaction; if readers
    // blocked the writer, the test would hang here.
    insertSettings(store, 10, 20);
    written.count_down();
    // The reader thread assigns seen, so it must have ended before the value is read here.
    reader.join();
    EXPECT_EQ(seen, (std::pair<std::int64_t, std::int64_t>(10, 10)));
    EXPECT_EQ(store.read([](Database &db) {
        return *db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM setting");
    }),
              20);
}

// Stopping the caller's thread does not undo a write that has started: it commits.
TEST(ZorvaStore, AWriteWhoseCallerIsStoppedStillCommits) {
    TemporaryDirectory dir;
    const ZorvaStore store(dir / "zorva.sqlite", std::nullopt, options);
    // The first latch shows that the write is already running when the stop is requested; the
    // second holds back the insert until after the request.
    std::latch started(1);
    std::latch stopRequested(1);
    std::jthread caller([&] {
        store.write([&](Database &db) {
            started.count_down();
            stopRequested.wait();
            db.execute("INSERT INTO setting(key, value) VALUES ('k', '1')");
        });
    });
    started.wait();
    // Only sets the thread's stop flag. The lambda takes no stop token, so nothing in it reacts to
    // the request.
    caller.request_stop();
    stopRequested.count_down();
    caller.join();
    EXPECT_EQ(store.read([](Database &db) {
        return *db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM setting");
    }),
              1);
}

// A writer killed in the middle of a transaction leaves a healthy file with every commit.
TEST(ZorvaStore, AWriterKilledMidTransactionLosesNothingCommitted) {
    TemporaryDirectory dir;
    const auto database = dir / "zorva.sqlite";
    { const ZorvaStore created(database, std::nullopt, options); }

    // A SQLite connection must not be carried across a fork, so the store above is closed first
    // and the child opens its own.
    const int status = testing::killWhenReady([&](int readyFD) {
        const ZorvaStore store(database, std::nullopt, options);
        // Five separate commits of 100 rows each, with the keys k0 to k499.
        for (int batch = 0; batch < 5; ++batch) {
            insertSettings(store, batch * 100, batch * 100 + 100);
        }
        store.write([&](Database &db) {
            // The loop has no end condition, so the transaction is still open when the kill
            // arrives and can never commit.
            for (int i = 0;; ++i) {
                db.execute("INSERT INTO setting(key, value) VALUES (?, ?)",
                           {"uncommitted" + std::to_string(i), std::string(512, 'x')});
                // By now the transaction holds about 4 MB of values, 8001 rows of 512 characters
                // each.
                if (i == 8000) {
                    // Told the parent only once the transaction has spilled pages to the WAL.
                    testing::tellReady(readyFD);
                }
            }
        });
    });
    // First makes sure the child died from a signal, because WTERMSIG means something only in that
    // case.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    // A killed process cannot tidy up its log, so the file is still there and the opening below
    // has to recover from it.
    EXPECT_TRUE(std::filesystem::exists(dir / "zorva.sqlite-wal"));
    const ZorvaStore store(database, std::nullopt, options);
    EXPECT_TRUE(store.quickCheck().empty());
    EXPECT_TRUE(store.integrityCheck().empty());
    store.read([](Database &db) {
        // The pattern 'k%' finds the five committed batches, 5 × 100 = 500. The rows of the open
        // transaction start with "uncommitted" and are counted separately.
        EXPECT_EQ(*db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM setting WHERE key LIKE 'k%'"),
                  500);
        EXPECT_EQ(*db.fetchValue<std::int64_t>(
                      "SELECT COUNT(*) FROM setting WHERE key LIKE 'uncommitted%'"),
                  0);
    });
}

} // namespace zorvaStoreTests
} // namespace
} // namespace zorva::persistence
