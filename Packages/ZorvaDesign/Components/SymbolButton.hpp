#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QAbstractButton>

#include <optional>

namespace zorva::design {

// An icon-only button: a symbol of the given size in a token colour, optionally on a filled
// disc, centred in a 44-point square that is all hit area. Read and shown as a tooltip by its
// label; takes Tab focus and activates with Space.
class SymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int hitSide = 44;

    SymbolButton(QString symbol, const QString &label, double points, DynamicColor color,
                 QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    [[nodiscard]] const QString &symbol() const { return m_symbol; }
    void setColor(DynamicColor color);
    [[nodiscard]] const DynamicColor &color() const { return m_color; }
    // Quarter turns clockwise, for a disclosure chevron.
    void setRotation(int quarterTurns);
    // A filled disc of `side` points under the symbol, or none.
    void setDisc(std::optional<double> side, DynamicColor fill);
    [[nodiscard]] const std::optional<DynamicColor> &discFill() const { return m_fill; }
    // A round button of `side` points: the focus ring circles it, and it dims less while
    // pressed or disabled. Otherwise the ring is a rounded square inside the hit area.
    void setRound(double side);

    [[nodiscard]] QSize sizeHint() const override { return {hitSide, hitSide}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QString m_symbol;
    double m_points;
    DynamicColor m_color;
    int m_rotation = 0;
    std::optional<double> m_discSide;
    std::optional<DynamicColor> m_fill;
    std::optional<double> m_roundSide;
};

} // namespace zorva::design
