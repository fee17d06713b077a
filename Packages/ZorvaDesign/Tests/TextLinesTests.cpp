/*
 * Holds drawTextLines to the exact pixels of QPainter::drawText. measureText and layOutText first
 * break a text into lines; the same TextLines and the same Scene then go through both ways of
 * drawing, on equal canvases, and the images are compared. The application's font is changed while
 * the comparisons run and put back at the end. The bundled faces have to be installed before the
 * first font is built.
 */
#include "ZorvaDesign/Components/TextLines.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"

#include <QApplication>
#include <QColor>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace zorva::design {
namespace {
namespace textLinesTests {

// What both drawings of a comparison have in common. The box is in logical units, and the ratio
// turns it into pixels.
struct Scene {
    QSizeF box;
    int maxLines = 0;
    Qt::Alignment alignment;
    double ratio = 1;
    Qt::LayoutDirection direction = Qt::LeftToRight;
};

QImage canvas(const Scene &scene) {
    // The four spare pixels let ink that leaves the box at the right or bottom show up. A box of
    // 100.4 x 20 at ratio 2 rounds to 201 x 40 and gives an image of 205 x 44.
    QImage image((scene.box * scene.ratio).toSize() + QSize(4, 4),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scene.ratio);
    // A translucent ground makes the comparison cover the alpha channel as well as the colours.
    image.fill(QColor(30, 40, 50, 200));
    return image;
}

// Translucent, so that a glyph painted twice would come out denser than one painted once.
const QColor ink(230, 230, 240, 220);

// What the lines look like through QPainter::drawText, one line box after another.
QImage throughDrawText(const TextLines &laid, const Scene &scene) {
    QImage image = canvas(scene);
    QPainter painter(&image);
    painter.setLayoutDirection(scene.direction);
    painter.setFont(laid.font);
    painter.setPen(ink);
    const QFontMetricsF metrics(laid.font);
    // A single line takes the font's height, while wrapped text advances by the line spacing,
    // which includes the leading.
    const double lineHeight = scene.maxLines == 1 ? metrics.height() : metrics.lineSpacing();
    // Centres the block of lines as a whole: with 2.7 of spare height the first line box starts at
    // 1.35.
    double y = (scene.alignment & Qt::AlignVCenter) ? (scene.box.height() - laid.height) / 2 : 0;
    for (const QString &line : laid.lines) {
        // The lines are already broken, so TextSingleLine keeps drawText from breaking them again.
        painter.drawText(QRectF(0, y, scene.box.width(), lineHeight),
                         static_cast<int>(scene.alignment & Qt::AlignHorizontal_Mask) |
                             Qt::AlignVCenter | Qt::TextSingleLine,
                         line);
        y += lineHeight;
    }
    return image;
}

QImage throughTextLines(const TextLines &laid, const Scene &scene) {
    QImage image = canvas(scene);
    QPainter painter(&image);
    painter.setLayoutDirection(scene.direction);
    // The painter gets no font here, unlike in the reference, so the one in `laid` has to be used.
    drawTextLines(painter, laid, scene.box, scene.maxLines, scene.alignment, ink);
    return image;
}

// Every pixel is the one drawText paints, on the first drawing and the next, in either
// direction, at either ratio, in boxes that fit, in boxes too narrow (drawText clips) and for
// text drawText treats apart.
TEST(TextLines, DrawExactlyAsDrawText) {
    ASSERT_TRUE(ZorvaFont::installFaces());
    const QString texts[] = {
        QStringLiteral("Compatibility: runs well"),
        QStringLiteral("4.2 GB \u00b7 8 B params \u00b7 Q4"),
        QStringLiteral("\u0646\u0635 \u0639\u0631\u0628\u064a and English"),
        QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd "),
        QStringLiteral("\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"),
        QStringLiteral("e\u0301te\u0301 fi ffl WAVE \u201cquoted\u201d\u2026"),
        QStringLiteral("trailing spaces   "),
        QStringLiteral("a\ttab"),
        QStringLiteral("A long paragraph that wraps over a few lines when the box is narrow, "
                       "with an unbrokenwordthatmustbreakanywhere at the end"),
    };
    // The painter completes a font with its own: here the hinting, from the application's.
    const QFont application = QApplication::font();
    QFont unhinted = application;
    unhinted.setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(unhinted);
    int compared = 0;
    for (const QString &text : texts) {
        for (const double points : {8.5, 11.0, 13.0}) {
            for (const bool bold : {false, true}) {
                QFont font(ZorvaFont::textFamily());
                font.setPointSizeF(points);
                font.setBold(bold);
                if (bold) {
                    // Bold fonts state their own hinting and the others leave it open, so both
                    // ways of completing a font with the painter's are compared.
                    font.setHintingPreference(QFont::PreferFullHinting);
                }
                const TextMeasure measure = measureText(text, font);
                for (const int maxLines : {1, 0}) {
                    // One width leaves room and the other is too narrow. For text 100 wide they
                    // are 113.3 and 45, and centring in the first starts at a fractional 6.65.
                    for (const double width : {measure.widest + 13.3, measure.widest * 0.45}) {
                        const TextLines laid =
                            layOutText(text, font, width, maxLines, 1.0, measure.oneLineFrom);
                        // Without AlignAbsolute, left and right swap in a right-to-left painter,
                        // so both forms of right are tried, as is no horizontal flag.
                        for (const Qt::Alignment horizontal :
                             {Qt::Alignment(Qt::AlignLeft), Qt::Alignment(Qt::AlignHCenter),
                              Qt::Alignment(Qt::AlignRight), Qt::AlignRight | Qt::AlignAbsolute,
                              Qt::Alignment()}) {
                            for (const double extra : {0.0, 1.0, 2.7}) {
                                for (const double ratio : {1.0, 2.0}) {
                                    for (const Qt::LayoutDirection direction :
                                         {Qt::LeftToRight, Qt::RightToLeft}) {
                                        const Scene scene{QSizeF(width, laid.height + extra),
                                                          maxLines, horizontal | Qt::AlignVCenter,
                                                          ratio, direction};
                                        const QImage expected = throughDrawText(laid, scene);
                                        ASSERT_TRUE(throughTextLines(laid, scene) == expected)
                                            << text.toStdString() << " at " << points << " pt"
                                            << (bold ? " bold" : "") << ", " << maxLines
                                            << " lines, width " << width << ", alignment "
                                            << horizontal << ", ratio " << ratio;
                                        ++compared;
                                    }
                                }
                            }
                        }
                        // Drawn again.
                        const Scene again{QSizeF(width, laid.height), maxLines, Qt::AlignLeft};
                        ASSERT_TRUE(throughTextLines(laid, again) == throughDrawText(laid, again));
                    }
                }
            }
        }
    }
    // The font belongs to the whole process, and tests that run later would otherwise inherit the
    // changed hinting.
    QApplication::setFont(application);
    // Guards against loops that compare nothing; a full run makes 12960 comparisons here.
    EXPECT_GT(compared, 0);
}

} // namespace textLinesTests
} // namespace
} // namespace zorva::design
