/*
 * Gathers the store's rows into one document and writes it as JSON next to copies of the
 * attachment files. The rows come from a single read transaction, so they agree with each other,
 * and masking headers and dropping settings happen there, before anything is encoded. The folder
 * export then writes the JSON first and copies the files named in the document through one open
 * folder descriptor. Failures throw and undo nothing, so files finished earlier stay. The code
 * relies on failFileOperation not returning.
 */
#include "ZorvaPersistence/Export/FullExport.hpp"

#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Support/AtomicFile.hpp"
#include "ZorvaPersistence/Attachments/Hashing.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"
#include "ZorvaPersistence/Schema/ZorvaSchema.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/Support/ExportCoding.hpp"
#include "ZorvaPersistence/Support/FileDescriptor.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

namespace zorva::persistence {
namespace {

// The folder, created (mode 0700, with its missing parents) when absent; an entry there that is
// a link or not a folder is refused, never followed.
void prepareFolder(const std::filesystem::path &folder) {
    struct stat info {};
    // Uses lstat rather than stat, so a link is seen as itself and not as the folder it points to.
    if (::lstat(folder.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            failFileOperation("the export folder is a symbolic link", folder, ELOOP);
        }
        if (!S_ISDIR(info.st_mode)) {
            failFileOperation("the export folder is not a folder", folder, ENOTDIR);
        }
        return;
    }
    // Only ENOENT means the folder is absent and may be created; another error, such as a denied
    // permission, says nothing about what is there.
    if (errno != ENOENT) {
        failFileOperation("cannot examine the export folder", folder, errno);
    }
    const std::filesystem::path parent = folder.parent_path();
    // Missing parents are created from the top down: for "/a/b/c" with only "/a" present, "b" is
    // made before "c". The recursion stops at an existing parent, at the root, which is its own
    // parent, or at a relative name without one.
    if (!parent.empty() && parent != folder) {
        std::error_code ignored;
        if (!std::filesystem::exists(parent, ignored)) {
            prepareFolder(parent);
        }
    }
    // EEXIST is accepted because another process may have created the entry since the lstat above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        failFileOperation("cannot create the export folder", folder, errno);
    }
    // Examines whatever now stands at the path, so a link or plain file that won the race is still
    // refused. An existing folder returns at once, which ends the recursion.
    prepareFolder(folder);
}

// Creates the copy relative to folderFD, so the folder's path is not resolved again for each file;
// `destination` serves error messages only. The source must not be a link either, as O_NOFOLLOW
// makes that open fail.
void copyFile(const std::filesystem::path &source, int folderFD, const std::string &name,
              const std::filesystem::path &destination) {
    const FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) {
        failFileOperation("cannot open an attachment file", source, errno);
    }
    // Whatever stands at the destination goes as itself (a link is not followed).
    if (::unlinkat(folderFD, name.c_str(), 0) != 0 && errno != ENOENT) {
        failFileOperation("cannot replace an exported attachment", destination, errno);
    }
    // O_EXCL depends on the unlink above having cleared the name. An entry that appears in between
    // makes the open fail instead of being overwritten.
    const FileDescriptor out(::openat(folderFD, name.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        failFileOperation("cannot create an exported attachment", destination, errno);
    }
    while (true) {
        // Null offsets make the call use and advance both descriptors' own positions, so each
        // round goes on where the last one ended. One call asks for at most 1 GiB and may copy
        // less: a 2.5 GiB file needs at least three calls before the one that returns 0.
        const ssize_t copied = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
        if (copied == 0) {
            break;
        }
        if (copied < 0) {
            if (errno == EINTR) {
                continue;
            }
            // File systems without the call copy through a buffer.
            if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
                failFileOperation("cannot copy an attachment", destination, errno);
            }
            // Continues from the descriptors' current positions, so bytes already copied by the
            // call above are not written twice.
            char buffer[1 << 16];
            for (ssize_t got; (got = ::read(in.get(), buffer, sizeof buffer)) != 0;) {
                if (got < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    failFileOperation("cannot read an attachment", source, errno);
                }
                // A write may take only part of the buffer: if 40000 of 65536 bytes go out, the
                // next round writes the remaining 25536 from that offset.
                for (ssize_t done = 0; done < got;) {
                    const ssize_t wrote = ::write(out.get(), buffer + done, got - done);
                    if (wrote < 0) {
                        if (errno == EINTR) {
                            continue;
                        }
                        failFileOperation("cannot write an exported attachment", destination,
                                          errno);
                    }
                    done += wrote;
                }
            }
            // The buffer loop has reached the end of the source, so the outer loop must stop here
            // rather than try the unsupported call again.
            break;
        }
    }
}

// Compares byte for byte: "models.cache.x" is left out, while "models.cached" is kept because the
// prefix ends in a dot.
bool exported(std::string_view key) {
    return std::none_of(unexportedSettingPrefixes.begin(), unexportedSettingPrefixes.end(),
                        [&](std::string_view prefix) { return key.starts_with(prefix); });
}

} // namespace

ZorvaFullExport fullExport(const ZorvaStore &store, core::Date at) {
    // Listed before the transaction opens. A listed file is dropped below if no row names it, and
    // a file stored after this point gets no entry.
    const std::vector<BlobFile> listed = store.blobs().files();
    return store.read([&](Database &db) {
        ZorvaFullExport document;
        document.exportedAt = at;
        // Several attachment rows can share one hash, so DISTINCT fetches each name once.
        const auto referenced =
            db.fetchColumn<std::string>("SELECT DISTINCT sha256 FROM attachment");
        const std::set<std::string> names(referenced.begin(), referenced.end());
        // The version is the number of applied migrations: twelve applied give 12.
        document.schemaVersion =
            static_cast<std::int64_t>(ZorvaSchema::migrator().appliedMigrations(db).size());
        document.conversations =
            records::fetchAll<ConversationRecord>(db, "SELECT * FROM conversation ORDER BY seq");
        document.messages = fetchMessages(db, "ORDER BY seq");
        // The id breaks ties between equal times here and in the similar queries below, so
        // unchanged rows export in the same order each time.
        document.attachments = records::fetchAll<AttachmentRecord>(
            db, "SELECT * FROM attachment ORDER BY createdAt, id");
        for (const BlobFile &file : listed) {
            if (names.contains(file.name)) {
                document.attachmentFiles.push_back({file.name, file.bytes});
            }
        }
        document.arenaSessions = records::fetchAll<ArenaSessionRecord>(
            db, "SELECT * FROM arenaSession ORDER BY createdAt, id");
        document.arenaEntries = records::fetchAll<ArenaEntryRecord>(
            db, "SELECT * FROM arenaEntry ORDER BY sessionID, ordinal");
        document.agentProfiles = records::fetchAll<AgentProfileRecord>(
            db, "SELECT * FROM agentProfile ORDER BY createdAt, id");
        document.agentRuns =
            records::fetchAll<AgentRunRecord>(db, "SELECT * FROM agentRun ORDER BY startedAt, id");
        document.agentSteps = records::fetchAll<AgentStepRecord>(
            db, "SELECT * FROM agentStep ORDER BY runID, ordinal");
        document.promptTemplates = records::fetchAll<PromptTemplateRecord>(
            db, "SELECT * FROM promptTemplate ORDER BY createdAt, id");
        document.promptTemplateVersions = records::fetchAll<PromptTemplateVersionRecord>(
            db, "SELECT * FROM promptTemplateVersion ORDER BY templateID, version");
        document.presets =
            records::fetchAll<PresetRecord>(db, "SELECT * FROM preset ORDER BY createdAt, id");
        document.usage =
            records::fetchAll<UsageRecord>(db, "SELECT * FROM usage ORDER BY date, id");
        document.diagnostics = diagnostics(db, -1);
        // The document holds diagnostics oldest first, so the fetched list is turned round.
        std::reverse(document.diagnostics.begin(), document.diagnostics.end());
        document.memories =
            records::fetchAll<MemoryRecord>(db, "SELECT * FROM memory ORDER BY createdAt, id");
        document.projects =
            records::fetchAll<ProjectRecord>(db, "SELECT * FROM project ORDER BY createdAt, id");
        document.documents =
            records::fetchAll<DocumentRecord>(db, "SELECT * FROM document ORDER BY createdAt, id");
        // Names its columns instead of using *, so embeddings are not even read. The get() indexes
        // below follow this column order.
        db.forEachRow(
            "SELECT id, documentID, ordinal, text FROM chunk ORDER BY documentID, ordinal", {},
            [&](const Row &row) {
                document.chunks.push_back({row.get<std::string>(0), row.get<std::string>(1),
                                           row.get<std::int64_t>(2), row.get<std::string>(3)});
            });
        // Taken by value, so masking changes only this copy before it is moved into the document.
        for (core::EndpointProfile endpoint : endpoints(db)) {
            endpoint.extraHeaders = core::Redactor::redact(endpoint.extraHeaders);
            document.endpoints.push_back(std::move(endpoint));
        }
        for (auto &[key, value] : allSettings(db)) {
            if (exported(key)) {
                document.settings.emplace(key, std::move(value));
            }
        }
        document.benchmarks = records::fetchAll<BenchmarkRecord>(
            db, "SELECT * FROM benchmark ORDER BY createdAt, id");
        return document;
    });
}

FullExportSummary exportAll(const ZorvaStore &store, const std::filesystem::path &folder,
                            core::Date at) {
    // Reads the whole store before touching the folder, so a failed read leaves nothing on disk.
    const ZorvaFullExport document = fullExport(store, at);
    prepareFolder(folder);
    const std::string json = ExportCoding::encoder().encode(document);
    FullExportSummary summary;
    summary.jsonURL = folder / "zorva-export.json";
    core::writeFileAtomically(summary.jsonURL, std::string_view(json));
    summary.attachmentsDirectory = folder / "attachments";
    prepareFolder(summary.attachmentsDirectory);
    // O_DIRECTORY and O_NOFOLLOW repeat the folder check at the moment of opening, in case the
    // entry was swapped since prepareFolder looked at it.
    const FileDescriptor attachments(::open(summary.attachmentsDirectory.c_str(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (attachments.get() < 0) {
        failFileOperation("cannot open the attachments folder", summary.attachmentsDirectory,
                          errno);
    }
    summary.totalBytes = static_cast<std::int64_t>(json.size());
    for (const auto &file : document.attachmentFiles) {
        // The name becomes part of both the source and the destination path, so only a well-formed
        // hash may pass; one with a slash could point elsewhere. Throwing here keeps the JSON and
        // earlier copies.
        if (!Hashing::isSHA256(file.name)) {
            throw ZorvaStoreError::invalidAttachmentReference();
        }
        copyFile(store.blobs().filePath(file.name), attachments.get(), file.name,
                 summary.attachmentsDirectory / file.name);
        // Adds the size from the listing, not a count of bytes copied. A 2000-byte JSON with files
        // of 300 and 500 bytes totals 2800.
        summary.totalBytes += file.byteSize;
        ++summary.attachmentFileCount;
    }
    return summary;
}

} // namespace zorva::persistence
