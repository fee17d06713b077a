/*
 * Checks the request log: order by recording, a bounded number of rows, masking of credentials and
 * tolerance of rows that cannot be decoded. The tests write with recordDiagnostic and read with
 * diagnostics on a store of their own. They use plain SQL where they need to fill or damage the
 * table directly, or to see what was really stored.
 */
#include "TemporaryStore.hpp"
#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Provider/RequestDiagnostic.hpp"
#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"
#include "ZorvaPersistence/Support/DBJSON.hpp"

#include <gtest/gtest.h>

namespace zorva::persistence {
namespace {
namespace diagnosticsStoreTests {

using testing::at;
using testing::TemporaryStore;

// The same n gives the same identifier, which the replacement test needs. The leading 0xab puts
// letters into the text form, so that the check of the stored id also covers its upper case.
core::UUID uuid(std::uint8_t n) {
    core::UUID::Bytes bytes{};
    bytes[15] = n;
    bytes[0] = 0xab;
    return core::UUID(bytes);
}

// The result depends on the arguments alone, so two calls with the same ones compare equal. A
// startedAt of 0 selects the default, 740'000'000 + n, and so cannot be asked for as a time.
core::RequestDiagnostic diagnostic(std::uint8_t n, double startedAt = 0) {
    core::RequestDiagnostic d;
    d.id = uuid(n);
    d.provider = core::ProviderKind::anthropic;
    d.modelID = "claude-" + std::to_string(n);
    d.startedAt = at(startedAt == 0 ? 740'000'000 + n : startedAt);
    d.httpStatus = 200;
    d.totalTime = 1.25;
    d.retryCount = 1;
    return d;
}

std::vector<std::string> models(const std::vector<core::RequestDiagnostic> &rows) {
    std::vector<std::string> out;
    for (const auto &row : rows) {
        out.push_back(row.modelID);
    }
    return out;
}

TEST(RequestLog, NewestFirstInOrderOfRecording) {
    TemporaryStore t;
    // Recorded in an order other than their start times.
    recordDiagnostic(t.store, diagnostic(1, 900));
    recordDiagnostic(t.store, diagnostic(2, 100));
    recordDiagnostic(t.store, diagnostic(3, 500));
    // By start time (900, 100, 500) the order would be 1, 3, 2; by recording it is 3, 2, 1.
    EXPECT_EQ(models(diagnostics(t.store, 10)),
              (std::vector<std::string>{"claude-3", "claude-2", "claude-1"}));
    EXPECT_EQ(models(diagnostics(t.store, 2)), (std::vector<std::string>{"claude-3", "claude-2"}));
    // A limit of 0 means no rows, not an unlimited read.
    EXPECT_TRUE(diagnostics(t.store, 0).empty());
    EXPECT_EQ(diagnostics(t.store, 10).front(), diagnostic(3, 500));
    EXPECT_EQ(models(t.store.read([](Database &db) { return diagnostics(db, 1); })),
              std::vector<std::string>{"claude-3"});

    t.store.read([](Database &db) {
        // The lowest seq is the row recorded first. Reading the columns directly pins down their
        // stored form: the id as text and the start time as a number.
        db.forEachRow(
            "SELECT id, startedAt FROM diagnostic ORDER BY seq LIMIT 1", {}, [](const Row &row) {
                EXPECT_EQ(row.get<std::string>(0), uuid(1).uuidString());
                EXPECT_EQ(row.get<std::string>(0), "AB000000-0000-0000-0000-000000000001");
                EXPECT_DOUBLE_EQ(row.get<double>(1), 900);
            });
    });

    // The same identifier again replaces its row and becomes the newest.
    auto again = diagnostic(1, 900);
    again.httpStatus = 429;
    recordDiagnostic(t.store, again);
    const auto rows = diagnostics(t.store, 10);
    // There are still three rows: the repeated one moved from last place to first.
    EXPECT_EQ(models(rows), (std::vector<std::string>{"claude-1", "claude-3", "claude-2"}));
    EXPECT_EQ(rows.front().httpStatus, 429);
}

TEST(RequestLog, KeepsOnlyItsCapacity) {
    for (const std::int64_t capacity : {1, 3}) {
        TemporaryStore t(26'214'400, capacity);
        for (std::uint8_t n = 1; n <= 5; ++n) {
            recordDiagnostic(t.store, diagnostic(n));
        }
        const auto rows = diagnostics(t.store, 100);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(capacity));
        EXPECT_EQ(rows.front().modelID, "claude-5");
        // With capacity 3 the rows 3, 4 and 5 remain, so the oldest is 6 - 3 = 3; with capacity 1
        // the newest is also the oldest.
        EXPECT_EQ(rows.back().modelID, "claude-" + std::to_string(6 - capacity));
    }

    TemporaryStore t(26'214'400, 500);
    // Fills the table exactly to its capacity with direct inserts. Each row needs a random id,
    // since diagnostic(0) would give them all the same one.
    t.store.write([](Database &db) {
        for (int n = 0; n < 500; ++n) {
            core::RequestDiagnostic d = diagnostic(0);
            d.id = core::UUID::random();
            d.modelID = "m" + std::to_string(n);
            db.execute("INSERT INTO diagnostic(id, startedAt, json) VALUES (?, 0, ?)",
                       {d.id.uuidString(), DBJSON::encode(d)});
        }
    });
    // The 501st row goes through the log, which trims the oldest, m0, and leaves m1 last.
    recordDiagnostic(t.store, diagnostic(7));
    const auto rows = diagnostics(t.store, 1000);
    ASSERT_EQ(rows.size(), 500u);
    EXPECT_EQ(rows.front().modelID, "claude-7");
    EXPECT_EQ(rows.back().modelID, "m1");
}

TEST(RequestLog, CredentialsAreMaskedBeforeStoring) {
    TemporaryStore t;
    auto d = diagnostic(1);
    d.errorTitle = "Invalid key sk-proj-AbCd_1234-efgh";
    d.requestID = "req_1 Bearer abcdef1234567890";
    // Looks like a key too, but the model ID is expected back unchanged.
    d.modelID = "model-sk-AbCdEfGhIjKlMnOp";
    recordDiagnostic(t.store, d);
    const auto stored = diagnostics(t.store, 1).front();
    EXPECT_EQ(stored.errorTitle, core::Redactor::redact(*d.errorTitle));
    EXPECT_EQ(stored.requestID, core::Redactor::redact(*d.requestID));
    // The comparisons with redact would also hold if it returned its input as it was, so these
    // searches check that the secret part is really gone.
    EXPECT_EQ(stored.errorTitle->find("AbCd_1234"), std::string::npos);
    EXPECT_EQ(stored.requestID->find("abcdef1234567890"), std::string::npos);
    EXPECT_EQ(stored.modelID, d.modelID);
    // Reads the raw column, because masking done only when reading would pass the checks above.
    const auto json = t.store.read(
        [](Database &db) { return db.fetchValue<std::string>("SELECT json FROM diagnostic"); });
    ASSERT_TRUE(json);
    EXPECT_EQ(json->find("AbCd_1234"), std::string::npos);
}

TEST(RequestLog, RowsThatNoLongerDecodeAreSkipped) {
    TemporaryStore t;
    recordDiagnostic(t.store, diagnostic(1));
    t.store.write([](Database &db) {
        // One row is valid JSON without the fields of a diagnostic, the other is not JSON at all;
        // reading must survive both.
        db.execute("INSERT INTO diagnostic(id, startedAt, json) VALUES ('X', 0, '{}'),"
                   " ('Y', 0, 'not json')");
    });
    recordDiagnostic(t.store, diagnostic(2));
    EXPECT_EQ(models(diagnostics(t.store, 10)), (std::vector<std::string>{"claude-2", "claude-1"}));
    // The skipped rows still count against the limit.
    EXPECT_EQ(models(diagnostics(t.store, 3)), std::vector<std::string>{"claude-2"});
}

} // namespace diagnosticsStoreTests
} // namespace
} // namespace zorva::persistence
