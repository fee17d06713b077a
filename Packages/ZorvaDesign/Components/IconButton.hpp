#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QAbstractButton>

namespace zorva::design {

// A round symbol button: a 17-point symbol in a 34-point circle (filled with the accent, or
// clear), clickable anywhere in its 44-point square. Read by its label.
class IconButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int hitSide = 44;
    static constexpr double circleSide = 34;
    static constexpr double symbolSide = 17;

    IconButton(QString symbol, const QString &label, DynamicColor tint, bool filled = false,
               QWidget *parent = nullptr);

    [[nodiscard]] const QString &symbol() const { return m_symbol; }
    // Changes the look in place (a toggle's two states).
    void setSymbol(const QString &symbol);
    void setTint(DynamicColor tint);
    [[nodiscard]] const DynamicColor &tint() const { return m_tint; }
    [[nodiscard]] bool filled() const { return m_filled; }
    // The symbol colour: onAccent when filled, else the tint.
    [[nodiscard]] const DynamicColor &symbolColor() const;

    [[nodiscard]] QSize sizeHint() const override { return {hitSide, hitSide}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QString m_symbol;
    DynamicColor m_tint;
    bool m_filled;
};

} // namespace zorva::design
