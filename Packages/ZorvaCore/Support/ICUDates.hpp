#pragma once

// Internal to the core's calendar and time-zone code: the bridge to ICU's time types.

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/TimeZone.hpp"

#include <unicode/timezone.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace zorva::core::icudates {

// The ICU zone of the identifier; throws std::bad_alloc when ICU cannot make one.
[[nodiscard]] std::unique_ptr<icu::TimeZone> zone(const TimeZone &zone);

// An instant as whole ICU milliseconds (rounded down) and the microseconds left over.
struct Split {
    UDate milliseconds = 0;
    std::int64_t microseconds = 0;
};
[[nodiscard]] Split split(Date date);
// Absent when the instant lies beyond what a Date holds.
[[nodiscard]] std::optional<Date> join(UDate milliseconds, std::int64_t microseconds = 0);

} // namespace zorva::core::icudates
