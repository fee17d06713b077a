#pragma once

#include <cstdint>

namespace zorva::local {

class ModelStore;
struct DownloadPlan;

// How much of a plan is already in its staging folder.
struct StagedBytes {
    // Planned sizes of finished files, plus each partial file's length up to its planned size.
    std::int64_t bytes = 0;
    // Finished files: present at their final path with exactly the planned size.
    int files = 0;

    // Reads the file system and never fails; (0, 0) for an unsafe model identifier. A path that
    // does not resolve safely inside the staging folder counts nothing.
    [[nodiscard]] static StagedBytes count(const ModelStore &store, const DownloadPlan &plan);

    friend bool operator==(const StagedBytes &, const StagedBytes &) = default;
};

} // namespace zorva::local
