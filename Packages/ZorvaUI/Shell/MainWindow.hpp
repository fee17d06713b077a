#pragma once

#include <QMainWindow>

namespace zorva::ui {

class AppModel;
class LaunchView;

// The one main window: object name "main", titled "Zorva", 1180 by 780 by default.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int defaultWidth = 1180;
    static constexpr int defaultHeight = 780;

    // The window of the start: the launch view.
    explicit MainWindow(QWidget *parent = nullptr);
    // The window of a booted model, which outlives it.
    explicit MainWindow(AppModel &model, QWidget *parent = nullptr);

    // Absent once a model is shown.
    [[nodiscard]] LaunchView *launchView() const { return m_launchView; }
    [[nodiscard]] AppModel *model() const { return m_model; }

private:
    LaunchView *m_launchView = nullptr;
    AppModel *m_model = nullptr;
};

} // namespace zorva::ui
