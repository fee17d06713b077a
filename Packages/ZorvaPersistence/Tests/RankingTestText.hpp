#pragma once

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence::testing {

// Texts for ranking tests: up to `maxWords` words of a small vocabulary, the first words far
// more common than the last; every fourth text is the same pair of words, so scores tie.
inline std::string rankingText(std::mt19937 &random, int index, int maxWords) {
    static constexpr std::array<std::string_view, 8> vocabulary{
        "alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    if (index % 4 == 0) {
        return "alpha beta";
    }
    std::string text;
    const auto count = 1 + random() % static_cast<unsigned>(maxWords);
    for (unsigned i = 0; i < count; ++i) {
        text += (i == 0 ? "" : " ");
        text += vocabulary[std::min(random() % vocabulary.size(), random() % vocabulary.size())];
    }
    return text;
}

// Queries of one to three words, common and rare, whole and as prefixes.
inline const std::vector<std::string> &rankingQueries() {
    static const std::vector<std::string> queries{"alpha",
                                                  "beta",
                                                  "theta",
                                                  "alpha beta",
                                                  "gam",
                                                  "eta",
                                                  "zeta eta",
                                                  "delta epsilon theta",
                                                  "alpha theta zeta",
                                                  "omega"};
    return queries;
}

} // namespace zorva::persistence::testing
