#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace zorva::app {

// SIGTERM and SIGINT end the program the way closing its window does: the handler only writes
// a byte to a pipe; `quit` runs on the GUI thread. One per process.
class QuitOnSignal final : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignal(std::function<void()> quit, QObject *parent = nullptr);
    ~QuitOnSignal() override;

private:
    std::function<void()> m_quit;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace zorva::app
