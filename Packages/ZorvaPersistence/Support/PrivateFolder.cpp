/*
 * Creates folders that only the owner can enter, narrows the mode of existing entries, and picks
 * where temporary folders go. The session's runtime folder is preferred and the user's cache
 * folder is the fallback; both come from environment variables. Only the cache folder is created
 * when it is missing.
 */
#include "ZorvaPersistence/Support/PrivateFolder.hpp"

#include "ZorvaPersistence/Support/FileDescriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

namespace zorva::persistence {
namespace {

[[noreturn]] void fail(const char *what, const std::filesystem::path &path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::system_category()));
}

// An empty or relative value counts as unset, so no result ever depends on the working directory.
std::optional<std::filesystem::path> absolutePathVariable(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    std::filesystem::path path(value);
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::filesystem::path> cacheFolder() {
    if (auto cache = absolutePathVariable("XDG_CACHE_HOME")) {
        return cache;
    }
    if (const auto home = absolutePathVariable("HOME")) {
        return *home / ".cache";
    }
    return std::nullopt;
}

} // namespace

void createPrivateFolder(const std::filesystem::path &folder) {
    // "a/b/" has no file name, and its parent path is "a/b" itself. Without this step,
    // create_directories would make the folder with default permissions.
    const std::filesystem::path leaf = folder.has_filename() ? folder : folder.parent_path();
    // The mode is given at creation, so the folder is never open to others, not even briefly.
    if (::mkdir(leaf.c_str(), 0700) == 0) {
        return;
    }
    // errno is saved at once, before a later call can overwrite it.
    int error = errno;
    if (error == ENOENT && leaf.has_parent_path()) {
        // Missing parents get default permissions; only the last folder is made with 0700.
        std::filesystem::create_directories(leaf.parent_path());
        if (::mkdir(leaf.c_str(), 0700) == 0) {
            return;
        }
        error = errno;
    }
    std::error_code ignored;
    // A folder that already exists, perhaps just made by another process, is accepted with the
    // mode it has. Anything else of that name is an error.
    if (error == EEXIST && std::filesystem::is_directory(leaf, ignored)) {
        return;
    }
    fail("cannot create a private folder", leaf, error);
}

void restrictToOwner(const std::filesystem::path &entry) noexcept {
    // Opened without following a link, so the mode changed is the entry's own.
    const FileDescriptor fd(
        ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // Owner and mode are read from the open descriptor, so the check and the change concern the
    // same entry. Entries that cannot be opened or belong to another user are left alone without
    // an error. O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid()) {
        return;
    }
    // Keeps the special bits as well as the permissions: 0644 becomes 0600, and 01777 becomes
    // 01700.
    const mode_t mode = info.st_mode & 07777;
    if ((mode & 0077) != 0) {
        (void)::fchmod(fd.get(), mode & 07700);
    }
}

std::filesystem::path makePrivateFolder(std::string_view prefix) {
    // mkdtemp needs the six X's at the end and replaces them in place, so `pattern` holds the new
    // folder's path afterwards. It creates the folder with mode 0700.
    const std::string name = std::string(prefix) + "XXXXXX";
    std::filesystem::path tried;
    // Reported with an empty path when no variable names a usable parent; otherwise the last
    // failed attempt overwrites it.
    int error = ENOENT;
    const auto makeIn = [&](const std::filesystem::path &parent) -> std::optional<std::string> {
        tried = parent;
        std::string pattern = (parent / name).string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            return pattern;
        }
        error = errno;
        return std::nullopt;
    };
    // The runtime folder belongs to the session: used when it takes the folder, never made.
    if (const auto runtime = absolutePathVariable("XDG_RUNTIME_DIR")) {
        if (auto made = makeIn(*runtime)) {
            return std::move(*made);
        }
    }
    if (const auto cache = cacheFolder()) {
        // Throws its own error if the cache folder cannot be made, so the final failure below is
        // not reached then.
        createPrivateFolder(*cache);
        if (auto made = makeIn(*cache)) {
            return std::move(*made);
        }
    }
    fail("cannot create a private folder", tried, error);
}

std::optional<std::filesystem::path> privateTemporaryRoot() {
    if (auto runtime = absolutePathVariable("XDG_RUNTIME_DIR")) {
        std::error_code ignored;
        if (std::filesystem::is_directory(*runtime, ignored)) {
            return runtime;
        }
    }
    // Nothing is created here: the cache path may not exist yet, and the result is absent when
    // HOME and XDG_CACHE_HOME are both unusable.
    return cacheFolder();
}

} // namespace zorva::persistence
