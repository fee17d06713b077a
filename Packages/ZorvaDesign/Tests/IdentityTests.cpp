/*
 * Checks the drawn identity of the design: the star and orbit outlines, the glyph built from them,
 * the seeded random numbers, the starfield backdrop and the orbiting activity indicator. Geometry
 * and star lists are checked as plain values from static functions, while painting is checked by
 * rendering into images and comparing pixels. The starfield is a function of size, density, seed,
 * time and scheme, so equal inputs must give equal pictures. Still pictures are kept for the whole
 * process, so tests that look into that store depend on using looks of their own.
 */
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Identity/OrbitShape.hpp"
#include "ZorvaDesign/Identity/SplitMix64.hpp"
#include "ZorvaDesign/Identity/StarShape.hpp"
#include "ZorvaDesign/Identity/Starfield.hpp"
#include "ZorvaDesign/Identity/ZorvaGlyph.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLineF>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace zorva::design {
namespace {
namespace identityTests {

// The shorter side of 100 gives an outer radius of 50, and a pinch of 0.22 puts the control points
// at 50 * 0.22 = 11 from the centre. The 13 elements are one starting point plus three for each of
// the four curves.
TEST(StarShape, TipsOnTheOuterCircleAndControlPointsAtThePinchRadius) {
    const QRectF rect(0, 0, 200, 100); // outer radius 50 about (100, 50)
    const QPainterPath path = StarShape{0.22}.path(rect);
    // Qt stores each quadratic curve as a cubic: q = p0 + 3/2 (c1 - p0).
    ASSERT_EQ(path.elementCount(), 13);
    // Curve k starts at element 3k, and its first cubic control point follows directly.
    const auto quadControl = [](const QPainterPath &p, int k) {
        const QPointF p0 = p.elementAt(3 * k);
        const QPointF c1 = p.elementAt(3 * k + 1);
        return p0 + 1.5 * (c1 - p0);
    };
    EXPECT_NEAR(path.elementAt(0).x, 100, 1e-9);
    EXPECT_NEAR(path.elementAt(0).y, 0, 1e-9);
    const QPointF control = quadControl(path, 0); // upper right diagonal
    EXPECT_NEAR(std::hypot(control.x() - 100, control.y() - 50), 11, 1e-9);
    EXPECT_GT(control.x(), 100);
    EXPECT_LT(control.y(), 50);
    EXPECT_NEAR(path.elementAt(3).x, 150, 1e-9); // right tip
    EXPECT_NEAR(path.elementAt(3).y, 50, 1e-9);

    const QPainterPath thin = StarShape{0}.path(rect);
    // With a pinch of 0 the control points fall on the centre itself, the thinnest star possible.
    EXPECT_NEAR(quadControl(thin, 0).x(), 100, 1e-9);
    EXPECT_NEAR(quadControl(thin, 0).y(), 50, 1e-9);
    // Half the square root of two: the control point lies on the line between two tips, so
    // the star is a square on its corner.
    const QPainterPath diamond = StarShape{std::sqrt(2.0) / 2}.path(rect);
    const QPointF onLine = quadControl(diamond, 0);
    // The line from the top tip (100, 0) to the right tip (150, 50) satisfies x + (50 - y) = 150.
    // The control point lies 25 along both axes from the centre, at (125, 25), and 125 + 25 = 150.
    EXPECT_NEAR(onLine.x() + (50 - onLine.y()), 150, 1e-9);
    EXPECT_TRUE(StarShape{0.22}.path(QRectF()).isEmpty());
    // A pinch that is not a number still gives a whole star of 13 elements, whereas an empty
    // rectangle gives an empty path.
    EXPECT_EQ(StarShape{std::nan("")}.path(rect).elementCount(), 13);
}

// The long axis is 94 for a side of 100, and a flattening of 0.5 makes the short one 47. A tilt of
// 90 degrees swaps the two, which shows that flattening comes first and rotation second.
TEST(OrbitShape, EllipseOfTheShorterSideFlattenedThenTilted) {
    const QRectF rect(0, 0, 100, 100);
    const QRectF flat = OrbitShape{0, 0.5}.path(rect).boundingRect();
    EXPECT_NEAR(flat.width(), 94, 1e-6);
    EXPECT_NEAR(flat.height(), 47, 1e-6);
    EXPECT_NEAR(flat.center().x(), 50, 1e-6);
    const QRectF upright = OrbitShape{90, 0.5}.path(rect).boundingRect();
    EXPECT_NEAR(upright.width(), 47, 1e-3);
    EXPECT_NEAR(upright.height(), 94, 1e-3);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_TRUE((OrbitShape{0, std::numeric_limits<double>::infinity()}.path(rect).isEmpty()));
}

TEST(ZorvaGlyph, CentredSquareAndLineWidthFromTheSize) {
    EXPECT_EQ(ZorvaGlyph::squareIn(QRectF(0, 0, 200, 100)), QRectF(50, 0, 100, 100));
    // A side of 100 gives 4.5. The same share of 16 would be just 0.72, yet the result is 1.0, so
    // small glyphs keep a visible line. An explicit width wins unless it is not a number, in which
    // case the derived one is used.
    EXPECT_DOUBLE_EQ(ZorvaGlyph::lineWidthFor(16, std::nullopt), 1.0);
    EXPECT_DOUBLE_EQ(ZorvaGlyph::lineWidthFor(100, std::nullopt), 4.5);
    EXPECT_DOUBLE_EQ(ZorvaGlyph::lineWidthFor(100, 2.0), 2.0);
    EXPECT_DOUBLE_EQ(ZorvaGlyph::lineWidthFor(100, std::nan("")), 4.5);

    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so without this fill the check for an untouched pixel
    // would mean nothing.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&image);
        ZorvaGlyph::paint(painter, QRectF(0, 0, 200, 100), std::nullopt, false, ColorScheme::dark);
    }
    EXPECT_GT(qAlpha(image.pixel(100, 50)), 200); // the star's centre
    EXPECT_EQ(qAlpha(image.pixel(20, 50)), 0);    // outside the centred square
}

// Pins the generator to its well-known output for seed 0, because any change to it would alter
// what a given seed produces. The second part checks that unit() stays in the half-open range,
// with 1.0 excluded.
TEST(SplitMix64, StandardSequence) {
    SplitMix64 random(0);
    EXPECT_EQ(random.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(random.next(), 0x6E789E6AA1B965F4ULL);
    SplitMix64 unit(7);
    for (int i = 0; i < 1000; ++i) {
        const double u = unit.unit();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

// An area of 1180 * 780 = 920400 gives 177 stars, one for every 5200 square units. Density 2 would
// make 354 and is capped at 260, and 100 by 50 falls short of one star and gives 0. Two negative
// sides multiply to a positive area, so they must be refused by sign. An infinite density gives 0,
// while the huge but finite 1e300 reaches the cap.
TEST(Starfield, CountScalesWithAreaIsCappedAndRefusesBadInput) {
    struct Case {
        double w, h, density;
        int count;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1180, 780, 1, 177}, {1180, 780, 2, 260},          {1180, 780, 0, 0},   {100, 50, 1, 0},
        {1180, 780, -1, 0},  {1180, 780, std::nan(""), 0}, {1180, 780, inf, 0}, {inf, 780, 1, 0},
        {-1180, -780, 1, 0}, {1180, 780, 1e300, 260},      {0, 780, 1, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Starfield::starCount(c.w, c.h, c.density), c.count)
            << c.w << "x" << c.h << " at " << c.density;
    }
}

TEST(Starfield, SameSeedSameSkyOtherSeedMovesEveryStar) {
    const auto a = Starfield::stars(1180, 780, 1, 7, 0, ColorScheme::dark);
    const auto b = Starfield::stars(1180, 780, 1, 7, 0, ColorScheme::dark);
    const auto c = Starfield::stars(1180, 780, 1, 8, 0, ColorScheme::dark);
    // The count depends on size and density and not on the seed, so all three lists can be indexed
    // together.
    ASSERT_EQ(a.size(), 177U);
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].centre, b[i].centre);
        EXPECT_NE(a[i].centre, c[i].centre);
        EXPECT_GE(a[i].radius, 0.4);
        EXPECT_LE(a[i].radius, 1.7);
    }
}

TEST(Starfield, OpacityRangesPerSchemeAndOnlyEveryNinthStarTwinkles) {
    const auto dark = Starfield::stars(1180, 780, 1, 7, 0, ColorScheme::dark);
    const auto light = Starfield::stars(1180, 780, 1, 7, 0, ColorScheme::light);
    for (std::size_t i = 0; i < dark.size(); ++i) {
        // The mask drops the alpha byte, leaving the colour to be compared apart from the opacity
        // checked below.
        EXPECT_EQ(dark[i].color.rgb() & 0xFFFFFFu, 0xFFFFFFu);
        EXPECT_GE(dark[i].color.alphaF(), 0.16 - 1e-3);
        EXPECT_LE(dark[i].color.alphaF(), 0.71 + 1e-3);
        EXPECT_EQ(light[i].color.rgb() & 0xFFFFFFu, 0x4338CAu);
        EXPECT_GE(light[i].color.alphaF(), 0.10 - 1e-3);
        EXPECT_LE(light[i].color.alphaF(), 0.32 + 1e-3);
    }
    // Same sky at a later time: stars 0, 9, 18 and so on may change, the others must keep their
    // exact colour.
    const auto later = Starfield::stars(1180, 780, 1, 7, 1000.25, ColorScheme::dark);
    for (std::size_t i = 0; i < dark.size(); ++i) {
        if (i % 9 != 0) {
            EXPECT_EQ(later[i].color, dark[i].color) << i;
        } else {
            // At time 0 a twinkling star is at its brightest, so at a later time it can be dimmer
            // or equal but not brighter.
            EXPECT_LE(later[i].color.alphaF(), dark[i].color.alphaF() + 1e-6) << i;
        }
    }
}

// grab() paints the widget without needing it on screen, so hidden widgets can be compared too.
QImage render(QWidget &widget) {
    widget.resize(400, 300);
    return widget.grab().toImage();
}

TEST(Starfield, ReduceTransparencyDropsTheGlowsAndKeepsTheStars) {
    ZorvaAppearance appearance;
    appearance.setSchemeOverride(ColorScheme::dark);
    // Density 0 leaves no stars, so a glow is the one thing that can make the probed pixel differ
    // from the background.
    Starfield field(0, false, 7);
    appearance.install(&field);
    const QImage glowing = render(field);
    appearance.setReduceTransparency(true);
    const QImage plain = render(field);
    const QColor background = ZorvaColor::background.resolve(ColorScheme::dark);
    EXPECT_EQ(plain.pixelColor(48, 6).rgb(), background.rgb());
    EXPECT_NE(glowing.pixelColor(48, 6).rgb(), background.rgb());

    // Reduced transparency is still on in the shared appearance, so pixels that differ from the
    // background here come from stars and not from glows.
    Starfield stars(1, false, 7);
    appearance.install(&stars);
    const QImage starry = render(stars);
    int bright = 0;
    for (int y = 0; y < starry.height(); ++y) {
        for (int x = 0; x < starry.width(); ++x) {
            bright += starry.pixelColor(x, y).rgb() != background.rgb() ? 1 : 0;
        }
    }
    EXPECT_GT(bright, 0);
}

// Still pictures are kept for the whole process: a backdrop that differs from another in one part
// of its look never shows the other's picture, and the first still shows its own afterwards.
TEST(Starfield, KeptStillPicturesFollowEveryPartOfTheLook) {
    struct Look {
        const char *name;
        double density;
        std::uint64_t seed;
        ColorScheme scheme;
        QSize size;
    };
    // Every entry in the list below differs from this one in a single part, so a match with the
    // first picture points at the part that the store ignores.
    const Look base{"base", 1, 7, ColorScheme::dark, {400, 300}};
    const Look others[] = {
        {"seed", 1, 8, ColorScheme::dark, {400, 300}},
        {"density", 0.5, 7, ColorScheme::dark, {400, 300}},
        {"scheme", 1, 7, ColorScheme::light, {400, 300}},
        {"size", 1, 7, ColorScheme::dark, {401, 300}},
    };
    // Builds a new appearance and backdrop for each picture, so nothing can carry over from one
    // call to the next except what is kept for the process.
    const auto draw = [](const Look &look) {
        ZorvaAppearance appearance;
        appearance.setSchemeOverride(look.scheme);
        Starfield field(look.density, false, look.seed);
        appearance.install(&field);
        field.resize(look.size);
        return field.grab().toImage();
    };
    const QImage first = draw(base);
    for (const Look &other : others) {
        EXPECT_NE(draw(other), first) << other.name;
        EXPECT_EQ(draw(base), first) << other.name;
    }
}

// What a backdrop of the look of `key` paints.
QImage paintedBackdrop(const Starfield::StillKey &key) {
    // The parts of the key are handed over one by one. A part added to the key has to be set here
    // as well, or the backdrop will paint a different look from the one asked for.
    ZorvaAppearance appearance;
    appearance.setSchemeOverride(key.scheme);
    appearance.setReduceTransparency(key.reduceTransparency);
    Starfield field(key.density, false, key.seed);
    field.setGlows(key.glows);
    appearance.install(&field);
    field.resize(key.size);
    // The image has the logical size times the pixel ratio and is told that ratio, so painting
    // goes on in logical units. QImage equality compares the format too, so it has to match that
    // of the still.
    QImage painted(key.size * key.ratio, QImage::Format_RGB32);
    painted.setDevicePixelRatio(key.ratio);
    field.render(&painted);
    return painted;
}

// Without its glows a backdrop is the background colour but for its stars.
TEST(Starfield, WithoutGlowsOnlyTheStarsMarkTheBackground) {
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const Starfield::StillKey key{{400, 300}, 1, scheme, false, 0.7, 11, false};
        const QImage still = Starfield::drawStill(key);
        const auto stars = Starfield::stars(400, 300, 0.7, 11, 0, scheme);
        const QRgb background = ZorvaColor::background.resolve(scheme).rgb();
        int marked = 0;
        for (int y = 0; y < still.height(); ++y) {
            for (int x = 0; x < still.width(); ++x) {
                if (still.pixel(x, y) == background) {
                    continue;
                }
                ++marked;
                // Star centres are given in continuous coordinates, so the distance is measured
                // from the middle of the pixel, half a unit in from its corner.
                const QPointF at(x + 0.5, y + 0.5);
                const bool nearStar = std::any_of(stars.begin(), stars.end(), [&](const auto &s) {
                    // The extra 1.5 pixels allow for the soft edge of a star, which colours pixels
                    // slightly beyond its radius.
                    return QLineF(at, s.centre).length() <= s.radius + 1.5;
                });
                EXPECT_TRUE(nearStar) << x << "," << y;
            }
        }
        // Without this an entirely blank picture would pass, since the loop above would have
        // nothing to object to.
        EXPECT_GT(marked, 0);
        Starfield::StillKey glowing = key;
        glowing.glows = true;
        EXPECT_NE(Starfield::drawStill(glowing), still);
    }
}

// A still drawn ahead on another thread is the picture a backdrop draws itself, and a backdrop
// shown with a kept look paints the kept picture instead of drawing one.
TEST(Starfield, StillDrawnAheadIsTheOneABackdropPaints) {
    // A size used by no other test here keeps these looks apart from pictures already in the
    // store, which keepsStill() would otherwise report below.
    const Starfield::StillKey looks[] = {
        {{377, 233}, 1, ColorScheme::dark, false, 0.7, 11, true},
        {{377, 233}, 1, ColorScheme::light, true, 0.7, 11, true},
        {{377, 233}, 1, ColorScheme::dark, false, 0.7, 11, false},
    };
    for (const Starfield::StillKey &look : looks) {
        QImage ahead;
        // The thread is joined in the same statement, so the image is read after the writing has
        // finished.
        std::thread([&] { ahead = Starfield::drawStill(look); }).join();
        EXPECT_EQ(paintedBackdrop(look), ahead) << static_cast<int>(look.scheme);

        Starfield::StillKey kept = look;
        kept.size.rwidth() += 2;
        EXPECT_FALSE(Starfield::keepsStill(kept));
        // Solid red is nothing a backdrop would draw by itself. Getting it back proves that the
        // kept picture was painted and not a fresh one.
        QImage marked(kept.size * kept.ratio, QImage::Format_RGB32);
        marked.setDevicePixelRatio(kept.ratio);
        marked.fill(Qt::red);
        Starfield::keepStill(kept, marked);
        EXPECT_TRUE(Starfield::keepsStill(kept));
        EXPECT_EQ(paintedBackdrop(kept), marked) << static_cast<int>(look.scheme);
    }
}

// A running twinkle needs three things at once: a sky made to twinkle, a shown widget and motion
// allowed. The steps take away one at a time and check that the backdrop follows without being
// rebuilt.
TEST(Starfield, TimersRunOnlyForAShownTwinklingSkyWithMotion) {
    ZorvaAppearance appearance;
    Starfield still(1, false, 7);
    Starfield twinkling(1, true, 7);
    appearance.install(&still);
    appearance.install(&twinkling);
    still.resize(200, 200);
    twinkling.resize(200, 200);
    still.show();
    twinkling.show();
    EXPECT_FALSE(still.isTwinkling());
    EXPECT_TRUE(twinkling.isTwinkling());
    appearance.setReduceMotionOverride(true);
    EXPECT_FALSE(twinkling.isTwinkling());
    appearance.setReduceMotionOverride(false);
    EXPECT_TRUE(twinkling.isTwinkling());
    twinkling.hide();
    EXPECT_FALSE(twinkling.isTwinkling());

    // Twinkle under reduce motion draws exactly the still picture.
    appearance.setReduceMotionOverride(true);
    // Both have the same seed and density, and render() gives them the same size, so twinkling is
    // the one difference left. The second is hidden by now, which grab() does not mind.
    EXPECT_EQ(render(still), render(twinkling));
}

TEST(Starfield, IsHiddenFromAssistiveTechnology) {
    Starfield field;
    ZorvaGlyph glyph;
    // The casts give both pointers one common type, which the braced list needs.
    for (QWidget *w : {static_cast<QWidget *>(&field), static_cast<QWidget *>(&glyph)}) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->state().invisible);
        EXPECT_TRUE(a->text(QAccessible::Name).isEmpty());
    }
}

TEST(OrbitActivity, StillPhasePlacesTheDotsAndMotionRunsOnlyWhenShown) {
    const auto dots = OrbitActivity::dots(OrbitActivity::stillPhase, QSizeF(100, 100));
    EXPECT_GT(dots[0].centre.x(), 50); // violet lower right
    EXPECT_GT(dots[0].centre.y(), 50);
    EXPECT_LT(dots[1].centre.x(), 20); // indigo left, near the axis
    EXPECT_NEAR(dots[1].centre.y(), 50, 3);
    EXPECT_GT(dots[2].centre.x(), 50); // cyan upper right
    EXPECT_LT(dots[2].centre.y(), 50);
    // Dots grow and shrink along the orbit: in a square of 100 the radius is 7 at phase 0.75 and
    // 10.5 at phase 0.25, so the lower dot looks nearer.
    const auto top = OrbitActivity::dots(0.75, QSizeF(100, 100));
    EXPECT_NEAR(top[0].radius, 7, 1e-9);
    const auto bottom = OrbitActivity::dots(0.25, QSizeF(100, 100));
    EXPECT_NEAR(bottom[0].radius, 10.5, 1e-9);
    // A turn takes 1.6 seconds. Ten whole turns drop out, and the remaining 0.4 / 1.6 gives a
    // phase of 0.25.
    EXPECT_NEAR(OrbitActivity::phaseAt(1.6 * 10 + 0.4), 0.25, 1e-9);

    ZorvaAppearance appearance;
    OrbitActivity activity(28);
    appearance.install(&activity);
    EXPECT_EQ(activity.size(), QSize(28, 28));
    EXPECT_FALSE(activity.isMoving());
    activity.show();
    EXPECT_TRUE(activity.isMoving());
    appearance.setReduceMotionOverride(true);
    // The indicator is still shown, so here reduced motion alone stops it, and its accessible name
    // remains.
    EXPECT_FALSE(activity.isMoving());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&activity)->text(QAccessible::Name),
              QStringLiteral("Generating"));
    // Sizes that are zero, negative or not a number collapse to an empty widget instead of
    // reaching the layout.
    for (double bad : {std::nan(""), -4.0, 0.0}) {
        EXPECT_EQ(OrbitActivity(bad).size(), QSize(0, 0));
    }
}

} // namespace identityTests
} // namespace
} // namespace zorva::design
