/*
 * Builds the application's central object from the services handed to it and gives its observed
 * fields their setters. Construction wires the shared resolve function into both the library and
 * the orchestrator, and lets the orchestrator ask the on-device runtime for token counts. Most
 * setters pass through one helper that compares, stores and then signals; a tab change must first
 * get past the leave check, and the open chat is swapped instead.
 */
#include "ZorvaUI/App/AppModel.hpp"

#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalRuntimeMonitor.hpp"
#include "ZorvaUI/App/Bootstrap/DataFolders.hpp"
#include "ZorvaUI/App/NetworkStatus.hpp"
#include "ZorvaUI/App/StoreDiagnosticsSink.hpp"
#include "ZorvaUI/Arena/ArenaRuns.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shared/Announcer.hpp"
#include "ZorvaUI/Shared/Runner.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QLockFile>

#include <utility>

namespace zorva::ui {

namespace fs = std::filesystem;

namespace {

// The orchestrator's resolve function as the library takes it.
ModelLibrary::Resolve libraryResolve(core::InferenceOrchestrator::Resolve resolve) {
    // The library's function type wants a pointer to a non-const provider, so the constness of the
    // resolved one is cast away; the provider itself is the same object.
    return [resolve = std::move(resolve)](const core::ModelRef &ref, std::stop_token stop) {
        return std::const_pointer_cast<core::ChatProvider>(resolve(ref, std::move(stop)));
    };
}

// How long the consumer of a stopped on-device answer waits for the runtime to let go of it
// and record what it counted; a stop is seen between layers, so this is a bound, not a wait.
constexpr double countedUsageWait = 5;

// The on-device runtime's count of an answer, from the metrics record its start names.
core::InferenceOrchestrator::CountedUsage
onDeviceCounts(std::shared_ptr<local::LocalRuntimeMonitor> monitor) {
    return [monitor = std::move(monitor)](
               const core::ModelRef &model,
               const core::MessageStart &start) -> std::optional<core::TokenUsage> {
        // Only an on-device answer has a metrics record, and the response identifier is its key.
        // For another provider, a start without an identifier, or one that is not a UUID, the
        // function returns at once without waiting.
        if (model.provider != core::ProviderKind::mlx || !start.responseID) {
            return std::nullopt;
        }
        const auto id = core::UUID::parse(*start.responseID);
        if (!id) {
            return std::nullopt;
        }
        const auto record = monitor->awaitRecord(*id, countedUsageWait);
        return record ? record->usage() : std::nullopt;
    };
}

} // namespace

// Members are initialised in the order the header declares them, not the order written here. The
// library therefore copies the resolve function before the orchestrator, declared later, moves it
// out. The other services are already moved from by then, so later initialisers use the members,
// such as m_store and *m_runner, and never the emptied services.
AppModel::AppModel(Services services, bool onboardingDone)
    : m_instanceLock(std::move(services.instanceLock))
    , m_runner(std::move(services.runner))
    , m_store(std::move(services.store))
    , m_credentials(std::move(services.credentials))
    , m_transport(std::move(services.transport))
    , m_library(std::make_unique<ModelLibrary>(m_store, m_credentials,
                                               libraryResolve(services.resolve), *m_runner))
    , m_local(std::move(services.local))
    , m_orchestrator(1, std::move(services.resolve))
    , m_options(std::move(services.options))
    , m_network(std::move(services.network))
    , m_announcer(std::make_unique<Announcer>())
    , m_requestLog(std::move(services.requestLog))
    , m_images(std::move(services.images))
    , m_onboardingDone(onboardingDone)
    , m_arenaRuns(std::make_unique<ArenaRuns>(*m_runner))
    , m_tasks(std::make_unique<RunnerScope>(*this, *m_runner)) {
    // Without on-device state or an engine, no count function is set. The function shares
    // ownership of the monitor, so it stays valid for as long as the orchestrator keeps it.
    if (m_local && m_local->engine()) {
        m_orchestrator.setCountedUsage(onDeviceCounts(m_local->engine()->monitor()));
    }
}

// Defined here because the header only forward-declares several owned types, and a unique_ptr
// needs the complete type to delete its object.
AppModel::~AppModel() = default;

fs::path AppModel::databaseURL() {
    return dataFolder(applicationSupportFolder()) / "zorva.sqlite";
}

// The new value is stored before the signal, so a directly connected slot that reads the getter
// sees it. Nothing follows the signal, so a slot may call the same setter again.
template <class T>
void AppModel::assign(T &field, T value, void (AppModel::*changed)()) {
    if (field == value) {
        return;
    }
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

void AppModel::setTab(AppTab tab) {
    // Choosing the current tab again does not ask the check. A refusal returns before the
    // assignment, so neither the field nor the signal changes.
    if (tab != m_tab && m_leaveCheck && !m_leaveCheck(tab)) {
        return;
    }
    assign(m_tab, tab, &AppModel::tabChanged);
}
void AppModel::setToast(std::optional<design::Toast> toast) {
    assign(m_toast, std::move(toast), &AppModel::toastChanged);
}
void AppModel::setOnboardingDone(bool done) {
    assign(m_onboardingDone, done, &AppModel::onboardingDoneChanged);
}
void AppModel::setAppearance(std::optional<design::ColorScheme> scheme) {
    assign(m_appearance, scheme, &AppModel::appearanceChanged);
}
void AppModel::setIsLocked(bool locked) {
    assign(m_isLocked, locked, &AppModel::isLockedChanged);
}
void AppModel::setAppLockEnabled(bool enabled) {
    assign(m_appLockEnabled, enabled, &AppModel::appLockEnabledChanged);
}
void AppModel::setIsForeground(bool foreground) {
    assign(m_isForeground, foreground, &AppModel::isForegroundChanged);
}
void AppModel::setUploadConsent(std::set<std::string> consent) {
    assign(m_uploadConsent, std::move(consent), &AppModel::uploadConsentChanged);
}
void AppModel::setChatPath(std::vector<std::string> path) {
    assign(m_chatPath, std::move(path), &AppModel::chatPathChanged);
}
void AppModel::setConversations(std::vector<persistence::ConversationRecord> conversations) {
    assign(m_conversations, std::move(conversations), &AppModel::conversationsChanged);
}
void AppModel::setActiveChat(std::shared_ptr<ChatController> chat) {
    // After the swap the parameter holds the previous controller until the call ends, so slots run
    // while it still exists and can let go of pointers they took from activeChat().
    std::swap(m_activeChat, chat);
    Q_EMIT activeChatChanged();
}

} // namespace zorva::ui
