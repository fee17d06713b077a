#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::local {

struct LocalModelCard;

// One recorded run of a model: its speed, and the machine it ran on.
struct ModelMeasurement {
    std::string modelID{};
    double tokensPerSecond = 0;
    std::optional<double> timeToFirstToken{};
    std::optional<std::int64_t> peakMemoryBytes{};
    // Empty when unknown.
    std::string deviceModelIdentifier{};
    std::string machine{};
    std::string platform{};
    std::optional<std::string> date{};

    // A run on `device`: its model identifier names the machine; the platform is the device's
    // system name ("macOS", "Linux", else "iOS").
    [[nodiscard]] static ModelMeasurement
    on(const DeviceFacts &device, std::string modelID, double tokensPerSecond,
       std::optional<double> timeToFirstToken = std::nullopt,
       std::optional<std::int64_t> peakMemoryBytes = std::nullopt,
       std::optional<std::string> date = std::nullopt);
    // The run of a card's verification record; the machine's first word stands for its model
    // identifier. Absent without a record.
    [[nodiscard]] static std::optional<ModelMeasurement> fromCard(const LocalModelCard &card);

    [[nodiscard]] bool wasTaken(const DeviceFacts &device) const;
    // "42.5 tok/s" (whole numbers from 100), then ", first token in 0.25 s" when known.
    [[nodiscard]] std::string speedText() const;

    static constexpr auto fields() {
        using M = ModelMeasurement;
        return std::tuple{core::field("modelID", &M::modelID),
                          core::field("tokensPerSecond", &M::tokensPerSecond),
                          core::field("timeToFirstToken", &M::timeToFirstToken),
                          core::field("peakMemoryBytes", &M::peakMemoryBytes),
                          core::field("deviceModelIdentifier", &M::deviceModelIdentifier),
                          core::field("machine", &M::machine),
                          core::field("platform", &M::platform),
                          core::field("date", &M::date)};
    }
    friend bool operator==(const ModelMeasurement &a, const ModelMeasurement &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::ModelMeasurement>
    : zorva::core::FieldHash<zorva::local::ModelMeasurement> {};
