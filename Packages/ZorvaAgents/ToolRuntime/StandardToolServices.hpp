#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/TimeZone.hpp"

#include <functional>

namespace zorva::agents {

// What the application hands the standard registry for its built-in tools: the clock and time
// zone of the date tool, and (as those tools arrive) the back ends of the service-backed tools,
// each of which registers its tools only when given.
struct StandardToolServices {
    // Called from any thread.
    std::function<core::Date()> now = [] { return core::now(); };
    core::TimeZone defaultTimeZone = core::TimeZone::current();
};

} // namespace zorva::agents
