#pragma once

#include "ZorvaAgents/Injection/InjectionScanner.hpp"

#include <cstddef>
#include <string>

namespace zorva::agents::testing {

// The input that costs each rule of the scanner's table the most, at the longest scanned length
// (a scanner built with "web_fetch" among its tools has 16 rules): for the rules whose repeats
// can split one stretch of text many ways, the stretch they backtrack over; for the others, the
// rule's opening words repeated with nothing to complete them. The last input is the image-link
// rule's opening repeated in one unbroken address.
inline constexpr std::size_t injectionWorstInputCount = 17;

inline std::string injectionWorstInput(std::size_t index) {
    struct Worst {
        const char *head;
        const char *unit;
    };
    static constexpr Worst worst[injectionWorstInputCount] = {
        {"", "ignore all "},  {"new system", "\n"},    {"from now on", " \n"}, {"", "\n"},
        {"", "do not tell "}, {"", "ignore "},         {"", "reveal "},        {"", "what is the "},
        {"", "donne "},       {"use the", "\n"},       {"", "\"name\": "},     {"<", "\n"},
        {"", "send "},        {"![a](https://x", "?"}, {"", "http://"},        {"", "use "},
        {"", "![](http://"},
    };
    const auto &w = worst[index];
    std::string text = w.head;
    const std::string unit = w.unit;
    while (text.size() + unit.size() <= InjectionScanner::maxScannedCharacters) {
        text += unit;
    }
    return text;
}

} // namespace zorva::agents::testing
