/*
 * Moves model folders between the staging root and the store root, and deletes them. A promotion
 * marks the staged folder, swaps it with the current installation, discards the old one and clears
 * the marker last, so a run cut short can be recognised from the disk alone. Recovery uses that
 * marker: it first finishes marked promotions, then promotes staged folders that have a record, a
 * matching card and files of the right sizes. Renames do the moving, so both roots must lie on one
 * volume. Nothing here takes a lock.
 */
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"
#include "ZorvaLocal/ModelStore/StoreEntries.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace zorva::local {
namespace {

namespace fs = std::filesystem;

// Entries of the staging root that hold a discarded installation begin with this; a dot name
// is never a model identifier, so recovery never promotes one.
constexpr std::string_view discardedPrefix = ".discarded-";

[[noreturn]] void failWithErrno(const char *what, const fs::path &path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::system_category()));
}

// An empty folder with a fresh name beside `near`, which a rename can replace.
std::optional<fs::path> freshFolder(const fs::path &parent, std::string_view stem) {
    // mkdtemp() replaces the six X's in place and creates the folder, so the string must be
    // writable. The stem "abc" might become ".discarded-abc.k3Q9xZ".
    std::string pattern =
        (parent / (std::string(discardedPrefix) + std::string(stem) + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::nullopt;
    }
    return fs::path(pattern);
}

void writeEmptyFile(const fs::path &path) {
    // O_TRUNC accepts a marker left by an earlier attempt, while O_NOFOLLOW makes the open fail if
    // a link stands at that name.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        failWithErrno("cannot write the promotion marker", path, errno);
    }
    ::close(fd);
}

// The bytes an entry takes without following a link: a folder's files, a file's blocks, a
// link nothing.
std::int64_t entryBytes(const fs::path &path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return 0;
    }
    if (S_ISDIR(info.st_mode)) {
        return ModelStore::allocatedBytes(path);
    }
    // st_blocks counts units of 512 bytes whatever the volume's block size, so 8 blocks give 4096
    // bytes.
    return S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_blocks) * 512 : 0;
}

} // namespace

void ModelStore::discard(const fs::path &folder) const {
    if (!storeEntries::exists(folder)) {
        return;
    }
    fs::path target = folder;
    std::error_code error;
    fs::create_directories(stagingRoot(), error);
    if (const auto fresh = freshFolder(stagingRoot(), folder.filename().string())) {
        // A rename may replace an empty folder, which is why the fresh one can serve as the
        // target. If it fails, the folder is deleted under its own name instead. Errors are
        // swallowed throughout, so callers that depend on the result must check whether the folder
        // still exists.
        if (::rename(folder.c_str(), fresh->c_str()) == 0) {
            target = *fresh;
        } else {
            fs::remove(*fresh, error);
        }
    }
    fs::remove_all(target, error);
}

void ModelStore::removeDiscardedLeftovers() const {
    for (const std::string &name : storeEntries::names(stagingRoot())) {
        if (std::string_view(name).starts_with(discardedPrefix)) {
            std::error_code error;
            fs::remove_all(stagingRoot() / name, error);
        }
    }
}

void ModelStore::endPromotion(std::string_view id) const {
    std::error_code error;
    fs::remove(directory(id) / ".zorva" / "promoting", error);
}

void ModelStore::promoteStaging(std::string_view id) const {
    const fs::path staging = stagingDirectory(id);
    const fs::path model = directory(id);
    if (storeEntries::exists(model)) {
        const fs::path meta = staging / ".zorva";
        fs::create_directories(meta);
        // Written before the swap so that it travels with the new installation. Found in the model
        // folder, it means the swap happened and whatever lies in staging is the old copy. If the
        // run stops before the swap, the marker is still in staging, where
        // finishInterruptedPromotions() does not look, so the new download is kept.
        writeEmptyFile(meta / "promoting");
        if (m_exchange(staging.c_str(), model.c_str()) != 0) {
            const int error = errno;
            // These two errors are taken to mean that the exchange is unsupported; any other one
            // ends the promotion with both folders where they were.
            if (error != EINVAL && error != ENOSYS) {
                failWithErrno("cannot exchange the model folders", model, error);
            }
            // No atomic exchange on this volume: move the previous installation aside, then
            // the new one into place, and back again if that fails.
            const auto aside = freshFolder(stagingRoot(), id);
            if (!aside) {
                failWithErrno("cannot make room beside the model folder", stagingRoot(), errno);
            }
            if (::rename(model.c_str(), aside->c_str()) != 0) {
                // Saved first, because the cleanup below can overwrite errno.
                const int moveError = errno;
                std::error_code ignored;
                fs::remove(*aside, ignored);
                failWithErrno("cannot move the previous installation aside", model, moveError);
            }
            if (::rename(staging.c_str(), model.c_str()) != 0) {
                const int moveError = errno;
                ::rename(aside->c_str(), model.c_str());
                failWithErrno("cannot move the new installation into place", model, moveError);
            }
            discard(*aside);
        }
        // After an exchange this path holds the previous installation. After the fallback it no
        // longer exists, and discard() returns at once.
        discard(staging);
    } else {
        if (::rename(staging.c_str(), model.c_str()) != 0) {
            failWithErrno("cannot move the download into place", model, errno);
        }
    }
    // A previous installation still under the model's staging name keeps the marker, so that
    // recovery never promotes it back over this one.
    if (!storeEntries::exists(staging)) {
        endPromotion(id);
    }
    excludeFromBackup(model);
    pruneStagingRoot();
}

void ModelStore::finishInterruptedPromotions() const {
    for (const std::string &name : storeEntries::names(m_root)) {
        if (!ModelPath::isSafeID(name) ||
            !storeEntries::exists(directory(name) / ".zorva" / "promoting")) {
            continue;
        }
        // With the marker in the model folder, the staged copy is the older one. discard() reports
        // no failure, so the marker is cleared only once the staging folder is really gone;
        // otherwise the next recovery tries again.
        discard(stagingDirectory(name));
        if (!storeEntries::exists(stagingDirectory(name))) {
            endPromotion(name);
        }
    }
    removeDiscardedLeftovers();
    pruneStagingRoot();
}

std::vector<std::string> ModelStore::finishInterruptedInstalls() const {
    // Must come first: a previous installation swapped into staging can have a valid record, card
    // and files, and would look ready to promote below.
    finishInterruptedPromotions();
    std::vector<std::string> promoted;
    for (const std::string &name : storeEntries::names(stagingRoot())) {
        if (!ModelPath::isSafeID(name)) {
            continue;
        }
        const fs::path staging = stagingDirectory(name);
        const fs::path meta = staging / ".zorva";
        if (!readInstallRecord(meta)) {
            continue;
        }
        const auto card = readCard(meta);
        if (!card || card->id != name || storeEntries::exists(meta / "download.json")) {
            continue;
        }
        // A previous installation that could not be cleared away beside a newer, still marked
        // one is never promoted back over it.
        if (storeEntries::exists(directory(name) / ".zorva" / "promoting")) {
            continue;
        }
        // Compares sizes, not contents: 4095 bytes on disk against 4096 in the card keeps the
        // folder in staging. A card that lists no files passes.
        const bool complete =
            std::all_of(card->files.begin(), card->files.end(), [&](const LocalModelFile &file) {
                return fileSize(staging / file.path) == file.size;
            });
        if (!complete) {
            continue;
        }
        try {
            promoteStaging(name);
            promoted.push_back(name);
        } catch (const std::exception &) {
            // Left for the next launch.
        }
    }
    return promoted;
}

bool ModelStore::migrateLegacyDownload(std::string_view id) const {
    if (!ModelPath::isSafeID(id)) {
        return false;
    }
    const fs::path model = directory(id);
    const fs::path staging = stagingDirectory(id);
    // Only an unfinished download is moved: a progress file without an install record. An existing
    // staging folder wins, and the model folder then stays as it is.
    if (!storeEntries::exists(model / ".zorva" / "download.json") ||
        storeEntries::exists(model / ".zorva" / "installed.json") ||
        storeEntries::exists(staging)) {
        return false;
    }
    std::error_code error;
    fs::create_directories(stagingRoot(), error);
    if (error) {
        return false;
    }
    return ::rename(model.c_str(), staging.c_str()) == 0;
}

std::int64_t ModelStore::removeStaging(std::string_view id) const {
    const fs::path staging = stagingDirectory(id);
    if (!storeEntries::exists(staging)) {
        return 0;
    }
    // Measured before the deletion, since nothing is left to count afterwards. A failed deletion
    // throws, so no total is returned.
    const std::int64_t bytes = allocatedBytes(staging);
    fs::remove_all(staging);
    pruneStagingRoot();
    return bytes;
}

std::int64_t ModelStore::remove(std::string_view id) const {
    const fs::path model = directory(id);
    // Staging goes first; if that throws, the model folder has not been touched.
    const std::int64_t staged = removeStaging(id);
    if (!storeEntries::exists(model)) {
        return staged;
    }
    // entryBytes() rather than allocatedBytes(), so that a model folder that is a link counts 0.
    // With 4096 bytes staged, the result is then 4096.
    const std::int64_t bytes = entryBytes(model);
    fs::remove_all(model);
    return staged + bytes;
}

bool ModelStore::hasFolders(std::string_view id) const {
    return storeEntries::exists(directory(id)) || storeEntries::exists(stagingDirectory(id));
}

std::int64_t ModelStore::removeAll() const {
    std::int64_t total = 0;
    const auto removeIn = [&total](const fs::path &folder) {
        for (const std::string &name : storeEntries::names(folder)) {
            const fs::path entry = folder / name;
            const std::int64_t bytes = entryBytes(entry);
            std::error_code error;
            fs::remove_all(entry, error);
            // An entry that is only partly deleted adds nothing to the total, even though some of
            // its files are gone.
            if (!error) {
                total += bytes;
            }
        }
    };
    // Emptied before the root, so files deleted here are not counted again as part of the staging
    // folder.
    removeIn(stagingRoot());
    removeIn(m_root);
    return total;
}

} // namespace zorva::local
