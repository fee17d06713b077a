#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace zorva::ui::LabFormat {

// Seconds as text without a unit: two decimals below 10 (judged before rounding, so 9.999 reads
// "10.00"), one from 10 on and for what is not a number; absent for absent.
[[nodiscard]] std::optional<std::string> seconds(std::optional<double> value);

// The integer in the user's locale, large numbers shortened ("12K", "1.2M").
[[nodiscard]] QString compact(std::int64_t value);

} // namespace zorva::ui::LabFormat
