/*
 * Keeps on-device models on disk, one folder per identifier under the root, and unfinished
 * downloads in folders of the same name under the staging root. Each holds a `.zorva` folder with
 * the model's card, joined by an install record once installed. Nothing is cached: answers are
 * read from disk on each call, and `isInstalled` is the test that the listings, install details
 * and clean-up build on. `directory` and `stagingDirectory` throw on an unsafe identifier, so the
 * lookups test it first and answer with an empty result.
 */
#include "ZorvaLocal/ModelStore/ModelStore.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/AtomicFile.hpp"
#include "ZorvaLocal/CompatibilityEngine/SystemRoots.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"
#include "ZorvaLocal/ModelStore/StoreEntries.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

namespace zorva::local {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view metaName = ".zorva";
// The attribute backup tools read to leave a folder out.
constexpr const char *backupAttribute = "user.xdg.robots.backup";

void requireSafeID(std::string_view id) {
    if (!ModelPath::isSafeID(id)) {
        throw core::ZorvaError::local("\u201C" + std::string(id) +
                                      "\u201D is not a valid model identifier.");
    }
}

// An install-record date: an internet date-time with whole seconds.
std::optional<core::Date> recordDate(const core::JSONValue *value) {
    if (!value || !value->stringValue()) {
        return std::nullopt;
    }
    const std::string &text = *value->stringValue();
    // The first 19 characters are the date and time, as in "2024-05-01T12:30:00", so index 19 is
    // where a fraction would begin. With a "Z" there the text passes; with ".5Z" it is refused.
    if (text.size() < 20 || text[19] == '.') {
        return std::nullopt;
    }
    return core::dates::parseISO8601(text);
}

// Swaps two existing paths in one atomic step, so neither name is ever absent in between. It
// returns 0 or sets errno, and is passed as a function pointer so that another exchange can take
// its place.
int renameExchange(const char *from, const char *to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
}

} // namespace

ModelStore::ModelStore(fs::path root)
    : ModelStore(std::move(root), renameExchange) {}

ModelStore::ModelStore(fs::path root, Exchange exchange)
    : m_root(root.lexically_normal())
    , m_exchange(exchange) {
    // A trailing separator would make every joined path differ from its parent's prefix test.
    if (m_root.has_relative_path() && !m_root.has_filename()) {
        // "/data/Models/" has an empty file name, and its parent path is "/data/Models". The root
        // "/" has no relative part and is left alone.
        m_root = m_root.parent_path();
    }
}

fs::path ModelStore::defaultRoot() {
    fs::path data;
    // A relative or empty XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and HOME
    // decides instead.
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        data = xdg;
    } else if (const char *home = std::getenv("HOME"); home && *home) {
        data = fs::path(home) / ".local" / "share";
    } else {
        throw std::system_error(ENOENT, std::generic_category(), "no home folder");
    }
    // Only the data folder is made here; the models folder itself waits for `prepare`.
    fs::create_directories(data);
    return data / "TEVK Zorva" / "Models";
}

void ModelStore::prepare() const {
    fs::create_directories(m_root);
    // The result is dropped on purpose to keep the store usable on a file system without user
    // attributes.
    excludeFromBackup(m_root);
}

bool ModelStore::excludeFromBackup(const fs::path &path) {
    // 5 is the length of "false" without its NUL, the length `isExcludedFromBackup` expects. Flags
    // of 0 create the attribute or replace it.
    return ::setxattr(path.c_str(), backupAttribute, "false", 5, 0) == 0;
}

bool ModelStore::isExcludedFromBackup() const {
    // A value longer than 8 bytes makes the call fail with -1, which reads as not excluded.
    char value[8] = {};
    const ssize_t length = ::getxattr(m_root.c_str(), backupAttribute, value, sizeof value);
    return length == 5 && std::string_view(value, 5) == "false";
}

fs::path ModelStore::directory(std::string_view id) const {
    requireSafeID(id);
    return m_root / std::string(id);
}

fs::path ModelStore::stagingDirectory(std::string_view id) const {
    requireSafeID(id);
    return stagingRoot() / std::string(id);
}

fs::path ModelStore::fileURL(std::string_view modelID, std::string_view path) const {
    return resolve(path, directory(modelID));
}

fs::path ModelStore::stagingFileURL(std::string_view modelID, std::string_view path) const {
    return resolve(path, stagingDirectory(modelID));
}

// Joins a card's relative path to a model folder in three steps: the path's own form is checked,
// the normalised result must still lie below the folder, and no existing part below the folder may
// be a symbolic link. Parts that do not exist yet pass, so a path can be resolved before its file
// is written.
fs::path ModelStore::resolve(std::string_view path, const fs::path &folder) {
    const std::string message = "The file path \u201C" + std::string(path);
    if (!ModelPath::isSafe(path)) {
        throw core::ZorvaError::local(message + "\u201D is not allowed.");
    }
    const fs::path base = folder.lexically_normal();
    const fs::path candidate = (base / std::string(path)).lexically_normal();
    std::string prefix = base.string();
    // Without the closing slash, a folder "/m/a" would also accept "/m/ab/x" as lying inside it.
    if (!prefix.ends_with('/')) {
        prefix += '/';
    }
    if (!candidate.string().starts_with(prefix)) {
        throw core::ZorvaError::local(message + "\u201D leaves the model folder.");
    }
    fs::path walk = base;
    std::size_t start = 0;
    // Tests each longer prefix in turn: for "weights/a.bin" first "weights", then "weights/a.bin".
    // The last step sets `start` to one past the length, which ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            walk /= std::string(path.substr(start, end - start));
            std::error_code error;
            if (fs::symlink_status(walk, error).type() == fs::file_type::symlink && !error) {
                throw core::ZorvaError::local(message +
                                              "\u201D goes through a symbolic link; it was not "
                                              "written.");
            }
        }
        start = end + 1;
    }
    return candidate;
}

// A card that is absent, is not JSON or does not convert gives the same empty result, so to the
// callers a broken card is no card.
std::optional<LocalModelCard> ModelStore::readCard(const fs::path &metaDirectory) {
    const auto text = readKernelFile(metaDirectory / "card.json");
    if (!text) {
        return std::nullopt;
    }
    const auto json = core::JSONValue::parse(*text);
    if (!json) {
        return std::nullopt;
    }
    try {
        return LocalModelCard::fromJSON(*json);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<ModelStore::InstallRecord> ModelStore::parseInstallRecord(std::string_view text) {
    const auto json = core::JSONValue::parse(text);
    if (!json || !json->objectValue()) {
        return std::nullopt;
    }
    const auto installedAt = recordDate((*json)["installedAt"]);
    const core::JSONValue *revision = (*json)["revision"];
    if (!installedAt || !revision || !revision->stringValue()) {
        return std::nullopt;
    }
    InstallRecord record{*installedAt, *revision->stringValue(), std::nullopt};
    // An absent or null `verifiedAt` means never verified. One that is present but malformed
    // rejects the whole record, and the model then no longer counts as installed.
    if (const core::JSONValue *verified = (*json)["verifiedAt"]; verified && !verified->isNull()) {
        record.verifiedAt = recordDate(verified);
        if (!record.verifiedAt) {
            return std::nullopt;
        }
    }
    return record;
}

std::optional<ModelStore::InstallRecord>
ModelStore::readInstallRecord(const fs::path &metaDirectory) {
    const auto text = readKernelFile(metaDirectory / "installed.json");
    return text ? parseInstallRecord(*text) : std::nullopt;
}

// Needs a readable card, a valid install record and each listed file at its exact size. Contents
// are not hashed here, which keeps the test cheap enough for listings; `verifyInstalled` does the
// hashing.
bool ModelStore::isInstalled(std::string_view id) const {
    if (!ModelPath::isSafeID(id)) {
        return false;
    }
    const fs::path folder = directory(id);
    const auto card = readCard(folder / metaName);
    if (!card || !readInstallRecord(folder / metaName)) {
        return false;
    }
    return std::all_of(card->files.begin(), card->files.end(), [&](const LocalModelFile &file) {
        // An empty size never equals a number, so a missing file or a link fails the comparison.
        return fileSize(folder / file.path) == file.size;
    });
}

std::optional<fs::path> ModelStore::loadableDirectory(std::string_view id) const {
    if (!isInstalled(id)) {
        return std::nullopt;
    }
    return directory(id);
}

// The installed card wins over the staged one, so during an update this still describes the
// version in place. `installedCard` leaves staging out.
std::optional<LocalModelCard> ModelStore::card(std::string_view id) const {
    if (!ModelPath::isSafeID(id)) {
        return std::nullopt;
    }
    if (auto found = readCard(directory(id) / metaName)) {
        return found;
    }
    return readCard(stagingDirectory(id) / metaName);
}

std::optional<LocalModelCard> ModelStore::installedCard(std::string_view id) const {
    if (!ModelPath::isSafeID(id)) {
        return std::nullopt;
    }
    return readCard(directory(id) / metaName);
}

std::optional<InstallInfo> ModelStore::installInfo(std::string_view id) const {
    if (!isInstalled(id)) {
        return std::nullopt;
    }
    return readInstallRecord(directory(id) / metaName);
}

std::optional<std::string> ModelStore::installedRevision(std::string_view id) const {
    if (auto info = installInfo(id)) {
        return std::move(info->revision);
    }
    return std::nullopt;
}

// Writes each slash as "\/", which JSON reads back as a plain "/": "a/b" is stored as "a\/b" and
// parses to the same text.
std::string ModelStore::cardFileText(const LocalModelCard &card) {
    const std::string compact = core::encode(card).serialized(false);
    std::string out;
    out.reserve(compact.size() + 16);
    for (const char c : compact) {
        // A slash only ever stands inside a string.
        if (c == '/') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// `parseInstallRecord` must be able to read this back, so the dates have to stay in a form
// `recordDate` accepts, without fractions of a second. `verifiedAt` is left out rather than
// written as null.
std::string ModelStore::installRecordText(const InstallRecord &record) {
    core::JSONValue json = core::JSONValue::Object{};
    json.set("installedAt", core::dates::iso8601(record.installedAt));
    json.set("revision", record.revision);
    if (record.verifiedAt) {
        json.set("verifiedAt", core::dates::iso8601(*record.verifiedAt));
    }
    return json.serialized(false);
}

void ModelStore::writeCard(const LocalModelCard &card, const fs::path &metaDirectory) {
    fs::create_directories(metaDirectory);
    core::writeFileAtomically(metaDirectory / "card.json", cardFileText(card), 0644);
}

// Unlike `writeCard`, this does not create the metadata folder itself.
void ModelStore::writeInstallRecord(const InstallRecord &record, const fs::path &metaDirectory) {
    core::writeFileAtomically(metaDirectory / "installed.json", installRecordText(record), 0644);
}

std::optional<std::int64_t> ModelStore::availableDiskBytes() const {
    fs::path at = m_root;
    // The root may not exist yet, and `statvfs` needs a path that does, so the nearest existing
    // ancestor stands in for it.
    while (!storeEntries::exists(at) && at != at.root_path() && at.has_parent_path()) {
        at = at.parent_path();
    }
    struct statvfs figures {};
    if (::statvfs(at.c_str(), &figures) != 0) {
        return std::nullopt;
    }
    // `f_bavail` counts the blocks open to ordinary users, in units of `f_frsize`: 1,000 blocks of
    // 4,096 bytes make 4,096,000. Widening before multiplying keeps the product in 64 bits.
    return static_cast<std::int64_t>(figures.f_bavail) *
           static_cast<std::int64_t>(figures.f_frsize);
}

std::optional<std::int64_t> ModelStore::fileSize(const fs::path &path) {
    struct stat info {};
    // `lstat` looks at a link itself rather than its target, so links are refused along with
    // folders and missing paths.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(info.st_size);
}

// Measures the space taken on disk rather than the lengths of the files. A missing folder gives 0,
// and an error on the way ends the walk with the sum so far. Links to folders are not followed.
std::int64_t ModelStore::allocatedBytes(const fs::path &folder) {
    std::int64_t sum = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            // `st_blocks` counts units of 512 bytes whatever the file system's block size, so 8
            // blocks are 4,096 bytes. A sparse file therefore counts for less than its length.
            sum += static_cast<std::int64_t>(info.st_blocks) * 512;
        }
    }
    return sum;
}

std::vector<InstalledModel> ModelStore::models() const {
    // A model being updated stands under both roots; the set lists it once and puts the result in
    // name order.
    std::set<std::string> names;
    for (auto &name : storeEntries::names(m_root)) {
        names.insert(std::move(name));
    }
    for (auto &name : storeEntries::names(stagingRoot())) {
        names.insert(std::move(name));
    }
    std::vector<InstalledModel> out;
    for (const std::string &name : names) {
        if (!ModelPath::isSafeID(name)) {
            continue;
        }
        auto found = card(name);
        // The card must name the folder it lies in, since later lookups go by that identifier.
        if (!found || found->id != name) {
            continue;
        }
        InstalledModel model{std::move(*found), directory(name), 0, std::nullopt, false};
        model.isComplete = isInstalled(name);
        // The staging folder is reported only when there is no folder under the root. A damaged
        // install keeps its own path even if a download is staged for it.
        if (!model.isComplete && !storeEntries::exists(model.directory)) {
            model.directory = stagingDirectory(name);
        }
        model.bytesOnDisk = bytesOnDisk(name);
        if (const auto record = readInstallRecord(directory(name) / metaName)) {
            model.installedAt = record->installedAt;
        }
        out.push_back(std::move(model));
    }
    return out;
}

std::vector<InstalledModel> ModelStore::installed() const {
    auto all = models();
    std::erase_if(all, [](const InstalledModel &model) { return !model.isComplete; });
    return all;
}

std::int64_t ModelStore::bytesOnDisk(std::string_view id) const {
    if (!ModelPath::isSafeID(id)) {
        return 0;
    }
    // Covers both places, so a model with a staged update counts its old and new files together.
    return allocatedBytes(directory(id)) + allocatedBytes(stagingDirectory(id));
}

std::int64_t ModelStore::totalBytesOnDisk() const {
    return allocatedBytes(m_root);
}

std::vector<fs::path> ModelStore::orphanPaths() const {
    // By name within each root, so that a listing reads the same every time.
    const auto sorted = [](std::vector<std::string> names) {
        std::ranges::sort(names);
        return names;
    };
    std::vector<fs::path> orphans;
    for (const std::string &name : sorted(storeEntries::names(m_root))) {
        if (name == ".DS_Store" || name == ".staging") {
            continue;
        }
        if (!ModelPath::isSafeID(name) || !readCard(m_root / name / metaName)) {
            orphans.push_back(m_root / name);
        }
    }
    for (const std::string &name : sorted(storeEntries::names(stagingRoot()))) {
        if (name == ".DS_Store") {
            continue;
        }
        const fs::path meta = stagingRoot() / name / metaName;
        // A staged folder also survives on its `download.json` alone, so a download whose card
        // cannot be read is not swept away. Under the root only a readable card counts.
        if (!ModelPath::isSafeID(name) || (!readCard(meta) && !fileSize(meta / "download.json"))) {
            orphans.push_back(stagingRoot() / name);
        }
    }
    return orphans;
}

std::vector<fs::path> ModelStore::incompleteModelPaths() const {
    std::vector<std::string> names = storeEntries::names(m_root);
    std::ranges::sort(names);
    std::vector<fs::path> out;
    for (const std::string &name : names) {
        if (!ModelPath::isSafeID(name)) {
            continue;
        }
        const auto found = readCard(m_root / name / metaName);
        // Asks for a readable card where `orphanPaths` asks for its absence, so no folder with a
        // safe name appears in both lists.
        if (found && (found->id != name || !isInstalled(name))) {
            out.push_back(m_root / name);
        }
    }
    return out;
}

std::int64_t ModelStore::removeOrphans() const {
    std::int64_t total = 0;
    for (const fs::path &orphan : orphanPaths()) {
        // Measured before the removal, because afterwards nothing is left to measure. An error on
        // one orphan does not keep the others from being removed.
        total += allocatedBytes(orphan);
        std::error_code error;
        fs::remove_all(orphan, error);
    }
    pruneStagingRoot();
    return total;
}

std::vector<StoreLeftover> ModelStore::unlisted() const {
    std::vector<StoreLeftover> out;
    for (fs::path &path : orphanPaths()) {
        // A file lying loose in the root counts in the total as much as a folder's files.
        struct stat info {};
        // `allocatedBytes` walks folders and gives 0 for a plain file, so a loose file is measured
        // directly.
        const std::int64_t bytes = ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
                                       ? static_cast<std::int64_t>(info.st_blocks) * 512
                                       : allocatedBytes(path);
        out.push_back(StoreLeftover{std::move(path), bytes, false});
    }
    for (fs::path &path : incompleteModelPaths()) {
        const std::int64_t bytes = allocatedBytes(path);
        out.push_back(StoreLeftover{std::move(path), bytes, true});
    }
    const fs::path staging = stagingRoot();
    std::ranges::stable_sort(out, {}, [&](const StoreLeftover &leftover) {
        // False sorts before true, so entries under the root come first and staged ones after,
        // each group by name: "b" in the root precedes "a" in staging.
        return std::pair(leftover.path.parent_path() == staging, leftover.path.filename());
    });
    return out;
}

// Removes what `unlisted` reports. A staged download with a readable card is in neither list, so
// it stays and can still be continued.
std::int64_t ModelStore::removeUnlisted() const {
    std::int64_t total = removeOrphans();
    for (const fs::path &model : incompleteModelPaths()) {
        total += allocatedBytes(model);
        std::error_code error;
        fs::remove_all(model, error);
    }
    return total;
}

void ModelStore::pruneStagingRoot() const {
    std::error_code error;
    fs::directory_iterator it(stagingRoot(), error);
    if (error) {
        return;
    }
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            return;
        }
        // Anything else here, such as another model's download, keeps the staging root in place.
        if (it->path().filename() != ".DS_Store") {
            return;
        }
    }
    fs::remove_all(stagingRoot(), error);
}

} // namespace zorva::local
