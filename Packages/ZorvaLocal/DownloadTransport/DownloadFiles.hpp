#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// File access of downloads: every file a download opens, truncates or deletes is opened without
// following a symbolic link at its place, so a planted link never sends bytes elsewhere.
namespace zorva::local::downloadfiles {

// An open file descriptor, closed once; closing errors are ignored.
class File {
public:
    File() = default;
    explicit File(int fd) noexcept
        : m_fd(fd) {}
    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File() { close(); }

    [[nodiscard]] int fd() const noexcept { return m_fd; }
    [[nodiscard]] bool isOpen() const noexcept { return m_fd >= 0; }
    void close() noexcept;

    // The whole buffer, or throws std::filesystem::filesystem_error with the errno.
    void writeAll(std::string_view bytes, const std::filesystem::path &path) const;
    // Up to `capacity` bytes, fewer only at the end; throws on a failed read.
    std::size_t read(char *buffer, std::size_t capacity, const std::filesystem::path &path) const;
    void truncate(std::int64_t length, const std::filesystem::path &path) const;
    void seek(std::int64_t offset, const std::filesystem::path &path) const;

private:
    int m_fd = -1;
};

// Opens with O_NOFOLLOW and O_CLOEXEC added; throws std::filesystem::filesystem_error.
[[nodiscard]] File open(const std::filesystem::path &path, int flags, mode_t mode = 0644);

// The whole regular file (no link followed), or absent when it is missing, unreadable, not a
// regular file or larger than `maxBytes`.
[[nodiscard]] std::optional<std::string> readSmall(const std::filesystem::path &path,
                                                   std::size_t maxBytes);

// Removes the entry (a link itself, never its target); false when it could not be removed.
bool remove(const std::filesystem::path &path) noexcept;

// Creates the folder and any missing parents below `inside`, refusing to go through a symbolic
// link on the way; throws std::filesystem::filesystem_error (ELOOP for a link).
void createFolders(const std::filesystem::path &folder, const std::filesystem::path &inside);

} // namespace zorva::local::downloadfiles
