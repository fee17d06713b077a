#pragma once

#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"

#include <QWidget>

namespace zorva::design {
class MotionAnimation;
} // namespace zorva::design

namespace zorva::ui {

// The composer's input row behind the attach menu, the field and the send button: the surface
// in a rounded rectangle of radius 24, outlined in violet at 0.55 opacity while the field has
// focus and in the stroke colour otherwise; the outline changes with the quick motion (the
// reduced one under reduce motion).
class InputRow final : public QWidget {
    Q_OBJECT

public:
    static constexpr double radius = design::ZorvaRadius::xl;
    static constexpr double focusOpacity = 0.55;

    explicit InputRow(QWidget *parent = nullptr);

    void setFocused(bool focused);
    [[nodiscard]] bool focused() const { return m_focused; }
    // 0 unfocused, 1 focused; in between while the outline changes.
    [[nodiscard]] double focusProgress() const { return m_progress; }
    // The animation of the last change, or null.
    [[nodiscard]] const design::MotionAnimation *animation() const { return m_animation; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_focused = false;
    double m_progress = 0;
    design::MotionAnimation *m_animation = nullptr;
};

} // namespace zorva::ui
