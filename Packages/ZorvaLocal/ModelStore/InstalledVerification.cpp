/*
 * Checks installed models against their cards and finds catalogue versions that differ from them.
 * `verifyInstalled` walks the card's files, comparing size first and digest second, and sorts each
 * problem into the lists from which `summary` builds its sentence. A check that ends intact is
 * written back to the install record by `recordVerification`. `availableUpdate` hashes nothing: it
 * compares the stored record and card with the offered card.
 */
#include "ZorvaLocal/ModelStore/InstalledVerification.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/ModelCatalog/ModelCatalog.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zorva::local {
namespace {

namespace fs = std::filesystem;

// The view points into `revision`, so it must not outlive that string. A shorter revision is
// returned whole.
std::string_view shortRevision(const std::string &revision) {
    return std::string_view(revision).substr(0, 7);
}

// True for a card without files as well, as `all_of` is on an empty range.
bool fullyHashed(const LocalModelCard &card) {
    return std::all_of(card.files.begin(), card.files.end(),
                       [](const LocalModelFile &file) { return file.hasSHA256(); });
}

} // namespace

std::string InstalledVerification::summary() const {
    switch (state) {
    case State::notInstalled:
        return "This model is not installed.";
    case State::interrupted:
        return "The check was stopped before the end.";
    case State::intact:
        return "Every file matches its checksum (" + MemoryGovernor::format(bytesChecked) +
               " checked).";
    case State::damaged:
        break;
    }
    // Both lists are merged and sorted so the sentence does not depend on which kind of problem a
    // file had. One path gives "1 file is damaged", two give "2 files are damaged".
    std::vector<std::string> paths = damagedFiles;
    paths.insert(paths.end(), missingFiles.begin(), missingFiles.end());
    std::sort(paths.begin(), paths.end());
    std::string joined;
    for (const std::string &path : paths) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += path;
    }
    return fmt::format("{} file{} damaged or missing: {}. Nothing was deleted; repair downloads "
                       "only what is needed.",
                       paths.size(), paths.size() == 1 ? " is" : "s are", joined);
}

std::string ModelUpdate::summary() const {
    return fmt::format("A newer version is available ({}, {}). The installed version ({}) keeps "
                       "working until you update.",
                       shortRevision(availableRevision), MemoryGovernor::format(availableBytes),
                       shortRevision(installedRevision));
}

InstalledVerification
ModelStore::verifyInstalled(std::string_view id,
                            const std::function<bool()> &shouldContinue) const {
    InstalledVerification result;
    result.id = std::string(id);
    result.checkedAt = core::now();
    // `directory` throws on an unsafe identifier, so it is tested first. The early returns here
    // rely on `state` starting as `notInstalled`.
    if (!ModelPath::isSafeID(id)) {
        return result;
    }
    const fs::path folder = directory(id);
    const auto card = readCard(folder / ".zorva");
    if (!card || !readInstallRecord(folder / ".zorva")) {
        return result;
    }
    for (const LocalModelFile &file : card->files) {
        if (!shouldContinue()) {
            // A stop outranks damage: the lists keep what was found so far, but the state does not
            // become `damaged`.
            result.state = InstalledVerification::State::interrupted;
            return result;
        }
        const fs::path location = folder / file.path;
        const auto size = fileSize(location);
        // `fileSize` answers only for regular files, so a link or a folder at this path is
        // reported as missing.
        if (!size) {
            result.missingFiles.push_back(file.path);
            continue;
        }
        // A wrong size already proves a mismatch and spares reading the file.
        if (*size != file.size) {
            result.damagedFiles.push_back(file.path);
            continue;
        }
        try {
            std::string expected;
            std::string actual;
            if (file.hasSHA256()) {
                expected = file.sha256;
                actual = FileDigest::sha256(location, shouldContinue);
            } else if (file.gitBlobSHA1) {
                // `FileDigest` returns lowercase digits, so the card's value is brought to the
                // same form.
                expected = core::text::lowercased(*file.gitBlobSHA1);
                actual = FileDigest::gitBlobSHA1(location);
            } else {
                // With neither digest on the card only the size was compared. The file is listed
                // but does not affect the state.
                result.unverifiableFiles.push_back(file.path);
                result.bytesChecked += file.size;
                continue;
            }
            if (actual != expected) {
                result.damagedFiles.push_back(file.path);
            }
            result.bytesChecked += file.size;
        } catch (const core::CancellationError &) {
            // Caught ahead of the general handler, so that a stop during hashing is not counted as
            // damage.
            result.state = InstalledVerification::State::interrupted;
            return result;
        } catch (const std::exception &) {
            // A file that cannot be opened or read counts as damaged, and the check goes on to the
            // next one.
            result.damagedFiles.push_back(file.path);
        }
    }
    if (!result.missingFiles.empty() || !result.damagedFiles.empty()) {
        result.state = InstalledVerification::State::damaged;
    } else {
        result.state = InstalledVerification::State::intact;
        recordVerification(id, result.checkedAt);
    }
    return result;
}

void ModelStore::recordVerification(std::string_view id, core::Date at) const {
    if (!ModelPath::isSafeID(id)) {
        return;
    }
    const fs::path meta = directory(id) / ".zorva";
    // The record is read again and rewritten whole, so its install date and revision carry over
    // unchanged.
    auto record = readInstallRecord(meta);
    if (!record) {
        return;
    }
    record->verifiedAt = at;
    try {
        writeInstallRecord(*record, meta);
    } catch (const std::exception &) {
        // A check that cannot be recorded is still a check.
    }
}

std::optional<ModelUpdate> ModelStore::availableUpdate(const LocalModelCard &available) const {
    if (!isInstalled(available.id)) {
        return std::nullopt;
    }
    const fs::path meta = directory(available.id) / ".zorva";
    const auto installed = readCard(meta);
    const auto record = readInstallRecord(meta);
    if (!installed || !record) {
        return std::nullopt;
    }
    if (record->revision == available.revision) {
        // Under one revision the cards count as different only if both have a SHA-256 for each
        // file and their fingerprints differ. Otherwise a card that merely gained checksums could
        // look like an update.
        if (!fullyHashed(*installed) || !fullyHashed(available) ||
            installed->contentFingerprint() == available.contentFingerprint()) {
            return std::nullopt;
        }
    }
    // The installed revision comes from the install record, not from the stored card.
    return ModelUpdate{available.id,          record->revision,     available.revision,
                       installed->totalBytes, available.totalBytes, available};
}

std::vector<ModelUpdate> ModelStore::availableUpdates(const ModelCatalog &catalog) const {
    std::vector<ModelUpdate> out;
    for (const ModelCatalog::Entry &entry : catalog.entries()) {
        if (auto update = availableUpdate(entry.card)) {
            out.push_back(std::move(*update));
        }
    }
    return out;
}

} // namespace zorva::local
