/*
 * Lets a text document carry formulas as single object characters. insert writes the source and
 * size into the character's format, and the layout later hands that format back for measuring and
 * for painting. Both steps look the rendering up again through MathRenderer, whose cache keeps
 * this cheap. A document needs install before its formulas can be measured or drawn.
 */
#include "ZorvaUI/Markdown/Math/MathTextObject.hpp"

#include "ZorvaUI/Markdown/Math/MathRenderer.hpp"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

namespace zorva::ui {
namespace {

enum Property { texProperty = QTextFormat::UserProperty + 210, sizeProperty };

std::optional<RenderedMath> rendered(const QTextFormat &format) {
    // Named so that the bytes outlive the view passed to render.
    const QByteArray tex = format.property(texProperty).toString().toUtf8();
    return MathRenderer::render(
        std::string_view(tex.constData(), static_cast<std::size_t>(tex.size())),
        format.doubleProperty(sizeProperty), false);
}

// The layout centres an object on half the x-height above the baseline; padding above or
// below the image puts its own baseline on the text's.
struct Padding {
    double top = 0;
    double bottom = 0;
};

Padding padding(const RenderedMath &math, const QTextFormat &format) {
    const QFontMetrics metrics(format.toCharFormat().font());
    const double halfX = metrics.xHeight() / 2.0;
    const double ascent = math.ascent();
    const double descent = math.descent;
    // With ascent 12, descent 4 and halfX 3 this is 5, so the object is 21 high and the image's
    // baseline lies 9 above its bottom edge. With ascent 5 and descent 6 it is -4, which becomes
    // padding on top.
    const double below = ascent - descent - halfX;
    if (below >= 0) {
        return {0, below};
    }
    return {-below, 0};
}

} // namespace

void MathTextObject::install(QTextDocument &document) {
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    if (layout->handlerForObject(objectType) == nullptr) {
        layout->registerHandler(objectType, new MathTextObject(&document));
    }
}

bool MathTextObject::insert(QTextCursor &cursor, std::string_view tex, double fontSize,
                            const QTextCharFormat &base) {
    // Tried first so that a formula that fails leaves the document untouched. Success also fills
    // the cache for the measuring that follows.
    if (!MathRenderer::render(tex, fontSize, false)) {
        return false;
    }
    QTextCharFormat format = base;
    format.setObjectType(objectType);
    format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    format.setProperty(texProperty,
                       QString::fromUtf8(tex.data(), static_cast<qsizetype>(tex.size())));
    format.setProperty(sizeProperty, fontSize);
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
    return true;
}

MathTextObject::MathTextObject(QObject *parent)
    : QObject(parent) {}

QSizeF MathTextObject::intrinsicSize(QTextDocument *, int, const QTextFormat &format) {
    const auto math = rendered(format);
    if (!math) {
        return {};
    }
    const Padding pad = padding(*math, format);
    return {math->size.width(), math->size.height() + pad.top + pad.bottom};
}

void MathTextObject::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int,
                                const QTextFormat &format) {
    const auto math = rendered(format);
    if (!math) {
        return;
    }
    const QTextCharFormat charFormat = format.toCharFormat();
    // Without a foreground brush on the run, the painter's current pen gives the colour.
    const QColor color = charFormat.foreground().style() != Qt::NoBrush
                             ? charFormat.foreground().color()
                             : painter->pen().color();
    const Padding pad = padding(*math, format);
    // Just the top padding moves the image; the bottom padding is empty space already counted in
    // rect.
    MathRenderer::paint(*painter, *math, rect.topLeft() + QPointF(0, pad.top), color);
}

} // namespace zorva::ui
