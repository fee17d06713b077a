/*
 * Wraps POSIX file descriptors and adds the path and folder calls that go with them. open hands
 * its descriptor to a File, which owns it until it is closed, moved from or destroyed; the File's
 * calls take the path just to name it in errors. Their failures leave through fail as a
 * filesystem_error, while readSmall and remove report failure in what they return.
 */
#include "ZorvaLocal/DownloadTransport/DownloadFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace zorva::local::downloadfiles {
namespace {

// Takes the errno value as an argument, so it is read before building the exception can change it.
[[noreturn]] void fail(const char *what, const std::filesystem::path &path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

} // namespace

File::File(File &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)) {}

File &File::operator=(File &&other) noexcept {
    if (this != &other) {
        // Releases the descriptor held so far, which would leak if overwritten; the check above
        // keeps a self-move from closing its own file.
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void File::close() noexcept {
    if (m_fd >= 0) {
        (void)::close(m_fd);
        // With -1 stored, a later close or the destructor does nothing, rather than closing a
        // number the system may have reused.
        m_fd = -1;
    }
}

void File::writeAll(std::string_view bytes, const std::filesystem::path &path) const {
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write", path, errno);
        }
        // write may take fewer bytes than offered: with 4 of 10 written, the next round offers the
        // last 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::size_t File::read(char *buffer, std::size_t capacity,
                       const std::filesystem::path &path) const {
    std::size_t filled = 0;
    while (filled < capacity) {
        const ssize_t got = ::read(m_fd, buffer + filled, capacity - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot read", path, errno);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

void File::truncate(std::int64_t length, const std::filesystem::path &path) const {
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) {
        fail("cannot truncate", path, errno);
    }
}

void File::seek(std::int64_t offset, const std::filesystem::path &path) const {
    if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        fail("cannot seek in", path, errno);
    }
}

File open(const std::filesystem::path &path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        fail("cannot open", path, errno);
    }
    return File(fd);
}

std::optional<std::string> readSmall(const std::filesystem::path &path, std::size_t maxBytes) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer before fstat can turn it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    const File file(fd);
    struct stat info {};
    // Checks the open descriptor, not the path, so the file judged is the file read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    try {
        // A file that shrank since fstat comes up short and counts as absent; an empty file gives
        // an empty string, not nullopt.
        if (file.read(bytes.data(), bytes.size(), path) != bytes.size()) {
            return std::nullopt;
        }
    } catch (const std::filesystem::filesystem_error &) {
        return std::nullopt;
    }
    return bytes;
}

bool remove(const std::filesystem::path &path) noexcept {
    return ::unlink(path.c_str()) == 0;
}

void createFolders(const std::filesystem::path &folder, const std::filesystem::path &inside) {
    // Compares the paths as text: /s/a/b inside /s gives a/b, so /s/a and then /s/a/b are visited.
    // `inside` itself is not created here and has to exist.
    const std::filesystem::path relative = folder.lexically_relative(inside);
    std::filesystem::path current = inside;
    for (const auto &part : relative) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            fail("leaves its folder", folder, EINVAL);
        }
        current /= part;
        struct stat info {};
        // lstat reports a link itself, where stat would show the folder behind it.
        if (::lstat(current.c_str(), &info) == 0) {
            if (S_ISLNK(info.st_mode)) {
                fail("goes through a symbolic link", current, ELOOP);
            }
            if (!S_ISDIR(info.st_mode)) {
                fail("is not a folder", current, ENOTDIR);
            }
            continue;
        }
        if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) {
            fail("cannot create", current, errno);
        }
    }
}

} // namespace zorva::local::downloadfiles
