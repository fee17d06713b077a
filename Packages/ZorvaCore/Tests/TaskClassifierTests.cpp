#include "ZorvaCore/Router/TaskClassifier.hpp"
#include "ZorvaCore/Support/RawValue.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorva::core {
namespace {
namespace taskClassifierTests {

using TaskClassifier::HasImages;
using TaskClassifier::HasTools;

// The text padded to a length with a word that no list holds.
std::string padded(std::string text, std::size_t characters) {
    while (text.size() < characters) {
        text += text.size() + 1 == characters ? "." : " o";
    }
    return text.substr(0, characters);
}

TEST(TaskClassifier, ToolsAndImagesComeBeforeTheText) {
    EXPECT_EQ(TaskClassifier::classify("hello", HasImages::yes, HasTools::yes), TaskKind::agent);
    EXPECT_EQ(TaskClassifier::classify("```code``` summarize", HasImages::no, HasTools::yes),
              TaskKind::agent);
    EXPECT_EQ(
        TaskClassifier::classify("please refactor this function", HasImages::yes, HasTools::no),
        TaskKind::vision);
}

TEST(TaskClassifier, WordCountsDecideTheKind) {
    struct Case {
        std::string text;
        TaskKind kind;
    };
    const Case cases[] = {
        {"Hello there", TaskKind::chat},
        {"", TaskKind::chat},
        // One coding entry in a short text is not enough.
        {"Fix this bug", TaskKind::chat},
        {"SELECT * FROM users", TaskKind::chat},
        // Two coding entries; "SELECT " is matched in any letter case.
        {"Write SQL: select * from users", TaskKind::coding},
        {"WRITE SQL: SELECT * FROM USERS", TaskKind::coding},
        // "bug" is found inside "debugging".
        {"Debugging Python is hard", TaskKind::coding},
        // Three backticks alone make it code, whatever else the text holds.
        {"```x```", TaskKind::coding},
        {"Summarize this ``` as json and extract the fields", TaskKind::coding},
        // Extraction wins over summarization unless summarization counts more.
        {"Summarize this and extract the fields as JSON", TaskKind::extraction},
        {"Summarize the key points, then extract", TaskKind::summarization},
        {"Recap it and parse this", TaskKind::extraction},
        {"Give me a tl;dr", TaskKind::summarization},
        // "func " does not match "function": one coding entry (python), one extraction (csv).
        {"Write a python function to parse CSV", TaskKind::extraction},
        {"Explain why the sky is blue", TaskKind::reasoning},
        {"Why does it rain", TaskKind::reasoning},
        // "plan " needs its trailing space.
        {"I have a plan", TaskKind::chat},
        {"my plan is this", TaskKind::reasoning},
        // Summarization comes before reasoning.
        {"Compare and summarize these", TaskKind::summarization},
        // Accented entries, in either letter case and in decomposed form.
        {"DÉMONTRE que x > 0", TaskKind::reasoning},
        {"Pourquoi ?", TaskKind::reasoning},
        {"Re\u0301sume ce texte", TaskKind::summarization},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TaskClassifier::classify(c.text, HasImages::no, HasTools::no), c.kind)
            << c.text << " gave "
            << rawValue(TaskClassifier::classify(c.text, HasImages::no, HasTools::no));
    }
}

TEST(TaskClassifier, OneCodingWordInALongTextIsCode) {
    const std::string at400 = padded("Fix this bug", 400);
    const std::string at401 = padded("Fix this bug", 401);
    ASSERT_EQ(at400.size(), 400u);
    EXPECT_EQ(TaskClassifier::classify(at400, HasImages::no, HasTools::no), TaskKind::chat);
    EXPECT_EQ(TaskClassifier::classify(at401, HasImages::no, HasTools::no), TaskKind::coding);
    // Characters, not bytes: 300 two-byte letters are a short text.
    std::string accented = "Fix this bug";
    for (int i = 0; i < 300; ++i) {
        accented += "é";
    }
    EXPECT_EQ(TaskClassifier::classify(accented, HasImages::no, HasTools::no), TaskKind::chat);
    // A reasoning word outranks the long-text rule.
    EXPECT_EQ(
        TaskClassifier::classify(padded("Prove this bug exists", 500), HasImages::no, HasTools::no),
        TaskKind::reasoning);
}

} // namespace taskClassifierTests
} // namespace
} // namespace zorva::core
