// A download's progress file as a restart finds it on disk: read, the verified digests it lets
// a resumed download trust, and the file written again and read back.
#include "PrivateFolder.hpp"
#include "ZorvaCore/Support/AtomicFile.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadPersisted.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace zorva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::filesystem::path file =
        fuzz::emptyPrivateFolder() / local::DownloadPersisted::fileName;
    core::writeFileAtomically(file, std::string_view(reinterpret_cast<const char *>(data), size));
    const auto persisted = local::DownloadPersisted::read(file);
    if (!persisted) {
        return 0;
    }
    for (const auto &[path, digest] : persisted->trustedVerified(persisted->plan)) {
        const auto stored = persisted->verified.find(path);
        if (stored == persisted->verified.end() || stored->second != digest ||
            !local::ModelPath::isHex(digest, 64)) {
            __builtin_trap(); // only well-formed digests the file holds are trusted
        }
    }
    persisted->write(file);
    if (local::DownloadPersisted::read(file) != persisted) {
        __builtin_trap();
    }
    return 0;
}
