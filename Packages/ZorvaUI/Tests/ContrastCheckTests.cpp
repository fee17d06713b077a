// The contrast check the scheme walk uses, on paintings made here: a widget's own painting and
// the screen it lands on, for text on a clear background and on a fill of its own, faint and
// strong, with stars behind it, and borders that are no text.
#include "Contrast.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace zorva::ui {
namespace {
namespace contrastCheckTests {

using ::zorva::testing::ContrastFinding;
using ::zorva::testing::ContrastOptions;

constexpr QSize canvas(220, 40);

struct Painting {
    const char *name;
    QRgb ink;
    QRgb behind;
    // The widget fills a pill of its own in this colour, else paints on nothing.
    std::optional<QRgb> fill;
    // Specks of white behind the text, as a starfield draws them.
    bool stars = false;
    // A rounded border and no text.
    bool borderOnly = false;
    double pointSize = 13;
    // The ratio it measures, within 15 %; absent: nothing to measure.
    std::optional<double> expected;
};

void PrintTo(const Painting &painting, std::ostream *os) {
    *os << painting.name;
}

// The widget's painting alone, on a transparent image.
QImage ownPainting(const Painting &painting) {
    QImage own(canvas, QImage::Format_ARGB32_Premultiplied);
    own.fill(Qt::transparent);
    QPainter painter(&own);
    painter.setRenderHint(QPainter::Antialiasing);
    if (painting.borderOnly) {
        painter.setPen(QPen(QColor(painting.ink), 1));
        painter.drawRoundedRect(QRectF(own.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        return own;
    }
    if (painting.fill) {
        QPainterPath pill;
        pill.addRoundedRect(QRectF(own.rect()), 20, 20);
        painter.fillPath(pill, QColor(*painting.fill));
    }
    QFont font = design::ZorvaFont::body();
    font.setPointSizeF(painting.pointSize);
    painter.setFont(font);
    painter.setPen(QColor(painting.ink));
    painter.drawText(own.rect(), Qt::AlignCenter, QStringLiteral("Settings and privacy"));
    return own;
}

// What the screen shows: the background, its stars, and the painting over them.
QImage shownPainting(const Painting &painting, const QImage &own) {
    QImage shown(canvas, QImage::Format_RGB32);
    shown.fill(QColor(painting.behind));
    QPainter painter(&shown);
    if (painting.stars) {
        for (int x = 12; x < canvas.width(); x += 37) {
            painter.fillRect(QRect(x, 14 + (x % 11), 2, 2), Qt::white);
        }
    }
    painter.drawImage(0, 0, own);
    return shown;
}

class ContrastCheck : public ::testing::TestWithParam<Painting> {};

TEST_P(ContrastCheck, MeasuresTheInkAgainstWhatIsBehindIt) {
    ::zorva::testing::pinScreenshotEnvironment();
    const Painting &painting = GetParam();
    const QImage own = ownPainting(painting);
    ContrastOptions options;
    options.otherBackgrounds = {QColor(0xFFFFFF)};
    options.ownBackgrounds = {QColor(0x06060B), QColor(0x0F0F18)};
    const std::vector<ContrastFinding> found = ::zorva::testing::measurePainting(
        shownPainting(painting, own), own, QStringLiteral("w"),
        painting.borderOnly ? QString() : QStringLiteral("t"), 4.5, options);
    if (!painting.expected) {
        EXPECT_TRUE(found.empty()) << found.front().describe();
        return;
    }
    ASSERT_FALSE(found.empty());
    for (const ContrastFinding &finding : found) {
        EXPECT_NEAR(finding.ratio, *painting.expected, *painting.expected * 0.15)
            << finding.describe();
        EXPECT_EQ(finding.fails(), *painting.expected < 4.5 || painting.behind == 0xFFFFFF)
            << finding.describe();
        EXPECT_EQ(finding.otherSchemeBehind,
                  (painting.fill ? *painting.fill : painting.behind) == 0xFFFFFF)
            << finding.describe();
    }
}

// Expected ratios from the colours: WCAG's formula on the ink and what is behind it.
INSTANTIATE_TEST_SUITE_P(
    Paintings, ContrastCheck,
    ::testing::Values(
        Painting{"darkOnDark", 0x0B0B14, 0x06060B, std::nullopt, false, false, 13, 1.03},
        Painting{"lightOnDark", 0xF3F3FA, 0x06060B, std::nullopt, false, false, 13, 18.3},
        Painting{"tertiaryOnDark", 0x8B8EA8, 0x06060B, std::nullopt, false, false, 10, 6.3},
        Painting{"hiddenAmongStars", 0x0B0B14, 0x06060B, std::nullopt, true, false, 13, 1.03},
        Painting{"shownAmongStars", 0xF3F3FA, 0x06060B, std::nullopt, true, false, 13, 18.3},
        Painting{"onItsOwnFill", 0xF3F3FA, 0x06060B, 0x0F0F18, false, false, 20, 17.3},
        Painting{"lostOnItsOwnFill", 0x181826, 0x06060B, 0x0F0F18, false, false, 20, 1.09},
        Painting{"onTheOtherSchemesSurface", 0x0B0B14, 0xFFFFFF, std::nullopt, false, false, 13,
                 19.6},
        Painting{"aBorderIsNoText", 0x25253A, 0x06060B, std::nullopt, false, true, 13,
                 std::nullopt}),
    [](const ::testing::TestParamInfo<Painting> &shown) { return std::string(shown.param.name); });

} // namespace contrastCheckTests
} // namespace
} // namespace zorva::ui
