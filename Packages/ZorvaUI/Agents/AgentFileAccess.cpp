/*
 * Lets an agent run read files the user shared and propose a new file to save, while the state
 * stays on the GUI thread. The engine calls `Service` on its own threads; it reaches the state
 * through `Bridge`, which queues steps to the owner. Opening and saving files run as jobs in
 * `m_jobs`, whose results are applied on the way back. Only one write proposal is pending at a
 * time, and `m_exportWait` is the promise its proposer waits on. Each state change copies the
 * state first and ends in `update()`, which reports the fields that differ.
 */
#include "ZorvaUI/Agents/AgentFileAccess.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaPersistence/Support/FileDescriptor.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/QueuedCall.hpp"
#include "ZorvaUI/Shared/RefusedFiles.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QThread>

#include <fcntl.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

namespace zorva::ui {
namespace {

using agents::FileWriteResult;
using agents::ToolError;

// The number is spelled out in the text, so it must be changed together with `maxShared`, which
// sets the actual limit.
constexpr std::string_view tooManyShared = "Only 20 files can be shared with one run.";

} // namespace

// The engine's way to the GUI-thread object: cleared, under its lock, before the object goes.
struct AgentFileAccess::Bridge {
    // Guards `owner`, which engine threads read and the destructor clears.
    std::mutex mutex;
    AgentFileAccess *owner = nullptr;

    // Runs `step` on the owner's thread after what was posted before; false when the owner has
    // gone. A step still queued when the owner goes is dropped.
    template <class Step>
    bool post(Step step) {
        // The lock covers the queuing as well as the check. The destructor needs the same lock to
        // clear `owner`, so the object cannot go between the two.
        std::lock_guard lock(mutex);
        if (owner == nullptr) {
            return false;
        }
        // The lambda is mutable so that a step can move its captures out, as the one that
        // publishes a proposal does.
        postTo(*owner, [access = owner, step = std::move(step)]() mutable { step(*access); });
        return true;
    }

    // The value `read` gives on the owner's thread; absent when the owner went first.
    template <class T, class Read>
    std::optional<T> ask(Read read) {
        {
            // `read` runs with the lock held, so it must not call `post` or `ask` itself: the
            // mutex is not recursive. The inner block ends the lock before `post` below takes it
            // again.
            std::lock_guard lock(mutex);
            if (owner != nullptr && QThread::currentThread() == owner->thread()) {
                return read(*owner); // asked on the owner's own thread: no step to wait for
            }
        }
        auto answer = std::make_shared<std::promise<T>>();
        auto future = answer->get_future();
        if (!post([answer, read = std::move(read)](AgentFileAccess &access) {
                answer->set_value(read(access));
            })) {
            return std::nullopt;
        }
        try {
            return future.get();
        } catch (const std::future_error &) {
            return std::nullopt; // dropped with its owner
        }
    }
};

// What the engine holds. Each call takes what it needs from the GUI thread and does its reading
// on the calling thread.
class AgentFileAccess::Service final : public agents::FileAccessing {
public:
    explicit Service(std::shared_ptr<Bridge> bridge)
        : m_bridge(std::move(bridge)) {}

    // The list is copied on the owner's thread, since the state has no lock of its own. An owner
    // that has already gone reads as no files.
    std::vector<agents::GrantedItem> grantedItems(std::stop_token) const override {
        return m_bridge
            ->ask<std::vector<agents::GrantedItem>>([](AgentFileAccess &access) {
                std::vector<agents::GrantedItem> items;
                for (const auto &file : access.state().granted) {
                    items.push_back({file.id, file.name, file.byteCount, file.kind});
                }
                return items;
            })
            .value_or(std::vector<agents::GrantedItem>());
    }

    // Only the lookup happens on the GUI thread; it hands out a shared hold on the file, and the
    // slow reading stays on the caller's thread. An unknown id and an owner already gone give the
    // same error.
    agents::FileText readText(const std::string &itemID, std::int64_t maxBytes,
                              std::stop_token) const override {
        const auto file =
            m_bridge
                ->ask<std::shared_ptr<const SharedFile>>(
                    [itemID](AgentFileAccess &access) -> std::shared_ptr<const SharedFile> {
                        const auto &granted = access.state().granted;
                        const auto found = std::ranges::find(granted, itemID, &Granted::id);
                        return found == granted.end() ? nullptr : found->file;
                    })
                .value_or(nullptr);
        if (!file) {
            throw ToolError("That file is not shared with this run.");
        }
        // This hold keeps the descriptor open even if the file is unshared meanwhile.
        return AgentFileReader::read(*file, maxBytes);
    }

    // Blocks the calling thread until the user saves, the proposal is cancelled or the save fails.
    // The earlier proposal is ended first and the new one is posted after the pause, so the GUI
    // thread can take the old exporter down in between.
    FileWriteResult proposeWrite(const std::string &fileName, const std::string &text,
                                 std::stop_token stop) const override {
        (void)m_bridge->post(
            [](AgentFileAccess &access) { access.finishExport(FileWriteResult::cancelled()); });
        core::sleepFor(proposalPause, stop);

        // The id ties later steps to this proposal: a stop or a save that arrives late cannot end
        // the one that follows it.
        const core::UUID id = core::UUID::random();
        auto wait = std::make_shared<std::promise<FileWriteResult>>();
        auto result = wait->get_future();
        // A stop during the pause ends the call before anything is shown.
        if (stop.stop_requested() ||
            !m_bridge->post([id, fileName, text, wait](AgentFileAccess &access) mutable {
                access.publish(id, std::move(fileName), std::move(text), std::move(wait));
            })) {
            return FileWriteResult::cancelled();
        }
        // The posted step must be the only holder of the promise. If it is dropped unrun, the
        // promise is destroyed with it and `get()` below throws instead of waiting forever.
        wait.reset();
        // Registered only after the proposal is queued. A stop that is already requested runs the
        // callback at once, and its cancellation must land behind `publish`, or it would find no
        // matching proposal and be lost.
        const std::stop_callback onStop(stop, [bridge = m_bridge, id] {
            (void)bridge->post([id](AgentFileAccess &access) {
                access.finishProposal(id, FileWriteResult::cancelled());
            });
        });
        try {
            // A failed save is rethrown here to the engine; only a broken promise is turned into a
            // cancellation.
            return result.get();
        } catch (const std::future_error &) {
            return FileWriteResult::cancelled(); // dropped with its owner
        }
    }

private:
    std::shared_ptr<Bridge> m_bridge;
};

// The outcome of opening the paths of one grant, in order.
struct AgentFileAccess::Probed {
    struct Opened {
        std::filesystem::path path;
        std::shared_ptr<const SharedFile> file;
    };
    // One entry for each path that was tried: the opened file, or the message saying why it was
    // refused. Paths already shared leave no entry.
    std::vector<std::variant<Opened, std::string>> outcomes;
    // The limit stopped the looking before the end.
    bool reachedLimit = false;
    // The names of the files it left unlooked at, in order.
    std::vector<std::string> leftOut;
};

AgentFileAccess::AgentFileAccess(Runner &runner, QObject *parent)
    : QObject(parent)
    , m_bridge(std::make_shared<Bridge>())
    , m_jobs(std::make_unique<RunnerScope>(*this, runner)) {
    m_bridge->owner = this;
}

// The order matters. Clearing `owner` first stops new steps from engine threads; the jobs go next,
// while the members their callbacks use still exist. A proposal still open is then answered as
// cancelled, so its proposer does not stay blocked.
AgentFileAccess::~AgentFileAccess() {
    {
        std::lock_guard lock(m_bridge->mutex);
        m_bridge->owner = nullptr;
    }
    m_jobs.reset();
    if (m_exportWait) {
        std::exchange(m_exportWait, nullptr)->set_value(FileWriteResult::cancelled());
    }
}

// Gives one spelling per path for the duplicate checks: "/a/b/../c/" becomes "/a/c". This is done
// on the text alone, so links are not followed and a link counts as a different path from its
// target. The root keeps its slash, having no relative part.
std::filesystem::path AgentFileAccess::standardised(const std::filesystem::path &path) {
    std::error_code failed;
    auto absolute = std::filesystem::absolute(path, failed);
    if (failed) {
        absolute = path;
    }
    auto normal = absolute.lexically_normal();
    if (normal.filename().empty() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

// Works from a snapshot of the shared paths and the free room, because the job must not read the
// state from another thread. `applyGrant` therefore checks both again. The future gives the
// messages to show, empty when nothing was refused.
QFuture<std::vector<std::string>> AgentFileAccess::grant(std::vector<std::filesystem::path> paths) {
    const Completion<std::vector<std::string>> done;
    std::set<std::filesystem::path> known;
    for (const auto &file : m_state.granted) {
        known.insert(file.path);
    }
    // The inner minimum keeps the unsigned subtraction from wrapping. With a limit of 20 and 18
    // files shared, the room is 2: of four new readable files, two are opened and two are named as
    // left out.
    const std::size_t room = maxShared - std::min(maxShared, m_state.granted.size());
    m_jobs->run<std::shared_ptr<Probed>>(
        [paths = std::move(paths), known = std::move(known), room](std::stop_token) mutable {
            auto probed = std::make_shared<Probed>();
            std::size_t added = 0;
            for (const auto &given : paths) {
                auto path = standardised(given);
                // Checked before the limit, so a file that is already shared is not reported as
                // left out.
                if (known.contains(path)) {
                    continue;
                }
                // The loop goes on instead of stopping, to collect the names for the message, but
                // opens no further files.
                if (added >= room) {
                    probed->reachedLimit = true;
                    probed->leftOut.push_back(path.filename().string());
                    continue;
                }
                auto opened = SharedFile::open(path);
                if (auto *file = std::get_if<SharedFile>(&opened)) {
                    // The dialog lists every file: one no reader can take is refused here.
                    if (auto refused = AgentFileReader::refusalOf(*file)) {
                        probed->outcomes.emplace_back(std::move(*refused));
                        continue;
                    }
                    // Only accepted files use up room; a refused one leaves its place to the next
                    // path.
                    known.insert(path);
                    ++added;
                    probed->outcomes.emplace_back(
                        Probed::Opened{path, std::make_shared<const SharedFile>(std::move(*file))});
                } else {
                    probed->outcomes.emplace_back(std::move(std::get<std::string>(opened)));
                }
            }
            return probed;
        },
        [this, done](JobResult<std::shared_ptr<Probed>> &result) {
            std::vector<std::string> messages;
            try {
                // Anything thrown here goes into the future, so the caller hears of a failure too.
                applyGrant(*result.get(), messages);
            } catch (...) {
                done.fail(std::current_exception());
                return;
            }
            done.finish(std::move(messages));
        });
    return done.future();
}

// Runs on the GUI thread, where the state can no longer change underneath it. Refusals keep the
// order of the given paths, and the message about the limit comes last.
void AgentFileAccess::applyGrant(Probed &probed, std::vector<std::string> &messages) {
    const State before = m_state;
    bool limited = probed.reachedLimit;
    std::vector<std::string> leftOut;
    for (auto &outcome : probed.outcomes) {
        if (auto *message = std::get_if<std::string>(&outcome)) {
            messages.push_back(std::move(*message));
            continue;
        }
        auto &opened = std::get<Probed::Opened>(outcome);
        // Another grant or a revoke may have run while this one looked.
        if (std::ranges::find(m_state.granted, opened.path, &Granted::path) !=
            m_state.granted.end()) {
            continue;
        }
        // The room may have shrunk since the job started, so a file that was opened can still be
        // turned away; its descriptor closes with the outcome.
        if (m_state.granted.size() >= maxShared) {
            limited = true;
            leftOut.push_back(opened.file->name());
            continue;
        }
        // The counter only rises, so an id is not used again within this object: after "file-3" is
        // revoked, the next file is "file-4" and an engine holding the old id cannot reach it.
        ++m_counter;
        m_state.granted.push_back({"file-" + std::to_string(m_counter), opened.file->name(),
                                   opened.file->byteCount(), opened.file->kind(),
                                   std::move(opened.path), std::move(opened.file)});
    }
    if (limited) {
        // Files turned away here came earlier in the grant than those the job never opened, so
        // their names go first.
        leftOut.insert(leftOut.end(), probed.leftOut.begin(), probed.leftOut.end());
        messages.push_back(RefusedFiles::overLimit(std::string(tooManyShared), leftOut));
    }
    update(before);
}

// An unknown id changes nothing and sends no signal. `id` may view the entry's own string, so it
// must not be read after the erase.
void AgentFileAccess::revoke(std::string_view id) {
    const auto found = std::ranges::find(m_state.granted, id, &Granted::id);
    if (found == m_state.granted.end()) {
        return;
    }
    const State before = m_state;
    m_state.granted.erase(found);
    update(before);
}

// Also ends an open proposal, which releases the thread waiting on it. Listeners hear of the files
// first and of the proposal in a second signal.
void AgentFileAccess::releaseAll() {
    const State before = m_state;
    m_state.granted.clear();
    update(before);
    finishExport(FileWriteResult::cancelled());
}

// The single way a proposal ends while the object lives. Without a pending one it does nothing, so
// callers can cancel without checking.
void AgentFileAccess::finishExport(ExportOutcome outcome) {
    if (!m_exportWait) {
        return;
    }
    // The promise is taken out before `update` sends its signal: a listener that calls back in
    // finds nothing pending, and the promise is not answered twice, which would throw.
    const auto wait = std::exchange(m_exportWait, nullptr);
    const State before = m_state;
    m_state.exportProposal.reset();
    m_state.isExporterPresented = false;
    update(before);
    // An exception is passed on as one, so it surfaces in the proposer's `get()`.
    if (auto *failure = std::get_if<std::exception_ptr>(&outcome)) {
        wait->set_exception(*failure);
    } else {
        wait->set_value(std::get<FileWriteResult>(std::move(outcome)));
    }
}

// Ignores an outcome whose proposal has already ended or been replaced.
void AgentFileAccess::finishProposal(const core::UUID &id, ExportOutcome outcome) {
    if (m_state.exportProposal && m_state.exportProposal->id == id) {
        finishExport(std::move(outcome));
    }
}

void AgentFileAccess::publish(const core::UUID &id, std::string fileName, std::string text,
                              std::shared_ptr<std::promise<FileWriteResult>> wait) {
    // A proposal from another run's thread may have come in between.
    finishExport(FileWriteResult::cancelled());
    const State before = m_state;
    // Stored before the signal goes out, so a listener that answers the proposal at once finds a
    // promise to complete.
    m_exportWait = std::move(wait);
    m_state.exportProposal =
        ExportProposal{id, std::move(fileName), AgentTextDocument::fromText(text)};
    m_state.isExporterPresented = true;
    update(before);
}

// A place chosen for a proposal that has since ended is ignored. The data is copied into the job,
// because the proposal may be reset while the file is being written.
void AgentFileAccess::saveExport(const core::UUID &proposalID,
                                 const std::filesystem::path &chosen) {
    if (!m_state.exportProposal || m_state.exportProposal->id != proposalID) {
        return;
    }
    m_jobs->run<std::string>(
        [folder = chosen.parent_path(), name = chosen.filename().string(),
         data = m_state.exportProposal->document.data](std::stop_token) {
            // The folder is held open and passed with a bare file name, so the descriptor still
            // means the same directory if its path is renamed meanwhile. It is opened only as a
            // directory, and a failure reaches the proposer as this error.
            const persistence::FileDescriptor held(
                ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (held.get() < 0) {
                throw ToolError("The file could not be saved to the place you chose.");
            }
            return AgentFileSaver::save(held.get(), name, data);
        },
        [this, proposalID](JobResult<std::string> &result) {
            // The variant needs a value to start with; both branches below replace it.
            ExportOutcome outcome = FileWriteResult::cancelled();
            try {
                outcome = FileWriteResult::saved(std::move(result.get()));
            } catch (...) {
                outcome = std::current_exception();
            }
            // Goes by id, since a new proposal may have taken over during the save and must stay
            // open.
            finishProposal(proposalID, std::move(outcome));
        });
}

// The service shares the bridge and not this object, so the engine may keep it longer; its calls
// then find no owner.
std::shared_ptr<const agents::FileAccessing> AgentFileAccess::service() const {
    return std::make_shared<const Service>(m_bridge);
}

// Joins the changed fields into one signal and stays silent when the state is as before, so
// callers need not check whether their edit had an effect.
void AgentFileAccess::update(const State &before) {
    unsigned fields = 0;
    if (before.granted != m_state.granted) {
        fields |= Field::granted;
    }
    if (before.exportProposal != m_state.exportProposal) {
        fields |= Field::exportProposal;
    }
    if (before.isExporterPresented != m_state.isExporterPresented) {
        fields |= Field::isExporterPresented;
    }
    if (fields != 0) {
        Q_EMIT changed(fields);
    }
}

} // namespace zorva::ui
