#pragma once

#include <QWidget>

namespace zorva::ui {

class AppModel;

// The root of the arena tab: an empty page for now.
class ArenaScreen final : public QWidget {
    Q_OBJECT

public:
    explicit ArenaScreen(AppModel &app, QWidget *parent = nullptr);

    [[nodiscard]] AppModel &app() const { return m_app; }

private:
    AppModel &m_app;
};

} // namespace zorva::ui
