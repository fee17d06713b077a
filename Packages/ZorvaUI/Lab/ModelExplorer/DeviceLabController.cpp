/*
 * Keeps the state of the device page current while it is shown and runs its two actions. appear()
 * chains a storage read, a refresh of the installed models and the start of the timer, while a
 * separate stream delivers thermal levels. New values are stored in m_state and announced through
 * changed() only when they differ. disappear() stops the timer and drops both scopes, whereas
 * unload() and compact() are tied to the application and can finish after the page has gone.
 */
#include "ZorvaUI/Lab/ModelExplorer/DeviceLabController.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Governors/LowPowerMode.hpp"
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Export/DataControls.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shared/StreamObserver.hpp"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace zorva::ui {
namespace {

StorageInfo storageInfo(const persistence::StorageUsage &usage) {
    // The fields are filled by position and all are 64-bit integers, so a swapped order would
    // compile and show the wrong figures.
    return {usage.databaseBytes, usage.attachmentBytes, usage.attachmentFileCount};
}

// What a compaction returns: the bytes it saved and the disk use read after it, if that read
// succeeded.
struct Compaction {
    std::int64_t saved = 0;
    std::optional<StorageInfo> storage;
};

} // namespace

DeviceLabController::DeviceLabController(AppModel &app, DeviceReaders readers, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_readers(std::move(readers))
    , m_timer(new QTimer(this)) {
    // Read here so that the page has figures before the first tick. The runtime and storage
    // figures stay absent until tick() and refreshStorage() fill them.
    m_state.reading = local::MemoryReading::current(m_readers.roots);
    m_state.thermal = local::currentThermalLevel(m_readers.roots);
    m_state.lowPower = local::lowPowerModeEnabled(m_readers.roots);
    m_timer->setInterval(m_readers.tickMilliseconds);
    connect(m_timer, &QTimer::timeout, this, &DeviceLabController::tick);
}

DeviceLabController::~DeviceLabController() {
    // The callbacks of both scopes use this object, so the scopes end while its other members
    // still exist.
    m_thermal.reset();
    m_reads.reset();
}

void DeviceLabController::appear() {
    // Ends an earlier showing first, so that a repeated appear() does not keep its scopes, and
    // gives this one a new number.
    disappear();
    m_shown = true;
    const std::uint64_t appearance = m_appearance;
    // Has to exist before refreshStorage() is called, which would otherwise put the read on the
    // application's jobs, out of reach of disappear().
    m_reads = std::make_unique<RunnerScope>(*this, m_app.runner());
    refreshStorage([this, appearance] {
        afterFinish(m_app.local().refreshInstalled(), *this, [this, appearance] {
            // The refresh is not tied to m_reads, so it may finish after the page was hidden or
            // shown again. If it began under number 1, hiding and showing raise the number to 3,
            // and the late answer must not start the timer.
            if (appearance != m_appearance) {
                return;
            }
            // The timer first fires after a full interval, so the first live figures are read
            // directly.
            tick();
            m_timer->start();
        });
    });

    m_thermal = std::make_unique<RunnerScope>(*this, m_app.runner());
    observeStream(*m_thermal,
                  local::ThermalGovernor::levels(m_readers.roots, m_readers.thermalInterval),
                  [this](local::ThermalLevel level) {
                      if (m_state.thermal != level) {
                          m_state.thermal = level;
                          Q_EMIT changed(DeviceChange::thermal);
                      }
                      return Completion<void>::ready();
                  });
}

void DeviceLabController::disappear() {
    ++m_appearance;
    m_shown = false;
    m_timer->stop();
    m_thermal.reset();
    m_reads.reset();
}

bool DeviceLabController::isLive() const {
    return m_timer->isActive();
}

void DeviceLabController::tick() {
    // The new figures go into a copy that is compared as a whole, so a tick that finds nothing new
    // emits nothing. The thermal level and storage are carried over unchanged, as they have their
    // own sources.
    DeviceLabState next = m_state;
    next.reading = local::MemoryReading::current(m_readers.roots);
    next.mlx = local::MLXMemoryFigures::read();
    next.lowPower = local::lowPowerModeEnabled(m_readers.roots);
    if (next != m_state) {
        m_state = std::move(next);
        Q_EMIT changed(DeviceChange::live);
    }
}

void DeviceLabController::refreshStorage(std::function<void()> then) {
    RunnerScope &scope = m_reads ? *m_reads : m_app.jobs();
    scope.runFor<persistence::StorageUsage>(
        *this,
        [store = m_app.sharedStore()](std::stop_token) {
            return persistence::storageUsage(*store);
        },
        [this, then = std::move(then)](JobResult<persistence::StorageUsage> &result) {
            try {
                setStorage(storageInfo(result.get()));
            } catch (...) {
                // The figures read before stay; nothing is said.
            }
            // Runs after a failed read as well; otherwise appear() would never get to the
            // installed models and the timer.
            if (then) {
                then();
            }
        });
}

void DeviceLabController::unload() {
    if (m_state.isUnloading) {
        return;
    }
    setUnloading(true);
    // On the application model, so that a page closed meanwhile still gets its toast.
    afterFinish(m_app.local().unloadAll(), m_app,
                [app = &m_app, self = QPointer<DeviceLabController>(this)] {
                    // The guarded pointer is null once the controller is destroyed; the toast
                    // needs only the application.
                    if (self) {
                        self->setUnloading(false);
                    }
                    show(*app, unloadedToast(), design::Toast::Kind::success);
                });
}

void DeviceLabController::compact() {
    if (m_state.isCompacting) {
        return;
    }
    setCompacting(true);
    // On the application's scope and lane: it outlives the page, and writes made meanwhile
    // wait behind it.
    m_app.jobs().runSerially<Compaction>(
        [store = m_app.sharedStore()](std::stop_token) {
            // A failed compaction is left to throw and ends in the error toast, while a failed
            // read after it only leaves the storage absent.
            Compaction done{persistence::compact(*store), std::nullopt};
            try {
                done.storage = storageInfo(persistence::storageUsage(*store));
            } catch (...) {
                // The compaction stands; the figures stay as they were.
            }
            return done;
        },
        [app = &m_app, self = QPointer<DeviceLabController>(this)](JobResult<Compaction> &result) {
            try {
                // Rethrows what the job threw, which is how a failure gets to the handler below.
                const Compaction &done = result.get();
                if (self && done.storage) {
                    self->setStorage(*done.storage);
                }
                show(*app, compactedToast(done.saved), design::Toast::Kind::success);
            } catch (...) {
                show(*app,
                     QString::fromStdString(
                         core::ZorvaError::wrap(std::current_exception()).message()),
                     design::Toast::Kind::error);
            }
            // Placed after both outcomes, so that a failed compaction also lets the action be
            // started again.
            if (self) {
                self->setCompacting(false);
            }
        });
}

void DeviceLabController::setStorage(const StorageInfo &storage) {
    // An absent value differs from any figures, so the first successful read is announced even if
    // all its figures are 0.
    if (m_state.storage != storage) {
        m_state.storage = storage;
        Q_EMIT changed(DeviceChange::storage);
    }
}

void DeviceLabController::setUnloading(bool running) {
    if (m_state.isUnloading != running) {
        m_state.isUnloading = running;
        Q_EMIT changed(DeviceChange::actions);
    }
}

void DeviceLabController::setCompacting(bool running) {
    if (m_state.isCompacting != running) {
        m_state.isCompacting = running;
        // Both actions share this change, so a listener has to look at the state to see which flag
        // moved.
        Q_EMIT changed(DeviceChange::actions);
    }
}

} // namespace zorva::ui
