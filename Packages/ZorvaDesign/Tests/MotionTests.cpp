/*
 * Checks motion from the preset up to the screen, then the haptics calls. Presets are first tested
 * as values and as functions of time. MotionAnimation then plays them, and animateAppear moves and
 * fades real widgets while the test waits in the event loop. A run's end is read from the widget,
 * whose graphics effect becomes null or which gets hidden. Whether motion is reduced comes from a
 * ZorvaAppearance installed on the test's own parent widget. The haptics test needs a running
 * application object, since it counts events through a filter installed there.
 */
#include "ZorvaDesign/Motion/ZorvaHaptics.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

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
    // Durations are held in seconds and handed to Qt in milliseconds: 0.15 becomes 150.
    EXPECT_EQ(ZorvaMotion::reduced().durationMs(), 150);
}

TEST(ZorvaMotion, ResolveReducesEveryPresetOnlyWhenAsked) {
    // Taking addresses works because the preset functions return references to objects that
    // outlive the call.
    for (const MotionPreset *p :
         {&ZorvaMotion::quick(), &ZorvaMotion::standard(), &ZorvaMotion::hero(),
          &ZorvaMotion::gentle(), &ZorvaMotion::reduced()}) {
        // The reduced preset is in the list too and resolves to itself, so resolving twice changes
        // nothing.
        EXPECT_EQ(ZorvaMotion::resolve(*p, true), ZorvaMotion::reduced());
        // Compared by address: without reduction, resolve returns a reference to its own argument.
        // Keeping the result of resolving a temporary would leave it dangling.
        EXPECT_EQ(&ZorvaMotion::resolve(*p, false), p);
    }
}

TEST(ZorvaMotion, SpringsStartAtRestOvershootLittleAndSettle) {
    for (const MotionPreset *p :
         {&ZorvaMotion::quick(), &ZorvaMotion::standard(), &ZorvaMotion::hero()}) {
        EXPECT_DOUBLE_EQ(p->value(0), 0.0);
        const double settle = p->settleTime();
        // The settling time is bounded relative to the response: for the standard preset's 0.34 s
        // it must lie between 0.17 s and 0.85 s.
        EXPECT_GT(settle, p->response * 0.5);
        EXPECT_LT(settle, p->response * 2.5);
        EXPECT_NEAR(p->value(settle), 1.0, 0.001);
        double peak = 0;
        // The peak falls between start and settling, so it is searched in steps of 1 ms. An ideal
        // spring at rest with fraction 0.82 overshoots by exp(-pi * 0.82 / sqrt(1 - 0.82 * 0.82)),
        // about 1.1 %; one with 0.86 by about 0.5 %.
        for (double t = 0; t < settle; t += 0.001) {
            peak = std::max(peak, p->value(t));
        }
        EXPECT_GT(peak, 1.0);  // underdamped
        EXPECT_LT(peak, 1.02); // fractions above 0.8 overshoot by under 2 %
    }
    // At a fraction of 1 and above a spring no longer oscillates, so these two have to climb to 1
    // without turning back.
    const MotionPreset critical = MotionPreset::spring(0.3, 1.0);
    const MotionPreset overdamped = MotionPreset::spring(0.3, 1.5);
    for (const MotionPreset &p : {critical, overdamped}) {
        double last = 0;
        for (double t = 0; t < 1; t += 0.01) {
            // The tiny allowance absorbs rounding near the end, where neighbouring samples are
            // almost equal.
            EXPECT_GE(p.value(t) + 1e-12, last);
            last = p.value(t);
        }
        EXPECT_NEAR(p.value(p.settleTime()), 1.0, 0.001);
    }
    // No spring can be computed from a response of zero, below zero or NaN. Such a preset counts
    // as finished: its value is 1 and it needs no time to settle.
    for (double bad : {0.0, -1.0, std::nan("")}) {
        EXPECT_EQ(MotionPreset::spring(bad, 0.8).value(0.1), 1.0);
        EXPECT_EQ(MotionPreset::spring(bad, 0.8).settleTime(), 0.0);
    }
}

TEST(ZorvaMotion, WithZorvaMotionMakesTheResolvedPresetCurrentOnlyInsideTheChange) {
    EXPECT_FALSE(ZorvaMotion::currentTransaction().has_value());
    std::optional<MotionPreset> seen;
    std::optional<MotionPreset> nested;
    // The change runs inside the call, so `seen` and `nested` are filled by the time it returns.
    // They hold copies because the transaction ends with the call.
    withZorvaMotion(ZorvaMotion::hero(), false, [&] {
        seen = ZorvaMotion::currentTransaction();
        withZorvaMotion(ZorvaMotion::hero(), true,
                        [&] { nested = ZorvaMotion::currentTransaction(); });
        // The inner change must put the outer preset back when it ends; merely clearing the
        // transaction would fail here.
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
    // Setting the time by hand evaluates the animation without starting it, so no event loop is
    // needed.
    animation.setCurrentTime(animation.duration() / 4);
    const double quarter = animation.currentValue().toDouble();
    EXPECT_GT(quarter, 25.0); // a spring leads a linear ramp
    animation.setCurrentTime(animation.duration());
    // A spring may still be 0.001 short when it settles, which would be 0.1 on this range, so the
    // last frame has to land on the end value itself.
    EXPECT_DOUBLE_EQ(animation.currentValue().toDouble(), 100.0);
}

TEST(ZorvaMotion, HelpersReadTheWidgetsReduceMotionEachTime) {
    ZorvaAppearance appearance;
    QWidget widget;
    appearance.install(&widget);
    EXPECT_EQ(zorvaAnimation(widget, ZorvaMotion::hero()), ZorvaMotion::hero());
    EXPECT_EQ(zorvaAppear(widget, Edge::bottom).insertionOffsetY, 10.0);
    // The override changes between two pairs of identical calls. The answers must change with it,
    // which a result remembered per widget would not do.
    appearance.setReduceMotionOverride(true);
    EXPECT_EQ(zorvaAnimation(widget, ZorvaMotion::hero()), ZorvaMotion::reduced());
    EXPECT_EQ(zorvaAppear(widget, Edge::bottom).insertionOffsetY, 0.0);
}

TEST(AppearTransition, BottomRisesEveryOtherEdgeDropsRemovalOnlyFades) {
    struct Case {
        Edge edge;
        double offset;
    };
    // Qt's y axis grows downwards: +10 starts a widget below its place and lets it rise, -10
    // starts it above and lets it drop.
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

    // The child is hidden at this point, so the insertion itself has to show it.
    MotionAnimation *in = animateAppear(child, Edge::bottom, true);
    EXPECT_TRUE(child.isVisible());
    EXPECT_EQ(child.y(), 50); // drawn below its place, which it keeps
    EXPECT_EQ(in->preset(), ZorvaMotion::standard());
    // The effect that draws the child displaced and faded is taken off when the run ends. The 5 s
    // are just an upper limit for the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return child.graphicsEffect() == nullptr; }, 5000));
    EXPECT_EQ(child.pos(), QPoint(20, 50));

    std::vector<int> ys;
    MotionAnimation *out = animateAppear(child, Edge::top, false);
    // Positions are noted during the run, because a move that was undone before the end would not
    // show afterwards.
    QObject::connect(out, &QVariantAnimation::valueChanged, [&] { ys.push_back(child.y()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !child.isVisible(); }, 5000));
    for (const int y : ys) {
        EXPECT_EQ(y, 50);
    }

    appearance.setReduceMotionOverride(true);
    MotionAnimation *faded = animateAppear(child, Edge::bottom, true, ZorvaMotion::hero());
    EXPECT_EQ(child.y(), 50); // a plain fade
    // The hero preset was asked for, but the parent's appearance now reduces motion, and the child
    // goes by it.
    EXPECT_EQ(faded->preset(), ZorvaMotion::reduced());
    ASSERT_TRUE(QTest::qWaitFor([&] { return child.graphicsEffect() == nullptr; }, 5000));
}

// Gives a widget a solid ground that redTop can tell apart. A plain child widget does not paint
// its palette's window colour unless automatic filling is on. The widget is returned so that it
// can be created and filled in one expression.
QWidget *filled(QWidget *widget, Qt::GlobalColor colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    return widget;
}

// The first row from the top where the picture of `parent` shows red in its middle column.
int redTop(QWidget &parent) {
    const QImage picture = parent.grab().toImage();
    for (int y = 0; y < picture.height(); ++y) {
        const QColor pixel = picture.pixelColor(picture.width() / 2, y);
        // Also accepts a half-faded red over white. At opacity 0.4 the pixel is about (255, 153,
        // 153), a difference of 102, and passes; at 0.2 it is (255, 204, 204), a difference of 51,
        // and does not. Pure blue and white have no difference.
        if (pixel.red() - pixel.green() > 60 && pixel.blue() < 200) {
            return y;
        }
    }
    // No picture has a row -1, so a missing red fails a comparison with a real position.
    return -1;
}

TEST(AnimateAppear, RisesIntoWhereItsLayoutPutsItAlsoWhenTheLayoutMovesItMidway) {
    ZorvaAppearance appearance;
    QWidget parent;
    appearance.install(&parent);
    filled(&parent, Qt::white);
    parent.resize(120, 200);
    auto *column = new QVBoxLayout(&parent);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QWidget *above = filled(new QWidget, Qt::blue);
    above->setFixedHeight(40);
    column->addWidget(above);
    column->addStretch(1);
    parent.show();
    QApplication::processEvents();

    // Added and animated at once, before its layout has placed it.
    QWidget *child = filled(new QWidget(&parent), Qt::red);
    child->setFixedHeight(30);
    // Index 1 lies between the row above and the stretch, so the child's top follows that row's
    // height: first 40, later 60.
    column->insertWidget(1, child);
    MotionAnimation *run = animateAppear(*child, Edge::bottom, true);
    struct Frame {
        double progress;
        int y;
        int layoutY;
        int drawnY;
    };
    std::vector<Frame> frames;
    QObject::connect(run, &QVariantAnimation::valueChanged, [&](const QVariant &value) {
        // QRect::bottom() is the last row inside the rectangle, so a row of height 40 at the top
        // gives 39, and adding 1 gives the child's place.
        frames.push_back(
            Frame{value.toDouble(), child->y(), above->geometry().bottom() + 1, redTop(parent)});
        // Midway the row above grows: the layout moves the rising widget down.
        if (frames.size() == 3) {
            // Done after the third frame is stored, so that frame still describes the old layout.
            above->setFixedHeight(60);
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return child->graphicsEffect() == nullptr; }, 5000));
    EXPECT_EQ(child->pos(), QPoint(0, 60));
    EXPECT_EQ(redTop(parent), 60);

    int risingAfterTheMove = 0;
    for (const Frame &frame : frames) {
        EXPECT_EQ(frame.y, frame.layoutY) << frame.progress;
        // Drawn the offset below wherever the layout has it, once opaque enough to see.
        if (frame.progress >= 0.4) {
            // At progress 0.4 the offset is 10 * 0.6 = 6, so a child laid out at 40 shows its
            // first red row at 46. A slight overshoot such as 1.005 rounds to 0.
            const int offset = static_cast<int>(std::lround(10 * (1 - frame.progress)));
            EXPECT_EQ(frame.drawnY, frame.y + offset) << frame.progress;
            risingAfterTheMove += frame.y == 60 && offset > 0 ? 1 : 0;
        }
    }
    // Without such a frame the layout's move would have come after the rise, and the case this
    // test is about would not have been exercised.
    EXPECT_GT(risingAfterTheMove, 0);
}

// Counts what the application delivers to any of its objects while it lives.
class DeliveredEvents final : public QObject {
public:
    // A filter on the application object sees events before their receivers do, so no widget has
    // to be watched by itself.
    DeliveredEvents() { QCoreApplication::instance()->installEventFilter(this); }
    ~DeliveredEvents() override { QCoreApplication::instance()->removeEventFilter(this); }
    DeliveredEvents(const DeliveredEvents &) = delete;
    DeliveredEvents &operator=(const DeliveredEvents &) = delete;

    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *) override {
        ++count;
        // False passes the event on; true would swallow it and stall what is being counted.
        return false;
    }
};

// Turns the event loop until a turn delivers nothing: what earlier work left goes first.
void deliverWhatWaits() {
    const DeliveredEvents delivered;
    // Differs from the starting count of 0, so that at least one turn is made.
    int before = -1;
    while (delivered.count != before) {
        before = delivered.count;
        QCoreApplication::processEvents();
    }
}

// Each runs in place and leaves nothing behind: it sends and posts no event, turns no event
// loop, opens no window and starts no transaction.
TEST(ZorvaHaptics, EveryOperationReturnsAtOnce) {
    // Plain function pointers fit because the operations are called without an object or
    // arguments.
    const std::pair<const char *, void (*)()> operations[] = {
        {"tap", &ZorvaHaptics::tap},         {"send", &ZorvaHaptics::send},
        {"success", &ZorvaHaptics::success}, {"warning", &ZorvaHaptics::warning},
        {"error", &ZorvaHaptics::error},     {"selection", &ZorvaHaptics::selection}};
    for (const auto &[name, operation] : operations) {
        SCOPED_TRACE(name);
        // Leftovers of earlier tests or of the previous operation would otherwise be counted
        // against this one.
        deliverWhatWaits();
        // The list includes hidden top-level widgets, so a window created but not shown would be
        // noticed too.
        const QWidgetList windows = QApplication::topLevelWidgets();
        // Queued before the call, so that it runs only if the event loop turns.
        bool queuedBefore = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { queuedBefore = true; }, Qt::QueuedConnection);
        DeliveredEvents delivered;
        operation();
        // Catches events sent directly; posted ones show up in the final count, after the loop has
        // turned.
        EXPECT_EQ(delivered.count, 0);
        EXPECT_FALSE(queuedBefore);
        EXPECT_EQ(QApplication::topLevelWidgets(), windows);
        EXPECT_FALSE(ZorvaMotion::currentTransaction());
        // Only the queued call is waiting: the operation posted nothing and started no timer.
        QCoreApplication::processEvents();
        EXPECT_TRUE(queuedBefore);
        EXPECT_EQ(delivered.count, 1);
    }
}

} // namespace motionTests
} // namespace
} // namespace zorva::design
