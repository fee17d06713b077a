#pragma once

#include "ZorvaPersistence/Records/ArenaEntryRecord.hpp"
#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"

#include <vector>

namespace zorva::persistence {

// A session as createArenaSession stored it, with its entries in competitor order.
struct NewArenaSession {
    ArenaSessionRecord session;
    std::vector<ArenaEntryRecord> entries;
};

} // namespace zorva::persistence
