#pragma once

#include <QWidget>

namespace zorva::design {

// A determinate bar 6 points high: the sunken track and the signature fill, never less than a
// 6-point stub. Read as "Progress" with its whole percent.
class ZorvaProgressBar : public QWidget {
    Q_OBJECT

public:
    static constexpr double barHeight = 6;

    explicit ZorvaProgressBar(double fraction = 0, QWidget *parent = nullptr);

    void setFraction(double fraction);
    [[nodiscard]] double fraction() const { return m_fraction; }

    // The fill's width: 0 below 0 or not a number, fraction × width up to 1, then full; never
    // less than the 6-point stub.
    static double fillWidth(double fraction, double available);
    // round(min(fraction, 1) × 100) for fraction ≥ 0, else 0.
    static int percent(double fraction);
    [[nodiscard]] QString spokenValue() const;

    [[nodiscard]] QSize sizeHint() const override { return {120, static_cast<int>(barHeight)}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction;
};

} // namespace zorva::design
