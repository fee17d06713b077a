#pragma once

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Arena/ArenaExport.hpp"
#include "ZorvaPersistence/Arena/NewArenaSession.hpp"
#include "ZorvaPersistence/Records/ArenaEntryRecord.hpp"
#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"
#include "ZorvaPersistence/Support/RecordUsage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

class Database;
class ZorvaStore;

// The arena: sessions that run one prompt on several models, and their entries.

// Whether a session hides its models until they are revealed.
enum class Blind : bool { no, yes };

// One session and one pending entry per competitor; a blind session shuffles the reveal
// orders, any other keeps them equal to the ordinals.
NewArenaSession createArenaSession(const ZorvaStore &store, const std::string &title,
                                   const std::string &prompt, const std::string &system,
                                   const core::GenerationParameters &parameters, Blind blind,
                                   const std::optional<std::string> &templateID,
                                   const std::vector<core::ModelRef> &competitors, core::Date at);
// Newest first, ties by id; at most `limit` (all when absent or negative), counted before rows
// that no longer decode are left out.
[[nodiscard]] std::vector<ArenaSessionRecord> arenaSessions(const ZorvaStore &store,
                                                            std::optional<std::int64_t> limit);
// Absent for an unknown id; a row that no longer decodes fails with its decoding error.
[[nodiscard]] std::optional<ArenaSessionRecord> arenaSession(const ZorvaStore &store,
                                                             std::string_view id);
// By reveal order, then ordinal, then id; rows that no longer decode are left out.
[[nodiscard]] std::vector<ArenaEntryRecord> arenaEntries(const ZorvaStore &store,
                                                         std::string_view sessionID);
// The same, inside the caller's transaction.
[[nodiscard]] std::vector<ArenaEntryRecord> arenaEntries(Database &db, std::string_view sessionID);
// Writes the whole entry back; notFound ("This item") when its row is gone.
void updateArenaEntry(const ZorvaStore &store, const ArenaEntryRecord &entry);
// Writes the whole entry back (notFound "This item" when its row is gone) and, when asked
// and the entry has a usage or a cost, adds its usage row (origin arena, the session's id).
void finishArenaEntry(const ZorvaStore &store, const ArenaEntryRecord &entry,
                      RecordUsage recordUsage, core::Date at);
// The entry becomes the session's only winner; absent clears every winner of the session.
void setArenaWinner(const ZorvaStore &store, std::string_view sessionID,
                    const std::optional<std::string> &entryID);
// Stores the title as given; an unknown id changes nothing.
void renameArenaSession(const ZorvaStore &store, std::string_view id, const std::string &title);
// The session goes with its entries; its usage rows stay. An unknown id changes nothing.
void deleteArenaSession(const ZorvaStore &store, std::string_view id);
// The session and its entries, read in one transaction, as the text of the format rendered at
// the current time (render in ArenaExport.hpp); notFound ("This arena session") for an
// unknown id.
[[nodiscard]] std::string exportArenaSession(const ZorvaStore &store, std::string_view id,
                                             ExportFormat format, Anonymized anonymized);

} // namespace zorva::persistence
