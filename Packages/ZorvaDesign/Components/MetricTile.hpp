#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace zorva::design {

class MotionAnimation;

// A labelled figure: a small label row (optional symbol) over the value and its unit, or "—"
// when there is no value. Read as one element with the label and a spoken value. A value set
// inside withZorvaMotion rolls its digits in; set outside, it changes at once.
class MetricTile : public QWidget {
    Q_OBJECT

public:
    static constexpr double symbolSide = 10;
    static constexpr double minimumScale = 0.7;

    explicit MetricTile(const QString &label, std::optional<QString> value = std::nullopt,
                        std::optional<QString> unit = std::nullopt,
                        std::optional<QString> symbol = std::nullopt, QWidget *parent = nullptr);

    void setValue(std::optional<QString> value);
    [[nodiscard]] const std::optional<QString> &value() const { return m_value; }
    // What the value row shows: the value, or the placeholder.
    [[nodiscard]] QString shownValue() const;
    // The unit shows only beside a value.
    [[nodiscard]] bool showsUnit() const { return m_value && m_unit; }
    [[nodiscard]] QString spokenValue() const;
    [[nodiscard]] bool isRolling() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshAccessibility();

    QString m_label;
    std::optional<QString> m_value;
    std::optional<QString> m_unit;
    std::optional<QString> m_symbol;
    std::optional<QString> m_previous;
    double m_roll = 1.0;
    MotionAnimation *m_animation = nullptr;
};

} // namespace zorva::design
