#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOptionComplex>

#include <algorithm>
#include <cmath>

namespace zorva::design {
namespace {

// Device rows the raster engine still fills on the calling thread.
constexpr int rowsOnThisThread = 95;

// The image a raster painter paints on, when it paints on one.
QImage *rasterTarget(QPainter &painter) {
    QPaintEngine *engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster) {
        return nullptr;
    }
    QPaintDevice *device = engine->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image) {
        return nullptr;
    }
    return static_cast<QImage *>(device);
}

class LayoutBeforePaint final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject * /*watched*/, QEvent *event) override {
        if (event->type() == QEvent::UpdateRequest && !m_settling) {
            m_settling = true;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            m_settling = false;
        }
        return false;
    }

private:
    bool m_settling = false;
};

} // namespace

ZorvaStyle::ZorvaStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

// Paints the control once per band of rows, each time through a painter on an image that
// shares the band's memory with the target: the same operations on the same pixels, with no
// fill taller than the band. The band painter takes over the target painter's state, and its
// system clip is the target's clip, so nothing lands where the one pass would not paint.
void ZorvaStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                    QPainter *painter, const QWidget *widget) const {
    QImage *target = control == CC_ScrollBar && option != nullptr && painter != nullptr
                         ? rasterTarget(*painter)
                         : nullptr;
    const double ratio = target != nullptr ? target->devicePixelRatio() : 1;
    const QTransform toDevice = painter != nullptr ? painter->deviceTransform() : QTransform();
    const QRect area =
        target != nullptr ? toDevice.mapRect(option->rect).intersected(target->rect()) : QRect();
    // Whole ratios only, so that a band's logical offset is exact.
    if (target == nullptr || area.height() <= rowsOnThisThread || ratio != std::floor(ratio) ||
        toDevice.type() > QTransform::TxScale) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    QRegion allowed = painter->paintEngine()->systemClip();
    if (allowed.isEmpty()) {
        allowed = target->rect();
    }
    if (painter->hasClipping()) {
        allowed &= toDevice.map(painter->clipRegion());
    }
    const int step = static_cast<int>(ratio) * (rowsOnThisThread / static_cast<int>(ratio));
    const qsizetype stride = target->bytesPerLine();
    // The target is the painter's own image: writing through its bits needs no detach.
    auto *bits = const_cast<uchar *>(target->constBits());
    for (int top = area.top() - area.top() % static_cast<int>(ratio); top <= area.bottom();
         top += step) {
        const int rows = std::min(step, target->height() - top);
        const QRegion clip = allowed & QRect(0, top, target->width(), rows);
        if (clip.isEmpty()) {
            continue;
        }
        QImage band(bits + top * stride, target->width(), rows, stride, target->format());
        band.setDevicePixelRatio(ratio);
        band.paintEngine()->setSystemClip(clip.translated(0, -top));
        QPainter bandPainter(&band);
        bandPainter.setTransform(toDevice * QTransform::fromScale(1 / ratio, 1 / ratio) *
                                 QTransform::fromTranslate(0, -top / ratio));
        bandPainter.setFont(painter->font());
        bandPainter.setPen(painter->pen());
        bandPainter.setBrush(painter->brush());
        bandPainter.setBrushOrigin(painter->brushOrigin());
        bandPainter.setBackground(painter->background());
        bandPainter.setBackgroundMode(painter->backgroundMode());
        bandPainter.setOpacity(painter->opacity());
        bandPainter.setCompositionMode(painter->compositionMode());
        bandPainter.setRenderHints(painter->renderHints());
        bandPainter.setLayoutDirection(painter->layoutDirection());
        QProxyStyle::drawComplexControl(control, option, &bandPainter, widget);
    }
}

void applyZorvaStyle() {
    QApplication::setStyle(new ZorvaStyle);
    static QPointer<LayoutBeforePaint> settles;
    if (settles == nullptr && qApp != nullptr) {
        settles = new LayoutBeforePaint(qApp);
        qApp->installEventFilter(settles);
    }
}

} // namespace zorva::design
