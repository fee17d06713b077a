/*
 * Pins the wording and the small display decisions of KnowledgeContent: progress, import issues,
 * toasts, search hits, document labels and highlighted passages. The helpers are called as static
 * functions on plain values, so no controller, store or event handling is involved. Most cases are
 * tables of input and expected output, chosen at the points where the wording changes, such as
 * none, one and several. The last test differs: it fills a QTextDocument and reads the formatting
 * back from it.
 */
#include "ZorvaUI/Knowledge/KnowledgeContent.hpp"

#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace knowledgeContentTests {

using Content = KnowledgeContent;
using Progress = KnowledgeController::Progress;
using Issue = KnowledgeController::Issue;

TEST(KnowledgeContentTexts, ProgressAndIssues) {
    // The line is built from the stage, the index and the total; the file name is left out.
    EXPECT_EQ(Content::progressLine(Progress{"a.pdf", 2, 5, "Reading"}),
              QStringLiteral("Reading file 2 of 5"));
    // A single file yields no fraction at all, which is a different result from zero.
    EXPECT_EQ(Content::progressFraction(Progress{"a", 1, 1, "Reading"}), std::nullopt);
    // The fraction counts the files finished before the current one: file 1 of 4 gives 0/4, and
    // file 4 of 4 gives 3/4 = 0.75. It therefore stays below 1 while the last file is still being
    // worked on.
    EXPECT_EQ(Content::progressFraction(Progress{"a", 1, 4, "Reading"}), 0.0);
    EXPECT_EQ(Content::progressFraction(Progress{"a", 4, 4, "Indexing"}), 0.75);
    // The name holds "<b>" to show that titles carry it unescaped. Only a failed file gets "was
    // not imported" after its name.
    const std::vector<std::tuple<Issue::Kind, design::NoticeCard::Kind, QString>> issues{
        {Issue::Kind::failed, design::NoticeCard::Kind::error,
         QStringLiteral("\u201Cr<b>.pdf\u201D was not imported")},
        {Issue::Kind::duplicate, design::NoticeCard::Kind::info,
         QStringLiteral("\u201Cr<b>.pdf\u201D")},
        {Issue::Kind::truncated, design::NoticeCard::Kind::warning,
         QStringLiteral("\u201Cr<b>.pdf\u201D")},
    };
    for (const auto &[kind, notice, title] : issues) {
        EXPECT_EQ(Content::issueNoticeKind(kind), notice);
        EXPECT_EQ(Content::issueTitle(Issue{{}, "r<b>.pdf", "m", kind}), title);
    }
}

TEST(KnowledgeContentTexts, Toasts) {
    // The flag says whether the import left issues. With nothing added and issues present no toast
    // is expected, hence nullopt; 1500 is written without a thousands separator.
    const std::vector<std::tuple<int, bool, std::optional<QString>>> imports{
        {0, false, QStringLiteral("Nothing was imported.")},
        {0, true, std::nullopt},
        {1, true, QStringLiteral("1 document indexed")},
        {12, false, QStringLiteral("12 documents indexed")},
        {1500, false, QStringLiteral("1500 documents indexed")},
    };
    for (const auto &[added, hasIssues, expected] : imports) {
        const auto toast = Content::importToast(added, hasIssues);
        EXPECT_EQ(toast ? std::optional(toast->text) : std::nullopt, expected) << added;
    }
    EXPECT_EQ(Content::importToast(0, false)->kind, design::Toast::Kind::info);
    EXPECT_EQ(Content::importToast(2, false)->kind, design::Toast::Kind::success);
    EXPECT_EQ(Content::deletionToast(0).text, QStringLiteral("Deleted."));
    // Only the words around the size are compared, so the way 2048 bytes is formatted stays open.
    EXPECT_TRUE(Content::deletionToast(2048).text.startsWith(QStringLiteral("Deleted. ")));
    EXPECT_TRUE(Content::deletionToast(2048).text.endsWith(
        QStringLiteral(" freed in the app's database.")));
    EXPECT_EQ(Content::deletionTitle("Report.pdf"),
              QStringLiteral("Delete \u201CReport.pdf\u201D?"));
}

TEST(KnowledgeContentTexts, HitsAndDocuments) {
    // Ranks and passages are counted from 0 in code and from 1 on screen.
    EXPECT_EQ(Content::rankText(0), QStringLiteral("[1]"));
    EXPECT_EQ(Content::rankText(9), QStringLiteral("[10]"));
    EXPECT_EQ(Content::passageBadge(0), QStringLiteral("Passage 1"));
    EXPECT_EQ(Content::scoreBadge(3.14159), QStringLiteral("BM25 3.14"));
    EXPECT_EQ(Content::scoreBadge(0), QStringLiteral("Substring match"));
    EXPECT_EQ(Content::scoreBadge(-1), QStringLiteral("Substring match"));
    // NaN compares false with every number, so a check written as "score <= 0" would let it
    // through to the BM25 wording.
    EXPECT_EQ(Content::scoreBadge(std::nan("")), QStringLiteral("Substring match"));
    EXPECT_EQ(Content::noMatchText("<i>x</i>"),
              QStringLiteral(
                  "No passage matches \u201C<i>x</i>\u201D. An agent would be told the same."));
    // The last row shows that kinds are matched with their case: "PDF" is not "pdf" and gets the
    // same symbol and label as plain text.
    const std::vector<std::tuple<std::string, QString, QString>> kinds{
        {"pdf", QStringLiteral("doc.richtext"), QStringLiteral("PDF")},
        {"markdown", QStringLiteral("doc.plaintext"), QStringLiteral("Markdown")},
        {"source", QStringLiteral("chevron.left.forwardslash.chevron.right"),
         QStringLiteral("Source file")},
        {"text", QStringLiteral("doc.text"), QStringLiteral("Text")},
        {"PDF", QStringLiteral("doc.text"), QStringLiteral("Text")},
    };
    for (const auto &[kind, symbol, label] : kinds) {
        EXPECT_EQ(Content::kindSymbol(kind), symbol) << kind;
        EXPECT_EQ(Content::kindLabel(kind), label) << kind;
    }
    // The second value is the passage count, here 1 for the singular; zero takes the plural.
    KnowledgeController::Item one{{}, 1};
    one.document.byteSize = 10;
    EXPECT_TRUE(Content::sizeLine(one).endsWith(QStringLiteral(" of text \u00B7 1 passage")));
    one.chunkCount = 0;
    EXPECT_TRUE(Content::sizeLine(one).endsWith(QStringLiteral(" 0 passages")));
    EXPECT_TRUE(Content::privacyHeading().endsWith(QStringLiteral("this computer")));
}

// Exactly the matched characters are bold, and markup in a passage stays text.
TEST(KnowledgeContentTexts, HighlightedExcerpt) {
    QTextDocument document;
    Content::highlightedExcerpt(document, "<b>cafe</b> Café netwerk ﬁle", "Café net file x");
    EXPECT_EQ(document.toPlainText(), QStringLiteral("<b>cafe</b> Café netwerk ﬁle"));
    // Each bold fragment is closed with a bar, so the comparison shows where a run ends: "net"
    // stops inside "netwerk", and the ligature word is bold as a whole.
    QString bold;
    for (auto block = document.begin(); block != document.end(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (fragment.fragment().charFormat().fontWeight() == QFont::Bold) {
                bold += fragment.fragment().text() + u'|';
            }
        }
    }
    EXPECT_EQ(bold, QStringLiteral("cafe|Café|net|ﬁle|"));
}

} // namespace knowledgeContentTests
} // namespace
} // namespace zorva::ui
