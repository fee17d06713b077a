#include "ZorvaCore/Support/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace zorva::core {

namespace {

[[noreturn]] void fail(const char *what, const std::filesystem::path &path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::system_category()));
}

// Closes the descriptor and removes the temporary file unless it was moved into place.
class TemporaryFile {
public:
    TemporaryFile(int fd, std::string path)
        : m_fd(fd)
        , m_path(std::move(path)) {}
    ~TemporaryFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (!m_moved) {
            ::unlink(m_path.c_str());
        }
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] const std::string &path() const { return m_path; }
    int close() { return ::close(std::exchange(m_fd, -1)); }
    void moved() { m_moved = true; }

private:
    int m_fd;
    std::string m_path;
    bool m_moved = false;
};

} // namespace

void writeFileAtomically(const std::filesystem::path &destination,
                         std::span<const std::uint8_t> bytes, mode_t mode) {
    const std::filesystem::path folder = destination.parent_path();
    std::string temporaryName(1, '.');
    temporaryName += destination.filename().string();
    temporaryName += ".XXXXXX";
    std::string pattern = (folder / temporaryName).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        fail("cannot create a temporary file", destination, errno);
    }
    TemporaryFile temporary(fd, pattern);
    if (::fchmod(temporary.fd(), mode) != 0) {
        fail("cannot set the mode of", destination, errno);
    }

    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(temporary.fd(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write", destination, errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(temporary.fd()) != 0) {
        fail("cannot flush", destination, errno);
    }
    if (temporary.close() != 0) {
        fail("cannot close", destination, errno);
    }
    // rename(2) replaces a symbolic link itself rather than the file it points to.
    if (::rename(temporary.path().c_str(), destination.c_str()) != 0) {
        fail("cannot move into place", destination, errno);
    }
    temporary.moved();
    // The new directory entry reaches the disk too; a folder that cannot be flushed is no
    // failure of the write.
    const int folderFD =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFD >= 0) {
        ::fsync(folderFD);
        ::close(folderFD);
    }
}

void writeFileAtomically(const std::filesystem::path &destination, std::string_view text,
                         mode_t mode) {
    writeFileAtomically(destination,
                        std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()),
                        mode);
}

} // namespace zorva::core
