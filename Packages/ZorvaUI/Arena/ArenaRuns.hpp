#pragma once

#include <QObject>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {

class ArenaController;
class Runner;
class RunnerScope;

// What the arena keeps for the whole application, on the GUI thread; the application model
// owns one and hands it to every arena controller:
// - the entries a lane of this process runs, which loading a comparison must not repair;
// - the controllers let go while their lanes run, kept until the last lane has queued its
//   final write;
// - the ordered writes of every lane, on the runner's serial lane, which outlive any one
//   controller so that dropping one never waits for the disk.
// Its destruction stops the lanes of the controllers it keeps, and waits until their rows and
// every write queued before have reached the store.
class ArenaRuns final : public QObject {
    Q_OBJECT

public:
    explicit ArenaRuns(Runner &runner, QObject *parent = nullptr);
    ~ArenaRuns() override;
    ArenaRuns(const ArenaRuns &) = delete;
    ArenaRuns &operator=(const ArenaRuns &) = delete;

    [[nodiscard]] Runner &runner() const noexcept { return m_runner; }
    // The serial writes of the arena; results go to receivers that may have gone (runFor).
    [[nodiscard]] RunnerScope &writes() const noexcept { return *m_writes; }

    [[nodiscard]] bool isRunning(const std::string &entryID) const;
    void addRunning(const std::string &entryID);
    void removeRunning(const std::string &entryID);
    [[nodiscard]] std::vector<std::string> runningEntries() const;

    // Holds the controller until release(); a second keep changes nothing.
    void keep(std::shared_ptr<ArenaController> controller);
    // Lets go of the controller on a later turn of the event loop, never during the call.
    void release(const ArenaController *controller);

private:
    Runner &m_runner;
    // First, so that it goes last: the kept controllers queue their rows on it.
    std::unique_ptr<RunnerScope> m_writes;
    // By entry id: how many lanes of this process run it.
    std::map<std::string, int> m_running;
    std::map<const ArenaController *, std::shared_ptr<ArenaController>> m_kept;
};

} // namespace zorva::ui
