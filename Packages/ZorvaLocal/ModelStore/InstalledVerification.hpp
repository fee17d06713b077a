/*
 * Carries the answers to two questions about an installed model: do its files still match its
 * card, and does the catalogue offer a different version. Both types are plain values that
 * `ModelStore` fills and that put themselves into words through `summary`.
 */
#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::local {

// The outcome of checking an installed model's files against its card.
struct InstalledVerification {
    enum class State { intact, damaged, notInstalled, interrupted };

    std::string id{};
    // Starts as `notInstalled`, so a check that returns early needs to set nothing.
    State state = State::notInstalled;
    std::vector<std::string> damagedFiles{};
    std::vector<std::string> missingFiles{};
    // Files whose card entry has no digest; they do not make the state `damaged`.
    std::vector<std::string> unverifiableFiles{};
    // Adds up sizes from the card, including those of unverifiable files.
    std::int64_t bytesChecked = 0;
    core::Date checkedAt{};

    [[nodiscard]] bool isIntact() const noexcept { return state == State::intact; }
    // One sentence for the model's detail sheet.
    [[nodiscard]] std::string summary() const;

    friend bool operator==(const InstalledVerification &, const InstalledVerification &) = default;
};

// A newer catalogue version of an installed model.
struct ModelUpdate {
    std::string id{};
    std::string installedRevision{};
    std::string availableRevision{};
    std::int64_t installedBytes = 0;
    std::int64_t availableBytes = 0;
    // The offered card, not the installed one.
    LocalModelCard card{};

    [[nodiscard]] std::string summary() const;

    friend bool operator==(const ModelUpdate &, const ModelUpdate &) = default;
};

} // namespace zorva::local

template <>
struct zorva::core::EnumTraits<zorva::local::InstalledVerification::State> {
    using S = zorva::local::InstalledVerification::State;
    static constexpr std::array<std::pair<S, std::string_view>, 4> cases{{
        {S::intact, "intact"},
        {S::damaged, "damaged"},
        {S::notInstalled, "notInstalled"},
        {S::interrupted, "interrupted"},
    }};
};
