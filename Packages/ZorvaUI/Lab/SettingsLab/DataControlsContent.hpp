#pragma once

// The data controls page's state and what it shows of it: the notice, the storage figure, the
// report sentences of every kind, the failure notice. Pure functions, tested without widgets.

#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Records/DeletionResult.hpp"
#include "ZorvaPersistence/Records/StorageUsage.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataControlsKind.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {

// A finished export offered in the share sheet: new for every export, so each presents the
// sheet anew. Holds its export folder out of other sheets' sweeps while it lives.
struct ShareBundle {
    core::UUID id;
    std::vector<std::filesystem::path> urls;
    std::optional<ExportedFile> folder;

    friend bool operator==(const ShareBundle &a, const ShareBundle &b) { return a.id == b.id; }
};

// The outcome of removing the downloaded models: those whose folders went, those left behind,
// the bytes freed.
struct ModelDeletion {
    std::int64_t removed = 0;
    std::int64_t stayed = 0;
    std::int64_t bytesFreed = 0;
    friend bool operator==(const ModelDeletion &, const ModelDeletion &) = default;
};

// The outcome of removing the keys: every account was tried; `message` is the keyring's
// message of the first that stayed.
struct KeyDeletion {
    std::int64_t removed = 0;
    std::int64_t stayed = 0;
    QString message;
    friend bool operator==(const KeyDeletion &, const KeyDeletion &) = default;
};

// A deletion that failed: nothing went, or (`partial`) some of it went and the message says
// what went and what failed.
struct DeletionFailure {
    QString message;
    bool partial = false;
    friend bool operator==(const DeletionFailure &, const DeletionFailure &) = default;
};

struct DataControlsState {
    // The kind whose deletion waits for confirmation; the dialog is shown while set.
    std::optional<DataControlsKind> pending;
    // The kind being deleted now.
    std::optional<DataControlsKind> working;
    // The report of the last finished deletion.
    std::optional<QString> report;
    // The last failed deletion.
    std::optional<DeletionFailure> failure;
    bool isExporting = false;
    // The finished export in the share sheet; the sheet is shown while set.
    std::optional<ShareBundle> shared;
    // The store's size, loaded when the page comes into view and after each deletion.
    std::optional<persistence::StorageUsage> storage;
    friend bool operator==(const DataControlsState &, const DataControlsState &) = default;
};

// "Stored on this computer only" and its message.
[[nodiscard]] QString dataNoticeTitle();
[[nodiscard]] QString dataNoticeMessage();

// The Export heading's detail: the database's and attachments' bytes and " stored"; none
// without figures.
[[nodiscard]] std::optional<QString>
storageDetail(const std::optional<persistence::StorageUsage> &storage);

// The noun phrase in its English plural ("log entry", "log entries").
[[nodiscard]] QString pluralNoun(const QString &singular);
// "1,234 usage lines removed, 2 KB freed.": the rows grouped in a locale (an ICU name; empty
// for the user's), the noun singular for exactly 1.
[[nodiscard]] QString describe(const persistence::DeletionResult &result, const QString &noun,
                               const std::string &locale = {});
// "2 models removed, 1 MB freed.", then how many stayed.
[[nodiscard]] QString modelsReport(const ModelDeletion &models);
// "2 keys removed from the keyring.", then how many stayed with the keyring's message.
[[nodiscard]] QString keysReport(const KeyDeletion &keys);

// What erasing everything did beyond its figures.
struct EraseWarnings {
    // The compaction after the committed erase failed.
    std::optional<QString> compaction;
    // The keys could not be listed.
    std::optional<QString> keys;
};
// The copies of the user's data beside the store that erasing everything removed.
struct ErasedCopies {
    // Databases set aside as damaged, with their bytes.
    std::int64_t setAsideDatabases = 0;
    std::int64_t setAsideBytes = 0;
    // Temporary files of attachment writes that were cut off.
    std::int64_t unfinishedAttachments = 0;
    // Export folders no open sheet held.
    std::int64_t exports = 0;
    friend bool operator==(const ErasedCopies &, const ErasedCopies &) = default;
};
// "Everything erased: 1,234 records, 1 model, 0 keys, 5 MB freed." (the set-aside databases'
// bytes among those freed), then the copies removed when there were any, what stayed and what
// failed.
[[nodiscard]] QString everythingReport(const persistence::DeletionResult &erased,
                                       const ModelDeletion &models, const KeyDeletion &keys,
                                       const ErasedCopies &copies, const EraseWarnings &warnings,
                                       const std::string &locale = {});

// The failure notice's title.
[[nodiscard]] QString failureTitle(const DeletionFailure &failure);
// "Export ready: 3 KB".
[[nodiscard]] QString exportReadyText(std::int64_t totalBytes);

} // namespace zorva::ui
