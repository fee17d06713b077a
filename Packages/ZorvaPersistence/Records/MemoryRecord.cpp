#include "ZorvaPersistence/Records/MemoryRecord.hpp"

#include "ZorvaCore/Support/FieldList.hpp"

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
    return "you wrote it";
}

MemoryOrigin memoryOriginReading(std::string_view text) {
    if (text == "conversation") {
        return MemoryOrigin::conversation;
    }
    if (text == "agent") {
        return MemoryOrigin::agent;
    }
    return MemoryOrigin::user;
}

static_assert(ZorvaRecord<MemoryRecord>);

bool operator==(const MemoryRecord &a, const MemoryRecord &b) {
    return core::equalFields(a, b);
}

std::size_t MemoryRecord::hash() const {
    return core::hashFields(*this);
}

} // namespace zorva::persistence
