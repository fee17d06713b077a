#pragma once

#include <string>

namespace zorva::persistence {

// A double as the export tables write it: the shortest text that reads back as the same value,
// in plain decimal with at least one digit after the point (0.0, 12.0, 35.25), in exponent form
// below 0.0001 and above 2^54 (5e-05, 1e+20); "inf", "-inf" and "nan" as they are.
[[nodiscard]] std::string decimalText(double value);

} // namespace zorva::persistence
