/*
 * Keeps arena sessions and their entries in the database through free functions that hold no state
 * between calls. Changes run inside one store.write callback each, lookups inside store.read.
 * createArenaSession builds the records in memory, stores them and hands the same records back; a
 * caller later passes changed entries to updateArenaEntry or finishArenaEntry, which write them
 * over the row of the same id. Entries are read back in the reveal order that was fixed at
 * creation.
 */
#include "ZorvaPersistence/Arena/ArenaStore.hpp"

#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <algorithm>
#include <numeric>
#include <random>

namespace zorva::persistence {

NewArenaSession createArenaSession(const ZorvaStore &store, const std::string &title,
                                   const std::string &prompt, const std::string &system,
                                   const core::GenerationParameters &parameters, Blind blind,
                                   const std::optional<std::string> &templateID,
                                   const std::vector<core::ModelRef> &competitors, core::Date at) {
    NewArenaSession created;
    ArenaSessionRecord &session = created.session;
    session.id = core::UUID::random().uuidString();
    session.title = title;
    session.prompt = prompt;
    session.system = system;
    session.parameters = parameters;
    session.blind = blind == Blind::yes;
    session.createdAt = at;
    session.templateID = templateID;

    // The shown order must not betray the user's order in a blind session.
    std::vector<std::int64_t> order(competitors.size());
    // Starts as 0, 1, 2 and so on, which a session that is not blind keeps. A shuffle of three
    // might give 2, 0, 1: the first competitor is then shown last and the second first, while the
    // ordinals still follow the caller's list.
    std::iota(order.begin(), order.end(), 0);
    if (blind == Blind::yes) {
        std::random_device random;
        std::shuffle(order.begin(), order.end(), random);
    }

    for (std::size_t i = 0; i < competitors.size(); ++i) {
        ArenaEntryRecord entry;
        entry.id = core::UUID::random().uuidString();
        entry.sessionID = session.id;
        entry.ordinal = static_cast<std::int64_t>(i);
        entry.model = competitors[i];
        entry.status = ArenaEntryStatus::pending;
        entry.isWinner = false;
        entry.revealOrder = order[i];
        entry.createdAt = at;
        created.entries.push_back(std::move(entry));
    }

    // One callback writes the session and its entries, the session first because the entries carry
    // its id. The ids were assigned above, so nothing has to be read back.
    store.write([&](Database &db) {
        records::insert(db, created.session);
        for (const auto &entry : created.entries) {
            records::insert(db, entry);
        }
    });
    return created;
}

std::vector<ArenaSessionRecord> arenaSessions(const ZorvaStore &store,
                                              std::optional<std::int64_t> limit) {
    return store.read([&](Database &db) {
        // SQLite takes a negative LIMIT as no limit, so -1 stands in for an absent one.
        return records::fetchReadable<ArenaSessionRecord>(
            db, "SELECT * FROM arenaSession ORDER BY createdAt DESC, id LIMIT ?",
            {limit.value_or(-1)});
    });
}

std::optional<ArenaSessionRecord> arenaSession(const ZorvaStore &store, std::string_view id) {
    return store.read([&](Database &db) { return records::find<ArenaSessionRecord>(db, id); });
}

std::vector<ArenaEntryRecord> arenaEntries(Database &db, std::string_view sessionID) {
    return records::fetchReadable<ArenaEntryRecord>(
        db, "SELECT * FROM arenaEntry WHERE sessionID = ? ORDER BY revealOrder, ordinal, id",
        {std::string(sessionID)});
}

std::vector<ArenaEntryRecord> arenaEntries(const ZorvaStore &store, std::string_view sessionID) {
    return store.read([&](Database &db) { return arenaEntries(db, sessionID); });
}

void updateArenaEntry(const ZorvaStore &store, const ArenaEntryRecord &entry) {
    store.write([&](Database &db) { records::updateByID(db, entry); });
}

void finishArenaEntry(const ZorvaStore &store, const ArenaEntryRecord &entry,
                      RecordUsage recordUsage, core::Date at) {
    store.write([&](Database &db) {
        records::updateByID(db, entry);
        // An update that throws leaves the callback before this point, so an entry whose row is
        // gone adds no usage row. A cost without a usage, or the reverse, is enough for a row.
        if (recordUsage == RecordUsage::no || (!entry.usage && !entry.cost)) {
            return;
        }
        records::insert(db,
                        UsageRecord(core::UUID::random().uuidString(), at, entry.model, entry.usage,
                                    entry.cost, UsageOrigin::arena, entry.sessionID));
    });
}

void setArenaWinner(const ZorvaStore &store, std::string_view sessionID,
                    const std::optional<std::string> &entryID) {
    store.write([&](Database &db) {
        // IS treats NULL as a comparable value, so an absent entry id stores 0 in the session's
        // rows where = would give NULL. The same statement sets the new winner and clears the old
        // one; an id from another session only clears.
        db.execute("UPDATE arenaEntry SET isWinner = (id IS ?) WHERE sessionID = ?",
                   {entryID, std::string(sessionID)});
    });
}

void renameArenaSession(const ZorvaStore &store, std::string_view id, const std::string &title) {
    store.write([&](Database &db) {
        db.execute("UPDATE arenaSession SET title = ? WHERE id = ?", {title, std::string(id)});
    });
}

void deleteArenaSession(const ZorvaStore &store, std::string_view id) {
    // The result is dropped on purpose: finding no row to remove is not an error.
    store.write([&](Database &db) { (void)records::remove<ArenaSessionRecord>(db, id); });
}

} // namespace zorva::persistence
