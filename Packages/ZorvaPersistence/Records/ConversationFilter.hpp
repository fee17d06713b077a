#pragma once

namespace zorva::persistence {

// Which conversations a list shows. Not stored.
enum class ConversationFilter {
    // archived = 0
    active,
    // archived = 1
    archived,
    // every conversation
    all,
};

} // namespace zorva::persistence
