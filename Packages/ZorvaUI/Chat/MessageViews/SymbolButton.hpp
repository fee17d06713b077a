#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QAbstractButton>

namespace zorva::ui {

// A plain icon-only button of the message views: a symbol of the given size in a token colour,
// centred in a 44-point square that is all hit area. Read and shown as a tooltip by its label;
// takes Tab focus and activates with Space.
class SymbolButton final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int hitSide = 44;

    SymbolButton(QString symbol, const QString &label, double points, design::DynamicColor color,
                 QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    [[nodiscard]] const QString &symbol() const { return m_symbol; }
    // Quarter turns clockwise, for a disclosure chevron.
    void setRotation(int quarterTurns);

    [[nodiscard]] QSize sizeHint() const override { return {hitSide, hitSide}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QString m_symbol;
    double m_points;
    design::DynamicColor m_color;
    int m_rotation = 0;
};

} // namespace zorva::ui
