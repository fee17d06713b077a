// A models folder as the store finds it at start: entries of any name in the root and the
// staging root (folders, loose files, links to their neighbours), each folder with its card,
// install record, progress file and files, listed as the library lists them.
#include "Pages.hpp"
#include "PrivateFolder.hpp"
#include "ZorvaCore/Support/AtomicFile.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"
#include "ZorvaLocal/ModelStore/StoreEntries.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace zorva;
namespace fs = std::filesystem;

namespace {

// One name directly inside a folder.
bool isEntryName(std::string_view name) {
    // The length 2 is given because the literal holds a NUL; without it the view would end after
    // the slash and names with a NUL would pass.
    return !name.empty() && name != "." && name != ".." && name.size() < 200 &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Puts one described entry on disk: "file" makes a loose file, "link" a directory link, and any
// other kind, a missing one included, a model folder. An entry with an unusable name is skipped.
void place(const core::JSONValue &entry, const fs::path &root) {
    const std::string name = fuzz::text(entry, "name");
    if (!isEntryName(name)) {
        return;
    }
    const core::JSONValue *staging = entry["staging"];
    // Only a literal true selects the staging root; a missing or non-boolean member means the root
    // itself.
    const fs::path folder = staging && staging->boolValue() == true ? root / ".staging" : root;
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const fs::path at = folder / name;
    const std::string kind = fuzz::text(entry, "kind");
    if (kind == "file") {
        core::writeFileAtomically(at, fuzz::page(entry, "card"));
        return;
    }
    if (kind == "link") {
        // A neighbour, present or not: never a way out of the folder.
        if (const std::string target = fuzz::text(entry, "target"); isEntryName(target)) {
            // The target is a bare name, so the link resolves in the folder that holds it. A
            // failure, such as a name already taken, just leaves the link out.
            fs::create_directory_symlink(target, at, ignored);
        }
        return;
    }
    // This fails when an earlier entry left a loose file under the same name, and the entry is
    // then dropped. A folder already there is reused, so two entries can add to one folder.
    fs::create_directories(at / ".zorva", ignored);
    if (ignored) {
        return;
    }
    for (const std::string_view file : {"card", "installed", "download"}) {
        // A missing member leaves its file out, so the store also meets folders lacking some of
        // their records.
        if (entry[file]) {
            core::writeFileAtomically(at / ".zorva" / (std::string(file) + ".json"),
                                      fuzz::page(entry, file));
        }
    }
    if (const core::JSONValue *files = entry["files"]; files && files->arrayValue()) {
        for (const core::JSONValue &file : *files->arrayValue()) {
            const std::string path = fuzz::text(file, "path");
            const core::JSONValue *bytes = file["size"];
            // The path comes from the input and is joined to the folder below, so one that fails
            // the check must be skipped before anything is written.
            if (!local::ModelPath::isSafe(path) || path.size() > 100) {
                continue;
            }
            // Sizes are held to 0 to 64 bytes to keep runs fast: 5000 becomes 64, while -3 or a
            // missing size becomes 0.
            const auto length =
                std::clamp<std::int64_t>(bytes ? bytes->intValue().value_or(0) : 0, 0, 64);
            fs::create_directories((at / path).parent_path(), ignored);
            core::writeFileAtomically(at / path,
                                      std::string(static_cast<std::size_t>(length), 'x'));
        }
    }
}

// Compares whole path components, so for the root /r/Models the path /r/Models/a is inside and
// /r/Models2 is not. The root itself counts as inside. Only the text of the paths is compared;
// links are not resolved.
bool isInside(const fs::path &path, const fs::path &root) {
    const auto [end, _] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return end == root.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto input =
        core::JSONValue::parse(std::string_view(reinterpret_cast<const char *>(data), size));
    const core::JSONValue *entries = input ? (*input)["entries"] : nullptr;
    // At most 8 entries are accepted, which bounds the disk work of one run.
    if (!entries || !entries->arrayValue() || entries->arrayValue()->size() > 8) {
        return 0;
    }
    // The folder is emptied first, so that a result depends on this input alone and a crash can be
    // replayed.
    const fs::path root = fuzz::emptyPrivateFolder() / "Models";
    fs::create_directory(root);
    try {
        for (const core::JSONValue &entry : *entries->arrayValue()) {
            place(entry, root);
        }
    } catch (const fs::filesystem_error &) {
        return 0; // a name the file system refuses
    }
    // The store is created after the entries are placed, so it meets them as content already
    // there.
    const local::ModelStore store(root);
    (void)local::storeEntries::names(root);
    for (const local::InstalledModel &model : store.models()) {
        if (!local::ModelPath::isSafeID(model.id()) || !isInside(model.directory, root) ||
            model.bytesOnDisk < 0) {
            __builtin_trap();
        }
    }
    // What the store does not list as a model is held to the same rule: a path under the root and
    // a size that is not negative.
    for (const local::StoreLeftover &leftover : store.unlisted()) {
        if (!isInside(leftover.path, root) || leftover.bytes < 0) {
            __builtin_trap();
        }
    }
    (void)store.installed();
    (void)store.totalBytesOnDisk();
    return 0;
}
