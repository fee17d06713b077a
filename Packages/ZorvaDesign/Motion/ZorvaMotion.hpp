#pragma once

#include <QEasingCurve>
#include <QVariantAnimation>

#include <functional>
#include <optional>

class QWidget;

namespace zorva::design {

// One animation preset: a damped spring (unit mass, stiffness (2π / response)², damping
// 4π × fraction / response, run until it settles) or a timing curve of fixed duration.
struct MotionPreset {
    enum class Kind { spring, curve };

    Kind kind = Kind::curve;
    double response = 0;        // spring, seconds
    double dampingFraction = 1; // spring
    double blendDuration = 0;   // spring, seconds
    double duration = 0;        // curve, seconds
    QEasingCurve::Type curve = QEasingCurve::Linear;

    static MotionPreset spring(double response, double dampingFraction, double blendDuration = 0);
    static MotionPreset timing(QEasingCurve::Type curve, double duration);

    // Progress in [0, 1] at `seconds` after the start (a spring may overshoot 1).
    [[nodiscard]] double value(double seconds) const;
    // Seconds until the motion has settled within 0.1 % of its end.
    [[nodiscard]] double settleTime() const;
    [[nodiscard]] int durationMs() const;

    friend bool operator==(const MotionPreset &, const MotionPreset &) = default;
};

// The five named presets and the reduce-motion rule.
struct ZorvaMotion {
    static const MotionPreset &quick();
    static const MotionPreset &standard();
    static const MotionPreset &hero();
    static const MotionPreset &gentle();
    static const MotionPreset &reduced();

    static const MotionPreset &resolve(const MotionPreset &animation, bool reduceMotion);

    // The preset of the change being made inside withZorvaMotion, if any.
    static std::optional<MotionPreset> currentTransaction();
};

// Runs `change` at once with the resolved preset as the current transaction: design widgets
// changed inside it animate with that preset; outside any transaction they change at once.
void withZorvaMotion(const MotionPreset &animation, bool reduceMotion,
                     const std::function<void()> &change);

// A QVariantAnimation that follows a preset's curve or spring.
class MotionAnimation : public QVariantAnimation {
    Q_OBJECT

public:
    explicit MotionAnimation(const MotionPreset &preset, QObject *parent = nullptr);
    [[nodiscard]] const MotionPreset &preset() const { return m_preset; }

protected:
    QVariant interpolated(const QVariant &from, const QVariant &to, qreal progress) const override;

private:
    MotionPreset m_preset;
};

// The preset a widget's change animates with: reduced when the widget's appearance reduces
// motion (read each time), else the given one.
const MotionPreset &zorvaAnimation(const QWidget &widget, const MotionPreset &animation);

// The edges a view may appear from.
enum class Edge { top, leading, bottom, trailing };

// How a view enters and leaves: insertion rises from 10 points below (bottom edge) or drops
// from 10 points above (any other edge) while fading in; removal only fades. Reduce motion
// makes both a plain fade.
struct AppearTransition {
    double insertionOffsetY = 0;
    double removalOffsetY = 0;
    bool fades = true;

    static AppearTransition make(Edge edge, bool reduceMotion);
};

// The transition for a widget's insertion and removal, reading its reduce motion now.
AppearTransition zorvaAppear(const QWidget &widget, Edge edge);

// Shows (inserting) or hides the widget through its transition: a fade, and on insertion the
// offset into place, with the current transaction's preset or else `animation`, both resolved
// against the widget's reduce motion. Returns the running animation, owned by the widget.
MotionAnimation *animateAppear(QWidget &widget, Edge edge, bool inserting,
                               const MotionPreset &animation = ZorvaMotion::standard());

} // namespace zorva::design
