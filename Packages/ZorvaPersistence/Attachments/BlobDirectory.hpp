#pragma once

#include "ZorvaPersistence/SQLite/Database.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

// One blob file: its name (the SHA-256 of its bytes) and size.
struct BlobFile {
    std::string name;
    std::int64_t bytes = 0;
    friend bool operator==(const BlobFile &, const BlobFile &) = default;
};

// The flat, content-addressed attachment folder: one regular file per distinct content, named
// by the 64 lower-case hexadecimal digits of its SHA-256, written atomically and never changed.
// The temporary file of a write that a process ended half-way (a dot, the blob's name, a dot and
// 8 hexadecimal digits) is removed when the store opens, if last written before this process
// started, and by every removal of orphans. Every other entry of the folder is ignored and never
// deleted. The folder has no lock: blobs are stored and orphans removed inside write
// transactions of the single writer.
class BlobDirectory {
public:
    BlobDirectory(std::filesystem::path path, std::int64_t maxBytes)
        : m_url(std::move(path))
        , m_maxBytes(maxBytes) {}

    [[nodiscard]] const std::filesystem::path &url() const noexcept { return m_url; }
    [[nodiscard]] std::int64_t maxBytes() const noexcept { return m_maxBytes; }

    // Creates the folder (mode 0700) with its parents; succeeds when it exists, leaving it as it
    // is.
    void prepare() const;

    // Makes sure a blob of these bytes exists and returns its name. Over maxBytes:
    // ZorvaStoreError::attachmentTooLarge, nothing written.
    [[nodiscard]] std::string store(std::span<const std::uint8_t> bytes) const;

    // The blob files sorted by name; empty when the folder cannot be listed.
    [[nodiscard]] std::vector<BlobFile> files() const;
    // The temporary files of blob writes, with their sizes, sorted by name; `onlyStale` keeps
    // those last written before this process started, which no writer of it can still hold.
    [[nodiscard]] std::vector<BlobFile> temporaryFiles(bool onlyStale = false) const;
    // Removes the temporary files left before this process started (the store does at opening);
    // returns their total size. Files that cannot be removed are left.
    std::int64_t removeStaleTemporaryFiles() const;

    // Finds the blob files no attachment row names and returns their total size. With `db`
    // inside a transaction they are deleted once it commits (never when it rolls back), before
    // the writer takes its next transaction, each one only if still no row names it then;
    // outside a transaction at once. Every temporary file goes with them and counts in the size:
    // the single writer holds none while it is in its own transaction. Files that cannot be
    // removed are left for the next time.
    std::int64_t removeOrphans(Database &db) const;

    // The location of the blob with this name; ZorvaStoreError::invalidAttachmentReference
    // unless the name is a lower-case SHA-256, so no text can name a file elsewhere.
    [[nodiscard]] std::filesystem::path filePath(std::string_view sha256) const;

    // A file name as supplied, made safe to show and export: its last path component without
    // control or format characters, "/" and ":", trimmed, without leading full stops, at most
    // 200 characters; "attachment" when nothing is left.
    [[nodiscard]] static std::string displayName(std::string_view name);
    // A MIME type lower-cased and trimmed when it is a plain type/subtype, otherwise
    // "application/octet-stream".
    [[nodiscard]] static std::string cleanMIME(std::string_view mime);

private:
    std::filesystem::path m_url;
    std::int64_t m_maxBytes;
};

} // namespace zorva::persistence
