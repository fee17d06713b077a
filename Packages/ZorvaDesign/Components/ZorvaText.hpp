#pragma once

#include "ZorvaDesign/Caches/BoundedCache.hpp"
#include "ZorvaDesign/Components/TextLines.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

namespace zorva::design {

// Plain text in a token font and colour, resolved at paint time: never markup, whatever it
// holds. Wraps (at word boundaries, or anywhere for an unbroken run) up to `maxLines`, eliding
// the last line; 0 lines means no limit. One line may shrink down to `minimumScale`.
class ZorvaText : public QWidget {
    Q_OBJECT

public:
    ZorvaText(QString text, QFont font, DynamicColor color, QWidget *parent = nullptr);

    void setText(const QString &text);
    [[nodiscard]] const QString &text() const { return m_text; }
    void setTextFont(const QFont &font);
    [[nodiscard]] const QFont &textFont() const { return m_font; }
    void setColor(DynamicColor color);
    [[nodiscard]] const DynamicColor &color() const { return m_color; }
    // The colour's opacity, for fades.
    void setOpacity(double opacity);
    void setMaxLines(int lines);
    void setAlignment(Qt::Alignment alignment);
    void setMinimumScale(double scale);
    // The text drawn in the end: elided, and the font after shrinking, for a given width.
    [[nodiscard]] QString shownText(int width) const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return m_maxLines != 1; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Layouts ask for the height at several widths in one pass (natural, minimum, given).
    static constexpr std::size_t keptLayouts = 4;
    [[nodiscard]] const TextLines &layout(double width) const;
    // The widest paragraph's advance, and the width from which the whole text surely stands on
    // one line; measured once per text and font.
    struct Natural {
        double widest = 0;
        std::optional<double> oneLineFrom;
    };
    [[nodiscard]] const Natural &natural() const;
    void invalidate();

    QString m_text;
    QFont m_font;
    DynamicColor m_color;
    int m_maxLines = 0;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignTop;
    double m_minimumScale = 1.0;
    double m_opacity = 1.0;
    // The last few layouts by width, reused while the text and font stay (scrolling repaints
    // often).
    mutable BoundedCache<double, TextLines> m_laid{keptLayouts};
    mutable std::optional<Natural> m_natural;
};

} // namespace zorva::design
