#pragma once

#include "ZorvaLocal/ModelAdvisor/Recommendation.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::local {

// Which on-device model to use for a goal on this device: every card assessed, those that
// cannot serve left out, the rest scored with the goal's weights, ranked and explained. Pure:
// the same arguments always give the same recommendation.
struct ModelAdvisor {
    using Weights = std::map<AdvisorGoal, std::map<std::string, double, std::less<>>>;

    [[nodiscard]] static Recommendation
    recommend(AdvisorGoal goal, std::span<const LocalModelCard> candidates,
              const std::set<std::string, std::less<>> &installed, const DeviceFacts &device,
              std::span<const ModelMeasurement> measurements,
              const std::optional<MemoryReading> &memory, ThermalLevel thermal,
              const RuntimeSupport &runtimeSupport);

    // The card tag a goal looks for; absent for the goals without one.
    [[nodiscard]] static std::optional<std::string_view> goalTag(AdvisorGoal goal);
    // How well the card suits the goal, 0...1.
    [[nodiscard]] static double matchScore(AdvisorGoal goal, const LocalModelCard &card);
    // From the parameter count, less for fewer than four bits per weight; 0...1.
    [[nodiscard]] static double qualityScore(const LocalModelCard &card);
    // The bits of a quantisation text ("4bit", "8 Bit", "3bit-dwq"); absent when it names none.
    [[nodiscard]] static std::optional<std::int64_t> quantizationBits(std::string_view text);
    // The pick's reason sentences, each lower-case first and without a full stop.
    [[nodiscard]] static std::vector<std::string>
    reasons(AdvisorGoal goal, const LocalModelCard &card, const CompatibilityReport &report,
            bool isInstalled, double match, bool anyTagged);
    // The first three reasons joined into the tail of a sentence.
    [[nodiscard]] static std::string because(std::span<const std::string> reasons);
    // Each goal's weight per score component; every row sums to 1.
    [[nodiscard]] static const Weights &weights();
};

} // namespace zorva::local
