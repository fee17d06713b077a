#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace zorva::ui::LabFormat {

// Seconds as text without a unit: two decimals below 10 (judged before rounding, so 9.999 reads
// "10.00"), one from 10 on and for what is not a number; absent for absent.
[[nodiscard]] std::optional<std::string> seconds(std::optional<double> value);

// What a tile or fact shows; absent for an absent, negative or non-finite figure, which then
// reads as the placeholder. Seconds as seconds() writes them, speeds with one decimal, counts
// grouped in the user's locale.
[[nodiscard]] std::optional<QString> secondsValue(std::optional<double> value);
[[nodiscard]] std::optional<QString> speed(std::optional<double> value);
[[nodiscard]] std::optional<QString> grouped(std::optional<std::int64_t> value);

// The integer in the user's locale, large numbers shortened ("12K", "1.2M").
[[nodiscard]] QString compact(std::int64_t value);

} // namespace zorva::ui::LabFormat
