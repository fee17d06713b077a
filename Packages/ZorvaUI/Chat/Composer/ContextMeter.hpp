#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QWidget>

namespace zorva::ui {

// The small ring with a percentage at the end of the composer's control row: how much of the
// context window the conversation fills, cyan, then amber above 0.7, red above 0.9. A fraction
// that is not a finite number counts as 0.
class ContextMeter final : public QWidget {
    Q_OBJECT

public:
    static constexpr double ringSide = 14;
    static constexpr double lineWidth = 2.5;
    static constexpr double spacing = 5;
    static constexpr double minimumShare = 0.02;

    explicit ContextMeter(double fraction = 0, QWidget *parent = nullptr);

    void setFraction(double fraction);
    [[nodiscard]] double fraction() const { return m_fraction; }

    // The fraction in percent, to the nearest whole number, halves away from zero.
    [[nodiscard]] static long percent(double fraction);
    // The share of the ring the arc covers: within 0.02 and 1.
    [[nodiscard]] static double shownShare(double fraction);
    [[nodiscard]] static design::DynamicColor color(double fraction);
    // The percentage as shown, "42%".
    [[nodiscard]] static QString text(double fraction);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction = 0;
};

} // namespace zorva::ui
