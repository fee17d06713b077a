/*
 * Takes one model download from its plan to an installed folder. The run validates the plan,
 * prepares a staging folder, reloads the digests an earlier run recorded, copies reusable files
 * from an existing install, then accepts, re-hashes or fetches each planned file in turn. A
 * fetched file is given a ".partial" name and moves to its final name once the fetch has returned
 * a digest. The persisted state ties the steps together: it is saved after each newly verified
 * file, and the install step, which must come last, promotes the staging folder only if that state
 * covers the whole plan.
 */
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/DownloadCoordinator/PlanValidation.hpp"
#include "ZorvaLocal/DownloadCoordinator/StagedBytes.hpp"
#include "ZorvaLocal/DownloadCoordinator/Worker.hpp"
#include "ZorvaLocal/DownloadTransport/DownloadFiles.hpp"
#include "ZorvaLocal/DownloadTransport/FileDownloadTransport.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <numeric>
#include <set>
#include <system_error>

namespace zorva::local {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view metaName = ".zorva";
constexpr std::string_view partialSuffix = ".partial";

// The suffix is appended to the full name and does not replace the extension: "a/model.bin"
// becomes "a/model.bin.partial". This matches the names built from plan paths elsewhere in the
// worker.
fs::path partialOf(const fs::path &dest) {
    fs::path partial = dest;
    partial += partialSuffix;
    return partial;
}

// A dangling link counts as present, because the link itself is examined and not its target.
bool existsAtPath(const fs::path &path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Removes whatever is at the path (a link itself, never its target); false on failure.
bool removeEntry(const fs::path &path) {
    std::error_code error;
    // A path that does not exist is no error for remove_all, so removing nothing counts as
    // success.
    fs::remove_all(path, error);
    return !error;
}

// Copies a regular file to a new one; neither end follows a link. Throws on failure, leaving
// whatever part of the copy was written.
void copyFile(const fs::path &source, const fs::path &target) {
    const downloadfiles::File in = downloadfiles::open(source, O_RDONLY);
    // O_EXCL makes the open fail if anything already stands at the target, so existing bytes are
    // not overwritten.
    const downloadfiles::File out = downloadfiles::open(target, O_WRONLY | O_CREAT | O_EXCL, 0644);
    std::string buffer(FileDigest::chunkBytes, '\0');
    for (;;) {
        const std::size_t got = in.read(buffer.data(), buffer.size(), source);
        if (got == 0) {
            return;
        }
        out.writeAll(std::string_view(buffer.data(), got), target);
    }
}

DownloadError changedOnDisk(const std::string &path) {
    return DownloadError::storage("\u201C" + path +
                                  "\u201D changed on disk while the download was being completed.");
}

} // namespace

// If the store cannot name a staging folder the save is silently skipped, whereas a failed write
// is raised as a storage error and ends the run.
void Worker::save(const DownloadPersisted &state) const {
    fs::path staging;
    try {
        staging = store.stagingDirectory(plan.id);
    } catch (const std::exception &) {
        return;
    }
    try {
        state.write(DownloadPersisted::location(staging));
    } catch (const std::exception &failure) {
        throw DownloadError::storage(describeFailure(failure));
    }
}

// Keeps only partials that belong to a file of the current plan. With "a/b.bin" planned,
// "a/b.bin.partial" stays and "a/old.bin.partial" goes.
void Worker::removeStrayPartials(const fs::path &staging) const {
    std::set<std::string, std::less<>> keep;
    for (const DownloadPlan::File &file : plan.files) {
        keep.insert(file.path + std::string(partialSuffix));
    }
    const std::string prefix = staging.lexically_normal().string() + "/";
    // Entries are gathered first and deleted after the walk, since deleting under a live recursive
    // iterator could upset it.
    std::vector<fs::path> stray;
    std::error_code error;
    // Links to folders are not entered, so nothing outside the staging folder is looked at.
    for (fs::recursive_directory_iterator it(staging, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path entry = it->path().lexically_normal();
        if (!entry.filename().string().ends_with(partialSuffix)) {
            continue;
        }
        const std::string text = entry.string();
        // The prefix test comes first so that substr gets a valid offset; what remains is the path
        // relative to staging, the same form as the plan's paths.
        if (!text.starts_with(prefix) || !keep.contains(text.substr(prefix.size()))) {
            stray.push_back(entry);
        }
    }
    for (const fs::path &entry : stray) {
        (void)removeEntry(entry);
    }
}

// Fills staging from the installed copy of the same model to spare downloads. A missing install, a
// different size or a failed copy just leaves the file to be fetched, but a plan path that cannot
// be resolved in the installed folder ends the run.
void Worker::reuseInstalledFiles() const {
    fs::path installed;
    try {
        installed = store.directory(plan.id);
    } catch (const std::exception &) {
        return;
    }
    if (!existsAtPath(installed)) {
        return;
    }
    // A path the installed card lists twice has no recorded digest to trust: it is fetched.
    std::map<std::string, std::optional<std::string>, std::less<>> recorded;
    std::set<std::string, std::less<>> repeated;
    if (const auto card = store.installedCard(plan.id)) {
        for (const LocalModelFile &file : card->files) {
            const auto digest = file.hasSHA256() ? std::optional(file.sha256) : std::nullopt;
            // emplace keeps the first entry and reports false for a path seen before, which is how
            // duplicates are found.
            if (!recorded.emplace(file.path, digest).second) {
                repeated.insert(file.path);
            }
        }
    }
    const fs::path staging = store.stagingDirectory(plan.id);
    for (const DownloadPlan::File &file : plan.files) {
        fs::path source;
        try {
            source = ModelStore::resolve(file.path, installed);
        } catch (const std::exception &) {
            throw DownloadError::unsafePath(file.path);
        }
        if (ModelStore::fileSize(source) != file.size) {
            continue;
        }
        fs::path target;
        try {
            target = ModelStore::resolve(file.path, staging);
        } catch (const std::exception &) {
            continue;
        }
        // Bytes already staged, whole or partial, take precedence over the installed copy, so
        // earlier progress is kept.
        if (existsAtPath(target) || existsAtPath(partialOf(target)) ||
            repeated.contains(file.path)) {
            continue;
        }
        // The file is skipped only when both digests are known and differ. If either is missing it
        // is copied, and the later hash decides.
        if (const auto entry = recorded.find(file.path);
            entry != recorded.end() && entry->second && file.sha256 &&
            *entry->second != core::text::lowercased(*file.sha256)) {
            continue;
        }
        // The copy is re-hashed before it is trusted, like any file without a verified entry.
        try {
            // A copy that breaks off can leave a short file at the target; the main loop then
            // finds the wrong size, removes it and fetches the file.
            downloadfiles::createFolders(target.parent_path(), staging);
            copyFile(source, target);
        } catch (const std::exception &) {
            // Not copied: the file is downloaded instead.
        }
    }
}

// Final gate before promotion: each planned file needs a recorded digest and must still have its
// planned size. Contents are not hashed again here, so the state passed in must be current.
void Worker::install(const DownloadPersisted &state, const fs::path &metaDirectory) const {
    const fs::path staging = store.stagingDirectory(plan.id);
    for (const DownloadPlan::File &file : plan.files) {
        fs::path dest;
        try {
            dest = ModelStore::resolve(file.path, staging);
        } catch (const std::exception &) {
            throw changedOnDisk(file.path);
        }
        if (!state.verified.contains(file.path) || ModelStore::fileSize(dest) != file.size) {
            throw changedOnDisk(file.path);
        }
    }
    if (plan.card) {
        LocalModelCard card = *plan.card;
        // Computed digests fill only the gaps; a digest the plan's card already carries is left as
        // it is.
        for (LocalModelFile &file : card.files) {
            if (const auto digest = state.verified.find(file.path);
                !file.hasSHA256() && digest != state.verified.end()) {
                file.sha256 = digest->second;
            }
        }
        const core::Date now = core::now();
        try {
            ModelStore::writeCard(card, metaDirectory);
            ModelStore::writeInstallRecord(ModelStore::InstallRecord{now, card.revision, now},
                                           metaDirectory);
        } catch (...) {
            // The required size is passed as 0 because this step has no byte figure to give if the
            // disk is full.
            throw storageError(std::current_exception(), 0, store);
        }
    }
    (void)removeEntry(metaDirectory / "landed");
    (void)downloadfiles::remove(DownloadPersisted::location(staging));
    // This test has to follow the removal of "landed", which alone would keep the folder from
    // being empty.
    if (!plan.card) {
        std::error_code error;
        if (fs::is_empty(metaDirectory, error) && !error) {
            fs::remove(metaDirectory, error);
        }
    }
    try {
        // Promotion follows the card and install record, so a failure to write either leaves the
        // staging folder unpromoted.
        store.promoteStaging(plan.id);
    } catch (...) {
        throw storageError(std::current_exception(), 0, store);
    }
}

// Cancellation is checked before each file and once more before install; hashing and fetching also
// receive the token. This method does not clear staging when stopped, so a later run can build on
// it.
void Worker::run(const std::stop_token &stop) const {
    validatePlan(plan);
    (void)store.migrateLegacyDownload(plan.id);

    fs::path staging;
    fs::path meta;
    try {
        staging = store.stagingDirectory(plan.id);
        meta = staging / metaName;
        // The models folder itself may be a link the user made; below it, a link anywhere on
        // the way is refused, so nothing is written outside the models folder.
        fs::create_directories(store.root());
        downloadfiles::createFolders(meta, store.root());
    } catch (const std::exception &failure) {
        throw DownloadError::storage(describeFailure(failure));
    }
    (void)ModelStore::excludeFromBackup(store.stagingRoot());

    // What an earlier run verified stands only where it agrees with this plan.
    DownloadPersisted state;
    if (const auto previous = DownloadPersisted::read(DownloadPersisted::location(staging))) {
        state.verified = previous->trustedVerified(plan);
        state.usedFallback = previous->usedFallback;
    }
    state.plan = plan;
    state.userPaused.reset();
    save(state);

    if (plan.card) {
        try {
            ModelStore::writeCard(*plan.card, meta);
        } catch (const std::exception &) {
            // The card is written again when the download finishes.
        }
    }
    removeStrayPartials(staging);
    // This can add whole files to staging, so it must precede the byte count below; otherwise the
    // disk check would demand room for bytes already there.
    reuseInstalledFiles();

    // dynamic_cast gives null for a transport without file download support, which then rules out
    // background mode.
    const bool background = configuration.transferMode == DownloadTransferMode::automatic &&
                            !streamingOnly->value() &&
                            dynamic_cast<const FileDownloadTransport *>(transport.get()) != nullptr;
    report(DownloadEvent::background(background));

    const std::int64_t total = plan.totalBytes();
    std::int64_t done = StagedBytes::count(store, plan).bytes;
    // Only the missing bytes plus a margin must fit. With a total of 1000, 400 done and a margin
    // of 50, 650 is needed: 649 free throws, 650 passes. An unknown free size does not block the
    // download.
    const std::int64_t remaining = total - done;
    if (remaining >= 1) {
        const std::optional<std::int64_t> free =
            configuration.freeSpace ? configuration.freeSpace(staging) : store.availableDiskBytes();
        const std::int64_t needed = remaining + configuration.safetyMargin(total);
        if (free && *free < needed) {
            throw DownloadError::insufficientDisk(needed, *free);
        }
    }
    meter->set(done);

    // Holds pointers into the plan, so sorting leaves the plan's own order untouched.
    std::vector<const DownloadPlan::File *> order;
    order.reserve(plan.files.size());
    for (const DownloadPlan::File &file : plan.files) {
        order.push_back(&file);
    }
    if (background) {
        // The smallest first, so that most files land early.
        std::stable_sort(order.begin(), order.end(),
                         [](const auto *a, const auto *b) { return a->size < b->size; });
    }

    for (std::size_t i = 0; i < order.size(); ++i) {
        const DownloadPlan::File &file = *order[i];
        // Each pass either finishes its file or throws, so the index plus one is the number of
        // files in place once this one is done.
        const int filesInPlace = static_cast<int>(i) + 1;
        core::throwIfCancelled(stop);
        fs::path dest;
        fs::path partial;
        try {
            dest = ModelStore::resolve(file.path, staging);
            // Failure to resolve either name, or to create the parent folders, is reported as an
            // unsafe path.
            partial = ModelStore::resolve(file.path + std::string(partialSuffix), staging);
            downloadfiles::createFolders(dest.parent_path(), staging);
        } catch (const std::exception &) {
            throw DownloadError::unsafePath(file.path);
        }

        // A file of the right size with a recorded digest is accepted without hashing; without one
        // it is hashed and kept on a match. Anything else is removed and fetched.
        if (ModelStore::fileSize(dest) == file.size) {
            if (const auto entry = state.verified.find(file.path); entry != state.verified.end()) {
                report(DownloadEvent::fileDone(file.path, entry->second, filesInPlace));
                continue;
            }
            report(DownloadEvent::phase(DownloadStatus::Phase::verifying(), file.path));
            if (const auto digest = verify(dest, file, stop)) {
                state.verified[file.path] = *digest;
                save(state);
                report(DownloadEvent::fileDone(file.path, *digest, filesInPlace));
                continue;
            }
            (void)removeEntry(dest);
            // The rejected file's full size comes off the running count: 700 done with a 200-byte
            // file falls back to 500.
            done -= file.size;
            meter->set(done);
            state.verified.erase(file.path);
        } else {
            if (existsAtPath(dest)) {
                (void)removeEntry(dest);
            }
            // Drops any stale digest before the state is handed to the fetch.
            state.verified.erase(file.path);
        }

        const std::string digest = fetch(file, partial, done, state, stop);
        try {
            // A file cannot be renamed onto a folder, so whatever occupies the destination is
            // cleared first.
            if (existsAtPath(dest)) {
                fs::remove_all(dest);
            }
            fs::rename(partial, dest);
        } catch (const std::exception &failure) {
            throw DownloadError::storage(describeFailure(failure));
        }
        // Recorded only after the rename. If the process ends between the two, the next run finds
        // a full-sized file without a digest and hashes it.
        state.verified[file.path] = digest;
        save(state);
        report(DownloadEvent::fileDone(file.path, digest, filesInPlace));
    }

    core::throwIfCancelled(stop);
    install(state, meta);
}

} // namespace zorva::local
