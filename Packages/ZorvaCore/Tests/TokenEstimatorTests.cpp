#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zorva::core {
namespace {
namespace tokenEstimatorTests {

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

TEST(TokenEstimator, IdeographsCountAtEveryOffsetInLongText) {
    // Letters around three ideographs, which start at every offset of an eight-byte word.
    for (std::size_t letters = 0; letters < 20; ++letters) {
        const std::string text = std::string(letters, 'a') +
                                 "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89" + std::string(letters, 'b');
        const auto expected = static_cast<std::int64_t>(std::ceil(double(2 * letters) / 3.6)) + 2;
        EXPECT_EQ(TokenEstimator::estimate(text), expected) << letters;
    }
}

TEST(TokenEstimator, MessagesAddTheirOverheads) {
    const ImageInput image{{0x89, 0x50}, "image/png"};
    // {"a":1,"q":"a/b"} is 15 bytes (5 tokens); "call_1" and "search" are 2 each.
    const ToolCall call{"call_1", "search", JSONValue::object({{"q", "a/b"}, {"a", 1}}),
                        std::nullopt};
    ToolCall withState = call;
    // {"format":"x","payload":"y"}: 28 bytes, 8 tokens.
    withState.providerState = JSONValue::object({{"payload", "y"}, {"format", "x"}});
    // Text that is not UTF-8 serialises as null (2 tokens), not as its own 3 bytes (1).
    const ToolCall unwritable{"", "", JSONValue(std::string("\xFF")), std::nullopt};

    struct Case {
        const char *name;
        PromptMessage message;
        std::int64_t tokens;
    };
    const Case cases[] = {
        {"empty user message", PromptMessage::user(""), 4},
        {"empty assistant message", PromptMessage::assistant(""), 4},
        {"text", PromptMessage::user("Hello, world!"), 8},
        {"two images", PromptMessage::user("", {image, image}), 2404},
        {"tool call", PromptMessage::assistant("", {call}), 4 + 2 + 8 + 2 + 5},
        {"tool call with provider state", PromptMessage::assistant("", {withState}),
         4 + 2 + 8 + 2 + 5 + 8},
        {"two tool calls", PromptMessage::assistant("Hello", {call, call}), 4 + 2 + 2 * 17},
        {"unserialisable arguments", PromptMessage::assistant("", {unwritable}), 4 + 8 + 2},
        // The tool name counts; the call identifier and the error flag do not.
        {"tool result", PromptMessage::tool("Hello", std::string(72, 'x'), "search"), 4 + 2 + 2},
        {"failed tool result",
         PromptMessage::tool("Hello", "id", "search", PromptMessage::ToolOutcome::error),
         4 + 2 + 2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TokenEstimator::estimate(c.message), c.tokens) << c.name;
    }
}

} // namespace tokenEstimatorTests
} // namespace
} // namespace zorva::core
