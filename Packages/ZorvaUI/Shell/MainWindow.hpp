#pragma once

#include <QMainWindow>

namespace zorva::ui {

class AppModel;
class ChatHome;
class LaunchView;

// The one main window: object name "main", titled "Zorva", 1180 by 780 by default. Until the
// application model is ready it shows the launch view; then the chat tab's conversation list.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int defaultWidth = 1180;
    static constexpr int defaultHeight = 780;

    // The window of the start: the launch view.
    explicit MainWindow(QWidget *parent = nullptr);
    // The window of a booted model, which outlives it: the chat tab's conversation list.
    explicit MainWindow(AppModel &model, QWidget *parent = nullptr);

    // Null once a model is shown.
    [[nodiscard]] LaunchView *launchView() const { return m_launchView; }
    [[nodiscard]] AppModel *model() const { return m_model; }
    [[nodiscard]] ChatHome *chatHome() const { return m_chatHome; }

private:
    LaunchView *m_launchView = nullptr;
    AppModel *m_model = nullptr;
    ChatHome *m_chatHome = nullptr;
};

} // namespace zorva::ui
