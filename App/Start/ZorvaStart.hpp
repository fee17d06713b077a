#pragma once

// The program's start, shared by `main` and the tests and benchmarks that run it in a process of
// their own: the application's identity, the one-instance rule for the data folder, the window
// and its event loop.

#include "Start/AppIdentity.hpp"
#include "ZorvaUI/Shell/ZorvaRootView.hpp"

#include <QObject>

#include <memory>
#include <optional>

class QApplication;

namespace zorva::ui {
class MainWindow;
} // namespace zorva::ui

namespace zorva::app {

class InstanceServer;
class QuitOnSignal;

// The exit status of a start that found the folder's instance and could not reach it.
inline constexpr int unreachableInstance = 1;

class ZorvaStart final : public QObject {
    Q_OBJECT

public:
    // Names the application, sets its desktop file name, icon and design, and makes SIGTERM and
    // SIGINT close the window.
    explicit ZorvaStart(QApplication &application);
    ~ZorvaStart() override;

    // The one-instance rule. Absent: this process is the data folder's instance and goes on.
    // Otherwise the exit status: 0 once the running instance has brought its window forward,
    // `unreachableInstance` when it holds the folder and does not answer within a second
    // (said on standard error and in a message box the user closes).
    [[nodiscard]] std::optional<int> claimDataFolder();
    // Shows the window and boots behind its launch view.
    ui::MainWindow &open(ui::ZorvaRootView::Boot boot = {});
    [[nodiscard]] ui::MainWindow *window() const { return m_window.get(); }
    // Runs until the window has closed; the window and its model are gone when it returns.
    int exec();

private:
    int refuse(const QString &sentence);
    void closeWindow();

    QApplication &m_application;
    std::unique_ptr<QuitOnSignal> m_quit;
    std::unique_ptr<InstanceServer> m_server;
    std::unique_ptr<ui::MainWindow> m_window;
};

// `main`: claims the folder, opens the window, runs.
int runZorva(int argc, char **argv);

} // namespace zorva::app
