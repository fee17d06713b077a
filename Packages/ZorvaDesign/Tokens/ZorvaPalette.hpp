#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QPalette>

class QWidget;

namespace zorva::design {

// The application palette made from the colour tokens, once per scheme.
struct ZorvaPalette {
    static const QPalette &make(ColorScheme scheme);
    // Gives `widget` the token's colour in `role` (every colour group) for the scheme it shows,
    // and again whenever the application's scheme changes: a widget's own palette otherwise
    // keeps the colour of the scheme it was set in.
    static void setColor(QWidget &widget, QPalette::ColorRole role, DynamicColor color);
    // A base that lets what lies behind the widget show through (a field in a box that paints
    // itself, a list on a card); its other colours stay the scheme's.
    static void clearBase(QWidget &widget);
};

} // namespace zorva::design
