#include "ZorvaDesign/Motion/ZorvaHaptics.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

namespace zorva::design {
namespace {
namespace motionTests {

TEST(ZorvaMotion, PresetsKeepTheirParameters) {
    EXPECT_EQ(ZorvaMotion::quick(), MotionPreset::spring(0.18, 0.85));
    EXPECT_EQ(ZorvaMotion::standard(), MotionPreset::spring(0.34, 0.86));
    EXPECT_EQ(ZorvaMotion::hero(), MotionPreset::spring(0.46, 0.82));
    EXPECT_EQ(ZorvaMotion::gentle().kind, MotionPreset::Kind::curve);
    EXPECT_EQ(ZorvaMotion::gentle().duration, 0.24);
    EXPECT_EQ(ZorvaMotion::gentle().curve, QEasingCurve::OutCubic);
    EXPECT_EQ(ZorvaMotion::reduced().duration, 0.15);
    EXPECT_EQ(ZorvaMotion::reduced().curve, QEasingCurve::InOutCubic);
    EXPECT_EQ(ZorvaMotion::reduced().durationMs(), 150);
}

TEST(ZorvaMotion, ResolveReducesEveryPresetOnlyWhenAsked) {
    for (const MotionPreset *p :
         {&ZorvaMotion::quick(), &ZorvaMotion::standard(), &ZorvaMotion::hero(),
          &ZorvaMotion::gentle(), &ZorvaMotion::reduced()}) {
        EXPECT_EQ(ZorvaMotion::resolve(*p, true), ZorvaMotion::reduced());
        EXPECT_EQ(&ZorvaMotion::resolve(*p, false), p);
    }
}

TEST(ZorvaMotion, SpringsStartAtRestOvershootLittleAndSettle) {
    for (const MotionPreset *p :
         {&ZorvaMotion::quick(), &ZorvaMotion::standard(), &ZorvaMotion::hero()}) {
        EXPECT_DOUBLE_EQ(p->value(0), 0.0);
        const double settle = p->settleTime();
        EXPECT_GT(settle, p->response * 0.5);
        EXPECT_LT(settle, p->response * 2.5);
        EXPECT_NEAR(p->value(settle), 1.0, 0.001);
        double peak = 0;
        for (double t = 0; t < settle; t += 0.001) {
            peak = std::max(peak, p->value(t));
        }
        EXPECT_GT(peak, 1.0);  // underdamped
        EXPECT_LT(peak, 1.02); // fractions above 0.8 overshoot by under 2 %
    }
    const MotionPreset critical = MotionPreset::spring(0.3, 1.0);
    const MotionPreset overdamped = MotionPreset::spring(0.3, 1.5);
    for (const MotionPreset &p : {critical, overdamped}) {
        double last = 0;
        for (double t = 0; t < 1; t += 0.01) {
            EXPECT_GE(p.value(t) + 1e-12, last);
            last = p.value(t);
        }
        EXPECT_NEAR(p.value(p.settleTime()), 1.0, 0.001);
    }
    for (double bad : {0.0, -1.0, std::nan("")}) {
        EXPECT_EQ(MotionPreset::spring(bad, 0.8).value(0.1), 1.0);
        EXPECT_EQ(MotionPreset::spring(bad, 0.8).settleTime(), 0.0);
    }
}

TEST(ZorvaMotion, WithZorvaMotionMakesTheResolvedPresetCurrentOnlyInsideTheChange) {
    EXPECT_FALSE(ZorvaMotion::currentTransaction().has_value());
    std::optional<MotionPreset> seen;
    std::optional<MotionPreset> nested;
    withZorvaMotion(ZorvaMotion::hero(), false, [&] {
        seen = ZorvaMotion::currentTransaction();
        withZorvaMotion(ZorvaMotion::hero(), true,
                        [&] { nested = ZorvaMotion::currentTransaction(); });
        EXPECT_EQ(ZorvaMotion::currentTransaction(), ZorvaMotion::hero());
    });
    EXPECT_EQ(seen, ZorvaMotion::hero());
    EXPECT_EQ(nested, ZorvaMotion::reduced());
    EXPECT_FALSE(ZorvaMotion::currentTransaction().has_value());
}

TEST(ZorvaMotion, MotionAnimationFollowsItsPreset) {
    MotionAnimation animation(ZorvaMotion::standard());
    animation.setStartValue(0.0);
    animation.setEndValue(100.0);
    EXPECT_EQ(animation.duration(), ZorvaMotion::standard().durationMs());
    animation.setCurrentTime(animation.duration() / 4);
    const double quarter = animation.currentValue().toDouble();
    EXPECT_GT(quarter, 25.0); // a spring leads a linear ramp
    animation.setCurrentTime(animation.duration());
    EXPECT_DOUBLE_EQ(animation.currentValue().toDouble(), 100.0);
}

TEST(ZorvaMotion, HelpersReadTheWidgetsReduceMotionEachTime) {
    ZorvaAppearance appearance;
    QWidget widget;
    appearance.install(&widget);
    EXPECT_EQ(zorvaAnimation(widget, ZorvaMotion::hero()), ZorvaMotion::hero());
    EXPECT_EQ(zorvaAppear(widget, Edge::bottom).insertionOffsetY, 10.0);
    appearance.setReduceMotionOverride(true);
    EXPECT_EQ(zorvaAnimation(widget, ZorvaMotion::hero()), ZorvaMotion::reduced());
    EXPECT_EQ(zorvaAppear(widget, Edge::bottom).insertionOffsetY, 0.0);
}

TEST(AppearTransition, BottomRisesEveryOtherEdgeDropsRemovalOnlyFades) {
    struct Case {
        Edge edge;
        double offset;
    };
    for (const Case c : {Case{Edge::bottom, 10}, Case{Edge::top, -10}, Case{Edge::leading, -10},
                         Case{Edge::trailing, -10}}) {
        const AppearTransition moving = AppearTransition::make(c.edge, false);
        EXPECT_EQ(moving.insertionOffsetY, c.offset);
        EXPECT_EQ(moving.removalOffsetY, 0.0);
        EXPECT_TRUE(moving.fades);
        const AppearTransition still = AppearTransition::make(c.edge, true);
        EXPECT_EQ(still.insertionOffsetY, 0.0);
        EXPECT_EQ(still.removalOffsetY, 0.0);
        EXPECT_TRUE(still.fades);
    }
}

TEST(AnimateAppear, InsertionRisesIntoPlaceRemovalFadesWithoutMovingAndHides) {
    ZorvaAppearance appearance;
    QWidget parent;
    appearance.install(&parent);
    parent.resize(200, 200);
    QWidget child(&parent);
    child.setGeometry(20, 50, 40, 40);
    child.hide();
    parent.show();

    MotionAnimation *in = animateAppear(child, Edge::bottom, true);
    EXPECT_TRUE(child.isVisible());
    EXPECT_EQ(child.y(), 60); // starts 10 points below its place
    EXPECT_EQ(in->preset(), ZorvaMotion::standard());
    ASSERT_TRUE(QTest::qWaitFor([&] { return child.graphicsEffect() == nullptr; }, 5000));
    EXPECT_EQ(child.pos(), QPoint(20, 50));

    std::vector<int> ys;
    MotionAnimation *out = animateAppear(child, Edge::top, false);
    QObject::connect(out, &QVariantAnimation::valueChanged, [&] { ys.push_back(child.y()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !child.isVisible(); }, 5000));
    for (const int y : ys) {
        EXPECT_EQ(y, 50);
    }

    appearance.setReduceMotionOverride(true);
    MotionAnimation *faded = animateAppear(child, Edge::bottom, true, ZorvaMotion::hero());
    EXPECT_EQ(child.y(), 50); // a plain fade
    EXPECT_EQ(faded->preset(), ZorvaMotion::reduced());
    ASSERT_TRUE(QTest::qWaitFor([&] { return child.graphicsEffect() == nullptr; }, 5000));
}

TEST(ZorvaHaptics, EveryOperationReturnsAtOnce) {
    ZorvaHaptics::tap();
    ZorvaHaptics::send();
    ZorvaHaptics::success();
    ZorvaHaptics::warning();
    ZorvaHaptics::error();
    ZorvaHaptics::selection();
    SUCCEED();
}

} // namespace motionTests
} // namespace
} // namespace zorva::design
