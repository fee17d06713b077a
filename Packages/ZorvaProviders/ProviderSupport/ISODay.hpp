#pragma once

#include "ZorvaCore/Support/Dates.hpp"

#include <string>

namespace zorva::providers {

// The day of the instant in UTC as year-month-day ("2025-02-28"), the day prices hold for.
[[nodiscard]] std::string isoDay(core::Date date);

} // namespace zorva::providers
