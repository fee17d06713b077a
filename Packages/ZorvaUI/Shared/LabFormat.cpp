#include "ZorvaUI/Shared/LabFormat.hpp"

#include "ZorvaUI/Shared/Formatting.hpp"

#include <fmt/format.h>

namespace zorva::ui::LabFormat {

std::optional<std::string> seconds(std::optional<double> value) {
    if (!value) {
        return std::nullopt;
    }
    return *value < 10 ? fmt::format("{:.2f}", *value) : fmt::format("{:.1f}", *value);
}

QString compact(std::int64_t value) {
    return formattedInteger(value, {}, IntegerStyle::compact);
}

} // namespace zorva::ui::LabFormat
