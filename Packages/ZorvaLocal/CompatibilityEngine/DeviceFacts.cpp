/*
 * Reads the processor, kernel version, memory and heat of a Linux machine from its proc and sys
 * trees, whose locations come in as SystemRoots. Memory is the larger part: the machine's totals
 * are lowered to the tightest control group limit, found by walking from the process's own group
 * up to the root. DeviceFacts takes its physical size from that same reading, so both agree on
 * what a container may use. Missing files lead to empty values or plain defaults.
 */
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace zorva::local {
namespace {

// The tightest memory limit of this process's control groups and the room left under it.
struct CgroupMemory {
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> left;
};

// One hierarchy's files: where it is mounted, the limit, usage and reclaimable-cache names.
struct CgroupFiles {
    std::filesystem::path mount;
    std::string_view limit;
    std::string_view usage;
    std::string_view inactiveFile;
};

// The value of one "key value" line of a memory.stat file.
std::optional<std::int64_t> statField(const std::filesystem::path &path, std::string_view key) {
    const auto text = readKernelFile(path);
    if (!text) {
        return std::nullopt;
    }
    for (const std::string_view line : kernelLines(*text)) {
        // The length test keeps the index in range, and the blank after the key stops a longer
        // name with the same beginning from matching.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ') {
            const std::string_view rest = line.substr(key.size() + 1);
            std::int64_t value = 0;
            const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
            if (ec == std::errc() && ptr != rest.data()) {
                return value;
            }
        }
    }
    return std::nullopt;
}

// The group and each of its ancestors up to the hierarchy's root: a limit set on a parent (a
// login slice, a container) binds the groups below it. A path with ".." reads as the root.
void foldLimits(const CgroupFiles &files, std::string_view group, CgroupMemory &out) {
    // Drops the leading "/": joining an absolute path to the mount would replace the mount instead
    // of extending it.
    std::filesystem::path relative = std::filesystem::path(group).relative_path();
    for (const auto &part : relative) {
        if (part == "..") {
            // Clearing the path invalidates the loop's iterators, so the break must follow at
            // once.
            relative.clear();
            break;
        }
    }
    for (;;) {
        const std::filesystem::path dir = files.mount / relative;
        auto limit = readKernelInteger(dir / files.limit);
        // Version 1 writes "no limit" as a number near 2^63, version 2 as "max".
        if (limit && *limit > 0 && *limit < (std::int64_t{1} << 60)) {
            // An unreadable usage counts as 0, which leaves the whole limit as room.
            const std::int64_t usage = readKernelInteger(dir / files.usage).value_or(0);
            // Inactive file cache is the first thing the kernel reclaims under the limit.
            const std::int64_t cache =
                statField(dir / "memory.stat", files.inactiveFile).value_or(0);
            // A limit of 4 GiB with 3 GiB used, 1 GiB of it inactive cache, leaves 2 GiB. The
            // counters are read one after another, so the cache may exceed the usage, and the
            // usage the limit; both cases are clamped.
            const std::int64_t left = std::clamp<std::int64_t>(
                *limit - std::max<std::int64_t>(usage - cache, 0), 0, *limit);
            // The two minimums may come from different groups: a parent of 8 GiB with 1 left and a
            // child of 4 GiB with 3 left give a limit of 4 and 1 left.
            out.limit = std::min(out.limit.value_or(*limit), *limit);
            out.left = std::min(out.left.value_or(left), left);
        }
        // Tested after the fold so the root itself is read too: "a/b" visits a/b, a and then the
        // mount.
        if (relative.empty()) {
            return;
        }
        relative = relative.parent_path();
    }
}

CgroupMemory cgroupMemory(const SystemRoots &roots) {
    const std::filesystem::path base = roots.sys / "fs" / "cgroup";
    // Lines of "id:controllers:path"; version 2 is "0::path", version 1 lists "memory".
    std::string unified = "/";
    // Without a readable membership file both paths stay at the root, and just the top group of
    // each hierarchy is checked.
    std::string memory = "/";
    if (const auto membership = readKernelFile(roots.proc / "self" / "cgroup")) {
        for (const std::string_view line : kernelLines(*membership)) {
            const std::size_t first = line.find(':');
            const std::size_t second =
                first == std::string_view::npos ? first : line.find(':', first + 1);
            if (second == std::string_view::npos) {
                continue;
            }
            const std::string_view id = line.substr(0, first);
            const std::string_view controllers = line.substr(first + 1, second - first - 1);
            // Just the first two colons split the line, so a path containing a colon stays whole.
            const std::string path(line.substr(second + 1));
            if (id == "0" && controllers.empty()) {
                unified = path;
            }
            // Compares whole names between commas, so a controller whose name merely contains
            // "memory" doesn't match. An empty list makes one pass with an empty name and ends.
            for (std::size_t at = 0; at <= controllers.size();) {
                const std::size_t comma = std::min(controllers.find(',', at), controllers.size());
                if (controllers.substr(at, comma - at) == "memory") {
                    memory = path;
                }
                at = comma + 1;
            }
        }
    }
    // Both hierarchies are read: on a mixed system only one of them holds the memory files.
    CgroupMemory out;
    // Both calls fold into the same result, so the tighter figure wins whichever hierarchy it came
    // from.
    foldLimits({base, "memory.max", "memory.current", "inactive_file"}, unified, out);
    foldLimits(
        {base / "memory", "memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"},
        memory, out);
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
        // A part that doesn't parse keeps its 0, and the loop ends there.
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

// The processor's model name as one word, blanks written as "-", since measurement records
// take the first word of their machine text as the identifier; "unknown" without one.
std::string processorIdentifier(const std::string &name) {
    std::string word;
    for (const char c : name) {
        // Tabs and runs of blanks were already folded by processorModelName, so each gap becomes a
        // single "-".
        word += c == ' ' ? '-' : c;
    }
    return word.empty() ? std::string("unknown") : word;
}

} // namespace

// Uses the first "model name" line, since the file repeats it for each logical processor. Some
// architectures don't write that line; the result is then empty and the identifier becomes
// "unknown".
std::string processorModelName(const SystemRoots &roots) {
    const auto cpuinfo = readKernelFile(roots.proc / "cpuinfo");
    if (!cpuinfo) {
        return {};
    }
    for (const std::string_view line : kernelLines(*cpuinfo)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos ||
            core::text::trimmed(line.substr(0, colon)) != "model name") {
            continue;
        }
        const std::string name =
            core::text::repairedUTF8(core::text::trimmed(line.substr(colon + 1)));
        std::string out;
        bool blank = false;
        for (const char c : name) {
            if (c == ' ' || c == '\t') {
                blank = true;
                continue;
            }
            // A blank is written just before the next visible character, so runs shrink to one and
            // trailing blanks vanish: "A  B " gives "A B".
            if (blank && !out.empty()) {
                out += ' ';
            }
            blank = false;
            out += c;
        }
        return out;
    }
    return {};
}

DeviceFacts DeviceFacts::current(const SystemRoots &roots) {
    DeviceFacts facts;
    facts.platform = Platform::linux;
    facts.modelIdentifier = processorIdentifier(processorModelName(roots));
    facts.osVersion = kernelVersion(roots);
    // Goes through MemoryReading so that a control group limit counts as the physical size here as
    // well.
    facts.physicalMemoryBytes = MemoryReading::current(roots).physicalBytes;
    return facts;
}

std::string_view DeviceFacts::systemName(Platform platform) noexcept {
    return platform == Platform::linux ? core::DeviceName::system : core::rawValue(platform);
}

MemoryReading MemoryReading::current(const SystemRoots &roots) {
    MemoryReading reading;
    // Without this file the physical size starts at 0 and the available size stays empty, and the
    // group limits below may still supply both.
    const auto meminfo = readKernelFile(roots.proc / "meminfo").value_or("");
    reading.physicalBytes = kilobyteField(meminfo, "MemTotal").value_or(0);
    reading.availableBytes = kilobyteField(meminfo, "MemAvailable");
    const CgroupMemory group = cgroupMemory(roots);
    // A group can lower the size but not raise it: a limit of 8 GiB on a machine of 64 GiB gives
    // 8, and a limit of 128 GiB changes nothing.
    if (group.limit && (reading.physicalBytes == 0 || *group.limit < reading.physicalBytes)) {
        reading.physicalBytes = *group.limit;
    }
    if (group.left && (!reading.availableBytes || *group.left < *reading.availableBytes)) {
        reading.availableBytes = group.left;
    }
    const auto status = readKernelFile(roots.proc / "self" / "status").value_or("");
    const auto anon = kilobyteField(status, "RssAnon");
    const auto shmem = kilobyteField(status, "RssShmem");
    // Pages mapped from files are left out, as the kernel can reclaim them. With neither field
    // present the footprint stays empty instead of 0.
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
        // An unknown state is read as mildly warm, which still allows an excellent fit.
        return ThermalLevel::fair;
    }
}

// Finds the zone with the highest temperature and compares it with that zone's own trip points.
// Other zones are not compared, even if one is nearer to its limits.
ThermalLevel currentThermalLevel(const SystemRoots &roots) {
    const std::filesystem::path classDir = roots.sys / "class" / "thermal";
    std::error_code error;
    std::optional<std::int64_t> hottest;
    std::filesystem::path hottestZone;
    // The error_code forms keep a missing or unreadable directory from throwing; the loop just
    // ends.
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
    // Machines without a readable sensor, as many virtual ones are, count as cool.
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
        // Fair has a margin, the higher levels do not. With a passive trip at 85000, a reading of
        // 78000 is within 10000 of it and gives fair, and 85000 gives serious. Critical needs a
        // hot or critical trip to be reached, and other kinds are ignored.
        if ((kind == "critical" || kind == "hot") && *hottest >= *trip) {
            reached = ThermalLevel::critical;
        } else if (kind == "passive" && *hottest >= *trip) {
            reached = ThermalLevel::serious;
        } else if (kind == "passive" && *hottest >= *trip - fairMargin) {
            reached = ThermalLevel::fair;
        }
        // Trip points may come in any order, so the highest level reached is kept; this relies on
        // ThermalLevel being ordered from cool to hot.
        level = std::max(level, reached);
    }
    return level;
}

} // namespace zorva::local
