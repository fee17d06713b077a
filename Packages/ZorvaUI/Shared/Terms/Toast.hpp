#pragma once

#include <QString>
#include <QUuid>

#include <utility>

namespace zorva::ui {

// One transient message to the user, as application code raises it; the window shows it in its
// toast host. Every toast made gets a fresh identifier, so two toasts with the same kind and
// text are different toasts.
struct Toast {
    enum class Kind { info, success, error };

    Toast(QString text, Kind kind)
        : m_id(QUuid::createUuid())
        , kind(kind)
        , text(std::move(text)) {}

    [[nodiscard]] const QUuid &id() const { return m_id; }

    friend bool operator==(const Toast &, const Toast &) = default;

private:
    QUuid m_id;

public:
    Kind kind;
    QString text;
};

} // namespace zorva::ui
