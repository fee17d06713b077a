/*
 * Holds the Knowledge page's data as one state value and changes it by reloading, importing,
 * searching and deleting. Each of these passes a pair of functions to the job scope: the first
 * does the slow store or file work, the second folds the result into a copy of the state and
 * publishes it. An import is a chain of such jobs, one file at a time, that ends in a reload and,
 * when hits are showing, a new search; a deletion ends the same way. A counter of running work
 * keeps a released controller alive until its last chain has ended, so every beginWork needs
 * exactly one endWork.
 */
#include "ZorvaUI/Knowledge/KnowledgeController.hpp"

#include "ZorvaCore/Errors/LocalizedError.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Documents/ChunkSearch.hpp"
#include "ZorvaPersistence/Documents/Chunker.hpp"
#include "ZorvaPersistence/Documents/DocumentStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Knowledge/KnowledgeExtractor.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <numeric>
#include <utility>

namespace zorva::ui {
namespace {

using persistence::ChunkHit;
using persistence::DocumentRecord;

// Rethrows the stored failure to reach its type. A localized error with a description supplies the
// text; one without a description, like any other exception, falls through to the wrapped error's
// message.
std::string messageOf(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const core::LocalizedError &error) {
        if (auto description = error.errorDescription()) {
            return *description;
        }
    } catch (...) {
    }
    return core::ZorvaError::wrap(failure).message();
}

// An exception_ptr can't be inspected directly, so the type is tested by rethrowing. The failure
// must not be null, since rethrowing a null pointer is undefined.
bool isCancellation(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const core::CancellationError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// The name an import shows for a file: its last path component, repaired when not UTF-8.
std::string fileNameOf(const std::filesystem::path &file) {
    return core::text::repairedUTF8(file.filename().string());
}

} // namespace

// What one import carries from callback to callback, shared because each job's callback holds it.
// `next` is the zero-based index of the current file; `added` counts only documents stored, so
// duplicates and failed files leave it unchanged. `done` may be empty.
struct KnowledgeController::ImportRun {
    std::vector<std::filesystem::path> files;
    std::function<void(int)> done;
    std::size_t next = 0;
    int added = 0;
};

KnowledgeController::KnowledgeController(std::shared_ptr<persistence::ZorvaStore> store,
                                         Runner &runner, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_jobs(std::make_unique<RunnerScope>(*this, runner)) {}

KnowledgeController::~KnowledgeController() = default;

// Callers copy m_state, edit the copy and pass it here. The comparison has to come before the
// move, while both states still exist, and the signal after it, so that listeners read the new
// state. An equal state emits nothing. A new field of State needs its own mark line, or its
// changes go unannounced.
void KnowledgeController::publish(State next) {
    Changes changes;
    const auto mark = [&](bool differs, Change change) {
        if (differs) {
            changes |= change;
        }
    };
    mark(next.items != m_state.items, Change::items);
    mark(next.isLoaded != m_state.isLoaded, Change::isLoaded);
    mark(next.loadError != m_state.loadError, Change::loadError);
    mark(next.progress != m_state.progress, Change::progress);
    mark(next.issues != m_state.issues, Change::issues);
    mark(next.hits != m_state.hits, Change::hits);
    mark(next.searchedQuery != m_state.searchedQuery, Change::searchedQuery);
    mark(next.isSearching != m_state.isSearching, Change::isSearching);
    mark(next.searchError != m_state.searchError, Change::searchError);
    mark(next.query != m_state.query, Change::query);
    m_state = std::move(next);
    if (changes) {
        Q_EMIT changed(changes);
    }
}

void KnowledgeController::beginWork() {
    ++m_work;
}

// May schedule the controller's deletion, so it comes last in each chain, after the final publish
// and the caller's future or callback.
void KnowledgeController::endWork() {
    if (--m_work == 0 && m_released) {
        deleteLater();
    }
}

// Gives the controller up without cutting work short: with two jobs running, the count goes 2, 1,
// 0 and the second endWork schedules the deletion. An idle controller is scheduled at once.
void KnowledgeController::release() {
    m_released = true;
    if (m_work == 0) {
        deleteLater();
    }
}

// A failed load keeps the previous items and sets loadError, and the returned future still
// finishes normally. isLoaded becomes true either way; it means that a load has ended, not that it
// succeeded.
QFuture<void> KnowledgeController::reload() {
    const Completion<void> done;
    beginWork();
    m_jobs->run<std::vector<Item>>(
        [store = m_store](const std::stop_token &stop) {
            std::vector<Item> items;
            for (auto &document : persistence::documents(*store)) {
                core::throwIfCancelled(stop);
                const auto count = persistence::chunkCount(*store, document.id);
                items.push_back(Item{std::move(document), count});
            }
            return items;
        },
        [this, done](JobResult<std::vector<Item>> &result) {
            State next = m_state;
            if (result.failure) {
                next.loadError = core::ZorvaError::wrap(result.failure).message();
            } else {
                next.items = std::move(*result.value);
                next.loadError.reset();
            }
            next.isLoaded = true;
            // Published before the future finishes, so whoever waits on it finds the new items in
            // the state.
            publish(std::move(next));
            done.finish();
            endWork();
        });
    return done.future();
}

void KnowledgeController::importFiles(std::vector<std::filesystem::path> files,
                                      std::function<void(int)> done) {
    // Progress doubles as the mark of a running import. A second import, or an empty list, is
    // dropped without calling `done`.
    if (m_state.progress || files.empty()) {
        return;
    }
    // Matched by the endWork at the end of finishImport, however the run ends.
    beginWork();
    State next = m_state;
    next.issues.clear();
    next.progress =
        Progress{fileNameOf(files.front()), 1, static_cast<int>(files.size()), "Reading"};
    m_importTask = std::make_unique<ImportTask>();
    publish(std::move(next));
    auto run = std::make_shared<ImportRun>();
    run->files = std::move(files);
    run->done = std::move(done);
    importNext(run);
}

void KnowledgeController::importNext(const std::shared_ptr<ImportRun> &run) {
    // The one place where a run goes on or stops between files. With three files, next = 1 shows
    // file 2 of 3, and next = 3 ends the run.
    if (run->next >= run->files.size() || !m_importTask || m_importTask->isCancelled()) {
        finishImport(run);
        return;
    }
    const std::filesystem::path file = run->files[run->next];
    std::string fileName = fileNameOf(file);
    State next = m_state;
    next.progress = Progress{fileName, static_cast<int>(run->next) + 1,
                             static_cast<int>(run->files.size()), "Reading"};
    publish(std::move(next));
    // The job's own stop token: stopping the import waits for the file being read; only the
    // controller's end (the application quitting) reaches into the extraction.
    m_jobs->run<std::shared_ptr<const KnowledgeExtraction>>(
        [file](const std::stop_token &stop) {
            return std::make_shared<const KnowledgeExtraction>(
                KnowledgeExtractor::extract(file, stop));
        },
        [this, run, fileName = std::move(fileName)](
            JobResult<std::shared_ptr<const KnowledgeExtraction>> &result) mutable {
            // A cancelled extraction ends the whole run and leaves no issue, unlike a failure,
            // which costs only this file.
            if (result.failure && isCancellation(result.failure)) {
                finishImport(run);
                return;
            }
            if (result.failure) {
                fileFailed(run, fileName, result.failure);
                return;
            }
            // Cancelled while the file was being read: its text is dropped. Beyond this point the
            // task isn't checked until importNext, so a file that has reached indexing is still
            // stored.
            if (m_importTask->isCancelled()) {
                finishImport(run);
                return;
            }
            indexExtraction(run, std::move(fileName), std::move(*result.value));
        });
}

// Looks for a stored document with the extraction's hash first, and adds the text only when there
// is none. Each way out must reach fileHandled or finishImport once, directly or through
// fileFailed, or the run would stall.
void KnowledgeController::indexExtraction(const std::shared_ptr<ImportRun> &run,
                                          std::string fileName,
                                          std::shared_ptr<const KnowledgeExtraction> extraction) {
    m_jobs->run<std::optional<DocumentRecord>>(
        [store = m_store, sha256 = extraction->sha256](const std::stop_token &) {
            return persistence::documentWithSHA256(*store, sha256);
        },
        [this, run, fileName = std::move(fileName),
         extraction](JobResult<std::optional<DocumentRecord>> &found) mutable {
            if (found.failure) {
                fileFailed(run, fileName, found.failure);
                return;
            }
            if (*found.value) {
                addIssue(fileName,
                         "Already in Knowledge as \u201C" + (*found.value)->name +
                             "\u201D (same text). Nothing was added.",
                         Issue::Kind::duplicate);
                fileHandled(run);
                return;
            }
            if (m_state.progress) {
                State next = m_state;
                next.progress->stage = "Indexing";
                publish(std::move(next));
            }
            // Adding goes through runSerially, as the deletion does, while the lookups and
            // searches use run.
            m_jobs->runSerially<DocumentRecord>(
                [store = m_store, fileName, extraction](const std::stop_token &) {
                    return persistence::addDocument(
                        *store, fileName, extraction->kind, extraction->text,
                        persistence::Chunker(chunkTargetSize, chunkOverlap), core::now());
                },
                [this, run, fileName, extraction](JobResult<DocumentRecord> &added) {
                    if (added.failure) {
                        fileFailed(run, fileName, added.failure);
                        return;
                    }
                    ++run->added;
                    // A shortened document still counts as added; the issue only tells the user
                    // that its end is not indexed.
                    if (extraction->truncated) {
                        addIssue(fileName,
                                 "Only the first " +
                                     formattedInteger(static_cast<std::int64_t>(
                                                          KnowledgeExtractor::maxCharacters))
                                         .toStdString() +
                                     " characters were indexed; the rest of this file was left "
                                     "out.",
                                 Issue::Kind::truncated);
                    }
                    fileHandled(run);
                });
        });
}

void KnowledgeController::fileFailed(const std::shared_ptr<ImportRun> &run,
                                     const std::string &fileName,
                                     const std::exception_ptr &failure) {
    if (isCancellation(failure)) {
        finishImport(run);
        return;
    }
    addIssue(fileName, messageOf(failure), Issue::Kind::failed);
    fileHandled(run);
}

// Moves on after a file that was added, refused as a duplicate or failed. The index has to grow
// first, or importNext would take the same file again.
void KnowledgeController::fileHandled(const std::shared_ptr<ImportRun> &run) {
    ++run->next;
    importNext(run);
}

void KnowledgeController::addIssue(const std::string &fileName, std::string message,
                                   Issue::Kind kind) {
    State next = m_state;
    next.issues.push_back(Issue{core::UUID::random(), fileName, std::move(message), kind});
    publish(std::move(next));
}

// Reached by completion, cancellation and an empty remainder alike; documents already added stay,
// and `done` gets their count.
void KnowledgeController::finishImport(const std::shared_ptr<ImportRun> &run) {
    State next = m_state;
    next.progress.reset();
    // Cleared before publishing, because a listener that sees progress gone may start a new import
    // at once, whose task a later reset would destroy.
    m_importTask.reset();
    publish(std::move(next));
    afterFinish(reload(), *this, [this, run] {
        const auto finish = [this, run] {
            if (run->done) {
                run->done(run->added);
            }
            endWork();
        };
        // Hits on show predate the import, so they are searched again before `done` runs. Without
        // a searched query there is nothing to refresh.
        if (m_state.searchedQuery.empty()) {
            finish();
            return;
        }
        afterFinish(search(), *this, finish);
    });
}

QFuture<void> KnowledgeController::search() {
    const std::string query(core::text::trimmed(m_state.query));
    // Counted up even for an empty query, so a search still running can't bring its hits back
    // after the field was cleared. If search 4 is running when 5 starts, 4's result no longer
    // matches and is dropped, though its future still finishes.
    const std::uint64_t number = ++m_searchNumber;
    State next = m_state;
    if (query.empty()) {
        next.hits.clear();
        next.searchedQuery.clear();
        next.searchError.reset();
        next.isSearching = false;
        publish(std::move(next));
        return Completion<void>::ready();
    }
    next.isSearching = true;
    publish(std::move(next));
    const Completion<void> done;
    beginWork();
    m_jobs->run<std::vector<ChunkHit>>(
        [store = m_store, query](const std::stop_token &) {
            return persistence::searchChunks(*store, query, searchLimit, std::nullopt);
        },
        [this, done, number, query](JobResult<std::vector<ChunkHit>> &result) {
            // Only the latest search speaks; a replaced one leaves the newer one's spinner.
            if (number == m_searchNumber) {
                State shown = m_state;
                shown.isSearching = false;
                // A cancelled search only turns the spinner off; the earlier hits, searched query
                // and error stay as they were.
                if (number != m_cancelledSearch) {
                    shown.searchedQuery = query;
                    if (result.failure) {
                        shown.hits.clear();
                        shown.searchError = core::ZorvaError::wrap(result.failure).message();
                    } else {
                        shown.hits = std::move(*result.value);
                        shown.searchError.reset();
                    }
                }
                publish(std::move(shown));
            }
            done.finish();
            endWork();
        });
    return done.future();
}

// Marks the latest search without stopping its job, so isSearching stays true until the result
// arrives. A later search has a higher number and is unaffected.
void KnowledgeController::cancelSearch() {
    m_cancelledSearch = m_searchNumber;
}

// The future yields the bytes freed, but only once the list and any shown hits have been
// refreshed. A failed deletion fails the future and skips the refresh.
QFuture<std::int64_t> KnowledgeController::deleteItem(const Item &item) {
    const Completion<std::int64_t> done;
    beginWork();
    m_jobs->runSerially<std::int64_t>(
        [store = m_store, id = item.document.id](const std::stop_token &) {
            return persistence::deleteDocument(*store, id).bytesFreed;
        },
        [this, done](JobResult<std::int64_t> &result) {
            if (result.failure) {
                done.fail(result.failure);
                endWork();
                return;
            }
            const std::int64_t freed = *result.value;
            afterFinish(reload(), *this, [this, done, freed] {
                const auto finish = [this, done, freed] {
                    done.finish(freed);
                    endWork();
                };
                if (m_state.searchedQuery.empty()) {
                    finish();
                    return;
                }
                afterFinish(search(), *this, finish);
            });
        });
    return done.future();
}

std::int64_t KnowledgeController::totalBytes() const {
    // The start value sets the type of the running sum; a plain 0 would add up in int and could
    // cut large totals short.
    return std::accumulate(
        m_state.items.begin(), m_state.items.end(), std::int64_t{0},
        [](std::int64_t sum, const Item &item) { return sum + item.document.byteSize; });
}

std::int64_t KnowledgeController::totalChunks() const {
    return std::accumulate(
        m_state.items.begin(), m_state.items.end(), std::int64_t{0},
        [](std::int64_t sum, const Item &item) { return sum + item.chunkCount; });
}

// Stores the text as typed and starts no search. Trimming is left to search(), so " tax " stays in
// the state while "tax" is searched.
void KnowledgeController::setQuery(std::string query) {
    State next = m_state;
    next.query = std::move(query);
    publish(std::move(next));
}

void KnowledgeController::clearIssues() {
    State next = m_state;
    next.issues.clear();
    publish(std::move(next));
}

} // namespace zorva::ui
