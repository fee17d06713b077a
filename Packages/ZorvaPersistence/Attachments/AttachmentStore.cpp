/*
 * Ties attachment rows in the database to blob files named by the SHA-256 of their bytes. Adding
 * an attachment stores the blob first and then the row that names it; several rows may name one
 * blob, since equal bytes give equal names. Reading goes from a hash through
 * BlobDirectory::filePath to readBlobFile. Deleting removes just the row itself and leaves files
 * that no row names to BlobDirectory::removeOrphans, which unlinks them after the commit.
 */
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"

#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Attachments/Hashing.hpp"
#include "ZorvaPersistence/Support/FileDescriptor.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <numeric>
#include <system_error>

namespace zorva::persistence {
namespace {

// The whole blob file. A symbolic link or anything but a regular file at the blob's name is no
// blob: it reads as missing, so a link can never lead a read out of the folder.
Blob readBlobFile(const std::filesystem::path &path, const std::string &sha256) {
    // O_NOFOLLOW makes a symbolic link at the last path component fail with ELOOP, which is
    // reported below as missing data. O_NONBLOCK keeps the open from waiting for a writer if the
    // name belongs to a FIFO; the S_ISREG check then rejects it.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) {
            throw ZorvaStoreError::missingAttachmentData(sha256);
        }
        failFileOperation("cannot open attachment", path, errno);
    }
    // Asks the open descriptor, not the path, so type and size belong to the file that is read
    // even if the name is replaced meanwhile.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        failFileOperation("cannot read attachment", path, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw ZorvaStoreError::missingAttachmentData(sha256);
    }
    // The size is only a first guess, as the file may change while it is read. With 10 bytes
    // reported and 15 present, the first 10 go straight into the buffer and the other 5 arrive
    // through `more`.
    Blob bytes(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    std::uint8_t more[4096];
    while (true) {
        // Into the buffer while it has room; past its end only if the file grew since fstat.
        std::uint8_t *target = filled < bytes.size() ? bytes.data() + filled : more;
        const std::size_t room = filled < bytes.size() ? bytes.size() - filled : sizeof more;
        const ssize_t count = ::read(file.get(), target, room);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            failFileOperation("cannot read attachment", path, errno);
        }
        if (count == 0) {
            break;
        }
        // `more` is used only once `filled` equals the buffer's size, so appending at the end
        // leaves no gap.
        if (target == more) {
            bytes.insert(bytes.end(), more, more + count);
        }
        filled += static_cast<std::size_t>(count);
    }
    // Cuts the unread tail if the file shrank: 10 bytes reported but 6 read leaves 6, not 4
    // trailing zeros.
    bytes.resize(filled);
    return bytes;
}

std::int64_t totalBytes(const std::vector<BlobFile> &files) {
    return std::accumulate(files.begin(), files.end(), std::int64_t{0},
                           [](std::int64_t sum, const BlobFile &file) { return sum + file.bytes; });
}

} // namespace

AttachmentRecord addAttachment(const ZorvaStore &store, std::string_view messageID,
                               const AttachmentDraft &draft, core::Date at) {
    return store.write([&](Database &db) {
        // Checked before the blob is stored, so an unknown message leaves no file behind.
        if (!db.fetchValue<std::int64_t>("SELECT 1 FROM message WHERE id = ?",
                                         {std::string(messageID)})) {
            throw ZorvaStoreError::notFound("This message");
        }
        AttachmentRecord record;
        // The file is not part of the transaction. If a later step fails, the blob stays without a
        // row until removeOrphans collects it.
        record.sha256 = store.blobs().store(draft.data);
        record.id = core::UUID::random().uuidString();
        record.messageID = std::string(messageID);
        record.kind = draft.kind;
        record.filename = BlobDirectory::displayName(draft.filename);
        record.mimeType = BlobDirectory::cleanMIME(draft.mimeType);
        record.byteSize = static_cast<std::int64_t>(draft.data.size());
        record.extractedText = draft.extractedText;
        record.createdAt = at;
        records::insert(db, record);
        return record;
    });
}

std::vector<AttachmentRecord> attachmentsOfMessage(const ZorvaStore &store,
                                                   std::string_view messageID) {
    return store.read([&](Database &db) {
        return records::fetchReadable<AttachmentRecord>(
            db, "SELECT * FROM attachment WHERE messageID = ? ORDER BY createdAt, id",
            {std::string(messageID)});
    });
}

std::map<std::string, std::vector<AttachmentRecord>>
attachmentsOfConversation(const ZorvaStore &store, std::string_view conversationID) {
    return store.read([&](Database &db) { return attachmentsOfConversation(db, conversationID); });
}

std::map<std::string, std::vector<AttachmentRecord>>
attachmentsOfConversation(Database &db, std::string_view conversationID) {
    auto rows = records::fetchReadable<AttachmentRecord>(
        db,
        "SELECT a.* FROM attachment a JOIN message m ON m.id = a.messageID"
        " WHERE m.conversationID = ? ORDER BY a.createdAt, a.id",
        {std::string(conversationID)});
    std::map<std::string, std::vector<AttachmentRecord>> out;
    for (auto &row : rows) {
        // The key is copied before the row is moved from. Rows arrive by creation time over the
        // whole conversation, so appending keeps each message's list in that order too.
        const std::string messageID = row.messageID;
        out[messageID].push_back(std::move(row));
    }
    return out;
}

Blob attachmentData(const ZorvaStore &store, const AttachmentRecord &attachment) {
    return attachmentData(store, attachment.sha256);
}

Blob attachmentData(const ZorvaStore &store, std::string_view sha256) {
    // filePath throws on a malformed hash, so no file is opened for one.
    return readBlobFile(store.blobs().filePath(sha256), std::string(sha256));
}

std::filesystem::path attachmentFileURL(const ZorvaStore &store, std::string_view sha256) {
    return store.blobs().filePath(sha256);
}

DeletionResult deleteAttachment(const ZorvaStore &store, std::string_view id) {
    return store.write([&](Database &db) {
        const bool removed = records::remove<AttachmentRecord>(db, id);
        // The orphan scan must follow the row's removal, or the deleted row would still count as
        // naming its blob. It runs even for an unknown id, so bytes can be reported with a removed
        // count of 0.
        return DeletionResult{removed ? 1 : 0, store.blobs().removeOrphans(db)};
    });
}

std::int64_t cleanupOrphanAttachments(const ZorvaStore &store) {
    return store.write([&](Database &db) { return store.blobs().removeOrphans(db); });
}

std::int64_t attachmentStorageBytes(const ZorvaStore &store) {
    return totalBytes(store.blobs().files());
}

StorageUsage storageUsage(const ZorvaStore &store) {
    // Listed once, so the byte total and the file count describe the same set of files. The
    // database size comes from a separate read.
    const auto files = store.blobs().files();
    const std::int64_t databaseBytes =
        store.read([](Database &db) { return ZorvaStore::usedBytes(db); });
    return StorageUsage{databaseBytes, totalBytes(files), static_cast<std::int64_t>(files.size())};
}

} // namespace zorva::persistence
