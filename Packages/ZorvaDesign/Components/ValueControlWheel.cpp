#include "ZorvaDesign/Components/ValueControlWheel.hpp"

#include "ZorvaDesign/Components/ControlFilter.hpp"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QScrollBar>
#include <QVariant>

namespace zorva::design {

namespace {

constexpr const char *guardedProperty = "zorvaWheelGuarded";
// Set while the control holds focus the user gave it.
constexpr const char *chosenProperty = "zorvaWheelChosen";

class WheelFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::FocusIn:
            focusIn(*watched, static_cast<QFocusEvent *>(event)->reason());
            return false;
        case QEvent::FocusOut:
            // Focus leaving for a popup, a menu or another window comes back as it was.
            if (!returns(static_cast<QFocusEvent *>(event)->reason())) {
                watched->setProperty(chosenProperty, false);
            }
            return false;
        case QEvent::Wheel:
            if (auto *widget = qobject_cast<QWidget *>(watched);
                widget != nullptr && !ValueControlWheel::takesWheel(*widget)) {
                // Ignored and filtered: the application hands it to the parent, up to the
                // scroll area that holds the control.
                event->ignore();
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    static bool returns(Qt::FocusReason reason) {
        return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
               reason == Qt::MenuBarFocusReason;
    }

    static void focusIn(QObject &control, Qt::FocusReason reason) {
        if (returns(reason)) {
            return;
        }
        control.setProperty(chosenProperty, reason == Qt::MouseFocusReason ||
                                                reason == Qt::TabFocusReason ||
                                                reason == Qt::BacktabFocusReason ||
                                                reason == Qt::ShortcutFocusReason);
    }
};

} // namespace

bool ValueControlWheel::isValueControl(const QWidget &widget) {
    if (qobject_cast<const QAbstractSlider *>(&widget) != nullptr) {
        return qobject_cast<const QScrollBar *>(&widget) == nullptr;
    }
    return qobject_cast<const QAbstractSpinBox *>(&widget) != nullptr ||
           qobject_cast<const QComboBox *>(&widget) != nullptr;
}

void ValueControlWheel::guard(QWidget &widget) {
    if (!isValueControl(widget) || isGuarded(widget)) {
        return;
    }
    // Qt gives a wheel-focus control focus on the wheel itself, before any filter sees it.
    if (widget.focusPolicy() == Qt::WheelFocus) {
        widget.setFocusPolicy(Qt::StrongFocus);
    }
    widget.installEventFilter(controlFilter<WheelFilter>());
    widget.setProperty(guardedProperty, true);
}

bool ValueControlWheel::isGuarded(const QWidget &widget) {
    return widget.property(guardedProperty).toBool() && widget.focusPolicy() != Qt::WheelFocus;
}

bool ValueControlWheel::takesWheel(const QWidget &widget) {
    return !isGuarded(widget) || (widget.hasFocus() && widget.property(chosenProperty).toBool());
}

} // namespace zorva::design
