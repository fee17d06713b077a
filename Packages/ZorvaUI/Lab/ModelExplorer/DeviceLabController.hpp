#pragma once

// The device page's state and work. While the page is shown: the store's disk use and the
// installed models read once, then every 2 s the cheap counters (this process's memory, the
// runtime's three figures, the low-power flag) on a GUI-thread timer; the thermal level as the
// governor's stream reports it, pulled on the runner. Unloading and compaction run to their
// end and set their toast through the application model even after the page has gone.

#include "ZorvaLocal/CompatibilityEngine/SystemRoots.hpp"
#include "ZorvaLocal/Governors/ThermalGovernor.hpp"
#include "ZorvaUI/Lab/ModelExplorer/DeviceLabContent.hpp"

#include <QFlags>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

namespace zorva::ui {

class AppModel;
class RunnerScope;
struct DeviceLabProbe;

enum class DeviceChange { live = 1, thermal = 2, storage = 4, actions = 8 };
Q_DECLARE_FLAGS(DeviceChanges, DeviceChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(DeviceChanges)

// Where the page reads the system and how often; tests shorten the periods.
struct DeviceReaders {
    local::SystemRoots roots{};
    int tickMilliseconds = 2000;
    double thermalInterval = local::ThermalGovernor::pollInterval;
};

class DeviceLabController final : public QObject {
    Q_OBJECT

public:
    // `app` must outlive the controller. Reads the memory, the thermal level and the low-power
    // flag of the moment.
    DeviceLabController(AppModel &app, DeviceReaders readers, QObject *parent = nullptr);
    ~DeviceLabController() override;

    [[nodiscard]] const DeviceLabState &state() const noexcept { return m_state; }

    // The page appears: the storage read, the installed refresh, then the 2 s loop; the thermal
    // stream alongside. A second call starts anew.
    void appear();
    // The page disappears: the loop, the stream and a refresh still running stop.
    void disappear();
    [[nodiscard]] bool isLive() const;

    // Reads the store's disk use into `storage`; a failure keeps the figures and says nothing.
    void refreshStorage(std::function<void()> then = {});
    // Unloads every model; no confirmation.
    void unload();
    void compact();

Q_SIGNALS:
    void changed(zorva::ui::DeviceChanges what);

private:
    // Screenshots put a state through it.
    friend struct DeviceLabProbe;

    // One pass of the loop.
    void tick();
    void setStorage(const StorageInfo &storage);
    void setUnloading(bool running);
    void setCompacting(bool running);

    AppModel &m_app;
    const DeviceReaders m_readers;
    DeviceLabState m_state;
    QTimer *m_timer;
    // Counts the appearances, so that the steps of an earlier one stop.
    std::uint64_t m_appearance = 0;
    bool m_shown = false;
    std::unique_ptr<RunnerScope> m_reads;
    std::unique_ptr<RunnerScope> m_thermal;
};

} // namespace zorva::ui
