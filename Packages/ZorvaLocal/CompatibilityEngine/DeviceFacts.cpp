#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace zorva::local {
namespace {

// The control group's memory limit and usage (version 2, else version 1); absent when
// unlimited or unreadable.
struct CgroupMemory {
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> usage;
};

CgroupMemory cgroupMemory(const SystemRoots &roots) {
    const std::filesystem::path base = roots.sys / "fs" / "cgroup";
    std::string group;
    if (const auto membership = readKernelFile(roots.proc / "self" / "cgroup")) {
        // The version 2 line is "0::/path".
        for (const std::string_view line : kernelLines(*membership)) {
            if (line.starts_with("0::/")) {
                group = std::string(line.substr(4));
            }
        }
    }
    // A path component of ".." in a broken file must not lead outside the tree.
    if (group.find("..") != std::string::npos) {
        group.clear();
    }
    CgroupMemory out;
    const std::filesystem::path v2 = group.empty() ? base : base / group;
    out.limit = readKernelInteger(v2 / "memory.max");
    if (out.limit) {
        out.usage = readKernelInteger(v2 / "memory.current");
    } else {
        const std::filesystem::path v1 = base / "memory";
        out.limit = readKernelInteger(v1 / "memory.limit_in_bytes");
        out.usage = readKernelInteger(v1 / "memory.usage_in_bytes");
    }
    // Version 1 writes "no limit" as a huge number.
    if (out.limit && (*out.limit <= 0 || *out.limit >= (std::int64_t{1} << 60))) {
        out.limit.reset();
    }
    return out;
}

std::string kernelVersion(const SystemRoots &roots) {
    const auto release = readKernelFile(roots.proc / "sys" / "kernel" / "osrelease");
    if (!release) {
        return "0.0.0";
    }
    // "6.1.0-18-amd64" and "6.1" give 6.1.0.
    std::int64_t parts[3] = {0, 0, 0};
    const char *p = release->data();
    const char *end = p + release->size();
    for (int i = 0; i < 3 && p < end; ++i) {
        const auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc()) {
            break;
        }
        p = next;
        if (p >= end || *p != '.') {
            break;
        }
        ++p;
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
           std::to_string(parts[2]);
}

} // namespace

DeviceFacts DeviceFacts::current(const SystemRoots &roots) {
    DeviceFacts facts;
    facts.platform = Platform::linux;
    const auto product =
        readKernelFile(roots.sys / "devices" / "virtual" / "dmi" / "id" / "product_name");
    facts.modelIdentifier =
        product ? core::text::repairedUTF8(core::text::trimmed(*product)) : std::string("unknown");
    facts.osVersion = kernelVersion(roots);
    facts.physicalMemoryBytes = MemoryReading::current(roots).physicalBytes;
    return facts;
}

MemoryReading MemoryReading::current(const SystemRoots &roots) {
    MemoryReading reading;
    const auto meminfo = readKernelFile(roots.proc / "meminfo").value_or("");
    reading.physicalBytes = kilobyteField(meminfo, "MemTotal").value_or(0);
    reading.availableBytes = kilobyteField(meminfo, "MemAvailable");
    const CgroupMemory group = cgroupMemory(roots);
    if (group.limit) {
        if (reading.physicalBytes == 0 || *group.limit < reading.physicalBytes) {
            reading.physicalBytes = *group.limit;
        }
        const std::int64_t left = std::max<std::int64_t>(0, *group.limit - group.usage.value_or(0));
        if (!reading.availableBytes || left < *reading.availableBytes) {
            reading.availableBytes = left;
        }
    }
    const auto status = readKernelFile(roots.proc / "self" / "status").value_or("");
    const auto anon = kilobyteField(status, "RssAnon");
    const auto shmem = kilobyteField(status, "RssShmem");
    if (anon || shmem) {
        reading.footprintBytes = anon.value_or(0) + shmem.value_or(0);
    }
    return reading;
}

ThermalLevel thermalLevel(int rawState) noexcept {
    switch (rawState) {
    case 0:
        return ThermalLevel::nominal;
    case 1:
        return ThermalLevel::fair;
    case 2:
        return ThermalLevel::serious;
    case 3:
        return ThermalLevel::critical;
    default:
        return ThermalLevel::fair;
    }
}

ThermalLevel currentThermalLevel(const SystemRoots &roots) {
    const std::filesystem::path classDir = roots.sys / "class" / "thermal";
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
        if (temp && (!hottest || *temp > *hottest)) {
            hottest = temp;
            hottestZone = it->path();
        }
    }
    if (!hottest) {
        return ThermalLevel::nominal;
    }
    ThermalLevel level = ThermalLevel::nominal;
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
        const std::string_view kind = core::text::trimmed(*type);
        ThermalLevel reached = ThermalLevel::nominal;
        if ((kind == "critical" || kind == "hot") && *hottest >= *trip) {
            reached = ThermalLevel::critical;
        } else if (kind == "passive" && *hottest >= *trip) {
            reached = ThermalLevel::serious;
        } else if (kind == "passive" && *hottest >= *trip - fairMargin) {
            reached = ThermalLevel::fair;
        }
        level = std::max(level, reached);
    }
    return level;
}

} // namespace zorva::local
