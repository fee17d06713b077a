#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zorva::ui {

// The data folder or its database cannot be written, so the program cannot start: what is
// read-only and what the user can do about it, in one sentence.
class DataFolderError final : public std::exception {
public:
    enum class Case {
        // The disk that holds the data folder is mounted read-only.
        readOnlyDisk,
        // The user may not write in the data folder.
        folderNotWritable,
        // The database file is read-only.
        databaseNotWritable,
    };

    DataFolderError(Case errorCase, std::filesystem::path path);

    [[nodiscard]] Case errorCase() const noexcept { return m_case; }
    // The data folder, or the database file for databaseNotWritable.
    [[nodiscard]] const std::filesystem::path &path() const noexcept { return m_path; }
    [[nodiscard]] const char *what() const noexcept override { return m_message.c_str(); }

private:
    Case m_case;
    std::filesystem::path m_path;
    std::string m_message;
};

// What a boot asks of the disk about a path that failed it.
struct DiskProbe {
    // The path, or the nearest folder above it that exists, lies on a read-only mount.
    std::function<bool(const std::filesystem::path &)> readOnlyDisk;
    // This user may write the path (a folder: create files in it).
    std::function<bool(const std::filesystem::path &)> writable;

    // statvfs and access.
    [[nodiscard]] static DiskProbe system();
};

// The failure of making or locking the data folder, or of opening the database, as a
// DataFolderError when it says that something could not be written: the file system's
// permission and read-only errors, SQLite's read-only, permission and cannot-open codes. The
// probe tells a read-only disk from a folder or file the user may not write. Absent for any
// other failure.
[[nodiscard]] std::optional<DataFolderError>
unwritableData(const std::exception_ptr &failure, const std::filesystem::path &folder,
               const std::optional<std::filesystem::path> &database,
               const DiskProbe &probe = DiskProbe::system());

} // namespace zorva::ui
