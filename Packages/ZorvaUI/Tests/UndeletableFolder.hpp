#pragma once

// A model folder whose files cannot be deleted, for the tests of a failed removal.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace zorva::ui::testing {

// Stops a folder tree's entries from being deleted while it lives: the immutable attribute for
// the superuser, whom modes do not bind, else read-only folders.
class Undeletable {
public:
    explicit Undeletable(const std::filesystem::path &root) {
        m_folders.push_back(root);
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.is_directory()) {
                m_folders.push_back(entry.path());
            }
        }
        m_held = true;
        for (const auto &folder : m_folders) {
            m_held = m_held && set(folder, true);
        }
    }
    ~Undeletable() {
        for (const auto &folder : m_folders) {
            set(folder, false);
        }
    }
    Undeletable(const Undeletable &) = delete;
    Undeletable &operator=(const Undeletable &) = delete;
    [[nodiscard]] bool held() const { return m_held; }

private:
    static bool set(const std::filesystem::path &folder, bool hold) {
        if (::geteuid() != 0) {
            std::error_code error;
            std::filesystem::permissions(folder,
                                         hold ? std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_exec
                                              : std::filesystem::perms::owner_all,
                                         error);
            return !error;
        }
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = hold ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::vector<std::filesystem::path> m_folders;
    bool m_held = false;
};

} // namespace zorva::ui::testing
