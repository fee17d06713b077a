#pragma once

#include <QString>

class QWidget;

namespace zorva::design {

// How a design widget shows itself to assistive technology. A widget marks itself in its
// constructor; one factory, installed on first use, answers for every marked widget.
struct ZorvaAccessible {
    enum class Kind {
        hidden,       // decorative: invisible, no children
        heading,      // a section title
        element,      // one element that ignores its children (name, optional value)
        group,        // one element read together whose children stay operable
        progress,     // a progress figure
        notification, // a message that is announced, with a named "Dismiss" action
    };

    static void mark(QWidget *widget, Kind kind);
    // The spoken value (figures, progress) and the hint; empty removes them.
    static void setValue(QWidget *widget, const QString &value);
    static void setHint(QWidget *widget, const QString &hint);
    // Raises the announcement of a notification element (an Alert event). Without an active
    // platform bridge Qt drops events, so an installed update handler is called directly.
    static void announce(QWidget *notification);
    // The name of the dismiss action; a notification widget has a Q_INVOKABLE dismiss().
    static QString dismissAction();
};

} // namespace zorva::design
