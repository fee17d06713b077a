#pragma once

// The one central object of the user interface and the composition root: it owns the store,
// the credential store, the transport, the model library, the on-device state, the
// orchestrator, the launch options and the network state, and publishes the application-wide
// state the screens share. Screens get it by reference.
//
// This header is the small core: the fields, one change signal per observed field (emitted
// only when the new value differs; `activeChat` signals on every assignment), construction
// and databaseURL(). The model is made only by bootstrap (Bootstrap/Bootstrap.hpp); each area's
// operations are free functions taking the model, declared in the area's own header.
//
// The form of an asynchronous operation, which every controller copies: it starts on the GUI
// thread, runs store, keyring, network and file work on worker threads owned by the object
// (blocking calls with a stop token), applies the result of each step on the GUI thread in
// order, and returns a QFuture finished on the GUI thread; continue it with
// `.then(context, ...)`. Dropping the object stops and joins its workers and its background
// tasks; the futures of unfinished operations then end cancelled.

#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaDesign/Components/Toast.hpp"
#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaUI/App/AppTab.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/App/NetworkStatus.hpp"
#include "ZorvaUI/Shared/ImageCodec.hpp"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLockFile;

namespace zorva::core {
class CredentialStore;
class HTTPTransport;
} // namespace zorva::core

namespace zorva::persistence {
class ZorvaStore;
} // namespace zorva::persistence

namespace zorva::ui {

class AgentsController;
class Announcer;
class ArenaRuns;
class ArenaWorkspace;
class ChatController;
class ComposerDrafts;
class LocalModels;
class Runner;
class RunnerScope;
class ModelLibrary;
class StoreDiagnosticsSink;
struct AppModelAccess;

class AppModel final : public QObject {
    Q_OBJECT

public:
    // The services bootstrap makes before the model, handed to the model whole.
    struct Services {
        // The worker threads of the whole interface; bootstrap makes them first.
        std::shared_ptr<Runner> runner;
        std::shared_ptr<persistence::ZorvaStore> store;
        std::shared_ptr<core::CredentialStore> credentials;
        std::shared_ptr<core::HTTPTransport> transport;
        std::shared_ptr<LocalModels> local;
        LaunchOptions options;
        std::unique_ptr<NetworkStatus> network;
        // Builds every request's provider; shared by the orchestrator and the library.
        core::InferenceOrchestrator::Resolve resolve;
        // Held for the life of the model: one instance per data folder.
        std::unique_ptr<QLockFile> instanceLock;
        // The request log's sink the resolve hands to cloud adapters; none in some tests.
        std::shared_ptr<StoreDiagnosticsSink> requestLog = nullptr;
        // The attachment importer's image step, which the window hands in; none in tests that
        // import no image.
        ImageCodec images = nullptr;
    };

    ~AppModel() override;

    // $XDG_DATA_HOME (default ~/.local/share)/TEVK Zorva/Data/zorva.sqlite. Creates the
    // application-support folder when missing and nothing else; throws std::filesystem_error
    // (or std::system_error without a home folder) when it cannot be resolved or made.
    [[nodiscard]] static std::filesystem::path databaseURL();

    // Every job of the interface runs here.
    [[nodiscard]] Runner &runner() const noexcept { return *m_runner; }
    // The application's one voice for assistive technology: every screen and run speaks
    // through it, and the window's notification element says it.
    [[nodiscard]] Announcer &announcer() const noexcept { return *m_announcer; }
    // The model's own jobs: a screen's store work runs here with runFor(), its result
    // delivered to the screen while it exists.
    [[nodiscard]] RunnerScope &jobs() const noexcept { return *m_tasks; }
    [[nodiscard]] persistence::ZorvaStore &store() const noexcept { return *m_store; }
    [[nodiscard]] const std::shared_ptr<persistence::ZorvaStore> &sharedStore() const noexcept {
        return m_store;
    }
    [[nodiscard]] const std::shared_ptr<core::CredentialStore> &credentials() const noexcept {
        return m_credentials;
    }
    [[nodiscard]] const std::shared_ptr<core::HTTPTransport> &transport() const noexcept {
        return m_transport;
    }
    [[nodiscard]] ModelLibrary &library() const noexcept { return *m_library; }
    [[nodiscard]] LocalModels &local() const noexcept { return *m_local; }
    [[nodiscard]] const core::InferenceOrchestrator &orchestrator() const noexcept {
        return m_orchestrator;
    }
    [[nodiscard]] const LaunchOptions &options() const noexcept { return m_options; }
    [[nodiscard]] NetworkStatus &network() const noexcept { return *m_network; }
    // Absent when the resolve logs no request.
    [[nodiscard]] const std::shared_ptr<StoreDiagnosticsSink> &requestLog() const noexcept {
        return m_requestLog;
    }
    // The attachment importer's image step.
    [[nodiscard]] const ImageCodec &images() const noexcept { return m_images; }

    [[nodiscard]] AppTab tab() const noexcept { return m_tab; }
    [[nodiscard]] const std::optional<design::Toast> &toast() const noexcept { return m_toast; }
    [[nodiscard]] bool onboardingDone() const noexcept { return m_onboardingDone; }
    // Absent: follow the system.
    [[nodiscard]] std::optional<design::ColorScheme> appearance() const noexcept {
        return m_appearance;
    }
    [[nodiscard]] bool isLocked() const noexcept { return m_isLocked; }
    [[nodiscard]] bool appLockEnabled() const noexcept { return m_appLockEnabled; }
    [[nodiscard]] bool isForeground() const noexcept { return m_isForeground; }
    // Raw values of the provider kinds attachments may be sent to.
    [[nodiscard]] const std::set<std::string> &uploadConsent() const noexcept {
        return m_uploadConsent;
    }
    // Not observed.
    [[nodiscard]] bool autoSendClaimed() const noexcept { return m_autoSendClaimed; }
    // Conversation identifiers of the chat tab's navigation stack.
    [[nodiscard]] const std::vector<std::string> &chatPath() const noexcept { return m_chatPath; }
    // The active conversations in the store's order.
    [[nodiscard]] const std::vector<persistence::ConversationRecord> &
    conversations() const noexcept {
        return m_conversations;
    }
    [[nodiscard]] ChatController *activeChat() const noexcept { return m_activeChat.get(); }
    // The arena's share of the application: the entries its lanes run, its writes.
    [[nodiscard]] ArenaRuns &arenaRuns() const noexcept { return *m_arenaRuns; }
    // Where AgentsController::shared keeps the model's agents controller.
    [[nodiscard]] std::shared_ptr<AgentsController> &agentsHolder() noexcept { return m_agents; }
    // Where ArenaWorkspace::shared keeps the model's arena workspace.
    [[nodiscard]] std::shared_ptr<ArenaWorkspace> &arenaWorkspaceHolder() noexcept {
        return m_arenaWorkspace;
    }
    // Where ComposerDrafts::shared keeps the composers' unsent drafts.
    [[nodiscard]] std::shared_ptr<ComposerDrafts> &composerDraftsHolder() noexcept {
        return m_composerDrafts;
    }

    void setTab(AppTab tab);
    // Asked before every tab change with the tab to go to; false keeps the tab (the screen
    // then asks the user and changes the tab itself). The shell sets it, or clears it.
    void setLeaveCheck(std::function<bool(AppTab)> check) { m_leaveCheck = std::move(check); }
    void setToast(std::optional<design::Toast> toast);
    void setOnboardingDone(bool done);
    void setAppearance(std::optional<design::ColorScheme> scheme);
    void setIsLocked(bool locked);
    void setAppLockEnabled(bool enabled);
    void setIsForeground(bool foreground);
    void setUploadConsent(std::set<std::string> consent);
    void setAutoSendClaimed(bool claimed) noexcept { m_autoSendClaimed = claimed; }
    void setChatPath(std::vector<std::string> path);
    void setConversations(std::vector<persistence::ConversationRecord> conversations);
    // Always signals; the controller it replaces is dropped after the signal.
    void setActiveChat(std::shared_ptr<ChatController> chat);

Q_SIGNALS:
    void tabChanged();
    void toastChanged();
    void onboardingDoneChanged();
    void appearanceChanged();
    void isLockedChanged();
    void appLockEnabledChanged();
    void isForegroundChanged();
    void uploadConsentChanged();
    void chatPathChanged();
    void conversationsChanged();
    void activeChatChanged();

private:
    friend struct AppModelAccess;

    // Bootstrap's building of the model: the fields' construction values, the resolve function, the
    // orchestrator and the library. Only bootstrap calls it.
    AppModel(Services services, bool onboardingDone);

    template <class T>
    void assign(T &field, T value, void (AppModel::*changed)());

    // Declaration order is the order of construction; destruction runs the other way, so the
    // open chat, the background tasks and the on-device state end before what they use, and
    // the data folder stays locked until everything else has gone.
    std::unique_ptr<QLockFile> m_instanceLock;
    // Second, so that its threads outlive every scope of the objects below.
    std::shared_ptr<Runner> m_runner;
    std::shared_ptr<persistence::ZorvaStore> m_store;
    std::shared_ptr<core::CredentialStore> m_credentials;
    std::shared_ptr<core::HTTPTransport> m_transport;
    std::unique_ptr<ModelLibrary> m_library;
    std::shared_ptr<LocalModels> m_local;
    core::InferenceOrchestrator m_orchestrator;
    const LaunchOptions m_options;
    std::unique_ptr<NetworkStatus> m_network;
    std::unique_ptr<Announcer> m_announcer;
    std::shared_ptr<StoreDiagnosticsSink> m_requestLog;
    const ImageCodec m_images;

    AppTab m_tab = AppTab::chat;
    std::function<bool(AppTab)> m_leaveCheck;
    std::optional<design::Toast> m_toast;
    bool m_onboardingDone = false;
    std::optional<design::ColorScheme> m_appearance;
    bool m_isLocked = false;
    bool m_appLockEnabled = false;
    bool m_isForeground = true;
    std::set<std::string> m_uploadConsent;
    bool m_autoSendClaimed = false;
    std::vector<std::string> m_chatPath;
    std::vector<persistence::ConversationRecord> m_conversations;
    std::shared_ptr<ChatController> m_activeChat;
    // After the runner and the store, so that the agents controller goes before them.
    std::shared_ptr<AgentsController> m_agents;
    // Before the background tasks go, its lanes stop and their rows reach the store.
    std::unique_ptr<ArenaRuns> m_arenaRuns;
    // After the arena's share, so that the live comparison goes before it.
    std::shared_ptr<ArenaWorkspace> m_arenaWorkspace;
    std::shared_ptr<ComposerDrafts> m_composerDrafts;

    // Last, so the background tasks are joined before anything they use goes.
    std::unique_ptr<RunnerScope> m_tasks;
};

} // namespace zorva::ui
