#pragma once

#include "ZorvaDesign/Components/ZorvaButtonStyle.hpp"

#include <QAbstractButton>

namespace zorva::design {

class MotionAnimation;

// A push button painted by a design button style. Pressed is isDown(), enabled isEnabled()
// (a disabled ancestor counts); the press animates with the quick preset; the hit area is the
// whole rectangle. Takes Tab focus, activates with Space, shows the focus ring from the keyboard.
class ZorvaButton : public QAbstractButton {
    Q_OBJECT

public:
    ZorvaButton(const QString &text, ZorvaButtonStyle style, QWidget *parent = nullptr);

    [[nodiscard]] const ZorvaButtonStyle &buttonStyle() const { return m_style; }
    // The configuration the style paints now.
    [[nodiscard]] ButtonConfiguration configuration() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void animatePress(bool down);

    ZorvaButtonStyle m_style;
    double m_pressed = 0;
    MotionAnimation *m_press;
};

} // namespace zorva::design
