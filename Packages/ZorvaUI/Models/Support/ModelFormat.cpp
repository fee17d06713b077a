/*
 * Turns a parameter count or a length of time into a short label, choosing the unit by the size of
 * the value.
 */
#include "ZorvaUI/Models/Support/ModelFormat.hpp"

#include <fmt/format.h>

#include <cmath>

namespace zorva::ui {

QString ModelFormat::parameters(std::int64_t count) {
    if (count < 1'000'000'000) {
        return QString::fromStdString(
            fmt::format("{:.0f}M", static_cast<double>(count) / 1'000'000.0));
    }
    const double x = static_cast<double>(count) / 1'000'000'000.0;
    // The decimal is dropped when rounding to tenths leaves none: 1.96 gives 20 against 2 * 10 and
    // reads 2B, while 1.5 gives 15 against 20 and reads 1.5B.
    const bool whole = x >= 10 || std::round(x * 10) == std::round(x) * 10;
    return QString::fromStdString(whole ? fmt::format("{:.0f}B", x) : fmt::format("{:.1f}B", x));
}

QString ModelFormat::duration(double seconds) {
    // Past these bounds the truncation to 64 bits is undefined.
    if (!std::isfinite(seconds) || seconds >= 9.2e18 || seconds <= -9.2e18) {
        return QStringLiteral("–");
    }
    const auto s = static_cast<std::int64_t>(seconds);
    if (s < 60) {
        return QString::fromStdString(fmt::format("{} s", s));
    }
    if (s < 3600) {
        return QString::fromStdString(fmt::format("{} min", s / 60));
    }
    return QString::fromStdString(fmt::format("{} h {} min", s / 3600, (s % 3600) / 60));
}

} // namespace zorva::ui
