#include "ZorvaUI/Markdown/Math/MathDisplayList.hpp"

#include "ZorvaUI/Markdown/Math/MathFont.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

namespace zorva::ui::math {

void MathDisplayList::draw(QPainter &painter) const {
    const MathFont &font = MathFont::shared();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.translate(position);
    // Every glyph in one path and one fill: each fill call costs more than its outlines.
    QPainterPath glyphs;
    glyphs.setFillRule(Qt::WindingFill);
    for (const DisplayItem &item : items) {
        switch (item.kind) {
        case DisplayItem::Kind::glyph: {
            QTransform place;
            place.translate(item.origin.x(), item.origin.y());
            place.scale(item.size, item.size);
            glyphs.addPath(place.map(font.outline(item.glyph)));
            break;
        }
        case DisplayItem::Kind::rule:
            painter.fillRect(item.rect, color);
            break;
        case DisplayItem::Kind::text: {
            // `size` points in the layout's units, whatever the device's resolution.
            QFont sized = item.font;
            sized.setPointSizeF(item.size * 72.0 / painter.device()->logicalDpiY());
            painter.setPen(color);
            painter.setFont(sized);
            painter.drawText(item.origin, item.text);
            break;
        }
        }
    }
    painter.fillPath(glyphs, color);
    painter.restore();
}

} // namespace zorva::ui::math
