/*
 * Writes measured figures as text: secondsValue(), speed() and grouped() first turn away what
 * cannot be shown, then hand the rest to fmt or to formattedInteger().
 */
#include "ZorvaUI/Shared/LabFormat.hpp"

#include "ZorvaUI/Shared/Formatting.hpp"

#include <fmt/format.h>

#include <cmath>

namespace zorva::ui::LabFormat {

std::optional<std::string> seconds(std::optional<double> value) {
    if (!value) {
        return std::nullopt;
    }
    return *value < 10 ? fmt::format("{:.2f}", *value) : fmt::format("{:.1f}", *value);
}

std::optional<QString> secondsValue(std::optional<double> value) {
    if (!value || !std::isfinite(*value) || *value < 0) {
        return std::nullopt;
    }
    // seconds() is absent only for an absent value, which has returned above, so there is always
    // text to dereference.
    return QString::fromStdString(*seconds(value));
}

std::optional<QString> speed(std::optional<double> value) {
    if (!value || !std::isfinite(*value) || *value < 0) {
        return std::nullopt;
    }
    // fmt writes a dot as the decimal point in any locale, unlike grouped(), which follows the
    // user's.
    return QString::fromStdString(fmt::format("{:.1f}", *value));
}

std::optional<QString> grouped(std::optional<std::int64_t> value) {
    if (!value || *value < 0) {
        return std::nullopt;
    }
    return formattedInteger(*value);
}

QString compact(std::int64_t value) {
    return formattedInteger(value, {}, IntegerStyle::compact);
}

} // namespace zorva::ui::LabFormat
