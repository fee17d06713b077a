/*
 * Checks the texts, figures, symbols and tones the device page shows, by calling the functions
 * that turn plain readings into rows, tiles, badges and toasts. No hardware is read: each test
 * makes its readings by hand, so the results are the same on every machine. Small helpers flatten
 * rows and tiles into single strings, which lets one comparison cover content and order together.
 * A rule runs through the tests: a figure that is unknown or impossible is shown as missing, while
 * a real zero is shown as zero.
 */
#include "ZorvaUI/Lab/ModelExplorer/DeviceLabContent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace deviceLabContentTests {

using local::ThermalLevel;
using Tone = design::ZorvaBadge::Tone;

// Writes a row as "label=value [source]", with " mono" added for fixed-width values. A missing
// value becomes "-"; a missing source and an empty one both give "[]", so tests that must tell
// them apart look at the field itself.
std::string shownFact(const FactContent &fact) {
    return fact.label.toStdString() + "=" + fact.value.value_or(QStringLiteral("-")).toStdString() +
           " [" + fact.source.value_or(QString()).toStdString() + "]" + (fact.mono ? " mono" : "");
}

std::vector<std::string> shownFacts(const std::vector<FactContent> &facts) {
    std::vector<std::string> lines;
    for (const auto &fact : facts) {
        lines.push_back(shownFact(fact));
    }
    return lines;
}

// Writes a tile as "label=value symbol", with "-" for a missing value.
std::vector<std::string> shownTiles(const std::vector<MemoryTileContent> &tiles) {
    std::vector<std::string> lines;
    for (const auto &tile : tiles) {
        lines.push_back(tile.label.toStdString() + "=" +
                        tile.value.value_or(QStringLiteral("-")).toStdString() + " " +
                        tile.symbol.toStdString());
    }
    return lines;
}

TEST(DeviceLabContent, TheDeviceRowsNameThisComputer) {
    local::DeviceFacts device;
    device.osVersion = "6.1.0";
    // Sizes count in steps of 1024: 17,179,869,184 is 16 x 1024^3, hence "16.0 GB".
    device.physicalMemoryBytes = 17'179'869'184;
    EXPECT_EQ(shownFacts(deviceFacts(device, "AMD EPYC 7763", true)),
              (std::vector<std::string>{"Model=AMD EPYC 7763 [] mono", "System=Linux 6.1.0 []",
                                        "Physical memory=16.0 GB []", "Low Power Mode=On []"}));
    // Zero bytes of physical memory means the figure is unknown, so the row stays in its place but
    // has no value.
    device.physicalMemoryBytes = 0;
    EXPECT_EQ(shownFact(deviceFacts(device, "cpu", false)[2]), "Physical memory=- []");
    EXPECT_EQ(shownFact(deviceFacts(device, "cpu", false)[3]), "Low Power Mode=Off []");
}

TEST(DeviceLabContent, TilesShowWhatIsReadAndNothingElse) {
    // The second figure is the memory still available (8 x 1024^3, "8.0 GB") and the third what
    // the app uses (3 x 1024^2, "3 MB"). The first, 16 GB, appears in no tile.
    local::MemoryReading reading{17'179'869'184, 8'589'934'592, 3'145'728};
    // Without runtime figures the three runtime tiles remain, each without a value, so the number
    // and order of tiles do not change.
    EXPECT_EQ(shownTiles(memoryTiles(reading, std::nullopt)),
              (std::vector<std::string>{"Available to Zorva=8.0 GB memorychip",
                                        "Used by Zorva=3 MB square.stack.3d.down.right",
                                        "Zorva CPU runtime active=- cpu",
                                        "Zorva CPU runtime cache=- tray.full",
                                        "Zorva CPU runtime peak=- arrow.up.to.line"}));
    EXPECT_FALSE(memoryNote(reading));
    // Active, cache and peak, in that order. The cache of 0 is a real reading and must show as "0
    // KB", not as missing.
    const local::MLXMemoryFigures runtime{1'048'576, 0, 2'097'152};
    const auto tiles = memoryTiles(local::MemoryReading{}, runtime);
    EXPECT_EQ(tiles[0].value, std::nullopt);
    EXPECT_EQ(tiles[1].value, std::nullopt);
    EXPECT_EQ(tiles[2].value, QStringLiteral("1 MB"));
    EXPECT_EQ(tiles[3].value, QStringLiteral("0 KB"));
    EXPECT_EQ(tiles[4].value, QStringLiteral("2 MB"));
    // The note explains the gap in the first tile, so it appears just when the available figure
    // cannot be shown; the full reading above gave none.
    EXPECT_EQ(memoryNote(local::MemoryReading{}),
              QStringLiteral("This system does not report how much memory an app may still use, "
                             "so that figure is unavailable here."));
    // A count that cannot be a size is missing, never 0.
    const local::MemoryReading odd{-1, -5, -1};
    EXPECT_EQ(memoryTiles(odd, local::MLXMemoryFigures{-1, -1, -1})[2].value, std::nullopt);
    EXPECT_EQ(memoryTiles(odd, std::nullopt)[0].value, std::nullopt);
    // A negative available figure counts as unreported, so it brings the note as an empty reading
    // does.
    EXPECT_TRUE(memoryNote(odd));
}

TEST(DeviceLabContent, LoadedModelsNameTheirCardAndWeights) {
    local::LoadedModelInfo loaded;
    loaded.modelID = "tiny-a";
    // With no card name to show, the model's ID stands in for it, and with no weights figure the
    // row has no source text.
    EXPECT_EQ(shownFact(inMemoryFact(loaded, std::nullopt)), "In memory=tiny-a []");
    // 1.5 x 1024^2 bytes: megabytes are rounded to whole numbers, so 1.5 shows as "2 MB".
    loaded.weightsMemoryBytes = 1'572'864;
    EXPECT_EQ(shownFact(inMemoryFact(loaded, std::string("Tiny A"))),
              "In memory=Tiny A [Weights: 2 MB, as Zorva CPU runtime reports]");
}

// Walks the four levels through every function that describes them, so the name, badge, symbol,
// tone and advice of one level are checked together. Nominal and fair share a thermometer, as do
// serious and critical, which leaves the tone and text to tell them apart.
TEST(DeviceLabContent, TheThermalTable) {
    struct Case {
        ThermalLevel level;
        const char *name;
        const char *badge;
        const char *symbol;
        Tone tone;
        const char *text;
    };
    const Case cases[] = {
        {ThermalLevel::nominal, "nominal", "Nominal", "thermometer.medium", Tone::success,
         "The device is at its normal temperature. Nothing is limited."},
        {ThermalLevel::fair, "fair", "Fair", "thermometer.medium", Tone::neutral,
         "The device is slightly warm. Nothing is limited yet."},
        {ThermalLevel::serious, "serious", "Serious", "thermometer.high", Tone::warning,
         "The device is hot. Answers are shortened and the context is reduced until it cools "
         "down."},
        {ThermalLevel::critical, "critical", "Critical", "thermometer.high", Tone::danger,
         "The device is too hot to run a model. The model was unloaded; try again when it has "
         "cooled down."},
    };
    // The rows are compared as a whole sentence, so any rewording of the advice has to be made
    // here too.
    for (const Case &c : cases) {
        EXPECT_EQ(thermalName(c.level).toStdString(), c.name);
        const BadgeContent badge = thermalBadge(c.level);
        EXPECT_EQ(badge.text.toStdString(), c.badge);
        EXPECT_EQ(badge.symbol, QString::fromUtf8(c.symbol));
        EXPECT_EQ(badge.tone, c.tone) << c.name;
        EXPECT_EQ(thermalText(c.level).toStdString(), c.text);
    }
}

TEST(DeviceLabContent, StorageRowsCountFilesAndShowMissingFigures) {
    // No installed models is a known 0, shown as "0 KB" and "0 installed", whereas absent storage
    // information and free space show "-".
    EXPECT_EQ(shownFacts(storageFacts(0, 0, std::nullopt, std::nullopt)),
              (std::vector<std::string>{"Downloaded models=0 KB [0 installed]",
                                        "Database=- [Conversations, usage, settings]",
                                        "Attachments=- []", "Free on this computer=- []"}));
    struct Case {
        std::int64_t files;
        const char *source;
    };
    // Only a count of one takes the singular; zero reads "0 files".
    for (const Case c : {Case{0, "0 files"}, Case{1, "1 file"}, Case{12, "12 files"}}) {
        const auto rows =
            storageFacts(2'500'000'000, 2, StorageInfo{409'000, 12'000, c.files}, 1'000'000);
        EXPECT_EQ(rows[2].source, QString::fromUtf8(c.source));
        // 2,500,000,000 / 1024^3 is about 2.33, shown with one decimal as "2.3 GB".
        EXPECT_EQ(shownFact(rows[0]), "Downloaded models=2.3 GB [2 installed]");
        // 409,000 / 1024 is about 399.4, rounded to "399 KB".
        EXPECT_EQ(shownFact(rows[1]), "Database=399 KB [Conversations, usage, settings]");
        // A million bytes is still below 1024^2, so it stays in kilobytes: 976.6 rounds up to "977
        // KB".
        EXPECT_EQ(rows[3].value, QStringLiteral("977 KB"));
    }
    // A negative size is no size: the models row and the free space row lose their value instead
    // of showing a negative number or 0.
    EXPECT_EQ(storageFacts(-1, 0, std::nullopt, -1)[0].value, std::nullopt);
    EXPECT_EQ(storageFacts(-1, 0, std::nullopt, -1)[3].value, std::nullopt);
}

TEST(DeviceLabContent, TheToastsOfTheActions) {
    EXPECT_EQ(compactedToast(0), QStringLiteral("The database was already compact"));
    // A negative result gets the same words as zero, so the toast never speaks of a negative
    // amount returned.
    EXPECT_EQ(compactedToast(-3), QStringLiteral("The database was already compact"));
    // 2,500,000 / 1024^2 is about 2.38, rounded to "2 MB".
    EXPECT_EQ(compactedToast(2'500'000), QStringLiteral("2 MB returned to the system"));
    EXPECT_EQ(unloadedToast(), QStringLiteral("Models unloaded from memory"));
    // Only fragments of the notice are fixed: it must say that the computer warms up and must not
    // mention graphics, while the rest can be reworded freely.
    EXPECT_TRUE(batteryNotice().contains(QStringLiteral("so the computer warms up")));
    EXPECT_FALSE(batteryNotice().contains(QStringLiteral("graphics")));
}

} // namespace deviceLabContentTests
} // namespace
} // namespace zorva::ui::testing
