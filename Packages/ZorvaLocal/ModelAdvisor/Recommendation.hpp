#pragma once

#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaLocal/CompatibilityEngine/CompatibilityReport.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zorva::local {

// What the user wants an on-device model for.
enum class AdvisorGoal {
    everydayChat,
    advancedReasoning,
    mathematics,
    programming,
    imageAnalysis,
    multilingual,
    fastest,
    bestQuality,
    lowestMemory,
    offlinePrivacy
};

// The goal's display name ("Everyday chat").
[[nodiscard]] std::string_view title(AdvisorGoal goal);
// The goal as it reads inside a sentence ("everyday chat").
[[nodiscard]] std::string_view phrase(AdvisorGoal goal);

// The advisor's answer for one goal: a primary pick, up to three alternatives, the cards left
// out and, without a primary, why.
struct Recommendation {
    // One weighted part of a pick's score.
    struct ScoreComponent {
        // "match", "fit", "speed", "quality", "small" or "installed".
        std::string name;
        double value = 0; // 0...1
        double weight = 0;

        [[nodiscard]] double contribution() const noexcept { return value * weight; }

        static constexpr auto fields() {
            return std::tuple{core::field("name", &ScoreComponent::name),
                              core::field("value", &ScoreComponent::value),
                              core::field("weight", &ScoreComponent::weight)};
        }
        friend bool operator==(const ScoreComponent &a, const ScoreComponent &b) {
            return core::equalFields(a, b);
        }
    };

    // One scored candidate; identified by its card's id.
    struct Pick {
        LocalModelCard card;
        // Rounded to four decimal places.
        double score = 0;
        std::vector<ScoreComponent> components;
        CompatibilityReport compatibility;
        bool isInstalled = false;
        bool isExperimental = false;
        std::vector<std::string> reasons;
        std::string summary;

        [[nodiscard]] const std::string &id() const noexcept { return card.id; }

        static constexpr auto fields() {
            using P = Pick;
            return std::tuple{core::field("card", &P::card),
                              core::field("score", &P::score),
                              core::field("components", &P::components),
                              core::field("compatibility", &P::compatibility),
                              core::field("isInstalled", &P::isInstalled),
                              core::field("isExperimental", &P::isExperimental),
                              core::field("reasons", &P::reasons),
                              core::field("summary", &P::summary)};
        }
        friend bool operator==(const Pick &a, const Pick &b) { return core::equalFields(a, b); }
    };

    // A candidate left out, and why.
    struct Exclusion {
        std::string modelID;
        std::string reason;

        static constexpr auto fields() {
            return std::tuple{core::field("modelID", &Exclusion::modelID),
                              core::field("reason", &Exclusion::reason)};
        }
        friend bool operator==(const Exclusion &a, const Exclusion &b) {
            return core::equalFields(a, b);
        }
    };

    AdvisorGoal goal = AdvisorGoal::everydayChat;
    std::optional<Pick> primary{};
    std::vector<Pick> alternatives{};
    // Absent whenever there is a primary.
    std::optional<std::string> nothingSuitableReason{};
    // In ascending order of card id.
    std::vector<Exclusion> excluded{};

    [[nodiscard]] bool isNothingSuitable() const noexcept { return !primary; }
    // The primary's summary, else why there is none.
    [[nodiscard]] std::string headline() const;

    static constexpr auto fields() {
        using R = Recommendation;
        return std::tuple{core::field("goal", &R::goal), core::field("primary", &R::primary),
                          core::field("alternatives", &R::alternatives),
                          core::field("nothingSuitableReason", &R::nothingSuitableReason),
                          core::field("excluded", &R::excluded)};
    }
    friend bool operator==(const Recommendation &a, const Recommendation &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct zorva::core::EnumTraits<zorva::local::AdvisorGoal> {
    using G = zorva::local::AdvisorGoal;
    static constexpr std::array<std::pair<G, std::string_view>, 10> cases{{
        {G::everydayChat, "everydayChat"},
        {G::advancedReasoning, "advancedReasoning"},
        {G::mathematics, "mathematics"},
        {G::programming, "programming"},
        {G::imageAnalysis, "imageAnalysis"},
        {G::multilingual, "multilingual"},
        {G::fastest, "fastest"},
        {G::bestQuality, "bestQuality"},
        {G::lowestMemory, "lowestMemory"},
        {G::offlinePrivacy, "offlinePrivacy"},
    }};
};

template <>
struct std::hash<zorva::local::Recommendation::ScoreComponent>
    : zorva::core::FieldHash<zorva::local::Recommendation::ScoreComponent> {};
template <>
struct std::hash<zorva::local::Recommendation::Pick>
    : zorva::core::FieldHash<zorva::local::Recommendation::Pick> {};
template <>
struct std::hash<zorva::local::Recommendation::Exclusion>
    : zorva::core::FieldHash<zorva::local::Recommendation::Exclusion> {};
template <>
struct std::hash<zorva::local::Recommendation>
    : zorva::core::FieldHash<zorva::local::Recommendation> {};
