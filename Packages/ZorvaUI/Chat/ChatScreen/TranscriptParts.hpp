#pragma once

// The transcript's own small widgets: the viewport that paints its background, the thin
// scroll bar, the jump button and the error banner.

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaDesign/Identity/Starfield.hpp"
#include "ZorvaDesign/Tokens/ColorScheme.hpp"

#include <QAbstractButton>
#include <QScrollBar>
#include <QWidget>

#include <functional>
#include <vector>

namespace zorva::design {
class MotionAnimation;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;

// The banner of the chat's last error: a missing key offers "Open Models".
QWidget *makeBanner(const core::ZorvaError &error, AppModel &app, QWidget *parent = nullptr);

// The transcript's viewport: opaque, so scrolling moves what is already drawn instead of
// repainting it. It paints the page background with the screen's stars laid out in content
// coordinates, so they travel with the rows.
class TranscriptViewport final : public QWidget {
    Q_OBJECT

public:
    static constexpr int tileHeight = 900;

    explicit TranscriptViewport(std::function<int()> scrollOffset, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<int()> m_offset;
    std::vector<design::Starfield::Star> m_stars;
    int m_starsWidth = -1;
    design::ColorScheme m_starsScheme = design::ColorScheme::light;
};

// A scroll bar that paints only a thin rounded thumb; the style still places it and takes the
// mouse.
class TranscriptScrollBar final : public QScrollBar {
    Q_OBJECT

public:
    explicit TranscriptScrollBar(QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// "Jump to latest": a bold arrow in a raised 40-point circle inside a 44-point square. It
// scales from 0.85 and fades as it comes and goes.
class JumpButton final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int side = 44;
    static constexpr double circle = 40;

    explicit JumpButton(QWidget *parent = nullptr);

    // Shows or hides it through its transition; `reduceMotion` shortens the animation.
    void present(bool shown, bool reduceMotion);
    [[nodiscard]] bool presented() const { return m_presented; }
    // Its transition is running: it has not yet reached the state present() asked for.
    [[nodiscard]] bool inTransition() const;
    [[nodiscard]] QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    bool m_presented = false;
    double m_progress = 0;
    design::MotionAnimation *m_animation = nullptr;
};

} // namespace zorva::ui
