#pragma once

namespace zorva::persistence {

// What usage rows are summed by. Not stored.
enum class UsageGrouping {
    // The same day of `date` in the Gregorian calendar of a time zone the caller gives.
    day,
    provider,
    // The same provider and model identifier.
    model,
    origin,
};

} // namespace zorva::persistence
