/*
 * Exercises the SQLite layer through its public calls: bound arguments, strict row reads,
 * transactions and savepoints, change reports, pool concurrency, observer removal and migrations.
 * The Writers tests run over both a pool and a queue behind the DatabaseWriter interface, so the
 * two must behave alike. They pass closures to write or read, which lend them a Database, and then
 * check what a later read sees. CommitLog collects observer calls for a test to take after a
 * commit. The concurrency tests order their threads with latches, and withinTimeLimit turns a
 * deadlock into a failed run.
 */
#include "TemporaryDirectory.hpp"
#include "ZorvaPersistence/SQLite/DatabaseMigrator.hpp"
#include "ZorvaPersistence/SQLite/DatabasePool.hpp"
#include "ZorvaPersistence/SQLite/DatabaseQueue.hpp"
#include "ZorvaPersistence/SQLite/Savepoint.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <span>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

namespace zorva::persistence {
namespace {
namespace databaseTests {

using testing::TemporaryDirectory;

// A type of the tests' own, so EXPECT_THROW can tell a closure's exception that passed through
// unchanged from an SQLiteError raised by the database layer.
struct Failure : std::exception {};

// Each test runs against a file pool and an in-memory queue.
class Writers : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the backend: true gives the pool, false the queue. The tables are made
    // afresh for each test, so the tests can reuse small ids such as 1 and 2.
    void SetUp() override {
        if (GetParam()) {
            m_writer = std::make_unique<DatabasePool>(m_dir / "db.sqlite", DatabaseConfiguration{});
        } else {
            m_writer = std::make_unique<DatabaseQueue>(DatabaseConfiguration{});
        }
        // Without arguments, execute takes several statements in one string. The cascade on child
        // takes effect only on a connection that enforces foreign keys, which the change report
        // test relies on.
        m_writer->write([](Database &db) {
            db.execute(
                "CREATE TABLE item(id INTEGER PRIMARY KEY, name TEXT, score REAL, data BLOB);"
                "CREATE TABLE other(id INTEGER PRIMARY KEY);"
                "CREATE TABLE parent(id TEXT PRIMARY KEY);"
                "CREATE TABLE child(id TEXT PRIMARY KEY,"
                " parentID TEXT REFERENCES parent(id) ON DELETE CASCADE);");
        });
    }
    // SQL cannot bind a table name as a value, so the name is joined to the text; the callers pass
    // literals. COUNT(*) gives a row even for an empty table, so there is a value to dereference.
    [[nodiscard]] std::int64_t count(const char *table) {
        return m_writer->read([&](Database &db) {
            return *db.fetchValue<std::int64_t>(std::string("SELECT COUNT(*) FROM ") + table);
        });
    }

    // Declared before m_writer and therefore destroyed after it: the pool is closed by the time
    // its directory object ends.
    TemporaryDirectory m_dir;
    std::unique_ptr<DatabaseWriter> m_writer;
};

// The generator supplies the last part of the test names, as in
// Both/Writers.RowReadsAreStrict/pool, so a failure names its backend.
INSTANTIATE_TEST_SUITE_P(Both, Writers, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             return param.param ? "pool" : "memory";
                         });

TEST_P(Writers, ArgumentsAreBoundNeverSpliced) {
    // Joined to the SQL, the quote would end the literal and the rest would drop the table.
    // Reading the same text back shows that it travelled as a value.
    const std::string hostile = "x'); DROP TABLE item; --";
    const Blob bytes{0, 1, 2, 255};
    m_writer->write([&](Database &db) {
        db.execute("INSERT INTO item(id, name, score, data) VALUES (?, ?, ?, ?)",
                   {1, hostile, 2.5, bytes});
        // The names are given without their :, @ or $ prefix, and one name may fill in for a
        // parameter of any of the three forms. The empty optional becomes NULL, while the empty
        // Blob stays a value: a plain Blob read of NULL would throw. A surplus name such as unused
        // is accepted.
        db.execute("INSERT INTO item(id, name, score, data) VALUES (:id, :name, @score, $data)",
                   StatementArguments::named({{"id", 2},
                                              {"name", std::optional<std::string>()},
                                              {"score", 7},
                                              {"data", Blob{}},
                                              {"unused", 0}}));
    });
    m_writer->read([&](Database &db) {
        const auto rows = db.fetchAll(
            "SELECT id, name, score, data FROM item ORDER BY id", {}, [](const Row &row) {
                return std::tuple{row.get<std::int64_t>(0),
                                  row.get<std::optional<std::string>>("name"),
                                  row.get<double>("score"), row.get<Blob>(3)};
            });
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], std::tuple(1, std::optional(hostile), 2.5, bytes));
        EXPECT_EQ(rows[1], std::tuple(2, std::optional<std::string>(), 7.0, Blob{}));
    });

    struct Misuse {
        const char *sql;
        StatementArguments arguments;
    };
    // In order: no value for a parameter, one value too many, a named parameter left without a
    // value, and two statements with a single value. In the third case it is the missing id that
    // fails, since a surplus name alone passes above.
    const Misuse misuses[] = {
        {"INSERT INTO other(id) VALUES (?)", {}},
        {"INSERT INTO other(id) VALUES (?)", {1, 2}},
        {"INSERT INTO other(id) VALUES (:id)", StatementArguments::named({{"other", 1}})},
        {"INSERT INTO other(id) VALUES (?); INSERT INTO other(id) VALUES (?)", {1}},
    };
    for (const auto &misuse : misuses) {
        EXPECT_THROW(
            m_writer->write([&](Database &db) { db.execute(misuse.sql, misuse.arguments); }),
            SQLiteError)
            << misuse.sql;
    }
    // Zero rows also shows that nothing remains of the last case, whose first statement has all it
    // needs to run.
    EXPECT_EQ(count("other"), 0);
}

TEST_P(Writers, RowReadsAreStrict) {
    m_writer->write([](Database &db) {
        db.execute("INSERT INTO item(id, name, score, data) VALUES (1, 'text', 1.5, NULL)");
    });
    m_writer->read([](Database &db) {
        db.forEachRow("SELECT id, name, score, data FROM item", {}, [](const Row &row) {
            using Kind = core::DecodingError::Kind;
            // Turns a read into a comparable result: the kind of the DecodingError it throws, or
            // nullopt when it succeeds. Other exceptions pass through and fail the test.
            const auto kindOf = [](auto &&read) -> std::optional<Kind> {
                try {
                    read();
                } catch (const core::DecodingError &error) {
                    return error.kind();
                }
                return std::nullopt;
            };
            // SQLite's own column functions would convert here, giving the text "1" and, on the
            // next line, 1.5 cut to 1. Row refuses both instead of losing the stored type.
            EXPECT_EQ(kindOf([&] { (void)row.get<std::string>(0); }), Kind::typeMismatch);
            EXPECT_EQ(kindOf([&] { (void)row.get<std::int64_t>("score"); }), Kind::typeMismatch);
            // NULL counts as a missing value for a plain type but as an empty result for an
            // optional one, as the optional read below shows. A column that is not in the result
            // has a kind of its own.
            EXPECT_EQ(kindOf([&] { (void)row.get<Blob>("data"); }), Kind::valueNotFound);
            EXPECT_EQ(kindOf([&] { (void)row.get<std::string>("missing"); }), Kind::keyNotFound);
            EXPECT_EQ(kindOf([&] { (void)row.get<std::optional<Blob>>("data"); }), std::nullopt);
            EXPECT_EQ(row.get<double>("id"), 1.0); // an integer reads as a number
        });
    });
}

// Positions found once per statement serve every row and keep each list of names apart.
TEST_P(Writers, ColumnPositionsFollowEachListOfNames) {
    // The two lists differ in length and order but share id, so positions kept for one and used
    // for the other would show. The query has no column called missing.
    static constexpr std::array<std::string_view, 3> forward{"id", "name", "missing"};
    static constexpr std::array<std::string_view, 2> backward{"score", "id"};
    m_writer->write([](Database &db) {
        db.execute("INSERT INTO item(id, name, score, data) VALUES (1, 'a', 1.5, NULL), "
                   "(2, 'b', 2.5, NULL)");
    });
    m_writer->read([](Database &db) {
        std::vector<std::vector<int>> seen;
        // The query has two columns called name, at 2 and at 3; the expected position 2 shows that
        // the first one wins.
        db.forEachRow("SELECT score, id, name, id AS name FROM item ORDER BY id", {},
                      [&](const Row &row) {
                          for (const std::span<const std::string_view> names :
                               {std::span<const std::string_view>(forward),
                                std::span<const std::string_view>(backward)}) {
                              const auto at = row.columnPositions(names);
                              seen.emplace_back(at.begin(), at.end());
                          }
                          // Asks for the forward list again after the backward one has been used:
                          // id must still be at 1, not at the 0 where the backward list begins.
                          EXPECT_EQ(row.get<std::int64_t>(row.columnPositions(forward)[0]),
                                    row.get<std::int64_t>(1));
                      });
        const std::vector<int> forwardAt{1, 2, -1};
        const std::vector<int> backwardAt{0, 1};
        // Two rows with two lists each give four entries, and the second row must repeat the
        // first.
        EXPECT_EQ(seen, (std::vector{forwardAt, backwardAt, forwardAt, backwardAt}));
    });
}

TEST_P(Writers, AFailingWriteRollsBackAndAReadCannotWrite) {
    EXPECT_THROW(m_writer->write([](Database &db) {
        db.execute("INSERT INTO other(id) VALUES (1)");
        throw Failure();
    }),
                 Failure);
    EXPECT_EQ(count("other"), 0);
    // A constraint failure that the closure lets through rolls back the whole transaction.
    EXPECT_THROW(m_writer->write([](Database &db) {
        db.execute("INSERT INTO other(id) VALUES (1)");
        // The duplicate key undoes just this statement in SQLite and leaves the transaction open
        // with the first row in it. The count of 0 below therefore depends on write rolling back
        // when the exception leaves the closure.
        db.execute("INSERT INTO other(id) VALUES (1)");
    }),
                 SQLiteError);
    EXPECT_EQ(count("other"), 0);

    // The closure's return value comes out of write once the transaction has been committed.
    const int result = m_writer->write([](Database &db) {
        db.execute("INSERT INTO other(id) VALUES (2)");
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(count("other"), 1);

    EXPECT_THROW(
        m_writer->read([](Database &db) { db.execute("INSERT INTO other(id) VALUES (3)"); }),
        SQLiteError);
    EXPECT_EQ(count("other"), 1);
    // The connection is usable afterwards.
    m_writer->write([](Database &db) { db.execute("INSERT INTO other(id) VALUES (4)"); });
    EXPECT_EQ(count("other"), 2);
}

TEST_P(Writers, ACachedStatementInUseIsNotShared) {
    m_writer->write([](Database &db) { db.execute("INSERT INTO other(id) VALUES (1), (2), (3)"); });
    const auto pairs = m_writer->read([](Database &db) {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        // The inner loop runs the same text while the outer loop is still stepping through it.
        // With one shared statement, binding a and starting again would disturb the outer cursor.
        // From 2, the outer loop visits 2 and 3; the inner one gives 2 and 3 for the first and 3
        // for the second, hence three pairs.
        const char *sql = "SELECT id FROM other WHERE id >= ? ORDER BY id";
        db.forEachRow(sql, {2}, [&](const Row &outer) {
            const auto a = outer.get<std::int64_t>(0);
            db.forEachRow(sql, {a}, [&](const Row &inner) {
                out.emplace_back(a, inner.get<std::int64_t>(0));
            });
        });
        return out;
    });
    EXPECT_EQ(pairs, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 2}, {2, 3}, {3, 3}}));
}

// What one commit reports, as seen by an observer of every table.
class CommitLog {
public:
    // The callback receives no table name, so there is one observer per table, each with its own
    // name captured. The callbacks also hold this, so the log must stay where it is while they are
    // registered.
    explicit CommitLog(DatabaseWriter &writer)
        : m_observers(writer.changeObservers()) {
        for (const char *table : {"item", "other", "parent", "child"}) {
            m_ids.push_back(
                m_observers->add({table}, [this, table] { m_seen.push_back(table); }, {}));
        }
    }
    // The callbacks append to m_seen, so they must be unregistered before the members are
    // destroyed.
    ~CommitLog() {
        for (const auto id : m_ids) {
            m_observers->remove(id);
        }
    }
    // Empties the list as it hands it over, so each expectation covers just the commits since the
    // last take. There is no lock: the tests count on the callbacks having run by the time the
    // write returns.
    std::vector<std::string> take() { return std::exchange(m_seen, {}); }

private:
    // Shared ownership keeps the registry alive for the destructor's remove calls, whatever
    // becomes of the writer.
    std::shared_ptr<ChangeObservers> m_observers;
    std::vector<ChangeObservers::Id> m_ids;
    std::vector<std::string> m_seen;
};

TEST_P(Writers, CommitsReportTheTablesTheyModified) {
    m_writer->write([](Database &db) {
        db.execute("INSERT INTO item(id) VALUES (1), (2)");
        db.execute("INSERT INTO parent(id) VALUES ('p')");
        db.execute("INSERT INTO child(id, parentID) VALUES ('c', 'p')");
    });
    CommitLog log(*m_writer);
    using List = std::vector<std::string>;

    // Several statements on one table: one report for the commit.
    m_writer->write([](Database &db) {
        db.execute("UPDATE item SET name = 'a' WHERE id = 1");
        db.execute("UPDATE item SET name = 'b' WHERE id = 2");
    });
    EXPECT_EQ(log.take(), List{"item"});

    // A DELETE without WHERE runs as a truncation, which the update hook never sees.
    m_writer->write([](Database &db) { db.execute("DELETE FROM item"); });
    EXPECT_EQ(log.take(), List{"item"});

    // Nothing changed, nothing reported: an empty table, an UPDATE that matches no row.
    m_writer->write([](Database &db) {
        // The truncation above has already emptied item, so this DELETE has no row to remove.
        db.execute("DELETE FROM item");
        db.execute("UPDATE other SET id = 5 WHERE id = 99");
    });
    EXPECT_EQ(log.take(), List{});

    // A cascade reports the child table as well.
    m_writer->write([](Database &db) { db.execute("DELETE FROM parent WHERE id = 'p'"); });
    EXPECT_EQ(log.take(), (List{"parent", "child"}));

    // A rolled-back transaction reports nothing, truncation included.
    m_writer->write([](Database &db) { db.execute("INSERT INTO other(id) VALUES (1), (2)"); });
    EXPECT_EQ(log.take(), List{"other"});
    EXPECT_THROW(m_writer->write([](Database &db) {
        db.execute("DELETE FROM other");
        db.execute("INSERT INTO item(id) VALUES (9)");
        throw Failure();
    }),
                 Failure);
    EXPECT_EQ(log.take(), List{});
    EXPECT_EQ(count("other"), 2);

    // Statements outside a transaction commit one by one.
    m_writer->writeWithoutTransaction([](Database &db) {
        db.execute("DELETE FROM other");
        db.execute("INSERT INTO item(id) VALUES (10)");
    });
    // The order is that of the two commits. Within a single report item would come first, as its
    // observer was registered before the one for other.
    EXPECT_EQ(log.take(), (List{"other", "item"}));
}

TEST_P(Writers, ASavepointThatFailsUndoesOnlyItsOwnWrites) {
    CommitLog log(*m_writer);
    const int returned = m_writer->write([](Database &db) {
        db.execute("INSERT INTO item(id) VALUES (1)");
        // inSavepoint undoes its part and then lets Failure out. It is caught here, inside the
        // outer closure, so write sees a normal return and commits.
        EXPECT_THROW(inSavepoint(db,
                                 [&] {
                                     db.execute("INSERT INTO item(id) VALUES (2)");
                                     db.execute("INSERT INTO other(id) VALUES (1)");
                                     throw Failure();
                                 }),
                     Failure);
        EXPECT_TRUE(db.isInsideTransaction());
        // The value passes through both layers: from the body to inSavepoint, and from there to
        // write and into returned.
        return inSavepoint(db, [&] {
            db.execute("INSERT INTO item(id) VALUES (3)");
            return 3;
        });
    });
    EXPECT_EQ(returned, 3);
    EXPECT_EQ(m_writer->read([](Database &db) {
        return db.fetchColumn<std::int64_t>("SELECT id FROM item ORDER BY id");
    }),
              (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(count("other"), 0);
    // The commit still reports what the transaction kept.
    const std::vector<std::string> reported = log.take();
    // Searches for item instead of comparing the whole list, which leaves open whether other,
    // whose insert was undone, is reported too.
    EXPECT_NE(std::ranges::find(reported, "item"), reported.end());

    // When the whole transaction has gone, the body's failure goes on alone.
    EXPECT_THROW(m_writer->write([](Database &db) {
        db.execute("INSERT INTO item(id) VALUES (4)");
        inSavepoint(db, [&] {
            // This ends the transaction and its savepoints with it, so there is no longer a
            // savepoint to go back to. The caller must still get Failure and not an error from
            // that clean-up. Row 4 is lost, leaving rows 1 and 3.
            db.execute("ROLLBACK");
            throw Failure();
        });
    }),
                 Failure);
    EXPECT_EQ(count("item"), 2);
}

TEST_P(Writers, ActionsRunAfterTheCommitOnly) {
    std::vector<std::string> ran;
    m_writer->write([&](Database &db) {
        db.execute("INSERT INTO other(id) VALUES (1)");
        db.afterNextCommit([&](Database &after) {
            // The committed row is visible and the connection is out of its transaction.
            EXPECT_FALSE(after.isInsideTransaction());
            ran.push_back("committed " + std::to_string(*after.fetchValue<std::int64_t>(
                                             "SELECT COUNT(*) FROM other")));
        });
        // Registering the action inside a transaction must not run it yet; the same call outside
        // one, further down, runs it at once.
        EXPECT_TRUE(ran.empty());
    });
    EXPECT_EQ(ran, std::vector<std::string>{"committed 1"});

    EXPECT_THROW(m_writer->write([&](Database &db) {
        // The rollback discards this action. The last comparison shows that it is not kept for the
        // next write either.
        db.afterNextCommit([&](Database &) { ran.push_back("rolled back"); });
        throw Failure();
    }),
                 Failure);
    m_writer->writeWithoutTransaction(
        [&](Database &db) { db.afterNextCommit([&](Database &) { ran.push_back("at once"); }); });
    EXPECT_EQ(ran, (std::vector<std::string>{"committed 1", "at once"}));
}

// An action that fails after the commit leaves the write done: the caller gets its result and
// the other actions and the observers still run. Run at once, outside a transaction, its
// failure reaches the caller.
TEST_P(Writers, AFailingActionAfterTheCommitLeavesTheWriteDone) {
    CommitLog log(*m_writer);
    std::vector<std::string> ran;
    EXPECT_EQ(m_writer->write([&](Database &db) {
        db.execute("INSERT INTO other(id) VALUES (1)");
        // The failing action is registered first on purpose: if its exception ended the round, the
        // second action would be skipped and ran would stay empty.
        db.afterNextCommit([](Database &) { throw Failure(); });
        db.afterNextCommit([&](Database &) { ran.emplace_back("second"); });
        return 7;
    }),
              7);
    EXPECT_EQ(ran, std::vector<std::string>{"second"});
    EXPECT_EQ(log.take(), std::vector<std::string>{"other"});
    EXPECT_EQ(count("other"), 1);

    EXPECT_THROW(m_writer->writeWithoutTransaction(
                     [](Database &db) { db.afterNextCommit([](Database &) { throw Failure(); }); }),
                 Failure);
}

TEST(DatabasePool, ReadersKeepTheirSnapshotWhileTheWriterCommits) {
    TemporaryDirectory dir;
    DatabasePool pool(dir / "db.sqlite", DatabaseConfiguration{});
    pool.write([](Database &db) {
        db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER)");
        db.execute("INSERT INTO t(v) VALUES (1), (1)");
    });

    std::latch readerStarted(1);
    std::latch writerDone(1);
    auto reader = std::async(std::launch::async, [&] {
        return pool.read([&](Database &db) {
            const auto first = *db.fetchValue<std::int64_t>("SELECT SUM(v) FROM t");
            // In WAL mode a read transaction gets its snapshot at its first read, not when it
            // begins. Signalling before the first SUM could let the writer commit first, and both
            // sums would then be 30 instead of 2.
            readerStarted.count_down();
            writerDone.wait();
            const auto second = *db.fetchValue<std::int64_t>("SELECT SUM(v) FROM t");
            return std::pair(first, second);
        });
    });
    readerStarted.wait();
    // The writer is not blocked by the open read, and two other readers run meanwhile.
    pool.write([](Database &db) {
        // The two old rows become 10 and a third 10 is added, so a new reader sees 30 while the
        // open one must stay at 1 + 1 = 2.
        db.execute("UPDATE t SET v = 10");
        db.execute("INSERT INTO t(v) VALUES (10)");
    });
    auto during = std::async(std::launch::async, [&] {
        return pool.read(
            [](Database &db) { return *db.fetchValue<std::int64_t>("SELECT SUM(v) FROM t"); });
    });
    EXPECT_EQ(during.get(), 30);
    writerDone.count_down();
    const auto snapshot = reader.get();
    EXPECT_EQ(snapshot.first, 2);
    EXPECT_EQ(snapshot.second, 2);
    EXPECT_EQ(pool.read([](Database &db) {
        return *db.fetchValue<std::int64_t>("SELECT SUM(v) FROM t");
    }),
              30);
    // WAL is what lets a reader keep an old snapshot while a commit goes through; with a rollback
    // journal the two would block each other.
    EXPECT_EQ(
        pool.read([](Database &db) { return *db.fetchValue<std::string>("PRAGMA journal_mode"); }),
        "wal");
    // A commit reaches the disk before it returns: SQLite's default, FULL (2), stays.
    EXPECT_EQ(pool.writeWithoutTransaction(
                  [](Database &db) { return *db.fetchValue<std::int64_t>("PRAGMA synchronous"); }),
              2);
}

TEST(DatabasePool, ManyThreadsReadAndWriteAtOnce) {
    TemporaryDirectory dir;
    // The last argument limits the reading connections. Six reader threads share three, so reads
    // also have to wait for a connection to come back.
    DatabasePool pool(dir / "db.sqlite", DatabaseConfiguration{}, {}, 3);
    pool.write(
        [](Database &db) { db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, pair INTEGER)"); });
    std::atomic<bool> torn = false;
    {
        // The jthreads join at the end of this block, so the checks after it run when the threads
        // have finished.
        std::vector<std::jthread> threads;
        for (int w = 0; w < 2; ++w) {
            threads.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    // The two rows cancel out and belong to one transaction, so the sum is 0
                    // between commits. A read that saw half of a write would get 1.
                    pool.write([](Database &db) {
                        db.execute("INSERT INTO t(pair) VALUES (1)");
                        db.execute("INSERT INTO t(pair) VALUES (-1)");
                    });
                }
            });
        }
        for (int r = 0; r < 6; ++r) {
            threads.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    const auto sum = pool.read([](Database &db) {
                        // TOTAL gives zero for an empty table where SUM gives NULL, so a read
                        // before the first commit also counts as balanced.
                        return db.fetchValue<std::int64_t>("SELECT TOTAL(pair) FROM t").value_or(0);
                    });
                    torn = torn || sum != 0;
                }
            });
        }
    }
    EXPECT_FALSE(torn);
    // Two writers make 50 writes of two rows each: 2 * 50 * 2 = 200.
    EXPECT_EQ(pool.read([](Database &db) {
        return *db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM t");
    }),
              200);
}

// Runs `body` on a thread of its own and ends the test program when it has not returned within
// 20 s: a deadlock fails the suite instead of hanging it.
template <class F>
void withinTimeLimit(F &&body) {
    // The explicit policy matters: a deferred task would not start on its own, and wait_for would
    // report deferred instead of ready.
    auto done = std::async(std::launch::async, std::forward<F>(body));
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "still running after 20 s: deadlocked";
        std::fflush(stdout);
        // Returning or throwing is no way out here: the destructor of a future from std::async
        // waits for its task, which is the one that hangs. _Exit ends the process without running
        // destructors and need not flush streams, hence the fflush before it.
        std::_Exit(EXIT_FAILURE);
    }
    // Rethrows on the calling thread whatever the body threw, so it fails the test there.
    done.get();
}

TEST(DatabasePool, AReadWaitingForAConnectionEndsWhenItsCallerStops) {
    TemporaryDirectory dir;
    DatabasePool pool(dir / "db.sqlite", DatabaseConfiguration{}, {}, 1);
    std::latch reading(1);
    std::latch release(1);
    auto holder = std::async(std::launch::async, [&] {
        pool.read([&](Database &) {
            // The body runs no query; being inside read is enough to occupy the connection.
            reading.count_down();
            release.wait();
        });
    });
    reading.wait();
    // The one connection is taken: the stop comes before or during the wait for it.
    std::stop_source stop;
    std::jthread stopper([&] { stop.request_stop(); });
    // If the read ignored the stop, it would wait for the holder, which waits for a release that
    // comes only after this call. The time limit breaks that circle.
    withinTimeLimit([&] {
        EXPECT_THROW(pool.read([](Database &) {}, stop.get_token()), core::CancellationError);
    });
    release.count_down();
    holder.get();
    // The token is still stopped, yet the read succeeds, because the connection is free again. The
    // stop ends a wait for a connection, not a read that can start right away.
    EXPECT_EQ(pool.read([](Database &db) { return *db.fetchValue<std::int64_t>("SELECT 1"); },
                        stop.get_token()),
              1);
}

// A pool closed while a read is still running waits for it: the reader's connection goes back to
// a pool that still exists.
TEST(DatabasePool, ClosingWaitsForTheReadsStillRunning) {
    TemporaryDirectory dir;
    // Held by pointer so that the destructor can be started from another thread with reset.
    auto pool = std::make_unique<DatabasePool>(dir / "db.sqlite", DatabaseConfiguration{});
    pool->write([](Database &db) {
        db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY)");
        db.execute("INSERT INTO t(id) VALUES (1), (2)");
    });
    std::latch reading(1);
    std::latch release(1);
    std::atomic<bool> readDone = false;
    // Binds the pool itself before the thread starts. The thread must not go through the pointer,
    // which the closer resets meanwhile.
    auto reader = std::async(std::launch::async, [&, &open = *pool] {
        return open.read([&](Database &db) {
            reading.count_down();
            release.wait();
            const auto count = *db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM t");
            readDone = true;
            return count;
        });
    });
    reading.wait();
    // Taken before the closer starts, because reset clears the pointer before it runs the
    // destructor.
    DatabasePool &closing = *pool;
    auto closer = std::async(std::launch::async, [&] {
        // Returns only when the destructor has finished, so the flag loaded next tells whether the
        // read had ended by then.
        pool.reset();
        return readDone.load();
    });
    // The closer has reached the pool's destructor once a new read is refused as closing; the
    // held read keeps the pool alive until it is released.
    withinTimeLimit([&] {
        for (;;) {
            try {
                (void)closing.read([](Database &) { return 0; });
            } catch (const SQLiteError &) {
                break;
            }
            std::this_thread::yield();
        }
    });
    // Must come after the loop above: released earlier, the read could end before closing began,
    // and the test would show nothing about waiting.
    release.count_down();
    withinTimeLimit([&] {
        EXPECT_TRUE(closer.get()) << "the pool closed before the read had finished";
        EXPECT_EQ(reader.get(), 2);
    });
}

TEST(ChangeObservers, AnObserverRemovesItselfAndOthersWhileBeingNotified) {
    ChangeObservers observers;
    std::vector<std::string> calls;
    // Declared ahead of the callbacks, which capture them by reference and read them when called,
    // after add has filled them in.
    ChangeObservers::Id first = 0;
    ChangeObservers::Id second = 0;
    first = observers.add({"t"},
                          [&] {
                              calls.emplace_back("first");
                              // remove waits for a call in progress on another thread, but here it
                              // is called from within that very call. Waiting for it would never
                              // end.
                              observers.remove(first);
                              // The second observer has not had its turn in this round, and
                              // removing it now must keep it from being called.
                              observers.remove(second);
                          },
                          {});
    second = observers.add({"t"}, [&] { calls.emplace_back("second"); }, {});
    const auto third =
        observers.add({"t"},
                      [&] {
                          calls.emplace_back("third");
                          (void)observers.add({"t"}, [&] { calls.emplace_back("added"); }, {});
                      },
                      {});
    withinTimeLimit([&] {
        // This round calls first and third. The observer that third adds during the round has to
        // wait for the next one, which calls it alone.
        observers.notify({"t"});
        observers.remove(third);
        observers.notify({"t"});
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third", "added"}));
    // Only the added observer is left: first and second were removed during the round and third
    // after it.
    EXPECT_EQ(observers.count(), 1u);
}

// remove() from another thread returns only after a call already under way has ended, so what
// the observer uses may go right after it.
TEST(ChangeObservers, RemovingWaitsForACallInProgressElsewhere) {
    ChangeObservers observers;
    std::latch calling(1);
    std::atomic<bool> removed = false;
    std::atomic<bool> removedDuringCall = false;
    const auto id = observers.add({"t"},
                                  [&] {
                                      calling.count_down();
                                      // remove() has begun once the observer is out of the
                                      // registry; it then waits for this call to end.
                                      while (observers.count() != 0) {
                                          std::this_thread::yield();
                                      }
                                      // If remove had returned without waiting, the other thread
                                      // could already have set removed, and this would record
                                      // true.
                                      removedDuringCall = removed.load();
                                  },
                                  {});
    withinTimeLimit([&] {
        std::jthread notifier([&] { observers.notify({"t"}); });
        // Without this wait, remove could finish before the callback had started, and there would
        // be no call in progress to wait for.
        calling.wait();
        observers.remove(id);
        removed = true;
    });
    EXPECT_FALSE(removedDuringCall);
    EXPECT_EQ(observers.count(), 0u);
}

TEST(DatabaseMigrator, AppliesEachMigrationOnceInOrderAndStopsAtAFailure) {
    TemporaryDirectory dir;
    DatabasePool pool(dir / "db.sqlite", DatabaseConfiguration{});
    // A database that no migration has touched must give an empty list and not an error.
    EXPECT_TRUE(
        pool.read([](Database &db) { return DatabaseMigrator::appliedIdentifiers(db); }).empty());

    std::vector<std::string> ran;
    DatabaseMigrator migrator;
    // The names sort in the opposite order to their registration, so the results show which of the
    // two orders is used.
    migrator.registerMigration("b_first", [&](Database &db) {
        ran.push_back("b_first");
        db.execute("CREATE TABLE a(id TEXT PRIMARY KEY)");
    });
    migrator.registerMigration("a_second", [&](Database &db) {
        ran.push_back("a_second");
        // Deferred checks: a row may point ahead of its parent until the migration ends.
        db.execute("CREATE TABLE b(id TEXT PRIMARY KEY, aID TEXT REFERENCES a(id))");
        // The foreign key is not declared deferrable, so SQLite would normally refuse this row at
        // once. It passes because the migration puts the check off, and by its end the next insert
        // has supplied 'x'.
        db.execute("INSERT INTO b VALUES ('b', 'x')");
        db.execute("INSERT INTO a VALUES ('x')");
    });
    migrator.migrate(pool);
    // The second run finds both identifiers recorded and runs neither body, so ran keeps two
    // entries.
    migrator.migrate(pool);
    EXPECT_EQ(ran, (std::vector<std::string>{"b_first", "a_second"}));
    pool.read([&](Database &db) {
        // The static function lists what the database has recorded, here in order of name; the
        // member function follows the order of registration.
        EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(db),
                  (std::vector<std::string>{"a_second", "b_first"}));
        EXPECT_EQ(migrator.appliedMigrations(db),
                  (std::vector<std::string>{"b_first", "a_second"}));
    });

    // The copy brings along the two migrations already applied, so migrate passes over them and
    // starts with the broken one.
    DatabaseMigrator failing = migrator;
    failing.registerMigration("c_broken", [](Database &db) {
        db.execute("CREATE TABLE c(id TEXT)");
        // SQLite can roll back schema changes too, so table c disappears along with this row.
        db.execute("INSERT INTO b VALUES ('b2', 'nowhere')"); // violates the key at commit
    });
    failing.registerMigration("d_never", [&](Database &) { ran.push_back("d_never"); });
    EXPECT_THROW(failing.migrate(pool), SQLiteError);
    pool.read([&](Database &db) {
        EXPECT_FALSE(db.tableExists("c"));
        EXPECT_EQ(failing.appliedMigrations(db), (std::vector<std::string>{"b_first", "a_second"}));
    });
    // The failure stops the run before d_never, and the earlier bodies did not run again.
    EXPECT_EQ(ran.size(), 2u);
}

} // namespace databaseTests
} // namespace
} // namespace zorva::persistence
