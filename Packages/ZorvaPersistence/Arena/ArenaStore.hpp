#pragma once

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Arena/NewArenaSession.hpp"
#include "ZorvaPersistence/Records/ArenaEntryRecord.hpp"
#include "ZorvaPersistence/Support/RecordUsage.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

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
// By reveal order, then ordinal, then id; rows that no longer decode are left out.
[[nodiscard]] std::vector<ArenaEntryRecord> arenaEntries(const ZorvaStore &store,
                                                         std::string_view sessionID);
// Writes the whole entry back (notFound "This item" when its row is gone) and, when asked
// and the entry has a usage or a cost, adds its usage row (origin arena, the session's id).
void finishArenaEntry(const ZorvaStore &store, const ArenaEntryRecord &entry,
                      RecordUsage recordUsage, core::Date at);
// The entry becomes the session's only winner; absent clears every winner of the session.
void setArenaWinner(const ZorvaStore &store, std::string_view sessionID,
                    const std::optional<std::string> &entryID);

} // namespace zorva::persistence
