/*
 * Turns a live run or a catalog card's verification record into one ModelMeasurement, then answers
 * whether it belongs to a given device and how its speed reads as text. Both builders fill
 * deviceModelIdentifier, which is what the device match compares.
 */
#include "ZorvaLocal/CompatibilityEngine/ModelMeasurement.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"

#include <fmt/format.h>

namespace zorva::local {

ModelMeasurement ModelMeasurement::on(const DeviceFacts &device, std::string modelID,
                                      double tokensPerSecond,
                                      std::optional<double> timeToFirstToken,
                                      std::optional<std::int64_t> peakMemoryBytes,
                                      std::optional<std::string> date) {
    // The starting value also covers the simulator, which has no branch below.
    std::string platform = "iOS";
    if (device.platform == DeviceFacts::Platform::macOS) {
        platform = "macOS";
    } else if (device.platform == DeviceFacts::Platform::linux) {
        platform = std::string(core::DeviceName::system);
    }
    return ModelMeasurement{std::move(modelID),  tokensPerSecond,        timeToFirstToken,
                            peakMemoryBytes,     device.modelIdentifier, device.modelIdentifier,
                            std::move(platform), std::move(date)};
}

std::optional<ModelMeasurement> ModelMeasurement::fromCard(const LocalModelCard &card) {
    if (!card.verified) {
        return std::nullopt;
    }
    const VerifiedRecord &record = *card.verified;
    // Leading spaces are skipped, so "  Box-7 64 GB" gives "Box-7". A machine of one word has no
    // space after it and is taken to its end; an empty or blank one leaves the identifier empty.
    const std::size_t start = record.machine.find_first_not_of(' ');
    std::string firstWord;
    if (start != std::string::npos) {
        const std::size_t end = record.machine.find(' ', start);
        firstWord = record.machine.substr(start, end == std::string::npos ? end : end - start);
    }
    return ModelMeasurement{card.id,
                            record.tokensPerSecond,
                            record.timeToFirstToken,
                            record.peakMemoryBytes,
                            std::move(firstWord),
                            record.machine,
                            record.platform,
                            record.date};
}

bool ModelMeasurement::wasTaken(const DeviceFacts &device) const {
    // An empty identifier matches no device, not even one whose own identifier is empty, and a
    // simulator never counts as the measured machine.
    return device.platform != DeviceFacts::Platform::simulator && !deviceModelIdentifier.empty() &&
           deviceModelIdentifier == device.modelIdentifier;
}

std::string ModelMeasurement::speedText() const {
    // The unrounded speed picks the format: 123.4 is shown as "123 tok/s".
    std::string text = tokensPerSecond >= 100 ? fmt::format("{:.0f} tok/s", tokensPerSecond)
                                              : fmt::format("{:.1f} tok/s", tokensPerSecond);
    if (timeToFirstToken) {
        text += fmt::format(", first token in {:.2f} s", *timeToFirstToken);
    }
    return text;
}

} // namespace zorva::local
