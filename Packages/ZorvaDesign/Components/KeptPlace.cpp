/*
 * Makes a widget's place in its layout survive hiding: at once if the widget counts as visible
 * within its parent, otherwise through an event filter that waits for its first Show event.
 */
#include "ZorvaDesign/Components/KeptPlace.hpp"

#include <QEvent>
#include <QWidget>

namespace zorva::design {
namespace {

void keepPlace(QWidget &widget) {
    QSizePolicy policy = widget.sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget.setSizePolicy(policy);
}

// Keeps the widget's place at its first show, then goes.
class KeepsPlaceWhenShown final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show) {
            keepPlace(*static_cast<QWidget *>(watched));
            // Deferred, because the filter is still running its own eventFilter here and must
            // outlive this call.
            deleteLater();
        }
        return false;
    }
};

} // namespace

void keepPlaceOnceShown(QWidget &widget) {
    if (widget.isVisibleTo(widget.parentWidget())) {
        keepPlace(widget);
        return;
    }
    widget.installEventFilter(new KeepsPlaceWhenShown(&widget));
}

} // namespace zorva::design
