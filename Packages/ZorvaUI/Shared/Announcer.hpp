#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace zorva::ui {

// Speaks short texts through a hidden notification element made on first use; nothing without
// a widget application. The application model owns the one every screen and run speaks through
// (AppModel::announcer()). GUI thread.
class Announcer final {
public:
    // The element's object name.
    explicit Announcer(QString objectName);
    ~Announcer();
    Announcer(const Announcer &) = delete;
    Announcer &operator=(const Announcer &) = delete;

    void announce(const QString &text);

private:
    QString m_objectName;
    std::unique_ptr<QWidget> m_element;
};

} // namespace zorva::ui
