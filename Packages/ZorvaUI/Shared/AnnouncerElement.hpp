#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLabel;

namespace zorva::ui {

class Announcer;

// Speaks what an announcer says through a hidden notification element, a label made when it
// first speaks; nothing without a widget application. The root view makes the window's one for
// the application's announcer. GUI thread.
class AnnouncerElement final : public QObject {
    Q_OBJECT

public:
    // The element's object name.
    static constexpr const char *elementName = "app.announcement";

    explicit AnnouncerElement(Announcer &announcer, QObject *parent = nullptr);
    ~AnnouncerElement() override;

private:
    void speak(const QString &text);

    std::unique_ptr<QLabel> m_element;
};

} // namespace zorva::ui
