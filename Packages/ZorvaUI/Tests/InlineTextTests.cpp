/*
 * Checks how a parsed Markdown paragraph turns into the rich text of an InlineText: the words
 * shown, their formats, the links that may open, growth in place and the moment of layout. Each
 * test takes its runs from runsOf(), builds a view and examines the result, mostly through the
 * view's QTextDocument. Where formats matter, fragments() flattens that document into a list that
 * can be compared item by item. Growth and measuring are judged against a second view built fresh
 * from the same text.
 */
#include "UrlCatcher.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaUI/Markdown/InlineText.hpp"
#include "ZorvaUI/Markdown/MarkdownParser.hpp"

#include <QDesktopServices>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>

#include <gtest/gtest.h>

#include <vector>

namespace zorva::ui {
namespace {
namespace inlineTextTests {

// A stretch of text that shares one character format.
struct Fragment {
    QString text;
    QTextCharFormat format;
};

// Walks the blocks in order and the fragments inside each. Block boundaries leave no trace in the
// list, so two documents that differ only there compare as equal.
std::vector<Fragment> fragments(const QTextDocument &document) {
    std::vector<Fragment> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            out.push_back({it.fragment().text(), it.fragment().charFormat()});
        }
    }
    return out;
}

// Takes the first block only, which must be a paragraph: at() throws when there are no blocks, and
// std::get throws when the first is of another kind.
MDInlines runsOf(const std::string &markdown) {
    const auto blocks = MarkdownParser::parse(markdown);
    return std::get<MDBlock::Paragraph>(blocks.at(0).value).inlines;
}

TEST(InlineText, TextStaysPlainAndRefusedLinksShowTheirDestination) {
    struct Case {
        std::string markdown;
        QString shown;
    };
    const std::vector<Case> cases = {
        {"a <b>bold</b> <img src=x onerror=y>",
         QStringLiteral("a <b>bold</b> <img src=x onerror=y>")},
        {"[here](javascript:alert(1))", QStringLiteral("here (javascript:alert(1))")},
        {"[](https://example.com)", QStringLiteral("https://example.com")},
        {"<ftp://x.org>", QStringLiteral("ftp://x.org (ftp://x.org)")},
        {"![](https://example.com/a.png)", QStringLiteral("[image: https://example.com/a.png]")},
        {"![cat](a.png)", QStringLiteral("[image: cat]")},
        // A formula that does not typeset shows its source (typeset ones are objects).
        {"x $a_1\\bad$ y", QStringLiteral("x a_1\\bad y")},
        // One that typesets is one object.
        {"x $a_1$ y", QStringLiteral("x \uFFFC y")},
        {"a  \nb", QStringLiteral("a\nb")},
    };
    for (const Case &c : cases) {
        const InlineText view(runsOf(c.markdown), 17, QFont::Normal);
        // toPlainText() turns the line separator of a hard break into "\n" but keeps U+FFFC, the
        // character that stands for an embedded object.
        EXPECT_EQ(view.document()->toPlainText(), c.shown) << c.markdown;
    }
}

TEST(InlineText, LinkStylesAndCode) {
    const InlineText view(runsOf("[**bold** `code`](https://example.com)"), 20, QFont::Normal);
    const auto parts = fragments(*view.document());
    // The three parts are "bold", the space between the two runs and "code"; the space is not
    // examined further.
    ASSERT_EQ(parts.size(), 3U);
    EXPECT_EQ(parts[0].text, QStringLiteral("bold"));
    EXPECT_EQ(parts[0].format.font().weight(), QFont::DemiBold);
    EXPECT_TRUE(parts[0].format.font().underline());
    EXPECT_EQ(parts[0].format.anchorHref(), QStringLiteral("https://example.com"));
    EXPECT_EQ(parts[0].format.foreground().color(),
              design::ZorvaColor::violet.resolve(design::ColorScheme::light));
    EXPECT_EQ(parts[2].text, QStringLiteral("code"));
    EXPECT_EQ(parts[2].format.anchorHref(), QStringLiteral("https://example.com"));
    EXPECT_FALSE(parts[2].format.font().underline());
    // Code is set at 0.92 of the surrounding size, here 20 * 0.92 = 18.4 points.
    EXPECT_DOUBLE_EQ(parts[2].format.font().pointSizeF(), 20 * 0.92);
}

TEST(InlineText, ClicksOpenOnlyAllowedAddresses) {
    testing::UrlCatcher catcher;
    // Both schemes lead to the catcher, so a file address that did get through would be recorded
    // and fail the count below instead of reaching the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    InlineText view(runsOf("[x](https://example.com/a)"), 17, QFont::Normal);
    // The signal is emitted directly, so the check doesn't depend on where the link is laid out.
    Q_EMIT view.anchorClicked(QUrl(QStringLiteral("https://example.com/a")));
    Q_EMIT view.anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    Q_EMIT view.anchorClicked(QUrl(QStringLiteral("https:///nohost")));
    // Handlers are global to the process. They come off before the assertion, which leaves the
    // test at once when it fails.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(catcher.opened.size(), 1U);
    EXPECT_EQ(catcher.opened[0], QUrl(QStringLiteral("https://example.com/a")));
    // An image address yields no resource, even with a scheme and host that a click may open.
    EXPECT_FALSE(view.loadResource(QTextDocument::ImageResource,
                                   QUrl(QStringLiteral("https://example.com/a.png")))
                     .isValid());
}

// A growing paragraph's text goes on at its end: the runs shown, then what the next text adds,
// in the same formats as a fresh build; a text that changes what was shown is refused and
// leaves it as it was.
TEST(InlineText, ExtendsWhatItShowsWhenTheTextOnlyGoesOn) {
    struct Case {
        std::string shown;
        std::string next;
        bool extends;
    };
    // What counts is the text shown, not the source. "Some **bold" shows its asterisks until the
    // closing pair arrives, and then they vanish, so the old text is no longer a beginning of the
    // new one. "Some **bold wo**" already shows bold text, which merely grows.
    const std::vector<Case> cases = {
        {"Words of", "Words of one paragraph", true},
        {"Some **bold", "Some **bold** text and *more*", false},
        {"Some **bold** te", "Some **bold** text and *more*", true},
        {"Some **bold wo**", "Some **bold words** go", true},
        {"With `code` and [a link](https://example.com) then",
         "With `code` and "
         "[a link](https://example.com) then "
         "~~struck~~ $x^2$ end",
         true},
        {"*Emph", "*Emphasis*", false},
        {"*Emphasis with* more", "*Emphasis with* more  \nand a break", true},
        {"Short", "Other", false},
    };
    for (const Case &c : cases) {
        InlineText view(runsOf(c.shown), 17, QFont::Normal);
        const QString before = view.document()->toPlainText();
        ASSERT_EQ(view.extend(runsOf(c.next)), c.extends) << c.shown << " -> " << c.next;
        // After a refusal the view is compared with a build of the old text, so its formats must
        // be untouched as well.
        const InlineText fresh(runsOf(c.extends ? c.next : c.shown), 17, QFont::Normal);
        const auto got = fragments(*view.document());
        const auto want = fragments(*fresh.document());
        // Equal sizes are required before the loop, which indexes both lists with one counter.
        ASSERT_EQ(got.size(), want.size()) << c.next;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, want[i].text) << c.next << " " << i;
            EXPECT_EQ(got[i].format, want[i].format) << c.next << " " << i;
        }
        if (!c.extends) {
            EXPECT_EQ(view.document()->toPlainText(), before) << c.next;
        }
    }
}

// A paragraph not yet given a width is not laid out, nor measured at a width of its own: it is
// laid out at the width it is measured at.
TEST(InlineText, IsLaidOutOnlyAtTheWidthItIsGiven) {
    std::string markdown;
    // 200 rounds of three words give 600 words, far more than one line of 400 pixels holds.
    for (int i = 0; i < 200; ++i) {
        markdown += "words go on ";
    }
    InlineText view(runsOf(markdown), 17, QFont::Normal);
    // Counts the lines of the first block's layout; zero means that it has not been laid out.
    const auto lines = [&] { return view.document()->firstBlock().layout()->lineCount(); };
    EXPECT_EQ(lines(), 0);
    (void)view.sizeHint();
    EXPECT_EQ(lines(), 0);
    const int height = view.heightForWidth(400);
    EXPECT_GT(lines(), 1);
    // This view is measured without a sizeHint() call before it, so equal heights show that the
    // earlier call left no mark on the result.
    const InlineText measured(runsOf(markdown), 17, QFont::Normal);
    EXPECT_EQ(height, measured.heightForWidth(400));
}

} // namespace inlineTextTests
} // namespace
} // namespace zorva::ui
