#include "ZorvaUI/Markdown/CodeAction.hpp"
#include "ZorvaUI/Markdown/CodeHighlighting.hpp"
#include "ZorvaUI/Markdown/MarkdownModel.hpp"
#include "ZorvaUI/Markdown/Pasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <memory>

namespace zorva::ui {
namespace {

TEST(CodeAction, PromptsFenceTheCodeWithTheLanguageAsWritten) {
    EXPECT_EQ(prompt(CodeAction::explain, "print(1)", "Python"),
              "Explain this Python code step by step, then summarise what it does in one "
              "sentence.\n\n```Python\nprint(1)\n```");
    const std::string plain = "Write unit tests for this code, covering normal cases and edge "
                              "cases. Return the tests in one code block.\n\n```\nx\n```";
    EXPECT_EQ(prompt(CodeAction::writeTests, "x", std::nullopt), plain);
    EXPECT_EQ(prompt(CodeAction::writeTests, "x", ""), plain);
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
    const auto coloured = CodeHighlighting::attributed("let x = \"s\" // c", "swift");
    ASSERT_EQ(coloured->size(), 5U);
    EXPECT_EQ((*coloured)[0], (CodeRun{"let", design::ZorvaColor::codeKeyword}));
    EXPECT_EQ((*coloured)[1], (CodeRun{" x = ", std::nullopt}));
    EXPECT_EQ((*coloured)[2], (CodeRun{"\"s\"", design::ZorvaColor::codeString}));
    EXPECT_EQ((*coloured)[4], (CodeRun{"// c", design::ZorvaColor::textTertiary}));
    EXPECT_EQ(CodeHighlighting::attributed("let x = \"s\" // c", "swift"), coloured);
    EXPECT_NE(CodeHighlighting::attributed("let x = \"s\" // c", "Swift"), coloured);

    // Same language and length: still separate entries.
    const auto a = CodeHighlighting::attributed("ab", "c");
    const auto b = CodeHighlighting::attributed("ba", "c");
    EXPECT_EQ((*a)[0].text, "ab");
    EXPECT_EQ((*b)[0].text, "ba");

    const auto unknown = CodeHighlighting::attributed("if x", "text");
    EXPECT_EQ(*unknown, (ColouredCode{{"if x", std::nullopt}}));
    for (int i = 0; i < 400; ++i) {
        (void)CodeHighlighting::attributed("v" + std::to_string(i), "c");
    }
    EXPECT_EQ(CodeHighlighting::cachedCount(), CodeHighlighting::countLimit);
}

TEST(Pasteboard, HoldsThePlainTextAlone) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    auto html = std::make_unique<QMimeData>();
    html->setHtml(QStringLiteral("<b>old</b>"));
    clipboard->setMimeData(html.release());
    const MDTable table{{}, {{{MDInline::Text{"A"}}}, {{MDInline::Text{"B"}}}}, {{{}}}};
    Pasteboard::copy(MDBlock{MDBlock::Table{table}}.plainText());
    const QMimeData *data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), QStringLiteral("A\tB\n"));
    EXPECT_FALSE(data->hasHtml());
}

} // namespace
} // namespace zorva::ui
