#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"

#include <QColor>
#include <QWidget>

#include <optional>

namespace zorva::design {

// The app mark: two tilted orbit rings, a four-pointed star and a small moon, in the signature
// gradient or, monochrome, in the text colour. Decorative: hidden from assistive technology.
class ZorvaGlyph : public QWidget {
    Q_OBJECT

public:
    explicit ZorvaGlyph(std::optional<double> lineWidth = std::nullopt, bool monochrome = false,
                        QWidget *parent = nullptr);

    // The ring width for a mark of side `side`: the given one, else max(0.045 × side, 1).
    static double lineWidthFor(double side, std::optional<double> lineWidth);
    // The square the mark takes inside `bounds`: the largest that fits, centred.
    static QRectF squareIn(const QRectF &bounds);
    static void paint(QPainter &painter, const QRectF &bounds, std::optional<double> lineWidth,
                      bool monochrome, ColorScheme scheme);

    [[nodiscard]] QSize sizeHint() const override { return {72, 72}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<double> m_lineWidth;
    bool m_monochrome;
};

} // namespace zorva::design
