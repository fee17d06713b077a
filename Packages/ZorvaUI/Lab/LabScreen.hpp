#pragma once

#include <QWidget>

namespace zorva::ui {

class AppModel;

// The root of the lab tab: an empty page for now.
class LabScreen final : public QWidget {
    Q_OBJECT

public:
    explicit LabScreen(AppModel &app, QWidget *parent = nullptr);

    [[nodiscard]] AppModel &app() const { return m_app; }

private:
    AppModel &m_app;
};

} // namespace zorva::ui
