/*
 * Stores attachment bytes as files named by their SHA-256 and cleans up files that are no longer
 * needed. Bytes pass from a size check through hashing to an atomic write, which is skipped when
 * the blob is already there. Listing goes through one directory scan whose name filter separates
 * finished blobs from the temporary files of atomic writes. Orphan removal compares that listing
 * with the attachment table and defers deletion until the transaction commits. Two static helpers
 * turn a caller's file name and MIME type into values fit to store in a row.
 */
#include "ZorvaPersistence/Attachments/BlobDirectory.hpp"

#include "ZorvaCore/Support/AtomicFile.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Attachments/Hashing.hpp"
#include "ZorvaPersistence/Support/PrivateFolder.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>

namespace zorva::persistence {
namespace {

// When this process loaded the store: a temporary file last written before then was left by a
// process that ended, never by a writer of this one.
const std::filesystem::file_time_type processStart = std::filesystem::file_time_type::clock::now();

// The folder's regular files whose names pass `keep`, with their sizes and times, sorted by name.
struct Entry {
    BlobFile file;
    std::filesystem::file_time_type written;
};

template <class Keep>
std::vector<Entry> entries(const std::filesystem::path &folder, Keep keep) {
    std::vector<Entry> out;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    // A folder that does not exist yet, or cannot be opened, reads as empty. An error later in the
    // scan ends it with the entries gathered so far.
    if (error) {
        return out;
    }
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            break;
        }
        std::string name = it->path().filename().string();
        if (!keep(name)) {
            continue;
        }
        std::error_code entryError;
        // symlink_status does not follow links, so a link with a valid blob name is skipped even
        // if it points to a regular file.
        const auto status = it->symlink_status(entryError);
        if (entryError || !std::filesystem::is_regular_file(status)) {
            continue;
        }
        const auto size = it->file_size(entryError);
        const auto bytes = entryError ? 0 : static_cast<std::int64_t>(size);
        const auto written = it->last_write_time(entryError);
        // A file whose size cannot be read is still listed, with 0 bytes. An unreadable time
        // becomes the latest possible one, so the file never counts as stale and is not removed on
        // a guess.
        out.push_back(Entry{BlobFile{std::move(name), bytes},
                            entryError ? std::filesystem::file_time_type::max() : written});
    }
    std::sort(out.begin(), out.end(),
              [](const Entry &a, const Entry &b) { return a.file.name < b.file.name; });
    return out;
}

// A temporary name counts only if the file it was meant to become has a blob name; other temporary
// files in the folder are left alone.
bool isTemporaryBlobName(std::string_view name) {
    const auto destination = core::atomicWriteDestination(name);
    return destination && Hashing::isSHA256(*destination);
}

} // namespace

void BlobDirectory::prepare() const {
    // Private like the blobs in it: the names alone tell which contents are stored.
    createPrivateFolder(m_url);
}

std::string BlobDirectory::store(std::span<const std::uint8_t> bytes) const {
    const auto size = static_cast<std::int64_t>(bytes.size());
    // A size equal to the limit is accepted. The check comes before hashing, so oversized data
    // costs no hash and touches no file.
    if (size > m_maxBytes) {
        throw ZorvaStoreError::attachmentTooLarge(m_maxBytes, size);
    }
    std::string name = Hashing::sha256(bytes);
    const std::filesystem::path destination = filePath(name);
    struct stat info {};
    // lstat: a symbolic link of that name is no blob; it is replaced below.
    if (::lstat(destination.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        // The name is the hash of the content, so a regular file already there is taken to hold
        // these bytes and is not rewritten.
        return name;
    }
    prepare();
    core::writeFileAtomically(destination, bytes);
    return name;
}

std::vector<BlobFile> BlobDirectory::files() const {
    std::vector<BlobFile> out;
    for (auto &entry :
         entries(m_url, [](std::string_view name) { return Hashing::isSHA256(name); })) {
        out.push_back(std::move(entry.file));
    }
    return out;
}

std::vector<BlobFile> BlobDirectory::temporaryFiles(bool onlyStale) const {
    std::vector<BlobFile> out;
    for (auto &entry : entries(m_url, isTemporaryBlobName)) {
        // Stale means last written before this process started; a file from a write now in
        // progress here is newer and is passed over.
        if (!onlyStale || entry.written < processStart) {
            out.push_back(std::move(entry.file));
        }
    }
    return out;
}

std::int64_t BlobDirectory::removeStaleTemporaryFiles() const {
    std::int64_t total = 0;
    for (const auto &file : temporaryFiles(true)) {
        std::error_code error;
        // Counts only files that were really removed; one that has vanished or cannot be deleted
        // adds nothing.
        if (std::filesystem::remove(m_url / file.name, error)) {
            total += file.bytes;
        }
    }
    return total;
}

std::int64_t BlobDirectory::removeOrphans(Database &db) const {
    // Runs in the caller's transaction, so rows deleted earlier in it no longer protect their
    // blobs, even before the commit.
    const auto referenced = db.fetchColumn<std::string>("SELECT DISTINCT sha256 FROM attachment");
    const std::unordered_set<std::string> names(referenced.begin(), referenced.end());
    std::vector<std::string> orphans;
    std::int64_t total = 0;
    for (auto &file : files()) {
        if (!names.contains(file.name)) {
            total += file.bytes;
            orphans.push_back(std::move(file.name));
        }
    }
    // What writes cut off left behind: none of it is an attachment, and all of it user's bytes.
    std::vector<std::string> temporaries;
    for (auto &file : temporaryFiles()) {
        total += file.bytes;
        temporaries.push_back(std::move(file.name));
    }
    if (orphans.empty() && temporaries.empty()) {
        return 0;
    }
    // Unlinking cannot be rolled back, so it waits for the commit; otherwise a rollback would
    // restore rows whose bytes were gone. The callback owns copies of the folder path and the
    // names, so it does not depend on this object still existing. The total was summed beforehand
    // and therefore includes a file that the callback ends up keeping or fails to delete.
    db.afterNextCommit([folder = m_url, orphans = std::move(orphans),
                        temporaries = std::move(temporaries)](Database &after) {
        for (const auto &name : temporaries) {
            std::error_code ignored;
            std::filesystem::remove(folder / name, ignored);
        }
        for (const auto &name : orphans) {
            // A later statement of the same transaction may have attached the same bytes again.
            bool named = true;
            try {
                named = after
                            .fetchValue<std::int64_t>(
                                "SELECT 1 FROM attachment WHERE sha256 = ? LIMIT 1", {name})
                            .has_value();
            } catch (...) {
                // Unsure whether the bytes are named again: they are kept.
            }
            if (!named) {
                std::error_code ignored;
                std::filesystem::remove(folder / name, ignored);
            }
        }
    });
    return total;
}

// This check is what keeps paths inside the folder: a lower-case SHA-256 has no slash or dot, so
// it can only name a direct child.
std::filesystem::path BlobDirectory::filePath(std::string_view sha256) const {
    if (!Hashing::isSHA256(sha256)) {
        throw ZorvaStoreError::invalidAttachmentReference();
    }
    return m_url / std::string(sha256);
}

std::string BlobDirectory::displayName(std::string_view name) {
    std::string text = core::text::repairedUTF8(name);
    std::replace(text.begin(), text.end(), '\\', '/');

    // Ends with the last part that is not empty, so a trailing slash does no harm: "a/b/" gives
    // "b". `last` points into `text`, which must stay unchanged from here on. A name made only of
    // slashes leaves it empty and falls through to the default name.
    std::string_view last;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t slash = std::min(text.find('/', start), text.size());
        if (slash > start) {
            last = std::string_view(text).substr(start, slash - start);
        }
        start = slash + 1;
    }

    std::string kept;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(last.data());
    const auto length = static_cast<std::int32_t>(last.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t begin = i;
        UChar32 c = 0;
        // Moves `i` past one whole code point and sets `c` negative for malformed bytes. Dropping
        // format characters also removes the direction overrides that can make a name display in a
        // different order than it is stored.
        U8_NEXT(bytes, i, length, c);
        const auto type = u_charType(c);
        if (c < 0 || type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || c == '/' || c == ':') {
            continue;
        }
        kept.append(
            last.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin)));
    }

    std::string_view trimmed = core::text::trimmed(kept);
    // Leading dots would make the name a hidden file or a path such as "..". For example,
    // "C:\dir\..photo.png" becomes "..photo.png" after the split and "photo.png" here, while "..."
    // ends up as "attachment".
    while (!trimmed.empty() && trimmed.front() == '.') {
        trimmed.remove_prefix(1);
    }
    if (trimmed.empty()) {
        return "attachment";
    }
    return std::string(core::text::prefix(trimmed, 200));
}

// Accepts exactly one type and one subtype, compared after lowering case and trimming: " Image/PNG
// " gives "image/png". Parameters are not cut off but make the value fail, because ';', '=' and
// spaces are not token characters, so "text/plain; charset=utf-8" becomes
// "application/octet-stream".
std::string BlobDirectory::cleanMIME(std::string_view mime) {
    const std::string lowered = core::text::lowercased(mime);
    const std::string_view text = core::text::trimmed(lowered);
    const auto isFirst = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    const auto isRest = [&](char c) {
        return isFirst(c) || c == '!' || c == '#' || c == '$' || c == '&' || c == '^' || c == '_' ||
               c == '.' || c == '+' || c == '-';
    };
    const auto isToken = [&](std::string_view token) {
        return !token.empty() && isFirst(token.front()) &&
               std::all_of(token.begin() + 1, token.end(), isRest);
    };
    const std::size_t slash = text.find('/');
    // Splits at the first slash; a second one lands in the subtype, where it is not allowed, so
    // "a/b/c" is rejected. An empty half, as in "image/", fails as well.
    if (slash != std::string_view::npos && isToken(text.substr(0, slash)) &&
        isToken(text.substr(slash + 1))) {
        return std::string(text);
    }
    return "application/octet-stream";
}

} // namespace zorva::persistence
