#pragma once

#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Records/ChunkRecord.hpp"
#include "ZorvaPersistence/Records/DocumentRecord.hpp"

#include <QFlags>
#include <QFuture>
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::persistence {
class ZorvaStore;
}

namespace zorva::ui {

class Runner;
class RunnerScope;
struct KnowledgeExtraction;

// The Knowledge page's work: the indexed documents with their passage counts, imports of picked
// files one after another (extraction, duplicate test by the text's SHA-256, chunking into the
// store) with progress and per-file issues, the ranked passage search, and deletions. GUI
// thread; extraction and store calls run on the application's runner.
class KnowledgeController final : public QObject {
    Q_OBJECT

public:
    struct Item {
        persistence::DocumentRecord document;
        std::int64_t chunkCount = 0;

        [[nodiscard]] const std::string &id() const noexcept { return document.id; }
        friend bool operator==(const Item &, const Item &) = default;
    };

    struct Progress {
        std::string fileName;
        // 1-based.
        int index = 0;
        int total = 0;
        // "Reading" or "Indexing".
        std::string stage;

        friend bool operator==(const Progress &, const Progress &) = default;
    };

    struct Issue {
        enum class Kind {
            failed,    // the file was not imported
            duplicate, // its text is already indexed; nothing was added
            truncated, // imported, but only partly
        };
        core::UUID id;
        std::string fileName;
        std::string message;
        Kind kind = Kind::failed;

        friend bool operator==(const Issue &, const Issue &) = default;
    };

    // What the page renders.
    struct State {
        // Newest first.
        std::vector<Item> items;
        // Set by the first reload, well or not, and never reset.
        bool isLoaded = false;
        // Of the last failed reload.
        std::optional<std::string> loadError;
        // Present exactly while an import runs.
        std::optional<Progress> progress;
        // What the last import reports about single files.
        std::vector<Issue> issues;
        // Of the last search, best first.
        std::vector<persistence::ChunkHit> hits;
        // The trimmed query whose results `hits` shows; empty when none is shown.
        std::string searchedQuery;
        bool isSearching = false;
        std::optional<std::string> searchError;
        // The page's search field.
        std::string query;

        friend bool operator==(const State &, const State &) = default;
    };

    enum class Change {
        items = 0x1,
        isLoaded = 0x2,
        loadError = 0x4,
        progress = 0x8,
        issues = 0x10,
        hits = 0x20,
        searchedQuery = 0x40,
        isSearching = 0x80,
        searchError = 0x100,
        query = 0x200,
    };
    Q_DECLARE_FLAGS(Changes, Change)

    // The running import: stopping it ends the import at the next file boundary.
    class ImportTask {
    public:
        void cancel() noexcept { m_stop.request_stop(); }
        [[nodiscard]] bool isCancelled() const noexcept { return m_stop.stop_requested(); }

    private:
        std::stop_source m_stop;
    };

    static constexpr std::int64_t chunkTargetSize = 1200;
    static constexpr std::int64_t chunkOverlap = 150;
    static constexpr std::int64_t searchLimit = 10;

    KnowledgeController(std::shared_ptr<persistence::ZorvaStore> store, Runner &runner,
                        QObject *parent = nullptr);
    ~KnowledgeController() override;
    KnowledgeController(const KnowledgeController &) = delete;
    KnowledgeController &operator=(const KnowledgeController &) = delete;

    [[nodiscard]] const State &state() const noexcept { return m_state; }
    [[nodiscard]] const std::shared_ptr<persistence::ZorvaStore> &store() const noexcept {
        return m_store;
    }
    // Absent while idle.
    [[nodiscard]] ImportTask *importTask() const noexcept { return m_importTask.get(); }

    // Reads the documents and their passage counts; a failure keeps the list.
    QFuture<void> reload();
    // Ignored (and `done` never called) while an import runs or for no files. `done` gets the
    // number of documents added, on the GUI thread, after the import's last state change.
    void importFiles(std::vector<std::filesystem::path> files, std::function<void(int)> done);
    // Searches for the trimmed query, at most searchLimit passages.
    QFuture<void> search();
    // The search in flight was replaced: its outcome changes nothing but the spinner.
    void cancelSearch();
    // Deletes the document, reloads and repeats a shown search; the future holds the bytes the
    // store freed, or the store's failure (the state then stays).
    QFuture<std::int64_t> deleteItem(const Item &item);

    [[nodiscard]] std::int64_t totalBytes() const;
    [[nodiscard]] std::int64_t totalChunks() const;

    void setQuery(std::string query);
    void clearIssues();

    // The page went: the controller deletes itself as soon as no work of it runs (at once when
    // none does), so an import or a deletion still ends and no worker is waited for here.
    void release();

Q_SIGNALS:
    void changed(zorva::ui::KnowledgeController::Changes changes);

private:
    struct ImportRun;

    void publish(State next);
    void importNext(const std::shared_ptr<ImportRun> &run);
    void indexExtraction(const std::shared_ptr<ImportRun> &run, std::string fileName,
                         std::shared_ptr<const KnowledgeExtraction> extraction);
    void fileFailed(const std::shared_ptr<ImportRun> &run, const std::string &fileName,
                    const std::exception_ptr &failure);
    void fileHandled(const std::shared_ptr<ImportRun> &run);
    void finishImport(const std::shared_ptr<ImportRun> &run);
    void addIssue(const std::string &fileName, std::string message, Issue::Kind kind);
    void beginWork();
    void endWork();

    std::shared_ptr<persistence::ZorvaStore> m_store;
    State m_state;
    std::unique_ptr<ImportTask> m_importTask;
    std::uint64_t m_searchNumber = 0;
    std::uint64_t m_cancelledSearch = 0;
    int m_work = 0;
    bool m_released = false;
    // Last, so that its jobs end before what they use.
    std::unique_ptr<RunnerScope> m_jobs;
};

} // namespace zorva::ui

Q_DECLARE_OPERATORS_FOR_FLAGS(zorva::ui::KnowledgeController::Changes)
