#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaLocal/ModelStore/InstalledVerification.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::local {

class ModelCatalog;

// When a model was installed and last found intact.
struct InstallInfo {
    core::Date installedAt{};
    std::string revision{};
    std::optional<core::Date> verifiedAt{};

    friend bool operator==(const InstallInfo &, const InstallInfo &) = default;
};

// One model found in the store, complete or partly downloaded.
struct InstalledModel {
    LocalModelCard card;
    std::filesystem::path directory;
    std::int64_t bytesOnDisk = 0;
    std::optional<core::Date> installedAt{};
    bool isComplete = false;

    [[nodiscard]] const std::string &id() const { return card.id; }
    friend bool operator==(const InstalledModel &, const InstalledModel &) = default;
};

// An entry of the store that installed() does not list and no download accounts for: where it
// lies, the bytes it takes on the volume, and whether it is a model folder with a readable card
// that is no complete installation (kept by removeOrphans()) rather than an orphan.
struct StoreLeftover {
    std::filesystem::path path;
    std::int64_t bytes = 0;
    bool isIncompleteModel = false;
    friend bool operator==(const StoreLeftover &, const StoreLeftover &) = default;
};

// The downloaded models: one folder per model id under the root, each with a ".zorva" folder
// holding "card.json" and "installed.json"; downloads in progress under ".staging". Holds
// nothing in memory: every call reads the disk.
class ModelStore {
public:
    using InstallRecord = InstallInfo;
    // Swaps two paths on one volume in one step; 0, or -1 with errno set.
    using Exchange = int (*)(const char *from, const char *to);

    explicit ModelStore(std::filesystem::path root);
    // A store whose promotions swap folders with `exchange` instead of renameat2.
    ModelStore(std::filesystem::path root, Exchange exchange);

    // $XDG_DATA_HOME (default ~/.local/share)/TEVK Zorva/Models; creates the data folder.
    [[nodiscard]] static std::filesystem::path defaultRoot();

    [[nodiscard]] const std::filesystem::path &root() const noexcept { return m_root; }
    // Creates the root with its parents and marks it as excluded from backups (a failure to
    // mark is ignored).
    void prepare() const;
    // Whether the root carries the backup exclusion.
    [[nodiscard]] bool isExcludedFromBackup() const;
    // Sets the extended attribute that backup tools read ("user.xdg.robots.backup" = "false");
    // false when the volume refuses it.
    static bool excludeFromBackup(const std::filesystem::path &path);

    // Throw ZorvaError.local for an id that is not a safe folder name.
    [[nodiscard]] std::filesystem::path directory(std::string_view id) const;
    [[nodiscard]] std::filesystem::path stagingRoot() const { return m_root / ".staging"; }
    [[nodiscard]] std::filesystem::path stagingDirectory(std::string_view id) const;
    [[nodiscard]] std::filesystem::path fileURL(std::string_view modelID,
                                                std::string_view path) const;
    [[nodiscard]] std::filesystem::path stagingFileURL(std::string_view modelID,
                                                       std::string_view path) const;
    // A relative path inside a folder, refusing one that could reach outside it or goes
    // through a symbolic link.
    [[nodiscard]] static std::filesystem::path resolve(std::string_view path,
                                                       const std::filesystem::path &folder);

    [[nodiscard]] bool isInstalled(std::string_view id) const;
    [[nodiscard]] std::optional<std::filesystem::path> loadableDirectory(std::string_view id) const;
    [[nodiscard]] std::optional<LocalModelCard> card(std::string_view id) const;
    [[nodiscard]] std::optional<LocalModelCard> installedCard(std::string_view id) const;
    [[nodiscard]] std::optional<InstallInfo> installInfo(std::string_view id) const;
    [[nodiscard]] std::optional<std::string> installedRevision(std::string_view id) const;

    static void writeCard(const LocalModelCard &card, const std::filesystem::path &metaDirectory);
    static void writeInstallRecord(const InstallRecord &record,
                                   const std::filesystem::path &metaDirectory);
    // The card file's text: sorted keys, compact, slashes escaped.
    [[nodiscard]] static std::string cardFileText(const LocalModelCard &card);
    [[nodiscard]] static std::string installRecordText(const InstallRecord &record);
    [[nodiscard]] static std::optional<InstallRecord> parseInstallRecord(std::string_view text);

    [[nodiscard]] std::optional<std::int64_t> availableDiskBytes() const;
    // The length of a regular file (a link is not followed); absent for anything else.
    [[nodiscard]] static std::optional<std::int64_t> fileSize(const std::filesystem::path &path);

    // Every model with a card, sorted by id; complete or not.
    [[nodiscard]] std::vector<InstalledModel> models() const;
    [[nodiscard]] std::vector<InstalledModel> installed() const;
    [[nodiscard]] std::int64_t bytesOnDisk(std::string_view id) const;
    [[nodiscard]] std::int64_t totalBytesOnDisk() const;
    // Allocated bytes of the regular files below a folder, hidden ones included.
    [[nodiscard]] static std::int64_t allocatedBytes(const std::filesystem::path &folder);
    // Deletes the entries the store does not account for, whatever they are: in the root, those
    // that are no safe id or have no readable card; in the staging root, those that are no safe
    // id or have neither a readable card nor a download's progress file. The bytes they took.
    std::int64_t removeOrphans() const;
    // Everything installed() leaves out that no download accounts for, root entries by name
    // before staging ones: the orphans, and the model folders whose card is readable but that
    // are no complete installation (no install record, a file missing or of another size, a
    // card naming another model). All of it counts in totalBytesOnDisk().
    [[nodiscard]] std::vector<StoreLeftover> unlisted() const;
    // Deletes the orphans and those model folders (never a staging folder with a card or a
    // progress file); the bytes they took. Nothing in the system calls it on its own: only the
    // user asks for it.
    std::int64_t removeUnlisted() const;

    // Re-reads every file of an installed model against its card. Never fails; an intact check
    // records its time in the install record.
    [[nodiscard]] InstalledVerification
    verifyInstalled(std::string_view id, const std::function<bool()> &shouldContinue) const;
    void recordVerification(std::string_view id, core::Date at) const;
    [[nodiscard]] std::optional<ModelUpdate> availableUpdate(const LocalModelCard &card) const;
    [[nodiscard]] std::vector<ModelUpdate> availableUpdates(const ModelCatalog &catalog) const;

    // Makes the staging folder the model folder, swapping out a previous installation.
    void promoteStaging(std::string_view id) const;
    // Completes every promotion cut short after its swap.
    void finishInterruptedPromotions() const;
    // Completes interrupted promotions, then promotes every ready staging folder; the
    // identifiers promoted.
    std::vector<std::string> finishInterruptedInstalls() const;
    // Moves a download of the older layout (in the model folder) into the staging root.
    bool migrateLegacyDownload(std::string_view id) const;
    // Deletes the staging folder; the bytes it took.
    std::int64_t removeStaging(std::string_view id) const;
    // Deletes the staging folder and the model folder; the bytes they took. A folder that is a
    // link goes as a link, its target staying, and counts no bytes.
    std::int64_t remove(std::string_view id) const;
    // Whether anything of the model is left: its model or staging folder, or a link there.
    [[nodiscard]] bool hasFolders(std::string_view id) const;
    // Deletes every entry of the root and of the staging root, whatever it is, a link as a
    // link; the bytes of what went. What cannot be deleted stays, silently.
    std::int64_t removeAll() const;

private:
    void pruneStagingRoot() const;
    [[nodiscard]] std::vector<std::filesystem::path> orphanPaths() const;
    [[nodiscard]] std::vector<std::filesystem::path> incompleteModelPaths() const;
    void endPromotion(std::string_view id) const;
    // Renames a folder inside the staging root to a name that is no model identifier, then
    // deletes it; a leftover that cannot be deleted is never promoted.
    void discard(const std::filesystem::path &folder) const;
    void removeDiscardedLeftovers() const;
    [[nodiscard]] static std::optional<LocalModelCard>
    readCard(const std::filesystem::path &metaDirectory);
    [[nodiscard]] static std::optional<InstallRecord>
    readInstallRecord(const std::filesystem::path &metaDirectory);

    std::filesystem::path m_root;
    Exchange m_exchange;
};

} // namespace zorva::local
