#include "ZorvaCore/Budget/TokenEstimator.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorva::core {
namespace {

TEST(TokenEstimator, TextByBytesAndCJKCharacters) {
    struct Case {
        const char *name;
        std::string text;
        std::int64_t tokens;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"Hello", "Hello", 2},
        {"Hello, world!", "Hello, world!", 4},
        {"36 letters", std::string(36, 'a'), 10},
        {"37 letters", std::string(37, 'a'), 11},
        {"three ideographs", "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89", 2},
        {"ideographs, space, four letters", "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89 abcd", 4},
        {"five hiragana", "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE3\x81\x88\xE3\x81\x8A", 4},
        {"three Hangul syllables", "\xEA\xB0\x80\xEB\x82\x98\xED\x9E\xA3", 2},
        {"emoji of four bytes", "\xF0\x9F\x98\x80", 2},
        {"accented letter", "\xC3\xA9", 1},
        // Range ends count as CJK (4 -> 3 tokens); their neighbours as 3 bytes (12 -> 4).
        {"ends of kana and compatibility", "\xE3\x81\x80\xE3\x83\xBF\xEF\xAB\xBF\xEF\xA4\x80", 3},
        {"beside kana and compatibility", "\xE3\x80\xBF\xE3\x84\x80\xEF\xAC\x80\xEF\xA3\xBF", 4},
        // Ends of extension A, unified ideographs, Hangul: 6 -> 4; their neighbours 18 bytes -> 5.
        {"ends of ideographs and Hangul",
         "\xE3\x90\x80\xE4\xB6\xBF\xE4\xB8\x80\xE9\xBF\xBF\xEA\xB0\x80\xED\x9E\xAF", 4},
        {"beside ideographs and Hangul",
         "\xE3\x8F\xBF\xE4\xB7\x80\xE4\xB7\xBF\xEA\x80\x80\xEA\xAF\xBF\xED\x9E\xB0", 5},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TokenEstimator::estimate(c.text), c.tokens) << c.name;
    }
}

TEST(TokenEstimator, MixedScriptsAddTheirCeilingsApart) {
    // 8 ideographs give ceil(5) = 5; 37 bytes give 11: the parts are rounded up separately.
    std::string text(37, 'x');
    for (int i = 0; i < 8; ++i) {
        text += "\xE5\xAD\x97";
    }
    EXPECT_EQ(TokenEstimator::estimate(text), 16);
}

} // namespace
} // namespace zorva::core
