#include "ZorvaUI/App/ExportSweeper.hpp"

#include "ZorvaPersistence/Support/FileDescriptor.hpp"
#include "ZorvaPersistence/Support/PrivateFolder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zorva::ui::ExportSweeper {
namespace {

// The folders live exports hold, with how many holds each.
std::mutex holdsMutex;
std::map<std::string, int> &holds() {
    static std::map<std::string, int> all;
    return all;
}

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
// True when the entry went.
bool removeEntry(int parent, const std::string &name, int depth) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        info.st_uid != ::geteuid()) {
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        return ::unlinkat(parent, name.c_str(), 0) == 0;
    }
    if (depth >= maximumDepth) {
        return false;
    }
    {
        const persistence::FileDescriptor folder(
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (folder.get() < 0 || ::fstat(folder.get(), &opened) != 0 ||
            opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
            return false;
        }
        // The user's own folder: make sure its entries can be removed.
        (void)::fchmod(folder.get(), S_IRWXU);
        for (const std::string &child : namesIn(folder.get())) {
            (void)removeEntry(folder.get(), child, depth + 1);
        }
    }
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

// Removes the root's export entries for which `remove` says so; returns how many went.
template <class Predicate>
int sweepWhere(Predicate remove) noexcept {
    int removed = 0;
    try {
        const auto root = persistence::privateTemporaryRoot();
        if (!root) {
            return removed;
        }
        const persistence::FileDescriptor folder(
            ::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) {
            return removed;
        }
        for (const std::string &name : namesIn(folder.get())) {
            if (name.starts_with(prefix) && remove(name) && removeEntry(folder.get(), name, 0)) {
                ++removed;
            }
        }
    } catch (...) {
        // Out of memory: what is left goes at the next sweep.
    }
    return removed;
}

} // namespace

void sweep() noexcept {
    (void)sweepWhere([](const std::string &) { return true; });
}

int sweepClosing(const std::vector<std::string> &folders) noexcept {
    // A folder made after the listing cannot be in it, and a hold is taken before its folder
    // is made, so checking the holds per name under the lock keeps every live export.
    return sweepWhere([&folders](const std::string &name) {
        if (std::find(folders.begin(), folders.end(), name) != folders.end()) {
            return true;
        }
        const std::scoped_lock lock(holdsMutex);
        return !holds().contains(name);
    });
}

Hold::Hold(std::string folder)
    : m_folder(std::move(folder)) {
    const std::scoped_lock lock(holdsMutex);
    ++holds()[m_folder];
}

Hold::~Hold() {
    const std::scoped_lock lock(holdsMutex);
    const auto found = holds().find(m_folder);
    if (found != holds().end() && --found->second == 0) {
        holds().erase(found);
    }
}

} // namespace zorva::ui::ExportSweeper
