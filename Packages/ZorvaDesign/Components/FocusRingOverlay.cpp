/*
 * Shows a keyboard focus ring as a transparent child laid over the control. guard installs one
 * shared RingFilter; on focus and size events the filter calls follow, which decides afresh
 * whether the ring is due and creates, fits, shows or hides the overlay. How the focus came is
 * kept by FocusRing on the control itself, so the filter holds no state.
 */
#include "ZorvaDesign/Components/FocusRingOverlay.hpp"

#include "ZorvaDesign/Components/ControlFilter.hpp"
#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"

#include <QFocusEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace zorva::design {

namespace {

constexpr const char *ringName = "zorva-focus-ring";

// Lies over the whole control, takes no input, paints the ring alone.
class RingOverlay final : public QWidget {
public:
    // Starts hidden, since follow alone decides when it shows. Mouse events pass through to the
    // control underneath.
    explicit RingOverlay(QWidget &area)
        : QWidget(&area) {
        setObjectName(QString::fromLatin1(ringName));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        // Uses draw, which does not check the focus again; the parent supplies the colour scheme.
        FocusRing::draw(painter, *parentWidget(),
                        FocusRing::shape(QRectF(rect()), ZorvaRadius::sm));
    }
};

// RingOverlay declares no Q_OBJECT, so the type test accepts any QWidget and the name is what
// identifies the ring. Looking at direct children alone avoids finding the ring of a control
// nested inside a scroll area.
RingOverlay *overlayOf(const QWidget &control) {
    return control.findChild<RingOverlay *>(QString::fromLatin1(ringName),
                                            Qt::FindDirectChildrenOnly);
}

// A push button marks its focus itself unless it is flat.
bool needsRing(const QWidget &control) {
    const auto *push = qobject_cast<const QPushButton *>(&control);
    return push == nullptr || push->isFlat();
}

void follow(QWidget &area) {
    // Qt's own hand-on of the focus (from a control hidden or turned off) comes with Tab's
    // reason too; only the keys themselves mark the window as led by the keyboard.
    const bool shows = FocusRing::shows(area) && needsRing(area) &&
                       area.window()->testAttribute(Qt::WA_KeyboardFocusChange);
    RingOverlay *ring = overlayOf(area);
    // The overlay is made the first time a ring is due, so controls never reached by keyboard
    // carry no extra child.
    if (ring == nullptr) {
        if (!shows) {
            return;
        }
        ring = new RingOverlay(area);
    }
    if (shows) {
        ring->setGeometry(area.rect());
        // Raised each time, because children added since, such as a scroll area's content, could
        // cover it.
        ring->raise();
    }
    ring->setVisible(shows);
}

class RingFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        auto *area = qobject_cast<QWidget *>(watched);
        if (area == nullptr) {
            return false;
        }
        switch (event->type()) {
        case QEvent::FocusIn:
            // focusIn must come first: it records the reason that follow reads back through
            // FocusRing::shows.
            FocusRing::focusIn(*area, static_cast<QFocusEvent *>(event)->reason());
            follow(*area);
            break;
        case QEvent::FocusOut:
        case QEvent::Resize:
            follow(*area);
            break;
        default:
            break;
        }
        // The filter just observes; returning false lets the control handle the event as usual.
        return false;
    }
};

} // namespace

// Push buttons are accepted whether flat or not, because flatness is checked at each event and may
// change after guard ran.
bool FocusRingOverlay::isMarked(const QWidget &widget) {
    return qobject_cast<const QScrollArea *>(&widget) != nullptr ||
           qobject_cast<const QToolButton *>(&widget) != nullptr ||
           qobject_cast<const QPushButton *>(&widget) != nullptr;
}

void FocusRingOverlay::guard(QWidget &widget) {
    if (isMarked(widget)) {
        widget.installEventFilter(controlFilter<RingFilter>());
    }
}

bool FocusRingOverlay::shows(const QWidget &control) {
    const RingOverlay *ring = overlayOf(control);
    return ring != nullptr && ring->isVisible();
}

} // namespace zorva::design
