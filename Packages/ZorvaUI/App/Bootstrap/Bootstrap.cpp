#include "ZorvaUI/App/Bootstrap/Bootstrap.hpp"

#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/Support/PrivateFolder.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppTab.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/Bootstrap/DataFolders.hpp"
#include "ZorvaUI/App/Bootstrap/ResolveProvider.hpp"
#include "ZorvaUI/App/Bootstrap/UnwritableData.hpp"
#include "ZorvaUI/App/ExportSweeper.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/App/NetworkStatus.hpp"
#include "ZorvaUI/App/StoreDiagnosticsSink.hpp"
#include "ZorvaUI/App/Support/AppModelAccess.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/Runner.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QCoreApplication>
#include <QLockFile>
#include <QThread>

#include <fmt/format.h>

#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zorva::ui {

namespace fs = std::filesystem;
using persistence::ZorvaStore;

InstanceLockError::InstanceLockError(fs::path folder, std::int64_t pid, std::string hostname,
                                     std::string application)
    : m_folder(std::move(folder))
    , m_pid(pid)
    , m_hostname(std::move(hostname))
    , m_application(std::move(application)) {
    const std::string who =
        m_pid > 0 ? fmt::format("process {}{}{}", m_pid,
                                m_application.empty() ? "" : " (" + m_application + ")",
                                m_hostname.empty() ? "" : " on " + m_hostname)
                  : std::string("another process");
    m_message = fmt::format("The data folder \u201c{}\u201d is in use by {}. Quit it, or wait "
                            "for it to end, and start again.",
                            m_folder.string(), who);
}

namespace {

constexpr std::int64_t maxAttachmentBytes = 26'214'400;
constexpr std::int64_t diagnosticsCapacity = 500;

// What the worker prepares before the model is built (the folder and its lock, the store, the
// keys and the transport), the start-up settings (read before they are applied, in that order,
// on the GUI thread) and the on-device services.
struct Prepared {
    std::unique_ptr<QLockFile> lock;
    std::shared_ptr<ZorvaStore> store;
    std::shared_ptr<core::CredentialStore> credentials;
    std::shared_ptr<core::HTTPTransport> transport;
    std::optional<LocalModels::Services> local;
    bool onboardingDone = false;
    bool appLockEnabled = false;
    std::set<std::string> uploadConsent;
    // Read only without a launch appearance; the outer absence is an absent or unreadable row.
    std::optional<std::optional<design::ColorScheme>> storedAppearance;
};

// One instance per data folder. Qt takes over the lock of a process that no longer runs; age
// never makes a lock stale, so a long-running instance keeps it.
std::unique_ptr<QLockFile> lockDataFolder(const fs::path &data) {
    auto lock =
        std::make_unique<QLockFile>(QString::fromStdString((data / instanceLockFileName).string()));
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        // Qt makes the file with the umask's mode; like every file of the folder it is the
        // user's alone.
        persistence::restrictToOwner(data / instanceLockFileName);
        return lock;
    }
    if (lock->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString hostname;
        QString application;
        if (!lock->getLockInfo(&pid, &hostname, &application)) {
            pid = 0;
        }
        throw InstanceLockError(data, pid, hostname.toStdString(), application.toStdString());
    }
    throw fs::filesystem_error("cannot lock the data folder", data / instanceLockFileName,
                               std::make_error_code(lock->error() == QLockFile::PermissionError
                                                        ? std::errc::permission_denied
                                                        : std::errc::io_error));
}

// The reset: everything in the data folder but the held lock, then the models folder.
// Failures are ignored.
void removeData(const fs::path &data) {
    std::error_code error;
    for (fs::directory_iterator entry(data, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.starts_with(instanceLockFileName)) {
            continue;
        }
        std::error_code ignored;
        fs::remove_all(entry->path(), ignored);
    }
    try {
        std::error_code ignored;
        fs::remove_all(local::ModelStore::defaultRoot(), ignored);
    } catch (...) {
        // No models folder to find.
    }
}

std::shared_ptr<ZorvaStore> openStore(const LaunchOptions &options, const fs::path &data) {
    const ZorvaStore::Options storeOptions(maxAttachmentBytes, diagnosticsCapacity);
    if (!options.inMemory) {
        return ZorvaStore::open(data / "zorva.sqlite", data / "Attachments", storeOptions);
    }
    const auto root = persistence::privateTemporaryRoot();
    if (!root) {
        throw fs::filesystem_error("no private temporary folder",
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    persistence::createPrivateFolder(*root);
    return std::make_shared<ZorvaStore>(
        ZorvaStore::inMemory, storeOptions,
        *root / ("zorva-attachments-" + core::UUID::random().uuidString()));
}

std::shared_ptr<core::CredentialStore> chooseCredentials(const LaunchOptions &options) {
    if (options.environmentKeys.empty()) {
        return std::make_shared<core::KeychainCredentialStore>(
            std::string(core::KeychainCredentialStore::applicationService));
    }
    auto memory = std::make_shared<core::InMemoryCredentialStore>();
    for (const auto &[kind, key] : options.environmentKeys) {
        try {
            memory->setSecret(key, core::CredentialAccount::provider(kind));
        } catch (...) {
            // A key that cannot be kept is left out.
        }
    }
    return memory;
}

// Reads every stored key once, so that the key mask holds each of them (provider, endpoint and
// search keys alike) before any provider text comes back. An unreadable keyring holds none.
void holdStoredKeys(const core::CredentialStore &credentials) {
    try {
        for (const auto &account : credentials.accounts()) {
            try {
                (void)credentials.secret(account);
            } catch (...) {
                // The next read of this key holds it.
            }
        }
    } catch (...) {
        // Each key is held when it is first read.
    }
}

template <class T>
std::optional<T> readSetting(const ZorvaStore &store, std::string_view key) {
    try {
        return persistence::setting<T>(store, key);
    } catch (...) {
        return std::nullopt;
    }
}

void readStartSettings(const LaunchOptions &options, Prepared &prepared) {
    const ZorvaStore &store = *prepared.store;
    prepared.onboardingDone =
        options.skipOnboarding || readSetting<bool>(store, "onboarding.done").value_or(false);
    prepared.appLockEnabled = readSetting<bool>(store, "privacy.appLock").value_or(false);
    if (auto consent = readSetting<std::vector<std::string>>(store, "privacy.uploadConsent")) {
        prepared.uploadConsent = std::set<std::string>(consent->begin(), consent->end());
    }
    if (!options.appearance) {
        if (const auto stored = readSetting<std::string>(store, "appearance")) {
            prepared.storedAppearance = *stored == "dark" ? std::optional(design::ColorScheme::dark)
                                        : *stored == "light"
                                            ? std::optional(design::ColorScheme::light)
                                            : std::nullopt;
        }
    }
}

// The worker's part of a boot: the data folder and its lock, the store, interrupted answers and
// old exports, the keys, the transport, the start-up settings and the on-device services.
Prepared prepare(const LaunchOptions &options, const BootstrapSeams &seams,
                 const std::stop_token &workerStop, const std::stop_token &callerStop) {
    const auto checkStop = [&] {
        core::throwIfCancelled(workerStop);
        core::throwIfCancelled(callerStop);
    };
    checkStop();
    Prepared prepared;
    const fs::path data = dataFolder(applicationSupportFolder());
    // The lock lives in the data folder, so it is made first; nothing is deleted before the
    // lock is held. The folder holds the user's conversations: it is the user's alone, also
    // when an earlier run left it open to others.
    // A folder or database that cannot be written fails with a sentence that says which.
    const auto unwritable = [&data](const std::optional<fs::path> &database) {
        if (auto error = unwritableData(std::current_exception(), data, database)) {
            throw *error;
        }
        throw;
    };
    try {
        makeDataFolder(data);
        prepared.lock = lockDataFolder(data);
    } catch (const std::exception &) {
        unwritable(std::nullopt);
    }
    checkStop();

    if (options.reset) {
        removeData(data);
    }
    try {
        makeDataFolder(data);
        prepared.store = openStore(options, data);
    } catch (const std::exception &) {
        unwritable(data / "zorva.sqlite");
    }
    checkStop();

    try {
        (void)persistence::recoverInterruptedMessages(*prepared.store, core::now());
    } catch (...) {
        // Interrupted answers stay as they are.
    }
    ExportSweeper::sweep();

    prepared.credentials = chooseCredentials(options);
    if (options.reset) {
        if (auto *keychain =
                dynamic_cast<core::KeychainCredentialStore *>(prepared.credentials.get())) {
            try {
                keychain->removeAll();
            } catch (...) {
                // The keyring keeps its items.
            }
        }
    }
    holdStoredKeys(*prepared.credentials);
    prepared.transport =
        seams.transport ? seams.transport : std::make_shared<core::URLSessionTransport>();
    checkStop();
    readStartSettings(options, prepared);
    checkStop();
    // The on-device services' slow parts, so that the GUI thread only puts the objects together.
    prepared.local = LocalModels::makeServices(prepared.transport, prepared.store,
                                               seams.sourcePolicy, seams.local);
    NetworkStatus::loadBackendPlugins();
    return prepared;
}

// The first job of one boot, on the runner the model takes over; goes with the application when
// the boot never finishes.
class BootRun final : public QObject {
public:
    explicit BootRun(std::shared_ptr<Runner> runner)
        : QObject(QCoreApplication::instance())
        , runner(std::move(runner))
        , tasks(*this, *this->runner) {}
    std::shared_ptr<Runner> runner;
    RunnerScope tasks;
};

using Done = Completion<std::shared_ptr<AppModel>>;

// One boot in flight, shared by its steps. The model and the promise are taken out when the
// boot ends, so that a copy a worker still holds never keeps the model alive: the model is
// always dropped on the GUI thread.
struct BootState {
    LaunchOptions options;
    BootstrapSeams seams;
    std::stop_token stop;
    std::shared_ptr<Runner> runner = std::make_shared<Runner>();
    std::optional<Done> done = Done();
    std::shared_ptr<AppModel> model{};
    // Ends the boot as soon as a stop is asked for on the GUI thread.
    std::unique_ptr<std::stop_callback<std::function<void()>>> onStop{};

    void fail(std::exception_ptr failure) {
        if (!done) {
            return;
        }
        const Done ending = std::move(*done);
        done.reset();
        model.reset();
        ending.fail(failure);
    }
    void succeed() {
        if (!done) {
            return;
        }
        const Done ending = std::move(*done);
        done.reset();
        ending.finish(std::move(model));
    }
    // False, and the boot ended cancelled, when a stop was asked for.
    bool goOn() {
        if (!stop.stop_requested()) {
            return true;
        }
        fail(std::make_exception_ptr(core::CancellationError()));
        return false;
    }
};

void startBackgroundTasks(AppModel &model) {
    // The database's quick check; a problem shows an error toast.
    model.jobs().run<std::vector<std::string>>(
        [store = model.sharedStore()](std::stop_token) { return store->quickCheck(); },
        [&model](JobResult<std::vector<std::string>> &result) {
            if (result.failure || result.value->empty()) {
                return;
            }
            const std::size_t count = result.value->size();
            model.setToast(design::Toast(
                QString::fromStdString(fmt::format("The database reported a problem ({} issue{}). "
                                                   "Export your data from Lab, Settings.",
                                                   count, count == 1 ? "" : "s")),
                design::Toast::Kind::error));
        });
    // The stale model lists, one after another; the library ends them when it goes.
    (void)refreshStaleLists(model.library());
}

// The boot's last part, once the model exists: the library, the on-device state and the
// conversation list, then the background tasks.
void finish(const std::shared_ptr<BootState> &state) {
    AppModel &model = *state->model;
    model.library().load().then(&model, [state, &model] {
        if (!state->goOn()) {
            return;
        }
        model.local().start(model.library()).then(&model, [state, &model] {
            if (!state->goOn()) {
                return;
            }
            model.jobs().run<std::vector<persistence::ConversationRecord>>(
                [store = model.sharedStore()](std::stop_token) {
                    return persistence::conversations(
                        *store, persistence::ConversationFilter::active, std::nullopt);
                },
                [state, &model](JobResult<std::vector<persistence::ConversationRecord>> &result) {
                    if (!result.failure) {
                        model.setConversations(std::move(*result.value));
                    }
                    startBackgroundTasks(model);
                    state->succeed();
                });
        });
    });
}

// The GUI thread's part of a boot: the on-device state, the resolve function, the model and the
// settings it starts with.
std::shared_ptr<AppModel> build(BootState &state, Prepared prepared) {
    const LaunchOptions &options = state.options;
    auto local = std::make_shared<LocalModels>(std::move(*prepared.local), *state.runner);
    auto engine = local->engine();
    auto sink = std::make_shared<StoreDiagnosticsSink>(prepared.store);
    auto resolve = makeResolve(std::move(engine), prepared.store, prepared.credentials,
                               prepared.transport, sink);
    auto model =
        AppModelAccess::make(AppModel::Services{.runner = state.runner,
                                                .store = prepared.store,
                                                .credentials = prepared.credentials,
                                                .transport = prepared.transport,
                                                .local = std::move(local),
                                                .options = options,
                                                .network = std::make_unique<NetworkStatus>(),
                                                .resolve = std::move(resolve),
                                                .instanceLock = std::move(prepared.lock),
                                                .requestLog = std::move(sink),
                                                .images = state.seams.images},
                             prepared.onboardingDone);
    if (options.tab && *options.tab != AppTab::chat) {
        model->setTab(*options.tab);
    }
    model->setAppearance(options.appearance);
    model->setAppLockEnabled(prepared.appLockEnabled);
    model->setIsLocked(model->appLockEnabled());
    model->setUploadConsent(std::move(prepared.uploadConsent));
    if (prepared.storedAppearance) {
        model->setAppearance(*prepared.storedAppearance);
    }
    return model;
}

} // namespace

QFuture<std::shared_ptr<AppModel>> bootstrap(const LaunchOptions &options, BootstrapSeams seams,
                                             std::stop_token stop) {
    auto state = std::make_shared<BootState>(
        BootState{.options = options, .seams = std::move(seams), .stop = std::move(stop)});
    const auto future = state->done->future();
    // The model goes there and then, not with the boot's next step: a quit never delivers that
    // step, and the step it holds keeps the model alive until the application's own teardown.
    // A stop asked for on another thread is seen by the next step.
    state->onStop = std::make_unique<std::stop_callback<std::function<void()>>>(
        state->stop, [weak = std::weak_ptr(state), gui = QThread::currentThread()] {
            if (QThread::currentThread() != gui) {
                return;
            }
            if (const auto alive = weak.lock()) {
                alive->fail(std::make_exception_ptr(core::CancellationError()));
            }
        });
    auto *run = new BootRun(state->runner);
    run->tasks.run<Prepared>(
        [options, seams = state->seams, stop = state->stop](std::stop_token jobStop) {
            return prepare(options, seams, jobStop, stop);
        },
        [run, state](JobResult<Prepared> &result) {
            run->deleteLater();
            try {
                if (!state->goOn()) {
                    return;
                }
                state->model = build(*state, std::move(result.get()));
                finish(state);
            } catch (...) {
                state->fail(std::current_exception());
            }
        });
    return future;
}

QFuture<std::shared_ptr<AppModel>> bootstrap(const LaunchOptions &options, ImageCodec images,
                                             std::stop_token stop) {
    BootstrapSeams seams;
    seams.images = std::move(images);
    return bootstrap(options, std::move(seams), std::move(stop));
}

} // namespace zorva::ui
