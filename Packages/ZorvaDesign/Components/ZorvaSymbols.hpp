#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QBrush>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>
#include <span>
#include <string_view>

namespace zorva::design {

// The interface's symbols by name, drawn from the bundled open-licence icon set. One table maps
// every symbol name the screens use to one icon; an unknown name draws a fallback and is
// logged once.
struct ZorvaSymbols {
    struct Entry {
        std::string_view symbol;
        std::string_view icon;
    };

    static std::span<const Entry> table();
    // The icon file of a symbol name, or absent for an unknown name.
    static std::optional<QString> iconFor(const QString &symbol);
    static const QString &fallbackIcon();

    // The symbol `points` square, tinted, at the device pixel ratio; cached.
    static QPixmap pixmap(const QString &symbol, double points, const QColor &color, double ratio);
    // Paints the symbol into `rect` filled with any brush (a gradient too).
    static void paint(QPainter &painter, const QRectF &rect, const QString &symbol,
                      const QBrush &brush);
    // The symbol as an icon for a button or an action: `pixmap` in the colour of the
    // application's scheme each time it is drawn, so that it follows a change of scheme.
    static QIcon icon(const QString &symbol, double points, DynamicColor color, double ratio);
};

// A symbol image of a fixed size in points, in a token colour or the signature gradient.
class SymbolImage : public QWidget {
    Q_OBJECT

public:
    SymbolImage(QString symbol, double points, DynamicColor color, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    void setColor(DynamicColor color);
    void setColorOpacity(double opacity);
    void setGradient(bool signature);
    [[nodiscard]] const QString &symbol() const { return m_symbol; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    double m_points;
    DynamicColor m_color;
    double m_opacity = 1.0;
    bool m_gradient = false;
};

} // namespace zorva::design
