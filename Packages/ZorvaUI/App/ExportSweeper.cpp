#include "ZorvaUI/App/ExportSweeper.hpp"

#include "ZorvaPersistence/Support/FileDescriptor.hpp"
#include "ZorvaPersistence/Support/PrivateFolder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zorva::ui::ExportSweeper {
namespace {

// Deeper trees are left where they are rather than holding a descriptor per level.
constexpr int maximumDepth = 64;

// The names in an open folder, read through a descriptor of its own.
std::vector<std::string> namesIn(int folder) {
    std::vector<std::string> names;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return names;
    }
    DIR *directory = ::fdopendir(listing);
    if (directory == nullptr) {
        ::close(listing);
        return names;
    }
    while (const dirent *entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(directory);
    return names;
}

// Removes one entry of `parent` by name, relative to the open folder, so that no link on the
// way is followed: a folder is opened with O_NOFOLLOW and checked to be the one examined.
void removeEntry(int parent, const std::string &name, int depth) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        info.st_uid != ::geteuid()) {
        return;
    }
    if (!S_ISDIR(info.st_mode)) {
        (void)::unlinkat(parent, name.c_str(), 0);
        return;
    }
    if (depth >= maximumDepth) {
        return;
    }
    {
        const persistence::FileDescriptor folder(
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (folder.get() < 0 || ::fstat(folder.get(), &opened) != 0 ||
            opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
            return;
        }
        // The user's own folder: make sure its entries can be removed.
        (void)::fchmod(folder.get(), S_IRWXU);
        for (const std::string &child : namesIn(folder.get())) {
            removeEntry(folder.get(), child, depth + 1);
        }
    }
    (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

} // namespace

void sweep() noexcept {
    try {
        const auto root = persistence::privateTemporaryRoot();
        if (!root) {
            return;
        }
        const persistence::FileDescriptor folder(
            ::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) {
            return;
        }
        for (const std::string &name : namesIn(folder.get())) {
            if (name.starts_with(prefix)) {
                removeEntry(folder.get(), name, 0);
            }
        }
    } catch (...) {
        // Out of memory: what is left goes at the next sweep.
    }
}

} // namespace zorva::ui::ExportSweeper
