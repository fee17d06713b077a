#pragma once

#include "ZorvaAgents/Injection/InjectionFinding.hpp"

#include <unicode/uversion.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace zorva::agents {

// Looks for instruction-like passages in a tool's output: a fixed table of patterns plus one
// over the run's tool names, at most one finding per category. Compiled once per run; a scan is
// bounded by characters and by a wall-clock deadline, which every search checks while it
// backtracks as well as between its starting places.
class InjectionScanner {
public:
    static constexpr std::size_t maxScannedCharacters = 60000;
    static constexpr std::size_t maxReadScalars = 120000;
    static constexpr double deadlineSeconds = 0.4;

    struct Rule {
        InjectionFinding::Category category;
        std::shared_ptr<const icu::RegexPattern> pattern;
        // A rule whose tail runs along one unbroken stretch of `run` characters after its
        // `opening`: when a match tried at an opening fails, every later opening whose stretch
        // ends at the same place fails too, so the search goes on past the stretch.
        std::shared_ptr<const icu::RegexPattern> opening;
        std::shared_ptr<const icu::RegexPattern> run;
    };

    explicit InjectionScanner(const std::vector<std::string> &toolNames);

    [[nodiscard]] const std::vector<Rule> &rules() const { return m_rules; }
    // In table order, at most one per category.
    [[nodiscard]] std::vector<InjectionFinding> scan(std::string_view text) const;
    // The first match of one rule in a text already normalised, as a scan finds it with a
    // deadline of its own; absent when there is none.
    [[nodiscard]] std::optional<std::string> firstMatch(std::size_t rule,
                                                        std::string_view normalisedText) const;
    // Invisible format characters dropped, runs of white space but line feeds collapsed to one
    // space, cut to maxScannedCharacters.
    [[nodiscard]] static std::string normalise(std::string_view text);

private:
    std::vector<Rule> m_rules;
};

} // namespace zorva::agents
