/*
 * Measures a plan's progress from file lengths in the staging folder, without hashing anything, so
 * a finished file here is not yet a verified one.
 */
#include "ZorvaLocal/DownloadCoordinator/StagedBytes.hpp"

#include "ZorvaLocal/DownloadCoordinator/DownloadPlan.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"

#include <algorithm>

namespace zorva::local {
namespace fs = std::filesystem;

StagedBytes StagedBytes::count(const ModelStore &store, const DownloadPlan &plan) {
    StagedBytes out;
    if (!ModelPath::isSafeID(plan.id)) {
        return out;
    }
    const fs::path staging = store.stagingDirectory(plan.id);
    for (const DownloadPlan::File &file : plan.files) {
        fs::path dest;
        try {
            dest = ModelStore::resolve(file.path, staging);
        } catch (const std::exception &) {
            continue;
        }
        // A missing file has no size and compares unequal, which leads on to its partial file.
        if (ModelStore::fileSize(dest) == file.size) {
            out.bytes += file.size;
            out.files += 1;
            continue;
        }
        fs::path partial = dest;
        partial += ".partial";
        if (const auto partialSize = ModelStore::fileSize(partial)) {
            // With 100 bytes planned, a partial file of 130 counts as 100. The inner max keeps the
            // clamp's bounds in order for a negative planned size.
            out.bytes +=
                std::clamp<std::int64_t>(*partialSize, 0, std::max<std::int64_t>(file.size, 0));
        }
    }
    return out;
}

} // namespace zorva::local
