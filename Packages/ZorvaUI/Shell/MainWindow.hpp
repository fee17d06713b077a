#pragma once

#include <QMainWindow>

namespace zorva::ui {

class LaunchView;

// The one main window: object name "main", titled "Zorva", 1180 by 780 by default.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int defaultWidth = 1180;
    static constexpr int defaultHeight = 780;

    explicit MainWindow(QWidget *parent = nullptr);

    [[nodiscard]] LaunchView *launchView() const { return m_launchView; }

private:
    LaunchView *m_launchView;
};

} // namespace zorva::ui
