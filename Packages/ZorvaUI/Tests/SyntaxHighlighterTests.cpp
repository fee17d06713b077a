/*
 * Checks the code highlighter through its three entry points: cutting code into kinds of token,
 * choosing a grammar by language name, and lexing again from a remembered line start. Exact token
 * lists fix the rules, and the joined token texts must give back the input byte for byte. In the
 * resume test the line starts of a full run feed a second run on edited text, whose line starts
 * must equal those of lexing that text from the beginning.
 */
#include "ZorvaUI/Markdown/SyntaxHighlighter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace syntaxHighlighterTests {

using K = TokenKind;
using Tokens = std::vector<CodeToken>;

// Puts the token texts end to end, so a test can show that lexing drops, repeats or reorders
// nothing.
std::string joined(const Tokens &tokens) {
    std::string out;
    for (const CodeToken &token : tokens) {
        out += token.text;
    }
    return out;
}

// Neighbouring plain pieces come out as one token: "if(x)" gives "if" and "(x)", not three plain
// parts after the keyword. Empty code gives one empty plain token under a plain-text name such as
// "md", but no token at all under a real grammar.
TEST(SyntaxHighlighter, TokensByGrammar) {
    struct Case {
        std::string code;
        std::optional<std::string> language;
        Tokens expected;
    };
    // Some rows fix cuts that are easy to change by accident. In C the sign ends a number, so
    // "1e-5" becomes "1e", "-" and "5". An unclosed single quote in Python ends with its line,
    // newline included, while a backquoted text in TypeScript runs over lines. In "$# x" the
    // shell's "#" starts no comment. A capitalised word is a function before "(" and otherwise a
    // type, but a lone capital such as "A" stays plain.
    const std::vector<Case> cases = {
        {"x = 1", std::nullopt, {{"x = 1", K::plain}}},
        {"", "md", {{"", K::plain}}},
        {"", "swift", {}},
        {"if(x)", "c", {{"if", K::keyword}, {"(x)", K::plain}}},
        {"Foo(A) Bar", "swift", {{"Foo", K::function}, {"(A) ", K::plain}, {"Bar", K::type}}},
        {"x2 _1 0x1F 3.14f",
         "c",
         {{"x2 _1 ", K::plain}, {"0x1F", K::number}, {" ", K::plain}, {"3.14f", K::number}}},
        {"1e-5", "c", {{"1e", K::number}, {"-", K::plain}, {"5", K::number}}},
        {"/* open", "go", {{"/* open", K::comment}}},
        {"\"a\\\"b\"", "js", {{"\"a\\\"b\"", K::string}}},
        {"'ab\ncd", "py", {{"'ab\n", K::string}, {"cd", K::plain}}},
        {"`a\nb`", "ts", {{"`a\nb`", K::string}}},
        {"echo $# x", "sh", {{"echo", K::keyword}, {" $# x", K::plain}}},
        {"a # c\nb", "bash", {{"a ", K::plain}, {"# c", K::comment}, {"\nb", K::plain}}},
        {"#!x", "sh", {{"#!x", K::comment}}},
        {"SELECT Name", "sql", {{"SELECT", K::keyword}, {" Name", K::plain}}},
        {"<div class=\"x\">",
         "html",
         {{"<", K::punctuation},
          {"div", K::keyword},
          {" ", K::plain},
          {"class", K::attribute},
          {"=", K::plain},
          {"\"x\"", K::string},
          {">", K::plain}}},
        {"</div>", "xml", {{"</", K::punctuation}, {"div", K::keyword}, {">", K::plain}}},
        {"<!-- c -->x", "html", {{"<!-- c -->", K::comment}, {"x", K::plain}}},
        {"\"\"\"a\\\"\"\"\nb\"\"\"", "python", {{"\"\"\"a\\\"\"\"\nb\"\"\"", K::string}}},
        {"@property", "py", {{"@property", K::attribute}}},
        {"#[derive(Debug)]",
         "rust",
         {{"#[", K::plain},
          {"derive", K::function},
          {"(", K::plain},
          {"Debug", K::type},
          {")]", K::plain}}},
        {"#include <a>", "cpp", {{"#include", K::attribute}, {" <a>", K::plain}}},
        {"// a\n# b", "unknownlang", {{"// a", K::comment}, {"\n", K::plain}, {"# b", K::comment}}},
        {"A", "swift", {{"A", K::plain}}},
        {"@media x", "css", {{"@media", K::attribute}, {" x", K::plain}}},
        {"--[[ a ]] -- b",
         "lua",
         {{"--[[ a ]]", K::comment}, {" ", K::plain}, {"-- b", K::comment}}},
        {"% c", "latex", {{"% c", K::comment}}},
        {"caf\xC3\xA9() \xF0\x9F\x98\x80",
         "js",
         {{"caf\xC3\xA9", K::function}, {"() \xF0\x9F\x98\x80", K::plain}}},
    };
    for (const Case &c : cases) {
        const Tokens tokens = SyntaxHighlighter::tokens(c.code, c.language);
        EXPECT_EQ(tokens, c.expected) << c.code << " / " << c.language.value_or("-");
        // Also guards the table itself: an expected list that lost a character would pass the
        // comparison above but fail here.
        EXPECT_EQ(joined(tokens), c.code);
    }
}

// A name leads to one of three outcomes: a language's own grammar, whatever the case of its
// letters; the generic grammar for a name that is not known; or none for plain-text names, the
// empty name and no name.
TEST(SyntaxHighlighter, GrammarNames) {
    const auto swift = SyntaxHighlighter::grammar("swift");
    ASSERT_TRUE(swift);
    EXPECT_EQ(SyntaxHighlighter::grammar("Swift")->keywords, swift->keywords);
    EXPECT_TRUE(SyntaxHighlighter::grammar("PYTHON")->keywords->contains("elif"));
    EXPECT_TRUE(SyntaxHighlighter::grammar("Python3")->keywords->contains("elif"));
    // Names are neither trimmed nor split, so " swift" and "python extra" miss their languages and
    // get the same generic grammar as "zig". Its keywords mix those of several languages.
    for (const char *generic : {" swift", "python extra", "zig"}) {
        const auto g = SyntaxHighlighter::grammar(std::string(generic));
        ASSERT_TRUE(g);
        EXPECT_EQ(g->lineComments, (std::vector<std::string>{"//", "#"})) << generic;
        EXPECT_TRUE(g->keywords->contains("elif") && g->keywords->contains("nullptr") &&
                    g->keywords->contains("satisfies"));
    }
    for (const char *none : {"", "text", "md", "csv", "TXT"}) {
        EXPECT_FALSE(SyntaxHighlighter::grammar(std::string(none))) << none;
    }
    EXPECT_FALSE(SyntaxHighlighter::grammar(std::nullopt));
    // Exact sizes, so adding or removing a keyword in one of these languages means changing its
    // number here too.
    EXPECT_EQ(SyntaxHighlighter::grammar("sql")->keywords->size(), 82U);
    EXPECT_EQ(SyntaxHighlighter::grammar("swift")->keywords->size(), 71U);
    EXPECT_EQ(SyntaxHighlighter::grammar("java")->keywords->size(), 72U);
}

// The limit itself already counts as large: cutOff bytes give a single plain token. A long run of
// one letter can't show that shorter code is still lexed, so the repeated code below does that
// with its more than 1000 tokens.
TEST(SyntaxHighlighter, CutOffLeavesLargeCodePlain) {
    const std::string under(SyntaxHighlighter::cutOff - 1, 'a');
    const std::string at(SyntaxHighlighter::cutOff, 'a');
    const Tokens scanned = SyntaxHighlighter::tokens(under + "", "c");
    EXPECT_EQ(joined(scanned), under);
    EXPECT_EQ(SyntaxHighlighter::tokens(at, "c"), (Tokens{{at, K::plain}}));
    const std::string code = "int f() { return \"x\"; } // c\n";
    std::string longer;
    // Stops before a further copy would reach the limit, so the text stays below cutOff.
    while (longer.size() + code.size() < SyntaxHighlighter::cutOff) {
        longer += code;
    }
    const Tokens many = SyntaxHighlighter::tokens(longer, "cpp");
    EXPECT_EQ(joined(many), longer);
    EXPECT_GT(many.size(), 1000U);
}

TEST(SyntaxHighlighter, ResumesFromTheLastUnchangedLineStart) {
    using Mode = SyntaxHighlighter::LineStart::Mode;
    const std::string code = "let a = 1\n/* one\ntwo */ let s = \"\"\"\nx\n\"\"\"\nf(b)\n";
    const SyntaxHighlighter::Resumed full = SyntaxHighlighter::resume(code, "swift", {}, 0);
    EXPECT_EQ(full.from, 0U);
    EXPECT_EQ(full.tokens, SyntaxHighlighter::tokens(code, "swift"));
    // Each entry is the offset just after a newline, the state there, and the quote of an open
    // multi-line string or 0. The first line has 10 bytes, giving 10; the second has 7 and opens a
    // comment, giving 17 in blockComment. Offset 0 is not listed, while 47, the end of the text,
    // is.
    EXPECT_EQ(full.lines, (SyntaxHighlighter::LineStarts{{10, Mode::between, 0},
                                                         {17, Mode::blockComment, 0},
                                                         {36, Mode::multilineString, '"'},
                                                         {38, Mode::multilineString, '"'},
                                                         {42, Mode::between, 0},
                                                         {47, Mode::between, 0}}));

    // Changed from byte 40 on: lexed again from the line start at 38, inside the string.
    const std::string edited = code.substr(0, 40) + "\"\ny\n";
    // The last argument says how many leading bytes both texts share. The first 40 bytes end after
    // two of the three closing quotes and the edit supplies the third, so the string still closes.
    const SyntaxHighlighter::Resumed again =
        SyntaxHighlighter::resume(edited, "swift", full.lines, 40);
    // Of the old line starts, 38 is the last one not beyond byte 40; the next is 42.
    EXPECT_EQ(again.from, 38U);
    // The first new token is the rest of the string that opened at byte 32, before the resume
    // point.
    EXPECT_TRUE(again.continues);
    EXPECT_EQ(again.tokens, (Tokens{{"\"\"\"", K::string}, {"\ny\n", K::plain}}));
    // The line starts cover the whole text, those kept from before the resume point included, so
    // they can serve the next edit.
    EXPECT_EQ(again.lines, SyntaxHighlighter::resume(edited, "swift", {}, 0).lines);

    // Nothing shared before the first line start, or a plain-text name: from the beginning.
    EXPECT_EQ(SyntaxHighlighter::resume(edited, "swift", full.lines, 9).from, 0U);
    EXPECT_EQ(SyntaxHighlighter::resume(code, "text", full.lines, code.size()).tokens,
              (Tokens{{code, K::plain}}));
}

} // namespace syntaxHighlighterTests
} // namespace
} // namespace zorva::ui
