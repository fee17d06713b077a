#include "ZorvaUI/Markdown/Math/MathDisplayList.hpp"

#include "ZorvaUI/Markdown/Math/MathFont.hpp"

#include <QPainter>
#include <QPainterPath>

namespace zorva::ui::math {

void MathDisplayList::draw(QPainter &painter) const {
    const MathFont &font = MathFont::shared();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.translate(position);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const DisplayItem &item : items) {
        switch (item.kind) {
        case DisplayItem::Kind::glyph: {
            const QPainterPath outline = font.outline(item.glyph);
            painter.save();
            painter.translate(item.origin);
            painter.scale(item.size, item.size);
            painter.drawPath(outline);
            painter.restore();
            break;
        }
        case DisplayItem::Kind::rule:
            painter.fillRect(item.rect, color);
            break;
        case DisplayItem::Kind::text:
            painter.setPen(color);
            painter.setFont(item.font);
            painter.drawText(item.origin, item.text);
            painter.setPen(Qt::NoPen);
            break;
        }
    }
    painter.restore();
}

} // namespace zorva::ui::math
