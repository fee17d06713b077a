#pragma once

#include "ZorvaDesign/Components/SymbolButton.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

namespace zorva::design {

// The round symbol button: a 17-point symbol in a 34-point circle (filled with the accent, or
// clear), clickable anywhere in its 44-point square. Read by its label.
class IconButton : public SymbolButton {
    Q_OBJECT

public:
    static constexpr double circleSide = 34;
    static constexpr double symbolSide = 17;

    IconButton(QString symbol, const QString &label, DynamicColor tint, bool filled = false,
               QWidget *parent = nullptr);

    // Changes the look in place (a toggle's two states).
    void setTint(DynamicColor tint);
    [[nodiscard]] const DynamicColor &tint() const { return m_tint; }
    [[nodiscard]] bool filled() const { return m_filled; }
    // The symbol colour: onAccent when filled, else the tint.
    [[nodiscard]] const DynamicColor &symbolColor() const { return color(); }

private:
    DynamicColor m_tint;
    bool m_filled;
};

} // namespace zorva::design
