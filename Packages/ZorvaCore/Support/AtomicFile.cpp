/*
 * Writes a file so that readers find either the old contents or the complete new ones. Each public
 * overload ends in writeInto, which works relative to an open folder descriptor: create a
 * temporary file, set its mode, write, flush, close, rename, then flush the folder. That order is
 * what makes the result whole, and TemporaryFile undoes the unfinished part when any step throws.
 * atomicWriteDestination goes the other way, from a leftover temporary name back to the name it
 * was meant for.
 */
#include "ZorvaCore/Support/AtomicFile.hpp"

#include "ZorvaCore/Support/UUID.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace zorva::core {

namespace {

// Takes the error number as an argument, so errno is read at the call, before the destructors that
// run during unwinding can change it.
[[noreturn]] void fail(const char *what, const std::filesystem::path &path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::system_category()));
}

// Closes the descriptor and removes the temporary file unless it was moved into place.
class TemporaryFile {
public:
    TemporaryFile(int folder, int fd, std::string name)
        : m_folder(folder)
        , m_fd(fd)
        , m_name(std::move(name)) {}
    // Runs on success and on every throw from writeInto. The folder descriptor is only borrowed
    // and stays open.
    ~TemporaryFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (!m_moved) {
            ::unlinkat(m_folder, m_name.c_str(), 0);
        }
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] const std::string &name() const { return m_name; }
    // Gives up the descriptor before closing it, so the destructor does not close the same number
    // again even when this close reports an error.
    int close() { return ::close(std::exchange(m_fd, -1)); }
    void moved() { m_moved = true; }

private:
    int m_folder;
    int m_fd;
    std::string m_name;
    bool m_moved = false;
};

// Shared by createTemporary and atomicWriteDestination, which must agree on the shape of the name.
constexpr std::size_t temporaryTagLength = 8;

// A new file beside `name` in the folder, with a dot name no one else holds.
TemporaryFile createTemporary(int folder, const std::string &name,
                              const std::filesystem::path &destination) {
    for (int attempt = 0;; ++attempt) {
        std::string temporaryName =
            "." + name + "." + UUID::random().uuidString().substr(0, temporaryTagLength);
        const int fd = ::openat(folder, temporaryName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return TemporaryFile(folder, fd, std::move(temporaryName));
        }
        // Only a name collision is worth another random tag; any other error fails at once.
        // Attempts run from 0 to 100, so the 101st collision is reported too.
        if (errno != EEXIST || attempt == 100) {
            fail("cannot create a temporary file", destination, errno);
        }
    }
}

// The write itself; failures name `destination`.
void writeInto(int folder, const std::string &name, std::span<const std::uint8_t> bytes,
               mode_t mode, const std::filesystem::path &destination) {
    TemporaryFile temporary = createTemporary(folder, name, destination);
    // The file was created with 0600, and openat also applies the process's umask; fchmod sets
    // exactly the requested mode.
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
        // write may accept fewer bytes than asked, so the loop resumes after those already taken.
        written += static_cast<std::size_t>(n);
    }
    // Must precede the rename: otherwise a crash could leave the new name pointing at data that
    // never reached the disk.
    if (::fsync(temporary.fd()) != 0) {
        fail("cannot flush", destination, errno);
    }
    // Checked because some file systems report a delayed write error only at close.
    if (temporary.close() != 0) {
        fail("cannot close", destination, errno);
    }
    // rename(2) replaces a symbolic link itself rather than the file it points to.
    if (::renameat(folder, temporary.name().c_str(), folder, name.c_str()) != 0) {
        fail("cannot move into place", destination, errno);
    }
    // From here on the temporary name no longer exists, so the destructor must not unlink it.
    temporary.moved();
    // The new directory entry reaches the disk too; a folder that cannot be flushed is no
    // failure of the write.
    ::fsync(folder);
}

} // namespace

void writeFileAtomically(int folder, const std::string &name, std::span<const std::uint8_t> bytes,
                         mode_t mode) {
    writeInto(folder, name, bytes, mode, name);
}

void writeFileAtomically(const std::filesystem::path &destination,
                         std::span<const std::uint8_t> bytes, mode_t mode) {
    // Empty for a bare file name such as "notes.txt", in which case the current directory is
    // opened.
    const std::filesystem::path folderPath = destination.parent_path();
    const int folder =
        ::open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        fail("cannot open the folder of", destination, errno);
    }
    // Closes the folder after writeInto returns or throws.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{folder};
    writeInto(folder, destination.filename().string(), bytes, mode, destination);
}

void writeFileAtomically(const std::filesystem::path &destination, std::string_view text,
                         mode_t mode) {
    writeFileAtomically(destination,
                        std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()),
                        mode);
}

std::optional<std::string_view> atomicWriteDestination(std::string_view temporaryName) {
    // The shortest match is 11 characters: a dot, one character of name, a dot and the 8 digits.
    if (temporaryName.size() < temporaryTagLength + 3 || temporaryName.front() != '.') {
        return std::nullopt;
    }
    const auto tag = temporaryName.substr(temporaryName.size() - temporaryTagLength);
    const auto isTagDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    if (temporaryName[temporaryName.size() - temporaryTagLength - 1] != '.' ||
        !std::all_of(tag.begin(), tag.end(), isTagDigit)) {
        return std::nullopt;
    }
    // Drops the leading dot, the second dot and the tag: ".a.txt.0123ABCD" has 15 characters, so 5
    // are kept from index 1, giving "a.txt". The view points into the caller's text.
    return temporaryName.substr(1, temporaryName.size() - temporaryTagLength - 2);
}

} // namespace zorva::core
