/*
 * Pins the design tokens to their values and checks the code that turns them into pixels. Colours,
 * spacing, radii and fonts are compared with written-out numbers or with the bundled font files.
 * The continuous corners are painted and compared with a plain path drawing, and the shadow is
 * sampled from an image. The last tests follow how a widget finds its ZorvaAppearance through its
 * ancestors and how overrides, desktop settings and destruction change the answer. Tests that
 * replace the process-wide font restore it before going on.
 */
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaShadow.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QSignalSpy>
#include <QTextLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace zorva::design {
namespace {
namespace tokenTests {

// QColor::rgb() sets the top byte to 0xFF, so it is masked off to compare with six-digit values:
// 0xFF9B7BFF becomes 0x9B7BFF.
std::uint32_t rgb(const QColor &c) {
    return c.rgb() & 0xFFFFFFu;
}

// Dark comes before light here, the reverse of the order in which colorPair takes its arguments.
struct ColorCase {
    const char *name;
    DynamicColor token;
    std::uint32_t dark;
    std::uint32_t light;
};

TEST(ZorvaColor, EveryTokenResolvesToItsValuePerScheme) {
    const ColorCase cases[] = {
        {"background", ZorvaColor::background, 0x06060B, 0xF5F5FA},
        {"surface", ZorvaColor::surface, 0x0F0F18, 0xFFFFFF},
        {"surfaceRaised", ZorvaColor::surfaceRaised, 0x181826, 0xEEEEF6},
        {"surfaceSunken", ZorvaColor::surfaceSunken, 0x0A0A12, 0xE8E8F2},
        {"stroke", ZorvaColor::stroke, 0x25253A, 0xD9D9E6},
        {"strokeStrong", ZorvaColor::strokeStrong, 0x3A3A58, 0xB9B9CE},
        {"textPrimary", ZorvaColor::textPrimary, 0xF3F3FA, 0x0B0B14},
        {"textSecondary", ZorvaColor::textSecondary, 0xA9ABC2, 0x45475C},
        {"textTertiary", ZorvaColor::textTertiary, 0x8B8EA8, 0x5F6177},
        {"onAccent", ZorvaColor::onAccent, 0xFFFFFF, 0xFFFFFF},
        {"violet", ZorvaColor::violet, 0x9B7BFF, 0x6B3BEA},
        {"indigo", ZorvaColor::indigo, 0x7C83FF, 0x4338CA},
        {"cyan", ZorvaColor::cyan, 0x3FD8F2, 0x086C82},
        {"accentFill", ZorvaColor::accentFill, 0x7446F2, 0x6B3BEA},
        {"dangerFill", ZorvaColor::dangerFill, 0xCF2F27, 0xC0261F},
        {"accentSoft", ZorvaColor::accentSoft, 0x1D1740, 0xECE6FF},
        {"success", ZorvaColor::success, 0x3DDC97, 0x0A744A},
        {"warning", ZorvaColor::warning, 0xF6C453, 0x9A5B00},
        {"danger", ZorvaColor::danger, 0xFF7B72, 0xC0261F},
        {"successSoft", ZorvaColor::successSoft, 0x0F2A20, 0xDFF6EC},
        {"warningSoft", ZorvaColor::warningSoft, 0x2E2410, 0xFCF0D6},
        {"dangerSoft", ZorvaColor::dangerSoft, 0x331513, 0xFCE4E2},
        {"codeBackground", ZorvaColor::codeBackground, 0x0B0B13, 0xF0F0F7},
        {"codeKeyword", ZorvaColor::codeKeyword, 0xC4A7FF, 0x7A2BD6},
        {"codeString", ZorvaColor::codeString, 0x7EE2A8, 0x0A7A4B},
        {"codeNumber", ZorvaColor::codeNumber, 0xF6B26B, 0xA14A00},
        {"codeComment", ZorvaColor::codeComment, 0x7C7F99, 0x6A6C82},
        {"codeType", ZorvaColor::codeType, 0x67D8EF, 0x0B6E8A},
    };
    // A row dropped from the table fails here; adding one means raising the number.
    EXPECT_EQ(std::size(cases), 28U);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rgb(c.token.resolve(ColorScheme::dark)), c.dark);
        EXPECT_EQ(rgb(c.token.resolve(ColorScheme::light)), c.light);
        // The values above leave out alpha, so opacity is checked separately.
        EXPECT_EQ(c.token.resolve(ColorScheme::dark).alpha(), 255);
    }
}

TEST(ZorvaColor, ConstructorsIgnoreTheTopByteAndNeverUseHighContrast) {
    // The arguments are light, dark and then the high-contrast pair. Light must resolve to
    // 0x123456, neither tinted by the 0xFF in front nor replaced by the 0x000000 of the third
    // argument.
    const DynamicColor pair = colorPair(0xFF123456, 0xAB654321, 0x000000, 0xFFFFFF);
    EXPECT_EQ(rgb(pair.resolve(ColorScheme::light)), 0x123456U);
    EXPECT_EQ(rgb(pair.resolve(ColorScheme::dark)), 0x654321U);
    // Opacity comes from the second argument alone, so differing top bytes still give equal
    // colours.
    EXPECT_EQ(colorHex(0xFF7446F2, 0.35), colorHex(0x007446F2, 0.35));
    const QColor glow = colorHex(0x7446F2, 0.35);
    EXPECT_EQ(rgb(glow), 0x7446F2U);
    // Allows for alpha in 8 bits: 0.35 * 255 is 89.25, and 89 / 255 is about 0.349.
    EXPECT_NEAR(glow.alphaF(), 0.35, 0.002);
    EXPECT_EQ(ZorvaShadow::glow().color, colorHex(0x7446F2, 0.35));
}

TEST(ZorvaColor, GradientsRunThroughTheBrandColoursAlongTheirAxis) {
    const QRectF rect(10, 20, 100, 50);
    // The diagonal runs corner to corner, here from (10, 20) to (110, 70).
    const QLinearGradient diagonal = ZorvaColor::signature(rect, ColorScheme::dark);
    EXPECT_EQ(diagonal.start(), rect.topLeft());
    EXPECT_EQ(diagonal.finalStop(), rect.bottomRight());
    ASSERT_EQ(diagonal.stops().size(), 3);
    EXPECT_EQ(diagonal.stops()[1].first, 0.5);
    EXPECT_EQ(rgb(diagonal.stops()[0].second), 0x9B7BFFU);
    EXPECT_EQ(rgb(diagonal.stops()[2].second), 0x3FD8F2U);
    const QLinearGradient across = ZorvaColor::signatureHorizontal(rect, ColorScheme::light);
    // The horizontal one keeps to the middle height, 20 + 50 / 2 = 45, at both ends.
    EXPECT_EQ(across.start(), QPointF(10, 45));
    EXPECT_EQ(across.finalStop(), QPointF(110, 45));
    EXPECT_EQ(rgb(across.stops()[1].second), 0x4338CAU);
}

TEST(ZorvaMetrics, SpacingAndRadiiKeepTheirValues) {
    const double space[] = {
        ZorvaSpace::xxs,  ZorvaSpace::xs,  ZorvaSpace::sm,   ZorvaSpace::md,  ZorvaSpace::lg,
        ZorvaSpace::xl,   ZorvaSpace::xxl, ZorvaSpace::xxxl, ZorvaSpace::hit, ZorvaSpace::iconSmall,
        ZorvaSpace::icon, ZorvaSpace::s6,  ZorvaSpace::s10,  ZorvaSpace::s14, ZorvaSpace::page};
    // Paired with the list above by position, so a token added there needs its value at the same
    // place here; the loop takes its length from the first list.
    const double expected[] = {2, 4, 8, 12, 16, 20, 28, 40, 44, 16, 24, 6, 10, 14, 16};
    for (std::size_t i = 0; i < std::size(space); ++i) {
        EXPECT_EQ(space[i], expected[i]) << i;
    }
    const double radius[] = {ZorvaRadius::sm, ZorvaRadius::md,     ZorvaRadius::lg,
                             ZorvaRadius::xl, ZorvaRadius::bubble, ZorvaRadius::pill};
    // The pill's 999 is no real corner size: continuousRoundedRect cuts it down to what the
    // rectangle can hold.
    const double radii[] = {8, 12, 18, 24, 20, 999};
    for (std::size_t i = 0; i < std::size(radius); ++i) {
        EXPECT_EQ(radius[i], radii[i]) << i;
    }
}

TEST(ZorvaMetrics, LayoutsTakeTokensInWholePixels) {
    // Also proves that pixels() can be used in constant expressions.
    static_assert(pixels(ZorvaSpace::md) == 12);
    // Halves round away from zero, in both directions: 1.5 gives 2 and -1.5 gives -2.
    EXPECT_EQ(pixels(1.5), 2);
    EXPECT_EQ(pixels(1.49), 1);
    EXPECT_EQ(pixels(-1.5), -2);
    EXPECT_EQ(margins(ZorvaSpace::lg), QMargins(16, 16, 16, 16));
    // Two values mean horizontal and vertical; four follow QMargins: left, top, right, bottom.
    EXPECT_EQ(margins(ZorvaSpace::lg, ZorvaSpace::sm), QMargins(16, 8, 16, 8));
    EXPECT_EQ(margins(ZorvaSpace::lg, 0, ZorvaSpace::s10, ZorvaSpace::xs), QMargins(16, 0, 10, 4));
}

TEST(ZorvaFont, SizesFollowTheGeneralFontAndMetricDigitsShareOneAdvance) {
    const QFont saved = QGuiApplication::font();
    QFont general = saved;
    // The tokens are built from the general font at the moment they are called, so it has to be
    // set first. An unusual size makes sure that no token falls back on a fixed one.
    general.setPointSizeF(26);
    QGuiApplication::setFont(general);
    EXPECT_DOUBLE_EQ(ZorvaFont::body().pointSizeF(), 26);
    EXPECT_DOUBLE_EQ(ZorvaFont::display().pointSizeF(), 52);
    EXPECT_DOUBLE_EQ(ZorvaFont::title().pointSizeF(), 34);
    EXPECT_DOUBLE_EQ(ZorvaFont::metric().pointSizeF(), 30);
    EXPECT_DOUBLE_EQ(ZorvaFont::callout().pointSizeF(), 24);
    EXPECT_DOUBLE_EQ(ZorvaFont::subheadline().pointSizeF(), 22);
    EXPECT_DOUBLE_EQ(ZorvaFont::micro().pointSizeF(), 20);
    // Restored before the remaining checks, since the font is shared by the whole process.
    QGuiApplication::setFont(saved);

    EXPECT_EQ(ZorvaFont::headline().weight(), QFont::DemiBold);
    EXPECT_EQ(ZorvaFont::display().weight(), QFont::Bold);
    EXPECT_EQ(ZorvaFont::micro().weight(), QFont::Medium);
    EXPECT_EQ(ZorvaFont::body().weight(), QFont::Normal);
    EXPECT_TRUE(QFontInfo(ZorvaFont::mono()).fixedPitch());

    for (const QFont &font : {ZorvaFont::metric(), ZorvaFont::metricSmall()}) {
        const QFontMetricsF metrics(font);
        // Digits of one width keep a changing number from shifting what stands beside it. Zero
        // serves as the measure for the other nine.
        const double zero = metrics.horizontalAdvance(QLatin1Char('0'));
        for (char digit = '1'; digit <= '9'; ++digit) {
            EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QLatin1Char(digit)), zero) << digit;
        }
    }
}

// Each token draws with the bundled file of its face, whatever fonts the machine has (a crowded
// desktop offers other faces for the generic names), and what a face lacks comes from the text
// face before any of the system's.
TEST(ZorvaFont, TokensDrawWithTheBundledFacesWhateverTheMachineHas) {
    ASSERT_TRUE(ZorvaFont::installFaces());
    // Reads the font's "head" table, which holds a checksum adjustment for the whole file and so
    // tells files apart where a family name would not. The size of 12 does not affect the table.
    const auto head = [](const char *file) {
        QFile bundled(QStringLiteral(":/zorva/fonts/") + QString::fromLatin1(file));
        // An ASSERT cannot be used here, because it returns nothing from a lambda that must return
        // a table.
        EXPECT_TRUE(bundled.open(QIODevice::ReadOnly)) << file;
        return QRawFont(bundled.readAll(), 12).fontTable("head");
    };
    // Italics have no token of their own; setting the flag on a token must lead to the oblique
    // files.
    QFont emphasis = ZorvaFont::body();
    emphasis.setItalic(true);
    QFont strongEmphasis = ZorvaFont::bodyEmphasis();
    strongEmphasis.setItalic(true);
    // The weights in between have to settle on one of the files: the Medium of micro draws with
    // the regular one, the DemiBold of headline with the bold one.
    const std::pair<QFont, const char *> faces[] = {
        {ZorvaFont::general(), "DejaVuSans.ttf"},
        {ZorvaFont::body(), "DejaVuSans.ttf"},
        {ZorvaFont::micro(), "DejaVuSans.ttf"},
        {ZorvaFont::headline(), "DejaVuSans-Bold.ttf"},
        {ZorvaFont::display(), "DejaVuSans-Bold.ttf"},
        {ZorvaFont::metricSmall(), "DejaVuSans-Bold.ttf"},
        {emphasis, "DejaVuSans-Oblique.ttf"},
        {strongEmphasis, "DejaVuSans-BoldOblique.ttf"},
        {ZorvaFont::mono(), "DejaVuSansMono.ttf"},
        {ZorvaFont::system(9, QFont::Medium, ZorvaFont::Design::monospaced), "DejaVuSansMono.ttf"},
    };
    for (const auto &[font, file] : faces) {
        // QRawFont::fromFont gives the face Qt picked for the request, so this compares what is
        // drawn and not what was asked for.
        EXPECT_EQ(QRawFont::fromFont(font).fontTable("head"), head(file)) << file;
    }
    EXPECT_EQ(QFontInfo(ZorvaFont::mono()).family(), ZorvaFont::monoFamily());

    // Hebrew is in the text face but not in the mono face, and a crowded machine has faces of
    // its own for it.
    for (const QFont &font : {ZorvaFont::mono(), ZorvaFont::body()}) {
        QTextLayout layout(QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd"), font);
        layout.beginLayout();
        // Glyph runs exist only for text placed on a line, so one is created although its position
        // does not matter.
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        // Without any run the loop below would pass without having checked a face.
        ASSERT_FALSE(runs.isEmpty());
        for (const QGlyphRun &run : runs) {
            // For the mono font this is the fallback at work; for the body font it is its own
            // face.
            EXPECT_EQ(run.rawFont().familyName(), ZorvaFont::textFamily());
        }
    }
}

TEST(ContinuousCorners, RadiusIsClampedToACapsuleInsideTheRect) {
    const QRectF rect(0, 0, 100, 20);
    // In a rectangle 20 high the radius of 999 can be at most 10, which gives round ends and still
    // fills the same bounds.
    const QPainterPath pill = continuousRoundedRect(rect, ZorvaRadius::pill);
    EXPECT_EQ(pill.boundingRect(), rect);
    // Half a unit from the corner lies outside the round end; the same point is inside once the
    // radius is 0.
    EXPECT_FALSE(pill.contains(QPointF(0.5, 0.5)));
    EXPECT_TRUE(pill.contains(QPointF(50, 10)));
    const QPainterPath square = continuousRoundedRect(rect, 0);
    EXPECT_TRUE(square.contains(QPointF(0.5, 0.5)));
    // A radius that is no usable number must still give a shape with the full bounds, not an empty
    // or broken path.
    for (double bad : {std::nan(""), -5.0, double(INFINITY)}) {
        EXPECT_EQ(continuousRoundedRect(rect, bad).boundingRect(), rect);
    }
    // A rectangle without width has nothing to fill, whatever the radius.
    EXPECT_TRUE(continuousRoundedRect(QRectF(0, 0, 0, 10), 4).isEmpty());
}

// The pixels of a filled, outlined shape drawn path by path over a busy background.
QImage pathShape(QImage image, const QRectF &rect, double radius, const QBrush &fill,
                 std::optional<QColor> border) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fill goes first and the border over it, so a translucent border mixes with the fill
    // beneath.
    painter.fillPath(continuousRoundedRect(rect, radius), fill);
    if (border) {
        painter.setPen(QPen(*border, 1.0));
        painter.setBrush(Qt::NoBrush);
        // A pen of width 1 paints half a unit to either side of its path, so the path is moved in
        // by 0.5. For a rectangle from 10 to 310 the line then covers 10 to 11 and 309 to 310. The
        // radius shrinks by the same amount to stay parallel to the edge.
        painter.drawPath(continuousRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
    }
    return image;
}

TEST(ContinuousCorners, PaintedRectMatchesItsPathsPixelForPixel) {
    struct Case {
        QRectF rect;
        double radius;
        double ratio;
    };
    const std::vector<Case> cases = {
        {{10, 6, 300, 37}, 20, 1},     {{10, 6, 300, 37}, 20, 2},    {{16, 3, 420, 96}, 20, 2},
        {{4, 4, 96, 96}, 12, 2},       {{0, 0, 690, 150}, 10, 1},    {{0, 0, 690, 150}, 10, 2},
        {{6, 9, 40, 300}, 11.5, 2},    {{2, 2, 14, 14}, 12, 2},      {{5, 5, 200, 20}, 999, 1},
        {{5, 5, 200, 20}, 999, 2},     {{8, 4, 300, 120}, 12, 1.5},  {{8, 4, 300, 121}, 12, 1.25},
        {{3.5, 2.25, 250, 80}, 12, 1}, {{3.5, 2.5, 250, 80}, 12, 2}, {{1, 1, 180, 64}, 0, 2},
        {{12, 8, 120, 300}, 4, 3},
    };
    std::vector<Case> more = cases;
    // Adds 16 positions with 7 radii to the 16 cases above, 128 in all. Positions also fall
    // between pixels: x = 1.5 gives y = 1.125, which is 2.25 pixels at ratio 2.
    for (double x = 0; x < 24; x += 1.5) {
        for (double r : {20.0, 12.0, 11.5, 10.0, 8.0, 6.0, 999.0}) {
            more.push_back({{x, x * 0.75, 333 - x, 57 + x}, r, 2});
        }
    }
    const QColor translucent = QColor::fromRgbF(0.45f, 0.27f, 0.95f, 0.22f);
    const QColor opaque(40, 44, 52);
    for (const Case &c : more) {
        // Leaves 12 units free to the right and below, so paint outside the shape is noticed: a
        // right edge at 310 gives a width of 322 pixels at ratio 1 and 644 at ratio 2.
        QImage background(static_cast<int>(std::ceil((c.rect.right() + 12) * c.ratio)),
                          static_cast<int>(std::ceil((c.rect.bottom() + 12) * c.ratio)),
                          QImage::Format_ARGB32_Premultiplied);
        // A fixed start gives the same noise in each run, so a failure can be repeated.
        std::uint32_t seed = 12345;
        for (int y = 0; y < background.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(background.scanLine(y));
            for (int x = 0; x < background.width(); ++x) {
                // Unsigned overflow wraps by definition, and the generator relies on it.
                seed = seed * 1664525u + 1013904223u;
                // Uses the upper three bytes, because the lowest bits of such a generator repeat
                // after few steps.
                row[x] = qRgb(static_cast<int>(seed >> 24), static_cast<int>(seed >> 16) & 255,
                              static_cast<int>(seed >> 8) & 255);
            }
        }
        // Set after the noise is written: the loops count device pixels, while painters on the
        // copies work in logical units.
        background.setDevicePixelRatio(c.ratio);
        struct Look {
            QBrush fill;
            std::optional<QColor> border;
        };
        // The looks cover a translucent border over a translucent and over an opaque fill, a
        // border alone and a fill alone.
        for (const Look &look : {Look{translucent, translucent}, Look{opaque, translucent},
                                 Look{Qt::NoBrush, opaque}, Look{translucent, std::nullopt}}) {
            // Twice: drawn the first time, then from what the first one kept.
            for (int pass = 0; pass < 2; ++pass) {
                // Starts again from the untouched noise; painting over the first pass would blend
                // translucent colours twice.
                QImage painted = background.copy();
                {
                    // The block ends the painter before the image is compared.
                    QPainter painter(&painted);
                    paintContinuousRect(painter, c.rect, c.radius, look.fill, look.border);
                }
                const QImage expected =
                    pathShape(background.copy(), c.rect, c.radius, look.fill, look.border);
                ASSERT_EQ(painted, expected)
                    << c.rect.width() << "x" << c.rect.height() << " at " << c.rect.x() << ","
                    << c.rect.y() << " radius " << c.radius << " ratio " << c.ratio;
            }
        }
    }
}

TEST(ZorvaShadow, PresetsAndAShadowBelowTheShape) {
    EXPECT_EQ(ZorvaShadow::none().color.alpha(), 0);
    EXPECT_EQ(ZorvaShadow::low().radius, 8);
    EXPECT_EQ(ZorvaShadow::low().y, 2);
    // In 8 bits 0.10 becomes 25 or 26 of 255, which is up to 0.002 off.
    EXPECT_NEAR(ZorvaShadow::low().color.alphaF(), 0.10, 0.003);
    EXPECT_EQ(ZorvaShadow::mid().radius, 18);
    EXPECT_EQ(ZorvaShadow::mid().y, 8);
    EXPECT_EQ(ZorvaShadow::glow().y, 6);

    QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        zorvaShadow(painter, QRectF(30, 30, 60, 40), 12, ZorvaShadow::mid());
    }
    // Offset downwards: darker under the shape than above it.
    EXPECT_GT(qAlpha(image.pixel(60, 84)), qAlpha(image.pixel(60, 24)));
    // The shadow also lies beneath the shape itself, so it shows through a translucent fill.
    EXPECT_GT(qAlpha(image.pixel(60, 50)), 0);
}

TEST(ZorvaAppearance, NearestAncestorWinsAndAnOverrideBeatsTheDesktop) {
    ZorvaAppearance scoped;
    QWidget outer;
    QWidget inner(&outer);
    QWidget leaf(&inner);
    // With nothing installed on the way up, the lookup ends at the application's appearance.
    EXPECT_EQ(&ZorvaAppearance::of(&leaf), &ZorvaAppearance::application());
    scoped.install(&inner);
    EXPECT_EQ(&ZorvaAppearance::of(&leaf), &scoped);
    // Installing on the inner widget reaches its descendants but not its parent.
    EXPECT_EQ(&ZorvaAppearance::of(&outer), &ZorvaAppearance::application());

    QSignalSpy changes(&scoped, &ZorvaAppearance::changed);
    EXPECT_EQ(scoped.colorScheme(), ColorScheme::light);
    scoped.setDesktopScheme(ColorScheme::dark);
    EXPECT_EQ(scoped.colorScheme(), ColorScheme::dark);
    // A change of scheme is also written into the palette of the widget the appearance is
    // installed on.
    EXPECT_EQ(inner.palette().color(QPalette::Window),
              ZorvaColor::background.resolve(ColorScheme::dark));
    scoped.setSchemeOverride(ColorScheme::light);
    EXPECT_EQ(scoped.colorScheme(), ColorScheme::light);
    scoped.setDesktopScheme(ColorScheme::light); // hidden by the override: no change
    scoped.setSchemeOverride(std::nullopt);
    // Two changes of the effective scheme: light to dark by the desktop, and dark to light by the
    // override. Removing the override changes nothing, as the desktop is light again by then.
    EXPECT_EQ(changes.count(), 2);

    scoped.setDesktopReduceMotion(true);
    EXPECT_TRUE(scoped.reduceMotion());
    // An override of false is not the same as none: it beats the desktop's true.
    scoped.setReduceMotionOverride(false);
    EXPECT_FALSE(scoped.reduceMotion());
    EXPECT_FALSE(scoped.reduceTransparency());
    scoped.setReduceTransparency(true);
    EXPECT_TRUE(scoped.reduceTransparency());
    EXPECT_EQ(ZorvaPalette::make(ColorScheme::dark).color(QPalette::Text),
              ZorvaColor::textPrimary.resolve(ColorScheme::dark));
}

TEST(ZorvaAppearance, ADestroyedAppearanceLeavesItsScopeToTheApplication) {
    // Declared outside the block so that the widget outlives its appearance.
    QWidget scope;
    {
        ZorvaAppearance scoped;
        scoped.install(&scope);
        EXPECT_EQ(&ZorvaAppearance::of(&scope), &scoped);
    }
    // A lookup after the destruction must not reach the dead object, so the appearance has to
    // withdraw from its widget when it goes.
    EXPECT_EQ(&ZorvaAppearance::of(&scope), &ZorvaAppearance::application());
}

} // namespace tokenTests
} // namespace
} // namespace zorva::design
