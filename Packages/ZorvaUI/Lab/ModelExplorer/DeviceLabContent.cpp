/*
 * Turns the raw figures behind the device page into labelled rows, tiles, a badge and sentences.
 * Sizes in the rows and tiles pass through deviceBytes(), which decides between a formatted text
 * and no value, so a missing figure stays missing all the way to the page. The thermal badge and
 * sentence each switch over the same levels and must be changed together.
 */
#include "ZorvaUI/Lab/ModelExplorer/DeviceLabContent.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

namespace zorva::ui {
namespace {

// The length is passed along because a string view need not end in a null character.
QString deviceText(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// A figure that cannot be a size reads as missing, never as 0.
std::optional<QString> deviceBytes(std::optional<std::int64_t> bytes) {
    // Zero is kept as a real size, for instance of an empty cache: 0 is formatted, while -1 and an
    // absent figure both give no value.
    if (!bytes || *bytes < 0) {
        return std::nullopt;
    }
    return formattedByteCount(*bytes);
}

} // namespace

std::vector<FactContent> deviceFacts(const local::DeviceFacts &device, const std::string &name,
                                     bool lowPower) {
    // A physical memory of 0 is dropped before deviceBytes(), which would format it as a size. A
    // negative amount fails the same test.
    return {
        {QStringLiteral("Model"), QString::fromStdString(name), std::nullopt, true},
        {QStringLiteral("System"),
         deviceText(local::DeviceFacts::systemName(device.platform)) + QLatin1Char(' ') +
             QString::fromStdString(device.osVersion),
         std::nullopt, false},
        {QStringLiteral("Physical memory"),
         device.physicalMemoryBytes > 0 ? deviceBytes(device.physicalMemoryBytes) : std::nullopt,
         std::nullopt, false},
        {QStringLiteral("Low Power Mode"), lowPower ? QStringLiteral("On") : QStringLiteral("Off"),
         std::nullopt, false},
    };
}

std::vector<MemoryTileContent> memoryTiles(const local::MemoryReading &reading,
                                           const std::optional<local::MLXMemoryFigures> &runtime) {
    const QString name = deviceText(local::runtimeName);
    // The pointer to member picks the figure, so one check for absent runtime figures serves three
    // tiles. Without them the tiles keep their place and label and only lack a value.
    const auto figure = [&runtime](std::int64_t local::MLXMemoryFigures::*field) {
        return runtime ? deviceBytes((*runtime).*field) : std::nullopt;
    };
    return {
        {QStringLiteral("Available to Zorva"), deviceBytes(reading.availableBytes),
         QStringLiteral("memorychip")},
        {QStringLiteral("Used by Zorva"), deviceBytes(reading.footprintBytes),
         QStringLiteral("square.stack.3d.down.right")},
        {name + QStringLiteral(" active"), figure(&local::MLXMemoryFigures::activeBytes),
         QStringLiteral("cpu")},
        {name + QStringLiteral(" cache"), figure(&local::MLXMemoryFigures::cacheBytes),
         QStringLiteral("tray.full")},
        {name + QStringLiteral(" peak"), figure(&local::MLXMemoryFigures::peakBytes),
         QStringLiteral("arrow.up.to.line")},
    };
}

std::optional<QString> memoryNote(const local::MemoryReading &reading) {
    // Applies the same conversion as the "Available to Zorva" tile, so the note appears exactly
    // when that tile has no value. A reading of 0 bytes counts as reported and brings no note.
    if (deviceBytes(reading.availableBytes)) {
        return std::nullopt;
    }
    return QStringLiteral("This system does not report how much memory an app may still use, so "
                          "that figure is unavailable here.");
}

FactContent inMemoryFact(const local::LoadedModelInfo &model,
                         const std::optional<std::string> &cardName) {
    std::optional<QString> source;
    // The source line is written only when there is a weights figure to quote; otherwise the row
    // has none.
    if (auto weights = deviceBytes(model.weightsMemoryBytes)) {
        source = QStringLiteral("Weights: ") + *weights + QStringLiteral(", as ") +
                 deviceText(local::runtimeName) + QStringLiteral(" reports");
    }
    // A model without a card name is listed under its model ID.
    return {QStringLiteral("In memory"), QString::fromStdString(cardName.value_or(model.modelID)),
            source, false};
}

QString thermalName(local::ThermalLevel level) {
    return deviceText(core::rawValue(level));
}

BadgeContent thermalBadge(local::ThermalLevel level) {
    using Tone = design::ZorvaBadge::Tone;
    QString name = thermalName(level);
    // Only the first letter is raised, so "nominal" reads "Nominal" on the badge while
    // thermalName() keeps the stored form. This needs a name that is not empty.
    name[0] = name[0].toUpper();
    switch (level) {
    case local::ThermalLevel::nominal:
        return {name, QStringLiteral("thermometer.medium"), Tone::success};
    case local::ThermalLevel::fair:
        return {name, QStringLiteral("thermometer.medium"), Tone::neutral};
    case local::ThermalLevel::serious:
        return {name, QStringLiteral("thermometer.high"), Tone::warning};
    // Critical leaves the switch and shares the last return with a value outside the enum, so an
    // unknown level shows as danger rather than as normal.
    case local::ThermalLevel::critical:
        break;
    }
    return {name, QStringLiteral("thermometer.high"), Tone::danger};
}

QString thermalText(local::ThermalLevel level) {
    switch (level) {
    case local::ThermalLevel::nominal:
        return QStringLiteral("The device is at its normal temperature. Nothing is limited.");
    case local::ThermalLevel::fair:
        return QStringLiteral("The device is slightly warm. Nothing is limited yet.");
    case local::ThermalLevel::serious:
        return QStringLiteral("The device is hot. Answers are shortened and the context is "
                              "reduced until it cools down.");
    // Ends in the same fallback as thermalBadge(), so that an unmatched level gets the critical
    // sentence to go with its danger tone.
    case local::ThermalLevel::critical:
        break;
    }
    return QStringLiteral("The device is too hot to run a model. The model was unloaded; try "
                          "again when it has cooled down.");
}

std::vector<FactContent> storageFacts(std::int64_t modelBytes, std::size_t installedCount,
                                      const std::optional<StorageInfo> &storage,
                                      std::optional<std::int64_t> freeBytes) {
    std::optional<QString> files;
    // One file reads "1 file", while 0 and 2 read "0 files" and "2 files". Without storage figures
    // the text stays absent, so that no count is claimed.
    if (storage) {
        files =
            QString::number(storage->attachmentFiles) +
            (storage->attachmentFiles == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
    }
    // The four rows are listed whatever is missing, with only their values left out. Downloaded
    // models of 0 bytes still show a size, unlike physical memory in deviceFacts().
    return {
        {QStringLiteral("Downloaded models"), deviceBytes(modelBytes),
         QString::number(installedCount) + QStringLiteral(" installed"), false},
        {QStringLiteral("Database"),
         storage ? deviceBytes(storage->database) : std::optional<QString>(),
         QStringLiteral("Conversations, usage, settings"), false},
        {QStringLiteral("Attachments"),
         storage ? deviceBytes(storage->attachments) : std::optional<QString>(), files, false},
        {QStringLiteral("Free on this ") + deviceText(core::DeviceName::noun),
         deviceBytes(freeBytes), std::nullopt, false},
    };
}

QString batteryNotice() {
    const QString noun = deviceText(core::DeviceName::noun);
    // The last sentence describes the same measures as thermalText() does for serious and
    // critical, so a change to one wording has to be carried to the other.
    return QStringLiteral("Running a model on device uses the processor intensively, so the ") +
           noun +
           QStringLiteral(" warms up and the battery drains faster than during ordinary use. How "
                          "much depends on the model, the length of the answer, the ambient "
                          "temperature and the age of the battery; Zorva cannot predict it. When "
                          "the system reports a serious thermal state, Zorva shortens answers, "
                          "and at critical it unloads the model.");
}

QString compactedToast(std::int64_t saved) {
    // A saving of 0 or a negative one, where nothing was gained, takes this branch, so that the
    // byte count formatted below is at least 1.
    if (saved < 1) {
        return QStringLiteral("The database was already compact");
    }
    return formattedByteCount(saved) + QStringLiteral(" returned to the system");
}

QString unloadedToast() {
    return QStringLiteral("Models unloaded from memory");
}

} // namespace zorva::ui
