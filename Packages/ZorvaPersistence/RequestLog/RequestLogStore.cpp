/*
 * Writes provider request diagnostics as JSON rows and reads them back, newest first. Both
 * directions pass through the same masking step: an entry is masked before it is encoded, and once
 * more after it is decoded. The overload taking a store opens a read and hands its connection to
 * the other one, which does the query.
 */
#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"

#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Provider/RequestDiagnostic.hpp"
#include "ZorvaPersistence/Support/DBJSON.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

namespace zorva::persistence {

namespace {

core::RequestDiagnostic redactedDiagnostic(core::RequestDiagnostic diagnostic) {
    if (diagnostic.errorTitle) {
        diagnostic.errorTitle = core::Redactor::redact(*diagnostic.errorTitle);
    }
    if (diagnostic.requestID) {
        diagnostic.requestID = core::Redactor::redact(*diagnostic.requestID);
    }
    return diagnostic;
}

} // namespace

void recordDiagnostic(const ZorvaStore &store, const core::RequestDiagnostic &diagnostic) {
    const core::RequestDiagnostic redacted = redactedDiagnostic(diagnostic);
    // Encoded before the write begins, so a failure here leaves the table as it was.
    const std::string json = DBJSON::encode(redacted);
    store.write([&](Database &db) {
        // The insert and the trim share one write. With a capacity of 3 and seq 4 to 7 stored,
        // offset 2 finds 5 and row 4 goes.
        db.execute("INSERT OR REPLACE INTO diagnostic(id, startedAt, json) VALUES (?, ?, ?)",
                   {redacted.id.uuidString(), redacted.startedAt, json});
        // Keeps the newest `capacity` rows; with fewer the inner query finds no row.
        db.execute("DELETE FROM diagnostic WHERE seq < (SELECT seq FROM diagnostic ORDER BY seq "
                   "DESC LIMIT 1 OFFSET ?)",
                   {store.options().diagnosticsCapacity - 1});
    });
}

std::vector<core::RequestDiagnostic> diagnostics(Database &db, std::int64_t limit) {
    std::vector<core::RequestDiagnostic> out;
    // The limit counts rows before any are skipped: with 10 fetched and 2 of them unreadable, 8
    // come back.
    db.forEachRow(
        "SELECT json FROM diagnostic ORDER BY seq DESC LIMIT ?", {limit}, [&](const Row &row) {
            const DatabaseValue value = row.value(0);
            const auto *text = value.text();
            if (text == nullptr) {
                return;
            }
            // Written by another form of the type: skipped.
            // Redacted again: a row kept before the redactor knew a key still masks it.
            if (auto diagnostic = DBJSON::decodeIfReadable<core::RequestDiagnostic>(*text)) {
                out.push_back(redactedDiagnostic(std::move(*diagnostic)));
            }
        });
    return out;
}

std::vector<core::RequestDiagnostic> diagnostics(const ZorvaStore &store, std::int64_t limit) {
    return store.read([&](Database &db) { return diagnostics(db, limit); });
}

} // namespace zorva::persistence
