/*
 * Maps a memory's origin to its display label and reads stored origin text, with `user` as the
 * fallback both ways.
 */
#include "ZorvaPersistence/Records/MemoryRecord.hpp"

namespace zorva::persistence {

std::string_view label(MemoryOrigin origin) {
    switch (origin) {
    case MemoryOrigin::user:
        return "you wrote it";
    case MemoryOrigin::conversation:
        return "saved from a conversation";
    case MemoryOrigin::agent:
        return "proposed by an agent and approved by you";
    }
    // Reached only by a value that is none of the enumerators.
    return "you wrote it";
}

// "Agent" with a capital reads as `user`.
MemoryOrigin memoryOriginReading(std::string_view text) {
    if (text == "conversation") {
        return MemoryOrigin::conversation;
    }
    if (text == "agent") {
        return MemoryOrigin::agent;
    }
    return MemoryOrigin::user;
}

} // namespace zorva::persistence
