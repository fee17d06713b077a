/*
 * Opens and migrates the SQLite database with its attachment folder, checks it and announces its
 * changes. Opening a file first restricts its permissions, then refuses unknown migrations, then
 * prepares the attachments and migrates last; corruption met while opening or migrating is
 * reported as damagedDatabase. quarantine can move such a file aside and free its path for a new
 * one. The in-memory form runs the same preparation over a queue instead of a pool. Later reads,
 * writes and change signals go through m_writer, which both constructors set before migrating.
 */
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include "ZorvaPersistence/Messages/LiveAnswers.hpp"
#include "ZorvaPersistence/SQLite/DatabasePool.hpp"
#include "ZorvaPersistence/SQLite/DatabaseQueue.hpp"
#include "ZorvaPersistence/Schema/ZorvaSchema.hpp"
#include "ZorvaPersistence/Support/PrivateFolder.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <system_error>

namespace zorva::persistence {

namespace {

// Corruption and "not a database" become damagedDatabase; everything else passes unchanged.
[[noreturn]] void rethrowOpeningFailure(const SQLiteError &error) {
    // Extended codes such as SQLITE_CORRUPT_INDEX share the primary code SQLITE_CORRUPT, so one
    // comparison covers the whole family.
    const int primary = error.primaryResultCode();
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
        throw ZorvaStoreError::damagedDatabase(error.message().empty() ? "not a database"
                                                                       : error.message());
    }
    throw error;
}

// The stamp is in UTC and drops fractions of a second: 14:05:09.8 on 7 March 2025 gives
// "20250307-140509". Its fixed width lets quarantinedDatabases sort by name to sort by time.
std::string quarantineStamp(core::Date at) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(at);
    const auto day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss time(seconds - day);
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
}

// rename(2) that never replaces an existing entry; false when the target exists.
bool renameWithoutReplacing(const std::filesystem::path &from, const std::filesystem::path &to) {
    // The kernel tests for the target and moves the file in one step, so an entry created at the
    // last moment is not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: check first, then move.
        std::error_code ignored;
        // symlink_status looks at the entry itself, so a link that points nowhere still counts as
        // taken.
        if (std::filesystem::exists(std::filesystem::symlink_status(to, ignored))) {
            return false;
        }
        if (::rename(from.c_str(), to.c_str()) == 0) {
            return true;
        }
    }
    // errno is still that of the rename that failed: the first one, or the plain one tried after
    // it.
    throw std::filesystem::filesystem_error("cannot move the database aside", from, to,
                                            std::error_code(errno, std::system_category()));
}

// The database holds the user's conversations: its folder is 0700 and the file with its
// "-wal" and "-shm" 0600, tightened where an earlier run left them open to others. A new file
// is made 0600 before SQLite opens it, which gives its companions the file's mode.
void keepPrivate(const std::filesystem::path &database) {
    const std::filesystem::path folder = database.parent_path();
    // A bare file name has no parent path; the working directory then keeps its mode.
    if (!folder.empty()) {
        createPrivateFolder(folder);
        restrictToOwner(folder);
    }
    // O_EXCL makes this succeed only for a file that did not exist. Failure is passed over, since
    // an existing database is the usual case and the loop below tightens its mode.
    const int fd =
        ::open(database.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
    for (const char *suffix : {"", "-wal", "-shm"}) {
        restrictToOwner(database.string() + suffix);
    }
}

} // namespace

// Out-of-range limits are raised rather than refused: -5 attachment bytes become 0 and a
// diagnostics capacity of 0 becomes 1. Inside the parentheses the names mean the parameters, not
// the members they initialise.
ZorvaStore::Options::Options(std::int64_t maxAttachmentBytes, std::int64_t diagnosticsCapacity)
    : maxAttachmentBytes(std::max<std::int64_t>(0, maxAttachmentBytes))
    , diagnosticsCapacity(std::max<std::int64_t>(1, diagnosticsCapacity)) {}

ZorvaStore::ZorvaStore(const std::filesystem::path &path,
                       const std::optional<std::filesystem::path> &attachmentsDirectory,
                       const Options &options)
    : m_liveAnswers(std::make_unique<LiveAnswers>())
    , m_blobs({}, options.maxAttachmentBytes)
    , m_options(options) {
    const std::filesystem::path folder = path.parent_path();
    keepPrivate(path);
    try {
        // The check runs before the pool switches the file to WAL, so a newer database is
        // refused without a byte of it changed.
        m_writer = std::make_unique<DatabasePool>(path, DatabaseConfiguration{}, [](Database &db) {
            if (auto unknown = unknownMigrations(db); !unknown.empty()) {
                throw ZorvaStoreError::newerDatabase(std::move(unknown));
            }
        });
    } catch (const SQLiteError &error) {
        rethrowOpeningFailure(error);
    }
    // m_blobs had an empty path until now. The attachment folder is touched only once the database
    // has been accepted, so a refused file leaves it as it was.
    m_blobs = BlobDirectory(attachmentsDirectory.value_or(folder / "Attachments"),
                            m_options.maxAttachmentBytes);
    m_databaseURL = path;
    m_blobs.prepare();
    // What writers of an ended process left half-written goes before anything is stored.
    (void)m_blobs.removeStaleTemporaryFiles();
    // Damage can lie in pages that opening never read and show up only when the migrations reach
    // them, so it is translated here as well.
    try {
        migrate();
    } catch (const SQLiteError &error) {
        rethrowOpeningFailure(error);
    }
}

ZorvaStore::ZorvaStore(InMemory, const Options &options,
                       const std::optional<std::filesystem::path> &attachmentsDirectory)
    : m_writer(std::make_unique<DatabaseQueue>(DatabaseConfiguration{}))
    , m_liveAnswers(std::make_unique<LiveAnswers>())
    , m_blobs({}, options.maxAttachmentBytes)
    , m_options(options) {
    if (attachmentsDirectory) {
        m_blobs = BlobDirectory(*attachmentsDirectory, m_options.maxAttachmentBytes);
    } else {
        m_blobs = BlobDirectory(makePrivateFolder("ZorvaStore-"), m_options.maxAttachmentBytes);
        // Marks the folder as this store's own, to be deleted with it. A folder given by the
        // caller is never removed.
        m_ownsAttachmentsDirectory = true;
    }
    try {
        m_blobs.prepare();
        (void)m_blobs.removeStaleTemporaryFiles();
        migrate();
    } catch (...) {
        // A constructor that throws does not run its destructor, so the folder made above has to
        // be removed here or it would stay behind.
        if (m_ownsAttachmentsDirectory) {
            std::error_code ignored;
            std::filesystem::remove_all(m_blobs.url(), ignored);
        }
        throw;
    }
}

ZorvaStore::~ZorvaStore() {
    // The members are still alive in the destructor's body, so m_blobs can name the folder. Errors
    // are dropped because a destructor must not throw.
    if (m_ownsAttachmentsDirectory) {
        std::error_code ignored;
        std::filesystem::remove_all(m_blobs.url(), ignored);
    }
}

std::unique_ptr<ZorvaStore>
ZorvaStore::open(const std::filesystem::path &path,
                 const std::optional<std::filesystem::path> &attachmentsDirectory,
                 const Options &options) {
    return std::make_unique<ZorvaStore>(path, attachmentsDirectory, options);
}

// Indexes come after the migrations, once the tables exist in their current form. Both steps run
// at every opening, so addOpeningIndexes has to cope with indexes that are already there.
void ZorvaStore::migrate() {
    ZorvaSchema::migrator().migrate(*m_writer);
    m_writer->write([](Database &db) { ZorvaSchema::addOpeningIndexes(db); });
}

std::optional<std::filesystem::path> ZorvaStore::quarantine(const std::filesystem::path &path,
                                                            core::Date at) {
    std::error_code error;
    // A path that cannot be examined counts as absent too, and nothing is moved.
    if (!std::filesystem::exists(path, error)) {
        return std::nullopt;
    }
    const std::string base = path.stem().string() + ".damaged-" + quarantineStamp(at);
    const std::filesystem::path folder = path.parent_path();
    std::filesystem::path target;
    // The first free name wins. For "chat.sqlite" that is "chat.damaged-20250307-140509.sqlite",
    // then the same with "-2" before the extension, and so on. Only a taken name continues the
    // loop; any other failure throws.
    for (int counter = 1;; ++counter) {
        target =
            folder / (counter == 1 ? base + ".sqlite" : fmt::format("{}-{}.sqlite", base, counter));
        if (renameWithoutReplacing(path, target)) {
            break;
        }
    }
    for (const char *suffix : {"-wal", "-shm"}) {
        std::filesystem::path side = path;
        side += suffix;
        // SQLite finds a companion by the database's full name plus the suffix, so it has to
        // follow the name chosen above for the moved database to keep its log.
        std::filesystem::path sideTarget = target;
        sideTarget += suffix;
        if (!std::filesystem::exists(std::filesystem::symlink_status(side, error))) {
            continue;
        }
        try {
            if (renameWithoutReplacing(side, sideTarget)) {
                continue;
            }
        } catch (const std::filesystem::filesystem_error &) {
            // A side file that cannot be moved aside stays; the open below decides.
        }
        // A companion left behind would be replayed into the new database.
        std::error_code removeError;
        (void)std::filesystem::remove(side, removeError);
        // The main file already has its new name when this throws.
        if (removeError) {
            throw std::filesystem::filesystem_error(
                "cannot move or remove the database's companion file", side, removeError);
        }
    }
    return target;
}

std::vector<std::filesystem::path>
ZorvaStore::quarantinedDatabases(const std::filesystem::path &beside) {
    std::vector<std::filesystem::path> out;
    // Has to match the name quarantine builds, or moved databases would no longer be found.
    const std::string prefix = beside.stem().string() + ".damaged-";
    std::error_code error;
    std::filesystem::directory_iterator it(
        beside.parent_path().empty() ? "." : beside.parent_path(), error);
    // A folder that cannot be read gives an empty list; an error partway through keeps what was
    // found so far.
    if (error) {
        return out;
    }
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            break;
        }
        const std::filesystem::path &path = it->path();
        // The extension test leaves out the companions: "x.sqlite-wal" has the extension
        // ".sqlite-wal".
        if (path.filename().string().starts_with(prefix) && path.extension() == ".sqlite") {
            out.push_back(path);
        }
    }
    // Descending names put the latest stamp first.
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
        return a.filename().string() > b.filename().string();
    });
    return out;
}

std::vector<std::string> ZorvaStore::quickCheck() const {
    return read([](Database &db) {
        auto lines = db.fetchColumn<std::string>("PRAGMA quick_check");
        // SQLite answers a check that found nothing with the single line "ok"; without it, an
        // empty result means no problem was found. quick_check does not compare indexes with their
        // tables, which integrityCheck does.
        std::erase(lines, "ok");
        return lines;
    });
}

std::vector<std::string> ZorvaStore::integrityCheck() const {
    return m_writer->writeWithoutTransaction([](Database &db) {
        auto lines = db.fetchColumn<std::string>("PRAGMA integrity_check");
        std::erase(lines, "ok");
        const auto violations =
            db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM pragma_foreign_key_check")
                .value_or(0);
        if (violations >= 1) {
            lines.push_back(fmt::format("{} foreign key violation(s)", violations));
        }
        return lines;
    });
}

std::vector<std::string> ZorvaStore::appliedMigrations() const {
    return read([](Database &db) { return ZorvaSchema::migrator().appliedMigrations(db); });
}

// The version is the number of applied migrations, not a value stored in the database.
int ZorvaStore::schemaVersion() const {
    return static_cast<int>(appliedMigrations().size());
}

std::vector<std::string> ZorvaStore::unknownMigrations(Database &db) {
    const auto &known = ZorvaSchema::migrationNames();
    auto identifiers = DatabaseMigrator::appliedIdentifiers(db);
    // The retired migration is no longer in the list of known names but may still be recorded in
    // older databases; without this exception they would be refused as newer.
    std::erase_if(identifiers, [&](const std::string &identifier) {
        return identifier == ZorvaSchema::retiredMigration ||
               std::find(known.begin(), known.end(), identifier) != known.end();
    });
    return identifiers;
}

std::int64_t ZorvaStore::usedBytes(Database &db) {
    const auto pageSize = db.fetchValue<std::int64_t>("PRAGMA page_size").value_or(0);
    const auto pageCount = db.fetchValue<std::int64_t>("PRAGMA page_count").value_or(0);
    const auto freePages = db.fetchValue<std::int64_t>("PRAGMA freelist_count").value_or(0);
    // Free pages stay in the file for reuse, so they are taken off. With 4096-byte pages, 100 in
    // the file and 30 free, 70 * 4096 gives 286720 bytes.
    return pageSize * std::max<std::int64_t>(pageCount - freePages, 0);
}

core::AsyncStream<StoreChange> ZorvaStore::changes(const ZorvaTableSet &tables) const {
    auto [stream, continuation] =
        core::AsyncStream<StoreChange>::makeStream(core::StreamBuffering::newestOnly);
    std::set<std::string> names;
    for (const auto table : tables) {
        names.emplace(core::rawValue(table));
    }
    // The first callback signals a change to one of the named tables, the second ends the stream.
    // A signal carries no detail, so its reader has to query again to learn what changed.
    const auto &observers = m_writer->changeObservers();
    // Registered before the first signal, so no commit falls between the two.
    const auto id = observers->add(
        std::move(names), [continuation = continuation] { continuation.yield(StoreChange{}); },
        [continuation = continuation] { continuation.finish(); });
    // The weak pointer lets a stream outlive the registry without keeping it alive; if the
    // registry is gone, there is nothing left to remove.
    continuation.onTermination([weak = std::weak_ptr<ChangeObservers>(observers), id] {
        if (const auto registry = weak.lock()) {
            registry->remove(id);
        }
    });
    // The stream starts with a signal of its own, so a reader can load the first state the same
    // way as later ones.
    continuation.yield(StoreChange{});
    // A structured binding is not moved implicitly on return, so the move is spelled out.
    return std::move(stream);
}

} // namespace zorva::persistence
