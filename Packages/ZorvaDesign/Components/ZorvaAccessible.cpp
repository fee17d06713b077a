/*
 * Keeps a widget's accessible kind, value and hint as dynamic properties on the widget itself, and
 * answers Qt's accessibility queries from them. The first mark installs a factory, which wraps a
 * widget carrying the kind property in a DesignAccessible and leaves others to Qt. That interface
 * stores nothing of its own, so a property changed later shows at the next query. Announcements
 * take a separate path, as an event sent to the platform bridge or straight to an update handler.
 */
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QVariant>
#include <QWidget>

namespace zorva::design {
namespace {

constexpr const char *kindProperty = "zorvaAccessibleKind";
constexpr const char *valueProperty = "zorvaAccessibleValue";
constexpr const char *hintProperty = "zorvaAccessibleHint";

QAccessible::Role roleOf(ZorvaAccessible::Kind kind) {
    switch (kind) {
    case ZorvaAccessible::Kind::hidden:
        return QAccessible::NoRole;
    case ZorvaAccessible::Kind::heading:
        return QAccessible::Heading;
    case ZorvaAccessible::Kind::element:
        return QAccessible::StaticText;
    case ZorvaAccessible::Kind::group:
        return QAccessible::Grouping;
    case ZorvaAccessible::Kind::progress:
        return QAccessible::ProgressBar;
    case ZorvaAccessible::Kind::notification:
        return QAccessible::Notification;
    }
    return QAccessible::NoRole;
}

// QAccessibleWidget is its own action interface.
class DesignAccessible : public QAccessibleWidget {
public:
    explicit DesignAccessible(QWidget *widget)
        : QAccessibleWidget(widget) {}

    // Read afresh: a composite may re-mark a part after the part marked itself.
    QAccessible::Role role() const override { return roleOf(kind()); }

    // Starts from the widget's real state and corrects only the flags that the kind decides.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (kind() == ZorvaAccessible::Kind::hidden) {
            s.invisible = true;
        }
        // A group is the one kind that may report itself focusable; the rest are read, not
        // operated, even if the widget accepts focus.
        if (kind() != ZorvaAccessible::Kind::group) {
            s.focusable = false;
        }
        return s;
    }

    // The three child queries must agree: outside a group the count is 0, every index gives null
    // and every lookup -1, so a client can't reach a part that the count denies.
    int childCount() const override {
        return keepsChildren() ? QAccessibleWidget::childCount() : 0;
    }
    QAccessibleInterface *child(int index) const override {
        return keepsChildren() ? QAccessibleWidget::child(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        return keepsChildren() ? QAccessibleWidget::indexOfChild(child) : -1;
    }

    QString text(QAccessible::Text t) const override {
        if (kind() == ZorvaAccessible::Kind::hidden) {
            return {};
        }
        // The value comes from the property alone; where none was set, the invalid variant turns
        // into an empty string.
        if (t == QAccessible::Value) {
            return widget()->property(valueProperty).toString();
        }
        if (t == QAccessible::Description) {
            const QVariant hint = widget()->property(hintProperty);
            // Validity tells a hint that was never set, which falls back on the base class, from
            // one set to an empty string, which answers as an empty description.
            if (hint.isValid()) {
                return hint.toString();
            }
        }
        return QAccessibleWidget::text(t);
    }

    // A notification offers dismissal in place of the base class's actions, not beside them.
    QStringList actionNames() const override {
        if (kind() == ZorvaAccessible::Kind::notification) {
            return {ZorvaAccessible::dismissAction()};
        }
        return QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override {
        // The name is compared in its translated form, as actionNames gave it out, so both sides
        // must come from dismissAction.
        if (kind() == ZorvaAccessible::Kind::notification &&
            name == ZorvaAccessible::dismissAction()) {
            // Calling by name spares this code the widget's class; the direct connection runs
            // dismiss before doAction returns.
            QMetaObject::invokeMethod(widget(), "dismiss", Qt::DirectConnection);
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    ZorvaAccessible::Kind kind() const {
        // A missing property reads as 0, which is Kind::hidden, the first enumerator. The factory
        // therefore tests validity before it builds an interface.
        return static_cast<ZorvaAccessible::Kind>(widget()->property(kindProperty).toInt());
    }
    bool keepsChildren() const { return kind() == ZorvaAccessible::Kind::group; }
};

// Null means "not ours" and lets Qt go on to its other factories.
QAccessibleInterface *factory(const QString & /*className*/, QObject *object) {
    auto *widget = qobject_cast<QWidget *>(object);
    if (widget == nullptr) {
        return nullptr;
    }
    const QVariant kind = widget->property(kindProperty);
    if (!kind.isValid()) {
        return nullptr;
    }
    return new DesignAccessible(widget);
}

void installOnce() {
    // The static's initializer runs on the first mark only; later marks pass straight through.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

} // namespace

void ZorvaAccessible::mark(QWidget *widget, Kind kind) {
    installOnce();
    widget->setProperty(kindProperty, static_cast<int>(kind));
}

void ZorvaAccessible::setValue(QWidget *widget, const QString &value) {
    widget->setProperty(valueProperty, value);
}

void ZorvaAccessible::setHint(QWidget *widget, const QString &hint) {
    widget->setProperty(hintProperty, hint);
}

void ZorvaAccessible::announce(QWidget *notification) {
    QAccessibleEvent event(notification, QAccessible::Alert);
    if (QAccessible::isActive()) {
        QAccessible::updateAccessibility(&event);
        return;
    }
    // installUpdateHandler answers the handler it replaces: read it and put it back.
    const QAccessible::UpdateHandler handler = QAccessible::installUpdateHandler(nullptr);
    QAccessible::installUpdateHandler(handler);
    // With neither an active bridge nor a handler, the announcement is dropped.
    if (handler != nullptr) {
        handler(&event);
    }
}

QString ZorvaAccessible::dismissAction() {
    return QCoreApplication::translate("zorva::design::ToastHost", "Dismiss");
}

} // namespace zorva::design
