#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QFont>
#include <QRectF>
#include <QString>

#include <variant>

class QPainter;

namespace zorva::design {

// What a button style draws from: the button's rectangle and label, whether it is pressed
// (0 to 1 while the press animates) and enabled, and the scheme.
struct ButtonConfiguration {
    QRectF rect;
    QString label;
    double pressed = 0;
    bool enabled = true;
    ColorScheme scheme = ColorScheme::light;
};

// The filled call to action, accent or (destructive) danger.
struct ZorvaPrimaryButtonStyle {
    bool destructive = false;

    static constexpr double sidePadding = ZorvaSpace::xl;
    static constexpr double maximumWidth = 380;
    static constexpr double minimumHeight = 40;
    static constexpr double radius = ZorvaRadius::md;

    [[nodiscard]] QFont font() const;
    [[nodiscard]] double opacity(const ButtonConfiguration &c) const;
    [[nodiscard]] double scale(const ButtonConfiguration &c) const;
    void paint(QPainter &painter, const ButtonConfiguration &c) const;

    friend bool operator==(const ZorvaPrimaryButtonStyle &,
                           const ZorvaPrimaryButtonStyle &) = default;
};

// The raised secondary button: full width, or compact hugging its label.
struct ZorvaSecondaryButtonStyle {
    bool compact = false;

    static constexpr double radius = ZorvaRadius::md;

    [[nodiscard]] QFont font() const;
    [[nodiscard]] double sidePadding() const { return compact ? 12 : 20; }
    [[nodiscard]] double minimumHeight() const { return compact ? 44 : 50; }
    [[nodiscard]] double opacity(const ButtonConfiguration &c) const;
    void paint(QPainter &painter, const ButtonConfiguration &c) const;

    friend bool operator==(const ZorvaSecondaryButtonStyle &,
                           const ZorvaSecondaryButtonStyle &) = default;
};

using ZorvaButtonStyle = std::variant<ZorvaPrimaryButtonStyle, ZorvaSecondaryButtonStyle>;

} // namespace zorva::design
