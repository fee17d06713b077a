#pragma once

#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

namespace zorva::ui {

// A row of capsules, one per page: the current one wide in the signature gradient, the others
// narrow in the strong stroke colour. A change of page animates the widths. To assistive
// technology it is one element, "Page n of count".
class PageIndicator final : public QWidget {
    Q_OBJECT

public:
    static constexpr double spacing = design::ZorvaSpace::s6;
    static constexpr double capsuleHeight = 7;
    static constexpr double currentWidth = 22;
    static constexpr double otherWidth = 7;

    PageIndicator(int count, QWidget *parent = nullptr);

    // Moves to `page` (0-based) with the standard motion, reduced when the appearance says so.
    void setCurrent(int page);
    [[nodiscard]] int current() const { return m_current; }
    [[nodiscard]] bool isAnimating() const;
    // The motion under way, if any.
    [[nodiscard]] std::optional<design::MotionPreset> motion() const {
        return m_animation ? std::optional(m_animation->preset()) : std::nullopt;
    }
    // The capsule widths drawn now.
    [[nodiscard]] std::vector<double> widths() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_count;
    int m_current = 0;
    int m_previous = 0;
    double m_progress = 1;
    QPointer<design::MotionAnimation> m_animation;
};

} // namespace zorva::ui
