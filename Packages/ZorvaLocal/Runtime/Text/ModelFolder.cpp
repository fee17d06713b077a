/*
 * Opens and reads the files of a model folder through POSIX calls, reporting failure by an invalid
 * handle or an absent value. readFile builds on openFile and makes its checks on the open
 * descriptor before it allocates.
 */
#include "ZorvaLocal/Runtime/Text/ModelFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zorva::local::modelfolder {

FileHandle::~FileHandle() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

FileHandle openFile(const std::filesystem::path &path) {
    const auto parent = path.parent_path();
    const int folder =
        ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return FileHandle(-1);
    }
    // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer; readFile then
    // refuses it as not a regular file.
    const int fd =
        ::openat(folder, path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // close may overwrite errno, which callers need in order to recognise a symbolic link.
    const int failure = errno;
    ::close(folder);
    errno = failure;
    return FileHandle(fd);
}

bool isLink(const std::filesystem::path &path) {
    std::error_code error;
    // A path that cannot be examined gives false, not an exception.
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

std::string linkRefusal(std::string_view name) {
    return "The model file \u201c" + std::string(name) +
           "\u201d is a symbolic link; the files of a model folder are read only from the "
           "folder itself.";
}

std::optional<std::string> readFile(const std::filesystem::path &path, std::size_t maxBytes) {
    const FileHandle file = openFile(path);
    if (!file.valid()) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    // read may return less than asked for, so it repeats until the size is reached. An empty file
    // skips the loop and gives an empty text, not an absent one.
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // The file shrank or failed under us: what was read is not the whole file.
            return std::nullopt;
        }
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

} // namespace zorva::local::modelfolder
