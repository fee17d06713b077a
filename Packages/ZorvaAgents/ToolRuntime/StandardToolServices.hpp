#pragma once

#include "ZorvaAgents/Tools/DocumentSearching.hpp"
#include "ZorvaAgents/Tools/FileAccessing.hpp"
#include "ZorvaAgents/Tools/KnowledgeServices.hpp"
#include "ZorvaAgents/Tools/WebFetching.hpp"
#include "ZorvaAgents/Tools/WebHostPolicy.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/TimeZone.hpp"

#include <functional>
#include <memory>

namespace zorva::agents {

// What the application hands the standard registry for its built-in tools: the clock and time
// zone of the date tool, and (as those tools arrive) the back ends of the service-backed tools,
// each of which registers its tools only when given.
struct StandardToolServices {
    // Called from any thread.
    std::function<core::Date()> now = [] { return core::now(); };
    core::TimeZone defaultTimeZone = core::TimeZone::current();

    // The back ends; each absent one leaves its tools out.
    std::shared_ptr<const DocumentSearching> documents;
    std::shared_ptr<const FileAccessing> files;
    std::shared_ptr<const WebFetching> web;
    // What web_fetch may reach (the application allows no extra port).
    WebHostPolicy webPolicy;
    std::shared_ptr<const ConversationSearching> conversations;
    std::shared_ptr<const MemoryStoring> memory;
    std::shared_ptr<const WebSearching> search;
};

} // namespace zorva::agents
