#pragma once

#include "ZorvaDesign/Motion/Timeline.hpp"
#include "ZorvaDesign/Tokens/ColorScheme.hpp"

#include <QPointF>
#include <QWidget>

#include <array>

namespace zorva::design {

// The activity indicator: violet, indigo and cyan dots circling a tilted ring once every 1.6
// seconds, redrawn up to 30 times a second while shown; still at phase 0.15 under reduce
// motion. Read as "Generating".
class OrbitActivity : public QWidget {
    Q_OBJECT

public:
    static constexpr double stillPhase = 0.15;
    static constexpr double period = 1.6;

    struct Dot {
        QPointF centre;
        double radius = 0;
    };

    explicit OrbitActivity(double size = 28, QWidget *parent = nullptr);

    [[nodiscard]] bool isMoving() const { return m_timeline.isRunning(); }

    // The three dots at phase p, for a canvas of the given size, in drawing order.
    static std::array<Dot, 3> dots(double phase, QSizeF canvas);
    static void frame(QPainter &painter, const QRectF &bounds, double phase, ColorScheme scheme);
    static double phaseAt(double time);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Timeline m_timeline;
};

} // namespace zorva::design
