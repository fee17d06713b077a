#pragma once

#include <QObject>
#include <QString>

namespace zorva::ui {

// The application's one voice for assistive technology: every screen and run says here what is
// to be spoken, and the window's notification element (AnnouncerElement) speaks it. The
// application model owns the one there is (AppModel::announcer()). GUI thread.
class Announcer final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    void announce(const QString &text);

Q_SIGNALS:
    void announced(const QString &text);
};

} // namespace zorva::ui
