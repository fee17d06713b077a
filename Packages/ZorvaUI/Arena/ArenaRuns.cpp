#include "ZorvaUI/Arena/ArenaRuns.hpp"

#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Shared/QueuedCall.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

namespace zorva::ui {

ArenaRuns::ArenaRuns(Runner &runner, QObject *parent)
    : QObject(parent)
    , m_runner(runner)
    , m_writes(std::make_unique<RunnerScope>(*this, runner)) {}

ArenaRuns::~ArenaRuns() {
    // Controllers released but not yet dropped go now, while the writes still take rows.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    auto kept = std::move(m_kept);
    for (auto &[key, controller] : kept) {
        controller->stopAll();
    }
    // Each controller that goes queues the rows of its running lanes.
    kept.clear();
    // m_writes goes after this body: its destruction waits for every queued write.
}

bool ArenaRuns::isRunning(const std::string &entryID) const {
    return m_running.contains(entryID);
}

void ArenaRuns::addRunning(const std::string &entryID) {
    ++m_running[entryID];
}

void ArenaRuns::removeRunning(const std::string &entryID) {
    const auto found = m_running.find(entryID);
    if (found != m_running.end() && --found->second <= 0) {
        m_running.erase(found);
    }
}

std::vector<std::string> ArenaRuns::runningEntries() const {
    std::vector<std::string> ids;
    ids.reserve(m_running.size());
    for (const auto &[id, count] : m_running) {
        ids.push_back(id);
    }
    return ids;
}

void ArenaRuns::keep(std::shared_ptr<ArenaController> controller) {
    const auto *key = controller.get();
    m_kept.try_emplace(key, std::move(controller));
}

void ArenaRuns::release(const ArenaController *controller) {
    const auto found = m_kept.find(controller);
    if (found == m_kept.end()) {
        return;
    }
    postTo(*this, [held = std::move(found->second)] { (void)held; });
    m_kept.erase(found);
}

} // namespace zorva::ui
