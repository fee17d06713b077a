/*
 * Derives one thermal level from the kernel's thermal zones in two passes. The first finds the
 * zone with the highest temperature, and the second compares that temperature with the zone's own
 * trip points. Other zones have no say, even if they are nearer to their own trips.
 */
#include "ZorvaLocal/Governors/ThermalLevel.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <system_error>

namespace zorva::local {

ThermalLevel currentThermalLevel(const SystemRoots &roots) {
    const std::filesystem::path classDir = roots.sys / "class" / "thermal";
    // With an error code a missing directory yields no zones instead of an exception, and the
    // result is nominal.
    std::error_code error;
    std::optional<std::int64_t> hottest;
    std::filesystem::path hottestZone;
    for (std::filesystem::directory_iterator it(classDir, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("thermal_zone")) {
            continue;
        }
        const auto temp = readKernelInteger(it->path() / "temp");
        // Zones without a readable temperature are skipped; on a tie the zone found first stays.
        if (temp && (!hottest || *temp > *hottest)) {
            hottest = temp;
            hottestZone = it->path();
        }
    }
    if (!hottest) {
        return ThermalLevel::nominal;
    }
    ThermalLevel level = ThermalLevel::nominal;
    // With a passive trip at 85,000, a reading of 76,000 is fair and 85,000 is serious.
    constexpr std::int64_t fairMargin = 10'000; // millidegrees
    // Trip points are numbered from 0 without gaps; a zone has a few dozen at most.
    for (int i = 0; i < 64; ++i) {
        const std::string stem = "trip_point_" + std::to_string(i) + "_";
        const auto type = readKernelFile(hottestZone / (stem + "type"));
        const auto trip = readKernelInteger(hottestZone / (stem + "temp"));
        if (!type || !trip) {
            break;
        }
        if (*trip <= 0) {
            continue; // a disabled trip point
        }
        // Trimmed because kernel files end their text with a newline, which would defeat the
        // comparisons below.
        const std::string_view kind = core::text::trimmed(*type);
        ThermalLevel reached = ThermalLevel::nominal;
        if ((kind == "critical" || kind == "hot") && *hottest >= *trip) {
            reached = ThermalLevel::critical;
        } else if (kind == "passive" && *hottest >= *trip) {
            reached = ThermalLevel::serious;
        } else if (kind == "passive" && *hottest >= *trip - fairMargin) {
            reached = ThermalLevel::fair;
        }
        // Keeps the highest level reached, so the order of the trip points does not matter.
        level = std::max(level, reached);
    }
    return level;
}

} // namespace zorva::local
