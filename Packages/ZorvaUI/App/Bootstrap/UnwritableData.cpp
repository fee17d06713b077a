/*
 * Turns a start-up failure into a message the user can act on. The exception only suggests a
 * cause: it is first sorted into a database or a folder problem, and then the disk probe is asked,
 * which can overrule that first guess in favour of a read-only mount or an unwritable folder. The
 * probe is passed in as two functions, so the decision itself touches no disk.
 */
#include "ZorvaUI/App/Bootstrap/UnwritableData.hpp"

#include "ZorvaPersistence/SQLite/SQLiteError.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <system_error>

namespace zorva::ui {

namespace fs = std::filesystem;

namespace {

std::string sentence(DataFolderError::Case errorCase, const fs::path &path) {
    switch (errorCase) {
    case DataFolderError::Case::readOnlyDisk:
        return fmt::format("The data folder \u201c{}\u201d is on a disk that is mounted read-only, "
                           "so TEVK Zorva cannot save anything there. Mount the disk with write "
                           "access, then try again.",
                           path.string());
    case DataFolderError::Case::folderNotWritable:
        return fmt::format("TEVK Zorva may not write in its data folder \u201c{}\u201d. Give your "
                           "user write permission on that folder, then try again.",
                           path.string());
    case DataFolderError::Case::databaseNotWritable:
        return fmt::format("The database file \u201c{}\u201d is read-only, so TEVK Zorva cannot "
                           "save your conversations. Give your user write permission on the file, "
                           "then try again.",
                           path.string());
    }
    return {};
}

bool deniesWriting(const std::error_code &code) {
    return code == std::errc::permission_denied || code == std::errc::read_only_file_system ||
           code == std::errc::operation_not_permitted;
}

} // namespace

// The message is built from the members, not the parameters, because path has been moved from by
// then; this relies on m_case and m_path being declared before m_message.
DataFolderError::DataFolderError(Case errorCase, fs::path path)
    : m_case(errorCase)
    , m_path(std::move(path))
    , m_message(sentence(m_case, m_path)) {}

DiskProbe DiskProbe::system() {
    return DiskProbe{[](const fs::path &path) {
                         std::error_code ignored;
                         fs::path at = path;
                         // Climbs to a folder that exists, since statvfs fails on a missing path:
                         // with only /home present, /home/a/Data is checked at /home. The parent
                         // of / is / itself, which the last test turns into a stop.
                         while (!at.empty() && !fs::exists(at, ignored) && at.has_parent_path() &&
                                at.parent_path() != at) {
                             at = at.parent_path();
                         }
                         struct statvfs info {};
                         // A failed statvfs counts as not read-only, which leaves the answer to
                         // the permission cases.
                         return ::statvfs(at.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
                     },
                     [](const fs::path &path) { return ::access(path.c_str(), W_OK) == 0; }};
}

std::optional<DataFolderError> unwritableData(const std::exception_ptr &failure,
                                              const fs::path &folder,
                                              const std::optional<fs::path> &database,
                                              const DiskProbe &probe) {
    using Case = DataFolderError::Case;
    std::optional<Case> said;
    try {
        std::rethrow_exception(failure);
    } catch (const persistence::SQLiteError &error) {
        const int code = error.primaryResultCode();
        if (code == SQLITE_READONLY || code == SQLITE_PERM || code == SQLITE_CANTOPEN) {
            said = Case::databaseNotWritable;
        }
    } catch (const fs::filesystem_error &error) {
        if (deniesWriting(error.code())) {
            // Only an error whose first path is exactly the database path is put down to the file;
            // any other is put down to the folder.
            said = database && error.path1() == *database ? Case::databaseNotWritable
                                                          : Case::folderNotWritable;
        }
    } catch (...) {
        return std::nullopt;
    }
    if (!said) {
        return std::nullopt;
    }
    // Asked first, because on a read-only mount the permission advice of the other cases would not
    // help.
    if (probe.readOnlyDisk(folder)) {
        return DataFolderError(Case::readOnlyDisk, folder);
    }
    // A database in a folder the user may not write cannot keep its journal either.
    if (*said == Case::databaseNotWritable && database && !probe.writable(folder)) {
        return DataFolderError(Case::folderNotWritable, folder);
    }
    if (*said == Case::databaseNotWritable && database) {
        return DataFolderError(Case::databaseNotWritable, *database);
    }
    // Also the answer for an SQLite failure when the caller gave no database path to name.
    return DataFolderError(Case::folderNotWritable, folder);
}

} // namespace zorva::ui
