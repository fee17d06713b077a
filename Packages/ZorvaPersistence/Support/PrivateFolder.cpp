#include "ZorvaPersistence/Support/PrivateFolder.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <system_error>

namespace zorva::persistence {
namespace {

[[noreturn]] void fail(const char *what, const std::filesystem::path &path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::system_category()));
}

} // namespace

void createPrivateFolder(const std::filesystem::path &folder) {
    const std::filesystem::path leaf = folder.has_filename() ? folder : folder.parent_path();
    if (::mkdir(leaf.c_str(), 0700) == 0) {
        return;
    }
    int error = errno;
    if (error == ENOENT && leaf.has_parent_path()) {
        std::filesystem::create_directories(leaf.parent_path());
        if (::mkdir(leaf.c_str(), 0700) == 0) {
            return;
        }
        error = errno;
    }
    std::error_code ignored;
    if (error == EEXIST && std::filesystem::is_directory(leaf, ignored)) {
        return;
    }
    fail("cannot create a private folder", leaf, error);
}

} // namespace zorva::persistence
