/*
 * Pairs heif_init with heif_deinit in one function-local static, so concurrent first calls still
 * initialise once and later calls do nothing more.
 */
#include "ZorvaLocal/VisionPreprocessor/HeifHandles.hpp"

namespace zorva::local {

namespace {

struct HeifLibrary {
    HeifLibrary() { heif_init(nullptr); }
    ~HeifLibrary() { heif_deinit(); }
    HeifLibrary(const HeifLibrary &) = delete;
    HeifLibrary &operator=(const HeifLibrary &) = delete;
};

} // namespace

void useHeifLibrary() {
    static const HeifLibrary library;
}

} // namespace zorva::local
