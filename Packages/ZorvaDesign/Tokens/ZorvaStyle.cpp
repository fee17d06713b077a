/*
 * Adapts Fusion for the application and orders the work done before a window paints. The style
 * draws scroll bars and plain menu buttons its own way, hands other complex controls to Fusion,
 * and attaches the shared control rules when a widget is polished. Separately, an application-wide
 * event filter catches a window's update request, runs pending layouts and then the before-paint
 * events, and lets the request go on to paint.
 */
#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"

#include "ZorvaDesign/Components/ButtonReturnKey.hpp"
#include "ZorvaDesign/Components/FocusRingOverlay.hpp"
#include "ZorvaDesign/Components/ValueControlWheel.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QStyleOptionToolButton>
#include <QWidget>

#include <algorithm>

namespace zorva::design {
namespace {

// Rounds of layout requests settled before a paint: a request posted by the last round runs in
// the next; a layout that asks again every time stops here.
constexpr int settleRounds = 16;

// Sees the events of the application's objects. It counts the layout requests delivered while
// settling, which is how settle() knows whether a round did anything.
class LayoutBeforePaint final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject * /*watched*/, QEvent *event) override {
        if (event->type() == QEvent::LayoutRequest && m_settling) {
            ++m_settled;
        } else if (event->type() == QEvent::UpdateRequest && !m_settling) {
            // An update request that arrives during the settling passes straight through instead
            // of starting a second one inside it.
            m_settling = true;
            settle();
            QCoreApplication::sendPostedEvents(nullptr, beforePaintEvent());
            // What those did may have asked for layouts again.
            settle();
            m_settling = false;
        }
        // Nothing is swallowed: layout requests still reach their layouts, and the update request
        // still paints.
        return false;
    }

private:
    // Each round runs the requests posted before it; a round that ran none ends the settling.
    void settle() {
        // If a child's layout posts a request to its parent, round one runs the child's, round two
        // the parent's, and round three finds none and stops.
        for (int round = 0; round < settleRounds; ++round) {
            m_settled = 0;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            if (m_settled == 0) {
                break;
            }
        }
    }

    bool m_settling = false;
    int m_settled = 0;
};

// The thumb's inset from the track's long edges, in pixels.
constexpr double thumbInset = 3;

// Without a widget the scheme is judged from the palette: a window colour with lightness below 128
// of 255 counts as dark.
ColorScheme schemeOf(const QWidget *widget, const QPalette &palette) {
    if (widget != nullptr) {
        return ZorvaAppearance::of(widget).colorScheme();
    }
    return palette.color(QPalette::Window).lightness() < 128 ? ColorScheme::dark
                                                             : ColorScheme::light;
}

} // namespace

// The proxy takes ownership of the Fusion style it is given.
ZorvaStyle::ZorvaStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void ZorvaStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                    QPainter *painter, const QWidget *widget) const {
    const auto *button = qstyleoption_cast<const QStyleOptionToolButton *>(option);
    if (control == CC_ToolButton && button != nullptr && widget != nullptr &&
        widget->property(plainMenuProperty).toBool()) {
        // The option is const and belongs to the caller, so the changes go into a copy. Auto-raise
        // without the raised, pressed or hover states leaves Fusion no frame to draw.
        QStyleOptionToolButton plain(*button);
        plain.features &=
            ~(QStyleOptionToolButton::HasMenu | QStyleOptionToolButton::MenuButtonPopup);
        plain.state &= ~(State_MouseOver | State_Sunken | State_On | State_Raised);
        plain.state |= State_AutoRaise;
        QProxyStyle::drawComplexControl(control, &plain, painter, widget);
        return;
    }
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_ScrollBar || bar == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const ColorScheme scheme = schemeOf(widget, bar->palette);
    const QRect groove = subControlRect(CC_ScrollBar, bar, SC_ScrollBarGroove, widget);
    painter->fillRect(groove, ZorvaColor::surfaceSunken.resolve(scheme));
    QRectF thumb = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
    // With nothing to scroll or no room for a thumb, the bar is just its groove and arrows.
    if (bar->maximum == bar->minimum || thumb.isEmpty()) {
        drawScrollBarArrows(*bar, *painter, widget);
        return;
    }
    // A vertical thumb 14 pixels wide becomes 8 wide, with a radius of 4, so its ends are half
    // circles.
    thumb = bar->orientation == Qt::Vertical ? thumb.adjusted(thumbInset, 1, -thumbInset, -1)
                                             : thumb.adjusted(1, thumbInset, -1, -thumbInset);
    // The hover state covers the whole bar, so the active part is checked too; otherwise pointing
    // at an arrow would light the thumb.
    const bool active = (bar->activeSubControls & SC_ScrollBarSlider) &&
                        (bar->state & (State_MouseOver | State_Sunken));
    const double radius = std::min(thumb.width(), thumb.height()) / 2;
    QPainterPath shape;
    shape.addRoundedRect(thumb, radius, radius);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(
        shape, (active ? ZorvaColor::textSecondary : ZorvaColor::textTertiary).resolve(scheme));
    painter->restore();
    drawScrollBarArrows(*bar, *painter, widget);
}

void ZorvaStyle::drawScrollBarArrows(const QStyleOptionSlider &bar, QPainter &painter,
                                     const QWidget *widget) const {
    QStyleOptionSlider arrows = bar;
    // Keeps only the arrows that were asked for; with the groove and slider still in the set,
    // Fusion would paint its own over those just drawn.
    arrows.subControls = bar.subControls & (SC_ScrollBarAddLine | SC_ScrollBarSubLine);
    if (arrows.subControls != SC_None) {
        painter.save();
        QProxyStyle::drawComplexControl(CC_ScrollBar, &arrows, &painter, widget);
        painter.restore();
    }
}

// Qt polishes a widget again when the style changes, so the guards can meet the same widget more
// than once.
void ZorvaStyle::polish(QWidget *widget) {
    QProxyStyle::polish(widget);
    if (widget != nullptr) {
        ValueControlWheel::guard(*widget);
        ButtonReturnKey::guard(*widget);
        FocusRingOverlay::guard(*widget);
    }
}

// QApplication takes ownership of the style.
void applyZorvaStyle() {
    QApplication::setStyle(new ZorvaStyle);
}

QEvent::Type beforePaintEvent() {
    // Registered once, so that whoever posts the event and the filter that delivers it use the
    // same number.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void settleLayoutsBeforePaint() {
    // The filter is a child of the application, and the pointer turns null when it is deleted, so
    // a later application gets its own. A call made before any application exists does nothing and
    // can be repeated.
    static QPointer<LayoutBeforePaint> settles;
    if (settles == nullptr && qApp != nullptr) {
        settles = new LayoutBeforePaint(qApp);
        qApp->installEventFilter(settles);
    }
}

} // namespace zorva::design
