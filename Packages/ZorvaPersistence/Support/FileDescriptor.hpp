#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace zorva::persistence {

// An open file descriptor, closed when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept
        : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    [[nodiscard]] int get() const noexcept { return m_fd; }

private:
    int m_fd;
};

// A failed call on `path` with its errno, as the file system's error.
[[noreturn]] inline void failFileOperation(const std::string &what,
                                           const std::filesystem::path &path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::system_category()));
}

} // namespace zorva::persistence
