/*
 * Turns motion presets into running Qt animations. A preset maps elapsed seconds to progress and
 * works out its own length; MotionAnimation takes its duration from that length and asks the
 * preset for progress at each step. withZorvaMotion sets a process-wide current preset for the
 * span of one callback, and animateAppear prefers it to its own argument. animateAppear then
 * drives an opacity effect that also shifts the drawn picture, and removes the effect when the run
 * ends.
 */
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zorva::design {
namespace {

constexpr double settleTolerance = 0.001;

// A single value without a lock, so transactions belong on one thread.
std::optional<MotionPreset> &transaction() {
    static std::optional<MotionPreset> current;
    return current;
}

// A fade that also draws its widget a few points off its place. The widget itself stays where
// its layout puts it, so a layout that places or moves it during the motion keeps it there, and
// no neighbour is painted over. The drawn area covers the widget and the farthest offset, fixed
// for the effect's life, so each step of the motion repaints only that area.
class AppearEffect final : public QGraphicsOpacityEffect {
public:
    AppearEffect(int farthestOffset, QObject *parent)
        : QGraphicsOpacityEffect(parent)
        , m_farthest(farthestOffset) {}

    void setOffset(int offset) {
        if (offset != m_offset) {
            m_offset = offset;
            update();
        }
    }

    [[nodiscard]] QRectF boundingRectFor(const QRectF &rect) const override {
        return rect.united(rect.translated(0, m_farthest));
    }

protected:
    void draw(QPainter *painter) override {
        // At its resting place the widget needs no shift, so the base class does the fade.
        if (m_offset == 0) {
            QGraphicsOpacityEffect::draw(painter);
            return;
        }
        if (opacity() <= 0) {
            return;
        }
        // Device coordinates take the source at the painter's own resolution, so it is not
        // rescaled. A pixmap source stays in logical coordinates and needs no change of transform.
        const Qt::CoordinateSystem system =
            sourceIsPixmap() ? Qt::LogicalCoordinates : Qt::DeviceCoordinates;
        QPoint at;
        const QPixmap pixmap = sourcePixmap(system, &at, QGraphicsEffect::NoPad);
        if (pixmap.isNull()) {
            return;
        }
        QPointF shift(0, m_offset);
        painter->save();
        if (system == Qt::DeviceCoordinates) {
            // The pixmap is already in device coordinates, so the transform is reset and the shift
            // has to be mapped first. Subtracting the mapped origin drops the translation: under a
            // scale of 2, an offset of 10 becomes 20 wherever the widget lies.
            const QTransform &world = painter->worldTransform();
            shift = world.map(shift) - world.map(QPointF());
            painter->setWorldTransform(QTransform());
        }
        painter->setOpacity(opacity());
        painter->drawPixmap(QPointF(at) + shift, pixmap);
        painter->restore();
    }

private:
    int m_farthest;
    int m_offset = 0;
};

} // namespace

MotionPreset MotionPreset::spring(double response, double dampingFraction, double blendDuration) {
    MotionPreset p;
    p.kind = Kind::spring;
    p.response = response;
    p.dampingFraction = dampingFraction;
    p.blendDuration = blendDuration;
    return p;
}

MotionPreset MotionPreset::timing(QEasingCurve::Type curve, double duration) {
    MotionPreset p;
    p.kind = Kind::curve;
    p.curve = curve;
    p.duration = duration;
    return p;
}

double MotionPreset::value(double seconds) const {
    // A curve without a positive duration is at its end at once, and a time before the start
    // counts as 0.
    if (kind == Kind::curve) {
        if (!(duration > 0) || seconds >= duration) {
            return 1.0;
        }
        return QEasingCurve(curve).valueForProgress(std::max(seconds, 0.0) / duration);
    }
    // A spring without a positive response is already at its end; others stay at 0 until time
    // passes.
    if (!(response > 0) || seconds <= 0) {
        return seconds <= 0 && response > 0 ? 0.0 : 1.0;
    }
    // The undamped angular frequency: a response of 0.34 s gives about 18.5 radians per second.
    const double omega = 2.0 * std::numbers::pi / response;
    const double zeta = std::clamp(dampingFraction, 0.0, 10.0);
    if (zeta < 1.0) {
        const double wd = omega * std::sqrt(1.0 - zeta * zeta);
        const double envelope = std::exp(-zeta * omega * seconds);
        return 1.0 -
               envelope * (std::cos(wd * seconds) + zeta * omega / wd * std::sin(wd * seconds));
    }
    // Critical damping needs its own formula: here both `wd` above and `root` below would be 0,
    // and each of those branches would divide by zero.
    if (zeta == 1.0) {
        return 1.0 - std::exp(-omega * seconds) * (1.0 + omega * seconds);
    }
    const double root = std::sqrt(zeta * zeta - 1.0);
    const double r1 = -omega * (zeta - root);
    const double r2 = -omega * (zeta + root);
    // These two coefficients make the motion start at 0 with no speed. For a fraction of 2, c2 is
    // about 0.077 and c1 about -1.077, which sum to -1.
    const double c2 = r1 / (r2 - r1);
    const double c1 = -1.0 - c2;
    return 1.0 + c1 * std::exp(r1 * seconds) + c2 * std::exp(r2 * seconds);
}

double MotionPreset::settleTime() const {
    if (kind == Kind::curve) {
        return std::max(duration, 0.0);
    }
    if (!(response > 0)) {
        return 0.0;
    }
    // Walk forward until the motion stays within the tolerance for a tenth of its response.
    const double step = 1.0 / 240.0;
    // Start of the current stretch within tolerance, or -1 outside one. An overshooting spring
    // crosses its target before it rests, so a single close sample is not enough: a response of
    // 0.34 s must hold for 0.034 s, which takes nine steps. The result is the start of that
    // stretch, not its end.
    double settledSince = -1;
    for (double t = 0; t < 10.0; t += step) {
        if (std::abs(1.0 - value(t)) < settleTolerance) {
            if (settledSince < 0) {
                settledSince = t;
            }
            if (t - settledSince >= response / 10.0) {
                return settledSince;
            }
        } else {
            settledSince = -1;
        }
    }
    // Caps the search, so a spring with no damping still gets a finite length.
    return 10.0;
}

int MotionPreset::durationMs() const {
    return static_cast<int>(std::lround(settleTime() * 1000.0));
}

const MotionPreset &ZorvaMotion::quick() {
    static const MotionPreset p = MotionPreset::spring(0.18, 0.85);
    return p;
}
const MotionPreset &ZorvaMotion::standard() {
    static const MotionPreset p = MotionPreset::spring(0.34, 0.86);
    return p;
}
const MotionPreset &ZorvaMotion::hero() {
    static const MotionPreset p = MotionPreset::spring(0.46, 0.82);
    return p;
}
const MotionPreset &ZorvaMotion::gentle() {
    static const MotionPreset p = MotionPreset::timing(QEasingCurve::OutCubic, 0.24);
    return p;
}
const MotionPreset &ZorvaMotion::reduced() {
    static const MotionPreset p = MotionPreset::timing(QEasingCurve::InOutCubic, 0.15);
    return p;
}

// Returns a reference to the argument itself when motion is not reduced, so the caller's preset
// must outlive the result.
const MotionPreset &ZorvaMotion::resolve(const MotionPreset &animation, bool reduceMotion) {
    return reduceMotion ? reduced() : animation;
}

std::optional<MotionPreset> ZorvaMotion::currentTransaction() {
    return transaction();
}

void withZorvaMotion(const MotionPreset &animation, bool reduceMotion,
                     const std::function<void()> &change) {
    // Puts the outer preset back when the callback returns or throws, so a nested transaction ends
    // without clearing the one around it. The previous value is copied before the new one is set.
    struct Restore {
        std::optional<MotionPreset> previous;
        ~Restore() { transaction() = previous; }
    } restore{transaction()};
    transaction() = ZorvaMotion::resolve(animation, reduceMotion);
    if (change) {
        change();
    }
}

MotionAnimation::MotionAnimation(const MotionPreset &preset, QObject *parent)
    : QVariantAnimation(parent)
    , m_preset(preset) {
    // At least one millisecond, even for a preset that settles at once.
    setDuration(std::max(1, preset.durationMs()));
}

QVariant MotionAnimation::interpolated(const QVariant &from, const QVariant &to,
                                       qreal progress) const {
    // Converts the fraction of the run back to seconds for the preset: halfway through gentle() is
    // 0.12 s, which OutCubic turns into 0.875. The last step uses exactly 1, since a spring is
    // only within tolerance of its end by then.
    const double seconds = progress * duration() / 1000.0;
    const double eased = progress >= 1.0 ? 1.0 : m_preset.value(seconds);
    return QVariantAnimation::interpolated(from, to, eased);
}

const MotionPreset &zorvaAnimation(const QWidget &widget, const MotionPreset &animation) {
    return ZorvaMotion::resolve(animation, ZorvaAppearance::of(&widget).reduceMotion());
}

AppearTransition AppearTransition::make(Edge edge, bool reduceMotion) {
    AppearTransition t;
    if (!reduceMotion) {
        t.insertionOffsetY = edge == Edge::bottom ? 10.0 : -10.0;
    }
    return t;
}

AppearTransition zorvaAppear(const QWidget &widget, Edge edge) {
    return AppearTransition::make(edge, ZorvaAppearance::of(&widget).reduceMotion());
}

MotionAnimation *animateAppear(QWidget &widget, Edge edge, bool inserting,
                               const MotionPreset &animation) {
    const AppearTransition transition = zorvaAppear(widget, edge);
    const MotionPreset preset =
        ZorvaMotion::currentTransaction().value_or(zorvaAnimation(widget, animation));
    const double offset = inserting ? transition.insertionOffsetY : transition.removalOffsetY;
    // The widget takes ownership of the effect and deletes any earlier one. The starting offset is
    // the farthest, so it also sizes the area to repaint.
    auto *effect = new AppearEffect(static_cast<int>(std::lround(offset)), &widget);
    widget.setGraphicsEffect(effect);
    auto *run = new MotionAnimation(preset, &widget);
    run->setStartValue(0.0);
    run->setEndValue(1.0);
    QPointer<QWidget> target(&widget);
    // Guarded pointers, since the effect can be replaced or the widget destroyed while the
    // animation still runs.
    QPointer<AppearEffect> drawn(effect);
    const auto apply = [drawn, offset, inserting](double p) {
        if (drawn == nullptr) {
            return;
        }
        // Springs overshoot 1, so opacity is clamped while the offset follows the raw progress.
        // Inserting from the bottom edge at p = 0.25 gives opacity 0.25 and 7.5 points, rounded to
        // 8.
        drawn->setOpacity(std::clamp(inserting ? p : 1.0 - p, 0.0, 1.0));
        const double y = inserting ? offset * (1.0 - p) : offset * p;
        drawn->setOffset(static_cast<int>(std::lround(y)));
    };
    QObject::connect(run, &QVariantAnimation::valueChanged, &widget,
                     [apply](const QVariant &v) { apply(v.toDouble()); });
    QObject::connect(run, &QAbstractAnimation::finished, &widget, [target, drawn, inserting] {
        if (target == nullptr) {
            return;
        }
        // Clears only the effect this run installed, so one set later by other code stays in
        // place.
        if (drawn != nullptr && target->graphicsEffect() == drawn) {
            target->setGraphicsEffect(nullptr);
        }
        if (!inserting) {
            target->hide();
        }
    });
    // Applied before show, so that an inserted widget does not flash fully opaque in its first
    // frame.
    apply(0.0);
    if (inserting) {
        widget.show();
    }
    // The animation deletes itself once stopped, so a caller must not keep the returned pointer
    // past that.
    run->start(QAbstractAnimation::DeleteWhenStopped);
    return run;
}

} // namespace zorva::design
