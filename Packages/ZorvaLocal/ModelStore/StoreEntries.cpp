/*
 * Lists a folder's entries and tests whether a path exists, taking filesystem errors as codes, so
 * an unreadable folder gives an empty list and a failed test gives false.
 */
#include "ZorvaLocal/ModelStore/StoreEntries.hpp"

namespace zorva::local::storeEntries {

namespace fs = std::filesystem;

std::vector<std::string> names(const fs::path &folder) {
    std::vector<std::string> out;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        out.push_back(it->path().filename().string());
    }
    return out;
}

bool exists(const fs::path &path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

} // namespace zorva::local::storeEntries
