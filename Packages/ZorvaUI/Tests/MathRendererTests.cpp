/*
 * Follows formulas from TeX source to pixels: first the renderer and its cache, then the block
 * view, the clipboard, and formulas inside running text. The renderer yields an image with its
 * size and descent, or nothing when it rejects the source, and the views then show the source as
 * text. Cache and statistics are shared by the whole process, so tests clear the cache and compare
 * typeset counts before and after a call to tell a cache hit from new work.
 */
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaUI/Markdown/InlineText.hpp"
#include "ZorvaUI/Markdown/MarkdownParser.hpp"
#include "ZorvaUI/Markdown/Math/MathBlockView.hpp"
#include "ZorvaUI/Markdown/Math/MathRenderer.hpp"
#include "ZorvaUI/Markdown/Math/MathTextObject.hpp"
#include "ZorvaUI/Markdown/Pasteboard.hpp"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace zorva::ui {
namespace {
namespace mathRendererTests {

// Goes up by one for each formula the cache could not answer, rejected ones included. Tests use
// differences, so work done by earlier tests does not matter.
std::size_t typesetCount() {
    return MathRenderer::statistics().typeset;
}

// Stops at the first pixel that is not fully transparent. An image without pixels has no ink.
bool hasInk(const QImage &image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).alpha() > 0) {
                return true;
            }
        }
    }
    return false;
}

TEST(MathRenderer, KeysByStyleShortestSizeAndSource) {
    EXPECT_EQ(MathRenderer::cacheKey("x^2", 19.55, true), "D|19.55|x^2");
    EXPECT_EQ(MathRenderer::cacheKey("x", 17, false), "I|17|x");
    EXPECT_EQ(MathRenderer::cacheKey("a|b", 0.1 + 0.2, false), "I|0.30000000000000004|a|b");
}

TEST(MathRenderer, DrawsAnAlphaTemplateAtTwoPixelsAPoint) {
    const auto math = MathRenderer::render("\\frac{a}{b} + x^2", 20, true);
    ASSERT_TRUE(math.has_value());
    // Alpha8 stores coverage without colour, so one cached image can serve every text colour.
    EXPECT_EQ(math->image.format(), QImage::Format_Alpha8);
    EXPECT_DOUBLE_EQ(math->image.devicePixelRatio(), 2.0);
    // A whole number of points makes the doubled pixel count exact: 31 points would give 62
    // pixels.
    EXPECT_EQ(math->size.width(), std::round(math->size.width()));
    EXPECT_EQ(math->image.width(), static_cast<int>(math->size.width()) * 2);
    EXPECT_EQ(math->image.height(), static_cast<int>(math->size.height()) * 2);
    EXPECT_TRUE(hasInk(math->image));
    // The fraction reaches below the baseline: the descent is well inside the image.
    EXPECT_GT(math->descent, 3);
    EXPECT_LT(math->descent, math->size.height() / 2);
    EXPECT_DOUBLE_EQ(math->ascent() + math->descent, math->size.height());

    // Painting tints the ink with the colour asked for, and nothing else.
    QImage canvas(math->image.size(), QImage::Format_ARGB32);
    // The same ratio as the formula's image, so its pixels land one to one on the canvas without
    // scaling.
    canvas.setDevicePixelRatio(2);
    canvas.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the canvas is read.
        QPainter painter(&canvas);
        MathRenderer::paint(painter, *math, QPointF(0, 0), QColor(200, 30, 40));
    }
    bool inked = false;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const QColor pixel = canvas.pixelColor(x, y);
            // Only opaque pixels are compared, since rounding in half-covered edges can shift
            // their colour slightly. `inked` makes sure that at least one pixel was compared.
            if (pixel.alpha() == 255) {
                inked = true;
                EXPECT_EQ(pixel.rgb(), QColor(200, 30, 40).rgb());
            }
        }
    }
    EXPECT_TRUE(inked);
}

TEST(MathRenderer, CachesRenderingsAndFailuresByStyleAndSize) {
    // Without this, a formula left by an earlier test could answer the first call and the count
    // would not move.
    MathRenderer::clearCache();
    const std::size_t before = typesetCount();
    ASSERT_TRUE(MathRenderer::render("a+b", 17, true));
    ASSERT_TRUE(MathRenderer::render("a+b", 17, true));
    EXPECT_EQ(typesetCount(), before + 1);
    // A rejection is remembered like an image: the second call returns nothing without typesetting
    // again.
    EXPECT_FALSE(MathRenderer::render("\\notacommand", 17, true));
    EXPECT_FALSE(MathRenderer::render("\\notacommand", 17, true));
    EXPECT_EQ(typesetCount(), before + 2);
    ASSERT_TRUE(MathRenderer::render("a+b", 17, false));
    ASSERT_TRUE(MathRenderer::render("a+b", 18, true));
    EXPECT_EQ(typesetCount(), before + 4);
    // Three images and one remembered rejection: "a+b" in display style at 17, inline at 17 and
    // display at 18, plus the unknown command.
    EXPECT_EQ(MathRenderer::statistics().entries, 4U);
}

TEST(MathRenderer, GivesNoneForWhatItCannotDraw) {
    struct Case {
        std::string tex;
        bool drawn;
    };
    // The percent sign starts a TeX comment, so the accented letters need no glyphs. With 2 +
    // 3,997 = 3,999 characters but 7,996 bytes, the case shows that the length limit counts
    // characters.
    std::string accented = "x%";
    for (int i = 0; i < 3997; ++i) {
        accented += "\xC3\xA9"; // one character, two bytes
    }
    // Only 3,007 characters long, so it passes the length limit and is refused for its width.
    const std::string wide = "\\text{" + std::string(3000, 'm') + "}";
    for (const auto &[tex, drawn] : std::initializer_list<Case>{
             {"x" + std::string(3998, ' '), true}, // 3,999 characters
             {"x" + std::string(3999, ' '), false},
             {accented, true},
             {"", false},
             {"\\quad", false}, // no ink height
             {wide, false},     // 20,000 points or wider
             {"\\frac{a}{b", false},
         }) {
        // The message is cut to 40 characters, because some sources run to thousands.
        EXPECT_EQ(MathRenderer::render(tex, 17, true).has_value(), drawn) << tex.substr(0, 40);
    }
}

TEST(MathRenderer, BoundsTheCacheByCountAndBytes) {
    MathRenderer::clearCache();
    // The bound is inclusive, so one formula more than the limit is stored and exactly one, x_{0},
    // has to leave.
    for (std::size_t i = 0; i <= MathRenderer::cacheCountLimit; ++i) {
        (void)MathRenderer::render("x_{" + std::to_string(i) + "}", 10, false);
    }
    EXPECT_EQ(MathRenderer::statistics().entries, MathRenderer::cacheCountLimit);
    // The oldest left first.
    const std::size_t before = typesetCount();
    (void)MathRenderer::render("x_{600}", 10, false);
    // The hit is checked before the miss: typesetting x_{0} again stores it, which pushes out
    // another entry.
    EXPECT_EQ(typesetCount(), before);
    (void)MathRenderer::render("x_{0}", 10, false);
    EXPECT_EQ(typesetCount(), before + 1);

    // Huge formulas of about 25 MB each pass the byte budget well before the count.
    MathRenderer::clearCache();
    // The number at the end gives each formula its own key. Five of them come to about 125 MB, so
    // at least one must be dropped, yet the cache must not end up empty.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(MathRenderer::render("\\text{mmmmmmmmmmmmmm}" + std::to_string(i), 1000, true));
    }
    const auto statistics = MathRenderer::statistics();
    EXPECT_LE(statistics.bytes, MathRenderer::cacheByteLimit);
    EXPECT_GE(statistics.entries, 1U);
    EXPECT_LT(statistics.entries, 5U);
    // Releases the huge images so that they do not stay in memory for the tests that follow.
    MathRenderer::clearCache();
}

TEST(MathRenderer, TypesetsTheSameFromSeveralThreads) {
    const std::vector<std::string> formulas{"\\sum_{i=1}^n i^2", "\\sqrt[3]{\\frac{a}{b}}",
                                            "\\left(\\begin{matrix}a&b\\\\c&d\\end{matrix}\\right)",
                                            "\\overbrace{x+y}^{n} \\xrightarrow{f} \\mathbb{R}"};
    // Sized before the threads start, and each thread appends only to its own element, so no lock
    // is needed.
    std::vector<std::vector<QImage>> images(4);
    {
        // A jthread joins when destroyed, so the closing brace of this scope waits for all threads
        // before the images are compared.
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < images.size(); ++t) {
            threads.emplace_back([&, t] {
                // The number of spaces, t + 4 * round, takes each value from 0 to 19 once: thread
                // 3 in round 4 adds 3 + 16 = 19. Only round 0 keeps its images; the later rounds
                // add contention.
                for (int round = 0; round < 5; ++round) {
                    for (const std::string &tex : formulas) {
                        // Trailing spaces make distinct keys for one layout: every call typesets.
                        const auto math = MathRenderer::render(
                            tex + std::string(t + images.size() * static_cast<std::size_t>(round),
                                              ' '),
                            30, true);
                        if (round == 0 && math) {
                            images[t].push_back(math->image);
                        }
                    }
                }
            });
        }
    }
    for (std::size_t t = 0; t < images.size(); ++t) {
        // Must hold before the loop below indexes the images. It also catches a formula that
        // failed to render in one thread.
        ASSERT_EQ(images[t].size(), formulas.size());
        for (std::size_t i = 0; i < formulas.size(); ++i) {
            EXPECT_EQ(images[t][i].size(), images[0][i].size()) << formulas[i];
        }
    }
}

TEST(MathBlockView, ShowsTheFormulaAtTheBlockSize) {
    MathRenderer::clearCache();
    MathBlockView view("x^2");
    EXPECT_TRUE(view.isTypeset());
    EXPECT_EQ(view.accessibleName(), QStringLiteral("Formula: x^2"));
    // Typeset at 17 × 1.15 = 19.55 points of text, in display style: at the pixel size of a
    // font of that many points.
    const std::size_t before = typesetCount();
    // The view typeset its formula when it was built. If this call leaves the count alone, the
    // view used exactly this size and style, since any other would have a different key.
    const auto math = MathRenderer::render("x^2", MathRenderer::sizeMatchingText(19.55), true);
    EXPECT_EQ(typesetCount(), before);
    ASSERT_TRUE(math.has_value());

    // Narrower than the space: centred, 4 points above and below, no scroll bar.
    view.resize(600, 100);
    view.show();
    QScrollArea *area = view.formulaArea();
    ASSERT_NE(area, nullptr);
    // The padding counts twice, above and below: a formula 24 points high needs 24 + 2 * 4 = 32.
    EXPECT_EQ(area->widget()->minimumHeight(),
              static_cast<int>(math->size.height()) + 2 * MathBlockView::verticalPadding);
    // A maximum of zero means there is nothing to scroll.
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // On the background of what holds it: neither the area nor the formula is filled.
    EXPECT_FALSE(area->viewport()->autoFillBackground());
    EXPECT_FALSE(area->widget()->autoFillBackground());

    // Wider than the space: scrolls sideways.
    MathBlockView wide("a_1 + a_2 + a_3 + a_4 + a_5 + a_6 + a_7 + a_8 + a_9 + a_{10} + a_{11}");
    wide.resize(120, 100);
    wide.show();
    ASSERT_NE(wide.formulaArea(), nullptr);
    EXPECT_GT(wide.formulaArea()->horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(wide.formulaArea()->horizontalScrollBar()->isVisible());
}

TEST(MathBlockView, ShowsRejectedSourceAsSelectableSecondaryText) {
    MathBlockView view("\\frac{a}{", 17, design::ColorScheme::dark);
    EXPECT_FALSE(view.isTypeset());
    QLabel *label = view.fallbackLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("\\frac{a}{"));
    // Plain text keeps the label from reading markup into a source that contains angle brackets.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    // 15.64 is 0.92 times the 17 passed in, or 0.8 times the 19.55 a typeset formula would get.
    // The tolerance only absorbs floating-point rounding.
    EXPECT_NEAR(label->font().pointSizeF(), 15.64, 1e-9);
    EXPECT_EQ(label->palette().color(QPalette::WindowText),
              design::ZorvaColor::textSecondary.resolve(design::ColorScheme::dark));
}

TEST(MathBlockView, CopyLaTeXCopiesTheSourceWithoutDelimiters) {
    const auto blocks = MarkdownParser::parse("$$ x^2 $$");
    ASSERT_EQ(blocks.size(), 1U);
    // Throws if the parser produced another kind of block, which fails the test here. The source
    // has already lost the dollar signs and the spaces next to them.
    const auto &math = std::get<MDBlock::Math>(blocks[0].value);
    MathBlockView view(math.source);
    const auto menu = view.contextMenu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Copy LaTeX"));
    // Triggering the action directly runs the copy without opening the menu, which would wait for
    // input.
    menu->actions()[0]->trigger();
    EXPECT_EQ(Pasteboard::string(), std::optional<std::string>("x^2"));
}

TEST(Pasteboard, ReadsPlainTextOnly) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    auto image = std::make_unique<QMimeData>();
    image->setImageData(QImage(4, 4, QImage::Format_ARGB32));
    // The clipboard takes ownership of the data, hence the release.
    clipboard->setMimeData(image.release());
    // Content without text gives no value, which is different from an empty string.
    EXPECT_EQ(Pasteboard::string(), std::nullopt);
    Pasteboard::copy("π ≈ 3.14");
    EXPECT_EQ(Pasteboard::string(), std::optional<std::string>("π ≈ 3.14"));
    // Copying text replaces everything on the clipboard, so the earlier image must be gone too.
    EXPECT_FALSE(clipboard->mimeData()->hasImage());
}

// Returns the inline runs of the first block only. Markdown that is empty or starts with something
// other than a paragraph throws.
MDInlines runsOf(const std::string &markdown) {
    const auto blocks = MarkdownParser::parse(markdown);
    return std::get<MDBlock::Paragraph>(blocks.at(0).value).inlines;
}

TEST(InlineMath, SitsOnTheTextBaselineAsAnObject) {
    InlineText text(runsOf("where $\\frac{a}{b}$ holds"), 17, QFont::Normal);
    text.resize(600, 200);
    QTextDocument *document = text.document();
    document->setTextWidth(600);
    const QString plain = document->toPlainText();
    // A formula takes up a single placeholder character in the document, however long its source
    // is.
    const qsizetype at = plain.indexOf(QChar::ObjectReplacementCharacter);
    ASSERT_GE(at, 0);
    EXPECT_EQ(plain, QStringLiteral("where ") + QChar(QChar::ObjectReplacementCharacter) +
                         QStringLiteral(" holds"));
    QTextCursor cursor(document);
    // A cursor's format describes the character before it. The placeholder follows the six
    // characters of "where ", so it is at 6 and the cursor goes to 7.
    cursor.setPosition(static_cast<int>(at) + 1);
    EXPECT_EQ(cursor.charFormat().objectType(), MathTextObject::objectType);

    const auto math = MathRenderer::render("\\frac{a}{b}", 17, false);
    ASSERT_TRUE(math.has_value());
    const QTextBlock block = document->begin();
    // Called for its effect: Qt lays text out lazily, and asking for the rectangle makes sure the
    // block has lines to look up.
    document->documentLayout()->blockBoundingRect(block);
    const QTextLine line = block.layout()->lineForTextPosition(static_cast<int>(at));
    ASSERT_TRUE(line.isValid());
    // The formula's own baseline meets the line's: it reaches as far below as its descent.
    EXPECT_GE(line.descent() + 0.5, math->descent);
    EXPECT_GE(line.ascent() + 0.5, math->ascent());
    EXPECT_GE(text.heightForWidth(600), static_cast<int>(math->size.height()));
}

// Text sizes are typographic points; the typesetter draws in logical pixels, the size a font
// of those points takes on the screen, so a formula is as large as the words around it.
TEST(InlineMath, IsTypesetAtThePixelSizeOfTheText) {
    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    // 72 points are one inch, so the result is the screen's dots per inch, rounded to hundredths.
    // At 96 dots, 17 points become 17 * 96 / 72 = 22.67.
    EXPECT_DOUBLE_EQ(MathRenderer::sizeMatchingText(72), std::round(dpi * 100) / 100);
    EXPECT_DOUBLE_EQ(MathRenderer::sizeMatchingText(17), std::round(17 * dpi / 72 * 100) / 100);
    QFont font;
    font.setPointSizeF(17);
    // QFontInfo reports whole pixels, so 22.67 may come back as 23.
    EXPECT_NEAR(MathRenderer::sizeMatchingText(17), QFontInfo(font).pixelSize(), 0.5);

    MathRenderer::clearCache();
    InlineText text(runsOf("where $x^2$ holds"), 17, QFont::Normal);
    // Taken after the text is built, so a steady count shows that the text already typeset this
    // formula inline at the matching size.
    const std::size_t before = typesetCount();
    EXPECT_TRUE(MathRenderer::render("x^2", MathRenderer::sizeMatchingText(17), false));
    EXPECT_EQ(typesetCount(), before);
}

TEST(InlineMath, PaintsInTheTextColour) {
    InlineText text(runsOf("$\\sum x$"), 17, QFont::Normal);
    QPalette palette = text.palette();
    palette.setColor(QPalette::Text, QColor(0, 160, 0));
    // Set after construction, so the formula has to follow the current palette and not a colour
    // fixed when it was typeset.
    text.setPalette(palette);
    text.resize(200, 60);
    const QImage image = text.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int green = 0;
    int other = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Accepts strokes close to the requested (0, 160, 0). Edges blended with a light
            // background have more red and blue and fall into neither count.
            if (pixel.green() > 120 && pixel.red() < 60 && pixel.blue() < 60) {
                ++green;
            } else if (pixel.red() < 60 && pixel.green() < 60 && pixel.blue() < 60) {
                ++other;
            }
        }
    }
    EXPECT_GT(green, 20);
    // Near-black pixels would mean that the formula was painted in a default colour instead of the
    // palette's.
    EXPECT_EQ(other, 0);
}

TEST(InlineMath, RejectedFormulasShowTheirSource) {
    InlineText text(runsOf("see $\\bad{x}$ here"), 17, QFont::Normal);
    // The source takes the formula's place within the sentence, without its dollar signs and with
    // the words around it unchanged.
    EXPECT_EQ(text.document()->toPlainText(), QStringLiteral("see \\bad{x} here"));
}

} // namespace mathRendererTests
} // namespace
} // namespace zorva::ui
