#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>

class QPainter;

namespace zorva::design {

// A small capsule label with an optional symbol, in one of six tones; read as one element.
class ZorvaBadge : public QWidget {
    Q_OBJECT

public:
    enum class Tone { neutral, accent, success, warning, danger, cyan };

    struct ToneStyle {
        DynamicColor foreground;
        DynamicColor background;
    };
    static ToneStyle style(Tone tone);
    static constexpr double symbolSide = 10;

    explicit ZorvaBadge(const QString &text, std::optional<QString> symbol = std::nullopt,
                        Tone tone = Tone::neutral, QWidget *parent = nullptr);

    // The ideal size of a badge, and its painting into any rectangle (list delegates use it).
    [[nodiscard]] static QSizeF measure(const QString &text, bool hasSymbol);
    static void paint(QPainter &painter, const QRectF &bounds, const QString &text,
                      const std::optional<QString> &symbol, Tone tone, ColorScheme scheme);

    // Shows another label in the same badge.
    void setContent(const QString &text, std::optional<QString> symbol, Tone tone);

    [[nodiscard]] const QString &text() const { return m_text; }
    [[nodiscard]] Tone tone() const { return m_tone; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    std::optional<QString> m_symbol;
    Tone m_tone;
};

} // namespace zorva::design
