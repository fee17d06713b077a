/*
 * Checks how memory, thermal, pressure and device facts are read from files, by pointing the
 * readers at a fake /proc and /sys tree in a temporary folder. A test writes files through the
 * fixture, passes its roots to a reader, and compares the parsed result with figures worked out
 * from what it wrote. The later tests rewrite files between reads to drive a level stream and a
 * pressure source, by hand or on the source's own thread. The last test uses the default roots, so
 * it needs a real Linux machine and checks relations between values, not exact numbers.
 */
#include "TempFolder.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/CompatibilityEngine/ModelMeasurement.hpp"
#include "ZorvaLocal/Governors/MemoryPressureSource.hpp"
#include "ZorvaLocal/Governors/ThermalGovernor.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zorva::local {
namespace {
namespace deviceReadingsTests {
namespace fs = std::filesystem;

// 64-bit from the start, because products such as 16 * GiB (2^34) would overflow a 32-bit int.
constexpr std::int64_t GiB = std::int64_t{1} << 30;

// A /proc and /sys tree in the kernel's formats.
class FixtureRoots {
public:
    // Only the paths are set here. Until a test writes a file, the readers see a machine where
    // nothing can be read.
    FixtureRoots() { roots = {temp.path() / "proc", temp.path() / "sys"}; }

    // Creates missing parent folders and replaces any earlier contents, so a test can change a
    // reading by writing the same path again. The stream closes on return, so a reader called next
    // sees the whole text.
    void write(const fs::path &path, std::string_view contents) const {
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }
    // Figures are in kB as in the kernel's file: 16 * 1024 * 1024 kB is 16 GiB. MemFree is a fixed
    // 1000 kB, so a reader that took it for MemAvailable would give a visibly wrong number.
    void meminfo(std::int64_t totalKB, std::int64_t availableKB) const {
        write(roots.proc / "meminfo", "MemTotal:       " + std::to_string(totalKB) +
                                          " kB\nMemFree:          1000 kB\nMemAvailable:   " +
                                          std::to_string(availableKB) + " kB\n");
    }
    // Temperatures are in thousandths of a degree Celsius, as sysfs gives them, and trips are
    // numbered by their place in the vector. The parameter temp hides the folder member of that
    // name, so the path is built from roots. Writing a zone again with fewer trips would leave the
    // surplus trip files of the earlier call in place.
    void zone(int n, std::int64_t temp, std::vector<std::pair<std::string, std::int64_t>> trips) {
        const fs::path dir = roots.sys / "class" / "thermal" / ("thermal_zone" + std::to_string(n));
        write(dir / "temp", std::to_string(temp) + "\n");
        for (std::size_t i = 0; i < trips.size(); ++i) {
            const std::string stem = "trip_point_" + std::to_string(i) + "_";
            write(dir / (stem + "type"), trips[i].first + "\n");
            write(dir / (stem + "temp"), std::to_string(trips[i].second) + "\n");
        }
    }

    testing::TempFolder temp;
    SystemRoots roots;
};

TEST(DeviceReadingsTest, MemoryFromMeminfoAndControlGroup) {
    FixtureRoots fixture;
    fixture.meminfo(16 * 1024 * 1024, 8 * 1024 * 1024);
    // Anonymous and shared memory make up the footprint: 2048 kB + 1024 kB = 3072 kB, or 3 MiB.
    // The 100 kB of file-backed pages must stay out of the sum.
    fixture.write(fixture.roots.proc / "self" / "status",
                  "Name:\tzorva\nRssAnon:\t  2048 kB\nRssFile:\t 100 kB\nRssShmem:\t  1024 kB\n");
    MemoryReading reading = MemoryReading::current(fixture.roots);
    EXPECT_EQ(reading.physicalBytes, 16 * GiB);
    EXPECT_EQ(reading.availableBytes, 8 * GiB);
    EXPECT_EQ(reading.footprintBytes, 3 * 1024 * 1024);

    // A control group of 4 GiB with 1 GiB used lowers both figures.
    fixture.write(fixture.roots.proc / "self" / "cgroup", "0::/user.slice/app\n");
    // The path after "0::" in the membership file, appended below fs/cgroup, must name this folder
    // or the limits are not found.
    const fs::path group = fixture.roots.sys / "fs" / "cgroup" / "user.slice" / "app";
    fixture.write(group / "memory.max", std::to_string(4 * GiB) + "\n");
    fixture.write(group / "memory.current", std::to_string(GiB) + "\n");
    reading = MemoryReading::current(fixture.roots);
    EXPECT_EQ(reading.physicalBytes, 4 * GiB);
    // 4 GiB limit less 1 GiB used leaves 3 GiB, which is below the 8 GiB that meminfo offers, so
    // the group's figure wins.
    EXPECT_EQ(reading.availableBytes, 3 * GiB);

    // "max" is no limit.
    fixture.write(group / "memory.max", "max\n");
    EXPECT_EQ(MemoryReading::current(fixture.roots).physicalBytes, 16 * GiB);
}

// Limits anywhere from the process's group up to the hierarchy's root bind it, in either
// hierarchy; reclaimable cache does not count as used.
TEST(DeviceReadingsTest, ControlGroupLimits) {
    constexpr std::int64_t MiB = std::int64_t{1} << 20;
    // What version 1 shows when no limit is set: the largest signed 64-bit number rounded down to
    // a 4096-byte page. It is far above the machine's 16 GiB, so it must not change either figure.
    const std::string noLimitV1 = "9223372036854771712\n";
    struct File {
        std::string path; // below /sys/fs/cgroup
        std::string contents;
    };
    // The machine has 16 GiB with 8 GiB available in each case; the smaller figure wins. With
    // cache: used is 1536 - 512 = 1024 MiB, so 2 GiB leaves 1 GiB, and total_inactive_file counts,
    // not inactive_file. Inside a container the listed path does not exist below the mount, so the
    // root's files apply: 1024 - 256 = 768 MiB. The parent slice leaves 4 - 3 = 1 GiB although the
    // app's own group says "max". The over-used group would give -1 GiB and must stop at 0. The
    // ".." path must fall back to the root's 2 GiB.
    const struct {
        const char *name;
        std::string membership;
        std::vector<File> files;
        std::int64_t physical;
        std::int64_t available;
    } cases[] = {
        {"v1 group with cache",
         "9:name=systemd:/\n4:memory:/docker/abc\n0::/\n",
         {{"memory/docker/abc/memory.limit_in_bytes", std::to_string(2 * GiB)},
          {"memory/docker/abc/memory.usage_in_bytes", std::to_string(1536 * MiB)},
          {"memory/docker/abc/memory.stat",
           "cache 1\ninactive_file 7\ntotal_inactive_file " + std::to_string(512 * MiB)},
          {"memory/memory.limit_in_bytes", noLimitV1}},
         2 * GiB,
         GiB},
        {"v1 without limit",
         "4:memory:/docker/abc\n",
         {{"memory/docker/abc/memory.limit_in_bytes", noLimitV1},
          {"memory/docker/abc/memory.usage_in_bytes", std::to_string(15 * GiB)}},
         16 * GiB,
         8 * GiB},
        {"v1 seen from inside a container",
         "4:cpu,memory:/docker/abc\n",
         {{"memory/memory.limit_in_bytes", std::to_string(GiB)},
          {"memory/memory.usage_in_bytes", std::to_string(256 * MiB)}},
         GiB,
         768 * MiB},
        {"v2 parent slice",
         "0::/user.slice/user-1000.slice/app.scope\n",
         {{"user.slice/memory.max", std::to_string(4 * GiB)},
          {"user.slice/memory.current", std::to_string(3 * GiB)},
          {"user.slice/user-1000.slice/app.scope/memory.max", "max"},
          {"user.slice/user-1000.slice/app.scope/memory.current", std::to_string(GiB)}},
         4 * GiB,
         GiB},
        {"v2 over-used group",
         "0::/app\n",
         {{"app/memory.max", std::to_string(GiB)}, {"app/memory.current", std::to_string(2 * GiB)}},
         GiB,
         0},
        {"path leaving the tree",
         "0::/../../etc\n",
         {{"memory.max", std::to_string(2 * GiB)}, {"memory.current", "0"}},
         2 * GiB,
         2 * GiB},
    };
    for (const auto &c : cases) {
        // A fresh tree for each case, so that limits written for one case cannot bind the next.
        FixtureRoots fixture;
        fixture.meminfo(16 * 1024 * 1024, 8 * 1024 * 1024);
        fixture.write(fixture.roots.proc / "self" / "cgroup", c.membership);
        for (const auto &file : c.files) {
            fixture.write(fixture.roots.sys / "fs" / "cgroup" / file.path, file.contents);
        }
        const MemoryReading reading = MemoryReading::current(fixture.roots);
        EXPECT_EQ(reading.physicalBytes, c.physical) << c.name;
        EXPECT_EQ(reading.availableBytes, c.available) << c.name;
        // The device facts must report the same limited figure as the memory reading, not the
        // machine's full memory.
        EXPECT_EQ(DeviceFacts::current(fixture.roots).physicalMemoryBytes, c.physical) << c.name;
    }
}

// Unreadable input must give a default, not an exception: 0 for physical memory, empty optionals
// for the other two figures, and placeholder text for the device facts.
TEST(DeviceReadingsTest, OddOrMissingFiles) {
    FixtureRoots fixture;
    MemoryReading reading = MemoryReading::current(fixture.roots);
    EXPECT_EQ(reading.physicalBytes, 0);
    EXPECT_FALSE(reading.availableBytes);
    EXPECT_FALSE(reading.footprintBytes);
    fixture.write(fixture.roots.proc / "meminfo", "MemTotal: lots kB\nMemAvailable:\n");
    reading = MemoryReading::current(fixture.roots);
    EXPECT_EQ(reading.physicalBytes, 0);
    EXPECT_FALSE(reading.availableBytes);
    // A trip of -1 would already be passed at 50000 if it were taken as a threshold, and the level
    // would rise. Nominal shows that it is skipped, as is the second zone, whose temperature is
    // not a number.
    fixture.zone(0, 50000, {{"passive", -1}});
    fixture.write(fixture.roots.sys / "class" / "thermal" / "thermal_zone1" / "temp", "garbage");
    EXPECT_EQ(currentThermalLevel(fixture.roots), ThermalLevel::nominal);
    const DeviceFacts facts = DeviceFacts::current(fixture.roots);
    EXPECT_EQ(facts.platform, DeviceFacts::Platform::linux);
    EXPECT_EQ(facts.modelIdentifier, "unknown");
    EXPECT_EQ(facts.osVersion, "0.0.0");
}

TEST(DeviceReadingsTest, Facts) {
    FixtureRoots fixture;
    fixture.meminfo(8 * 1024 * 1024, 1024);
    fixture.write(fixture.roots.proc / "sys" / "kernel" / "osrelease", "6.1.0-18-amd64\n");
    fixture.write(fixture.roots.proc / "cpuinfo",
                  "processor\t: 0\nvendor_id\t: GenuineIntel\n"
                  "model name\t: Intel(R) Core(TM)  i7-8650U CPU @ 1.90GHz\n\n"
                  "processor\t: 1\nmodel name\t: Other\n");
    DeviceFacts facts = DeviceFacts::current(fixture.roots);
    // Only the leading numbers of the release are kept; "-18-amd64" is dropped.
    EXPECT_EQ(facts.osVersion, "6.1.0");
    // The first processor's name is used, not "Other" from the second. Each run of spaces,
    // including the double one before i7, becomes a single hyphen, so the identifier is one word.
    EXPECT_EQ(facts.modelIdentifier, "Intel(R)-Core(TM)-i7-8650U-CPU-@-1.90GHz");
    // Shown to people as the kernel names it, one space between words.
    EXPECT_EQ(processorModelName(fixture.roots), "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz");
    // A measurement taken here names the machine by that one word.
    EXPECT_TRUE(ModelMeasurement::on(facts, "m", 10).wasTaken(facts));
    EXPECT_EQ(facts.physicalMemoryBytes, 8 * GiB);
    fixture.write(fixture.roots.proc / "sys" / "kernel" / "osrelease", "6.8\n");
    // A release with two numbers gets a zero as its third part.
    EXPECT_EQ(DeviceFacts::current(fixture.roots).osVersion, "6.8.0");
    // An Arm processor lists no model name.
    fixture.write(fixture.roots.proc / "cpuinfo",
                  "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n");
    EXPECT_EQ(DeviceFacts::current(fixture.roots).modelIdentifier, "unknown");
    EXPECT_EQ(processorModelName(fixture.roots), "");
    // A name of nothing but spaces counts as no name, so both results match the case above where
    // the line is absent.
    fixture.write(fixture.roots.proc / "cpuinfo", "model name\t:   \n");
    EXPECT_EQ(DeviceFacts::current(fixture.roots).modelIdentifier, "unknown");
    EXPECT_EQ(processorModelName(fixture.roots), "");

    const core::JSONValue json = core::encode(facts);
    EXPECT_EQ(*json["platform"], core::JSONValue("linux"));
    // Encoding and decoding must give back equal facts, so a field lost on either side shows here.
    EXPECT_EQ(core::decode<DeviceFacts>(json), facts);
    core::JSONValue unknown = json;
    unknown.set("platform", "beos");
    // A platform name outside the known set is refused rather than mapped to some default.
    EXPECT_THROW((void)core::decode<DeviceFacts>(unknown), core::DecodingError);
    const auto reading =
        core::decode<MemoryReading>(*core::JSONValue::parse(R"({"physicalBytes":5})"));
    // Keys missing from the JSON decode to empty optionals; only the physical size is given here.
    EXPECT_EQ(reading, (MemoryReading{5, std::nullopt, std::nullopt}));
}

TEST(DeviceReadingsTest, ThermalZonesAgainstTheirTrips) {
    // Read against zone 1's trips: 75000 is past active (50000) but under passive (85000), so
    // fair; 85000 is exactly at passive and already serious; 96000 is past hot (95000) and
    // critical before the critical trip itself is reached.
    const struct {
        std::int64_t temp;
        ThermalLevel expected;
    } cases[] = {{40000, ThermalLevel::nominal},
                 {75000, ThermalLevel::fair},
                 {85000, ThermalLevel::serious},
                 {96000, ThermalLevel::critical},
                 {105000, ThermalLevel::critical}};
    for (const auto &c : cases) {
        FixtureRoots fixture;
        // Most of zone 1's temperatures exceed this zone's 60000, so judging a zone by another
        // zone's trips would turn 75000 into critical instead of fair.
        fixture.zone(0, 30000, {{"critical", 60000}}); // cooler zone, lower trips
        fixture.zone(1, c.temp,
                     {{"active", 50000}, {"passive", 85000}, {"hot", 95000}, {"critical", 105000}});
        EXPECT_EQ(currentThermalLevel(fixture.roots), c.expected) << c.temp;
    }
    FixtureRoots noTrips;
    noTrips.zone(0, 99000, {});
    // Without trips there is nothing to compare with, so even 99000 stays nominal.
    EXPECT_EQ(currentThermalLevel(noTrips.roots), ThermalLevel::nominal);
    // The integer form does not clamp: 3 is critical, yet 7, beyond it, reads as fair.
    EXPECT_EQ(thermalLevel(7), ThermalLevel::fair);
    EXPECT_EQ(thermalLevel(0), ThermalLevel::nominal);
    EXPECT_EQ(thermalLevel(3), ThermalLevel::critical);
    EXPECT_LT(ThermalLevel::fair, ThermalLevel::serious);
}

TEST(DeviceReadingsTest, LevelStreamFollowsTheZones) {
    FixtureRoots fixture;
    fixture.zone(0, 40000, {{"passive", 85000}});
    auto levels = ThermalGovernor::levels(fixture.roots, 0.005);
    EXPECT_EQ(levels.next(), ThermalLevel::nominal);
    // Written only after the first level has been taken. The zones may be polled again before
    // this, so the stream must not repeat nominal, or the next expectation would fail.
    fixture.zone(0, 90000, {{"passive", 85000}});
    EXPECT_EQ(levels.next(), ThermalLevel::serious);
}

TEST(DeviceReadingsTest, PressureLevels) {
    FixtureRoots fixture;
    // With no pressure file the result is empty, which differs from a stall of zero: the level is
    // then judged from the memory reading.
    EXPECT_FALSE(readPressureStall(fixture.roots));
    fixture.write(fixture.roots.proc / "pressure" / "memory",
                  "some avg10=12.50 avg60=1.00 avg300=0.00 total=100\n"
                  "full avg10=3.00 avg60=0.00 avg300=0.00 total=10\n");
    const auto stall = readPressureStall(fixture.roots);
    ASSERT_TRUE(stall);
    // The avg10 value of each line is taken: 12.50 from "some" and 3.00 from "full". The longer
    // averages and totals play no part.
    EXPECT_EQ(stall->someAvg10, 12.5);
    EXPECT_EQ(stall->fullAvg10, 3.0);

    const MemoryReading plenty{100, 50, std::nullopt};
    // The first three rows have half the memory available, so the stall alone decides: a full
    // stall of 3 stays at warning and one of 10 is critical. The last three have no stall and use
    // the share available: 9 of 100 is a warning, 4 of 100 is critical, and an unknown amount
    // counts as normal.
    const struct {
        std::optional<PressureStall> stall;
        MemoryReading reading;
        MemoryPressureLevel expected;
    } cases[] = {
        {PressureStall{12.5, 3.0}, plenty, MemoryPressureLevel::warning},
        {PressureStall{12.5, 10.0}, plenty, MemoryPressureLevel::critical},
        {PressureStall{1.0, 0.0}, plenty, MemoryPressureLevel::normal},
        {std::nullopt, {100, 9, std::nullopt}, MemoryPressureLevel::warning},
        {std::nullopt, {100, 4, std::nullopt}, MemoryPressureLevel::critical},
        {std::nullopt, {100, std::nullopt, std::nullopt}, MemoryPressureLevel::normal},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(memoryPressureLevel(c.stall, c.reading), c.expected);
    }
}

TEST(DeviceReadingsTest, PressureSourceReportsEachRise) {
    FixtureRoots fixture;
    fixture.meminfo(1000, 500);
    // Rewrites both averages at once. std::to_string prints six decimals, so 20 becomes
    // "20.000000".
    const auto pressure = [&](double some, double full) {
        fixture.write(fixture.roots.proc / "pressure" / "memory",
                      "some avg10=" + std::to_string(some) +
                          " avg60=0 avg300=0 total=0\nfull avg10=" + std::to_string(full) +
                          " avg60=0 avg300=0 total=0\n");
    };
    // The source is not activated, so the calls to poll() below are the only checks and the
    // outcome does not depend on timing. A poll returns true for critical, false for warning and
    // nothing when there is no event.
    MemoryPressureSource source([](bool) {}, fixture.roots);
    pressure(0, 0);
    EXPECT_EQ(source.poll(), std::nullopt);
    pressure(20, 0);
    EXPECT_EQ(source.poll(), false);
    EXPECT_EQ(source.poll(), std::nullopt); // still warning: no new event
    pressure(20, 20);
    EXPECT_EQ(source.poll(), true);
    pressure(0, 0);
    // The fall to normal is silent but must be remembered, otherwise the warning that follows
    // would not count as a new rise.
    EXPECT_EQ(source.poll(), std::nullopt);
    pressure(20, 0);
    EXPECT_EQ(source.poll(), false);
}

TEST(DeviceReadingsTest, PressureSourceThreadDelivers) {
    FixtureRoots fixture;
    fixture.meminfo(1000, 10); // 1 % left: critical at once
    // The callback runs on the source's thread, so the mutex guards the list. All three objects
    // are declared before the source and therefore outlive it.
    std::mutex mutex;
    std::condition_variable_any changed;
    std::vector<bool> events;
    MemoryPressureSource source(
        [&](bool critical) {
            std::lock_guard lock(mutex);
            events.push_back(critical);
            changed.notify_all();
        },
        fixture.roots, 0.005);
    source.activate();
    // A second activation must have no effect; the exact comparison at the end would catch an
    // event delivered twice.
    source.activate();
    {
        std::unique_lock lock(mutex);
        // The predicate also covers an event that arrived before the wait began, which a bare wait
        // would miss.
        changed.wait(lock, [&] { return !events.empty(); });
    }
    // Called after the lock is released, so a callback waiting for the mutex can finish. The list
    // is then read without the lock, which relies on no callback running once cancel() has
    // returned.
    source.cancel();
    EXPECT_EQ(events, std::vector<bool>{true});
}

TEST(DeviceReadingsTest, ThisMachine) {
    const MemoryReading reading = MemoryReading::current();
    EXPECT_GT(reading.physicalBytes, 0);
    // Fatal, because the next line dereferences the value.
    ASSERT_TRUE(reading.availableBytes);
    EXPECT_LE(*reading.availableBytes, reading.physicalBytes);
    // A missing footprint becomes 0 and fails too.
    EXPECT_GT(reading.footprintBytes.value_or(0), 0);
    const DeviceFacts facts = DeviceFacts::current();
    EXPECT_EQ(facts.physicalMemoryBytes, reading.physicalBytes);
    // Two dots mean three parts, whatever the running kernel's release looks like.
    EXPECT_EQ(std::count(facts.osVersion.begin(), facts.osVersion.end(), '.'), 2);
    EXPECT_FALSE(facts.modelIdentifier.empty());
    EXPECT_EQ(facts.modelIdentifier.find(' '), std::string::npos);
    (void)currentThermalLevel();
    (void)readPressureStall();
}

} // namespace deviceReadingsTests
} // namespace
} // namespace zorva::local
