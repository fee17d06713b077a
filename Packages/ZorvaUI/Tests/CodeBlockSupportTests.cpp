/*
 * Checks what lies behind a code block without building a widget: the prompts made from code
 * actions, the colour runs with their cache, and plain-text copying. The highlighting tests hold
 * attributed, which goes through the cache, to the result of coloured, which works the same text
 * out afresh. The cache and the clipboard are shared by the whole process, so each test brings its
 * own inputs and does not count on a clean start.
 */
#include "ZorvaUI/Markdown/CodeAction.hpp"
#include "ZorvaUI/Markdown/CodeHighlighting.hpp"
#include "ZorvaUI/Markdown/MarkdownModel.hpp"
#include "ZorvaUI/Markdown/Pasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace codeBlockSupportTests {

TEST(CodeAction, PromptsFenceTheCodeWithTheLanguageAsWritten) {
    EXPECT_EQ(prompt(CodeAction::explain, "print(1)", "Python"),
              "Explain this Python code step by step, then summarise what it does in one "
              "sentence.\n\n```Python\nprint(1)\n```");
    // A missing language and an empty one must give this same text: no language word in the
    // sentence and a bare opening fence.
    const std::string plain = "Write unit tests for this code, covering normal cases and edge "
                              "cases. Return the tests in one code block.\n\n```\nx\n```";
    EXPECT_EQ(prompt(CodeAction::writeTests, "x", std::nullopt), plain);
    EXPECT_EQ(prompt(CodeAction::writeTests, "x", ""), plain);
    // Comparing has no prompt, so callers must be ready for nullopt; the loop below skips it for
    // that reason.
    EXPECT_EQ(prompt(CodeAction::compare, "x", "c"), std::nullopt);
    for (const CodeAction action : allCodeActions) {
        if (action != CodeAction::compare) {
            const auto text = prompt(action, "a", "go");
            ASSERT_TRUE(text);
            EXPECT_NE(text->find("this go code"), std::string::npos);
            EXPECT_TRUE(text->ends_with("\n\n```go\na\n```"));
        }
    }
}

TEST(CodeHighlighting, ColoursByKindAndKeysByTheCodeItself) {
    // Splits into five runs: let, " x = ", the quoted s, a lone space and the comment. Plain text
    // between tokens stays in one run with its spaces and has no colour.
    const auto coloured = CodeHighlighting::attributed("let x = \"s\" // c", "swift");
    ASSERT_EQ(coloured->size(), 5U);
    EXPECT_EQ((*coloured)[0], (CodeRun{"let", design::ZorvaColor::codeKeyword}));
    EXPECT_EQ((*coloured)[1], (CodeRun{" x = ", std::nullopt}));
    EXPECT_EQ((*coloured)[2], (CodeRun{"\"s\"", design::ZorvaColor::codeString}));
    EXPECT_EQ((*coloured)[4], (CodeRun{"// c", design::ZorvaColor::textTertiary}));
    EXPECT_EQ(CodeHighlighting::attributed("let x = \"s\" // c", "swift"), coloured);
    // Changing just the case of the language gives a different result, so the language is keyed as
    // written.
    EXPECT_NE(CodeHighlighting::attributed("let x = \"s\" // c", "Swift"), coloured);

    // Same language and length: still separate entries.
    const auto a = CodeHighlighting::attributed("ab", "c");
    const auto b = CodeHighlighting::attributed("ba", "c");
    EXPECT_EQ((*a)[0].text, "ab");
    EXPECT_EQ((*b)[0].text, "ba");

    const auto unknown = CodeHighlighting::attributed("if x", "text");
    EXPECT_EQ(*unknown, (ColouredCode{{"if x", std::nullopt}}));
    // Adds 400 different texts, v0 to v399. The count must then stand exactly at countLimit, so a
    // limit raised far above 400 needs a longer loop.
    for (int i = 0; i < 400; ++i) {
        (void)CodeHighlighting::attributed("v" + std::to_string(i), "c");
    }
    EXPECT_EQ(CodeHighlighting::cachedCount(), CodeHighlighting::countLimit);
}

// Each text fed one code point at a time, then edited mid-way, coloured through the cache; every
// step must equal a colouring made afresh.
TEST(CodeHighlighting, GrowingCodeColoursAsAFreshColouring) {
    struct Case {
        std::string language;
        std::string code;
    };
    // The samples hold constructs that run over line ends: block comments, triple quotes, escaped
    // newlines, CRLF and multi-byte characters. Many prefixes therefore stop inside an open one.
    const std::vector<Case> cases{
        {"swift", "/* a\n * b */ let x = \"\"\"\n  multi \\\"\"\"\n  \"\"\"\nfunc f() {}\n// c\n"},
        {"python", "def f():\n    '''doc\n    more'''\n    s = \"a\\\nb\"  # c\n    return 0x1F\n"},
        {"js", "const t = `a\n${b}\nc`;\nlet q = 'x\\\ny' /* m\n */ + f(1)\n"},
        {"html", "<!-- a\n b --><div class=\"x\">\n</div>\n<p id = 'y'>t</p>\n"},
        {"lua", "--[[ long\ncomment ]] local x = \"s\"\r\n-- line\r\nreturn nil\r\n"},
        {"c",
         "#include <x.h>\n/* e\u0301\n \u00fc */ int caf\u00e9 = 2;\n\"\u00fcn\u00ef\\\ncode\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        std::size_t at = 0;
        while (at < c.code.size()) {
            do {
                ++at;
            } while (at < c.code.size() &&
                     (static_cast<unsigned char>(c.code[at]) & 0xC0U) == 0x80U);
            const std::string prefix = c.code.substr(0, at);
            ASSERT_EQ(*CodeHighlighting::attributed(prefix, c.language),
                      CodeHighlighting::coloured(prefix, c.language))
                << prefix;
        }
        // The inserted text can close a comment or open a string, which changes the colours after
        // the cut; nothing remembered from the growing prefixes may show through.
        for (const std::size_t cut : {c.code.size() / 3, c.code.size() / 2}) {
            const std::string edited = c.code.substr(0, cut) + "*/\"'\n" + c.code.substr(cut);
            ASSERT_EQ(*CodeHighlighting::attributed(edited, c.language),
                      CodeHighlighting::coloured(edited, c.language))
                << edited;
        }
    }
}

TEST(Pasteboard, HoldsThePlainTextAlone) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    auto html = std::make_unique<QMimeData>();
    html->setHtml(QStringLiteral("<b>old</b>"));
    // The clipboard takes ownership of the data, hence the release. Starting with HTML there shows
    // that copy replaces the old contents and does not merely add text.
    clipboard->setMimeData(html.release());
    const MDTable table{{}, {{{MDInline::Text{"A"}}}, {{MDInline::Text{"B"}}}}, {{{}}}};
    Pasteboard::copy(MDBlock{MDBlock::Table{table}}.plainText());
    const QMimeData *data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    // The header cells join with a tab, and the empty body leaves just the newline after them.
    EXPECT_EQ(data->text(), QStringLiteral("A\tB\n"));
    EXPECT_FALSE(data->hasHtml());
}

} // namespace codeBlockSupportTests
} // namespace
} // namespace zorva::ui
