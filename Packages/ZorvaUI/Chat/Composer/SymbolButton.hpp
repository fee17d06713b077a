#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QAbstractButton>

#include <optional>

namespace zorva::ui {

// A plain symbol button of the composer: a symbol, optionally on a filled disc, centred in a
// 44-point square that is its hit area. Takes Tab focus, presses with Space, shows the focus
// ring from the keyboard; dims while pressed and when disabled.
class SymbolButton final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int hitSide = 44;

    SymbolButton(QString symbol, double symbolPoints, design::DynamicColor symbolColor,
                 QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    [[nodiscard]] const QString &symbol() const { return m_symbol; }
    // A disc of `side` points under the symbol, or none.
    void setDisc(std::optional<double> side, design::DynamicColor fill);
    [[nodiscard]] const std::optional<design::DynamicColor> &discFill() const { return m_fill; }

    [[nodiscard]] QSize sizeHint() const override { return {hitSide, hitSide}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QString m_symbol;
    double m_points;
    design::DynamicColor m_color;
    std::optional<double> m_discSide;
    std::optional<design::DynamicColor> m_fill;
};

} // namespace zorva::ui
