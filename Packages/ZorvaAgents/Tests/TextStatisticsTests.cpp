/*
 * Checks the text counters directly and then through the tool that prints them. The table compares
 * whole TextStatistics values, built by hand with counts, so each row fixes all seven numbers at
 * once. The tool test covers the output format, the size limit and unusual arguments, partly
 * through the registry and partly by calling run itself.
 */
#include "BuiltInToolTestSupport.hpp"
#include "ZorvaAgents/Tools/TextStatistics.hpp"
#include "ZorvaAgents/Tools/TextStatsTool.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorva::agents {
namespace {
namespace textStatisticsTests {

using core::JSONValue;

// The arguments follow the order in which the tool prints its lines, so a table row reads like the
// output.
TextStatistics counts(std::int64_t characters, std::int64_t withoutSpaces, std::int64_t words,
                      std::int64_t lines, std::int64_t sentences, std::int64_t paragraphs,
                      std::int64_t bytes) {
    TextStatistics stats;
    stats.characters = characters;
    stats.charactersWithoutSpaces = withoutSpaces;
    stats.words = words;
    stats.lines = lines;
    stats.sentences = sentences;
    stats.paragraphs = paragraphs;
    stats.bytes = bytes;
    return stats;
}

TEST(TextStatistics, CountsCharactersWordsLinesSentencesAndParagraphs) {
    struct Case {
        std::string text;
        TextStatistics stats;
    };
    // A final line break opens no new line: "a\n\nb\n" has 3 lines. Every full stop can end a
    // sentence, so "3.14" has 2 but is one word. In the flag row the bytes are 3 + 1 + 2 + 1 + 8 =
    // 15 for 5 characters. Punctuation alone gives neither words nor sentences.
    const Case cases[] = {
        {"", counts(0, 0, 0, 0, 0, 0, 0)},
        {"Hello, world!", counts(13, 12, 2, 1, 1, 1, 13)},
        {"a\n\nb\n", counts(5, 2, 2, 3, 1, 2, 5)},
        {"Wait... what?!", counts(14, 13, 2, 1, 2, 1, 14)},
        {"3.14", counts(4, 4, 1, 1, 2, 1, 4)},
        // CR LF is one character and one line break; a flag with its marks is one character.
        {"one\r\ntwo", counts(7, 6, 2, 2, 1, 1, 8)},
        {"e\u0301t\u00e9 \U0001F1E9\U0001F1EA", counts(5, 4, 1, 1, 1, 1, 15)},
        {"-- \u2014 ...", counts(8, 6, 0, 1, 0, 1, 10)},
        {"a\u2028b\u2029\u2029c", counts(6, 3, 3, 4, 1, 2, 12)},
        {"  \n \t\nx", counts(7, 1, 1, 3, 1, 1, 7)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TextStatistics(c.text), c.stats) << c.text;
    }
}

TEST(TextStatsTool, AnswersSevenLinesUpToTwoMegabytes) {
    const testing::CommaDecimalLocale locale;
    const auto tool = std::make_shared<const TextStatsTool>();
    EXPECT_EQ(
        testing::callThroughRegistry(tool, JSONValue::object({{"text", "Hello, world!"}})).text,
        "characters: 13\ncharacters_without_spaces: 12\nwords: 2\nlines: 1\nsentences: 1 "
        "(approximate)\nparagraphs: 1\nutf8_bytes: 13");
    // Exactly at the limit is still accepted; one byte more is refused below.
    const std::string largest(TextStatsTool::maxBytes, 'a');
    EXPECT_NE(
        tool->run(JSONValue::object({{"text", largest}}), {}, {}).text.find("utf8_bytes: 2000000"),
        std::string::npos);
    EXPECT_EQ(testing::toolFailure([&] {
                  (void)tool->run(JSONValue::object({{"text", largest + "a"}}), {}, {});
              }),
              "The text is larger than 2 MB.");
    // Calling run directly skips the schema check, and a text that is not a string then counts as
    // empty. Through the registry, missing text throws.
    EXPECT_EQ(tool->run(JSONValue::object({{"text", 5}}), {}, {}).text.substr(0, 14),
              "characters: 0\n");
    EXPECT_THROW((void)testing::callThroughRegistry(tool, JSONValue::object({})), ToolError);
}

} // namespace textStatisticsTests
} // namespace
} // namespace zorva::agents
