/*
 * Watches memory and heat, and frees models on a memory warning or when either gets critical. The
 * sources feed tasks that call the handlers, and these work under the engine's lock. Critical
 * events stop queued and running answers before unloading; milder ones leave a running answer
 * alone.
 */
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaLocal/LocalEngine/MLXCache.hpp"

namespace zorva::local {

void LocalEngine::startMonitoring() {
    const std::lock_guard lock(m_mutex);
    // A live m_pressureSource marks monitoring as running, so a second call does not start the
    // tasks twice.
    if (m_pressureSource || m_shutdown.stop_requested()) {
        return;
    }
    // The source's thread only hands each event on, to a thread of the engine's own.
    m_pressureSource = m_environment.memoryPressure([this](bool critical) {
        m_tasks.start(
            [this, critical](const std::stop_token &) { handleMemoryPressure(critical); });
    });
    m_pressureSource->activate();

    auto warnings = std::make_shared<core::AsyncStream<std::string>>(
        m_environment.notifications->notifications(memoryWarningNotification));
    m_monitorTasks.push_back(m_tasks.start([this, warnings](const std::stop_token &stop) {
        while (warnings->next(stop) && !stop.stop_requested()) {
            handleMemoryPressure(false);
        }
    }));

    auto levels = std::make_shared<core::AsyncStream<ThermalLevel>>(m_environment.thermalLevels());
    m_monitorTasks.push_back(m_tasks.start([this, levels](const std::stop_token &stop) {
        while (const auto level = levels->next(stop)) {
            if (stop.stop_requested()) {
                return;
            }
            handleThermal(*level);
        }
    }));
}

void LocalEngine::stopMonitoring() {
    std::unique_ptr<MemoryPressureSource> source;
    {
        const std::lock_guard lock(m_mutex);
        // Leaves the member null, so startMonitoring can run again later.
        source = std::move(m_pressureSource);
        for (auto &task : m_monitorTasks) {
            task.request_stop();
        }
        m_monitorTasks.clear();
    }
    // Joins the source's thread, which takes no engine lock.
    source.reset();
}

void LocalEngine::handleMemoryPressure(Lock &lock, bool critical) {
    clearMLXCache();
    if (critical) {
        // Comes before the cancel: otherwise the freed slot would go to a queued request, which
        // would start on a device short of memory.
        interruptQueued("the device ran low on memory");
        cancelActiveGeneration(lock);
    }
    // Ids are copied first, because unload changes the map being walked. With A and B loaded and A
    // generating, a warning removes only B; on a critical event A has been stopped by now and goes
    // too.
    std::vector<std::string> ids;
    for (const auto &[id, entry] : m_runtimes) {
        if (!(m_active && m_active->modelID == id)) {
            ids.push_back(id);
        }
    }
    if (ids.empty()) {
        publish();
        return;
    }
    for (const auto &id : ids) {
        unload(lock, id);
    }
    m_lastAutomaticUnload = critical ? "critical memory pressure" : "memory warning";
    publish();
}

void LocalEngine::handleMemoryPressure(bool critical) {
    Lock lock(m_mutex);
    handleMemoryPressure(lock, critical);
}

void LocalEngine::handleThermal(Lock &lock, ThermalLevel level) {
    // Lower levels only refresh the snapshot; their limits are applied when an answer starts.
    if (level != ThermalLevel::critical) {
        publish();
        return;
    }
    interruptQueued("the device is too hot");
    cancelActiveGeneration(lock);
    automaticUnload(lock, "device too hot");
    publish();
}

void LocalEngine::handleThermal(ThermalLevel level) {
    Lock lock(m_mutex);
    handleThermal(lock, level);
}

void LocalEngine::automaticUnload(Lock &lock, const std::string &reason) {
    std::vector<std::string> ids;
    for (const auto &[id, entry] : m_runtimes) {
        ids.push_back(id);
    }
    if (ids.empty()) {
        return;
    }
    for (const auto &id : ids) {
        // Tested just before each unload and not when the ids are collected, so the test sees the
        // present state.
        if (m_active && m_active->modelID == id) {
            continue;
        }
        unload(lock, id);
    }
    m_lastAutomaticUnload = reason;
    publish();
}

} // namespace zorva::local
