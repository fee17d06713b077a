#pragma once

#include <QApplication>
#include <QPointer>

namespace zorva::design {

// The one event filter of its kind that a rule of the style installs on every control it
// covers, made on first use and owned by the application.
template <class Filter>
QObject *controlFilter() {
    static QPointer<Filter> filter;
    if (filter == nullptr) {
        filter = new Filter(qApp);
    }
    return filter;
}

} // namespace zorva::design
