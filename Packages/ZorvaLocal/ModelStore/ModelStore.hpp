#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::local {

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

// The downloaded models: one folder per model id under the root, each with a ".zorva" folder
// holding "card.json" and "installed.json"; downloads in progress under ".staging". Holds
// nothing in memory: every call reads the disk.
class ModelStore {
public:
    using InstallRecord = InstallInfo;

    explicit ModelStore(std::filesystem::path root);

    // $XDG_DATA_HOME (default ~/.local/share)/TEVK Zorva/Models; creates the data folder.
    [[nodiscard]] static std::filesystem::path defaultRoot();

    [[nodiscard]] const std::filesystem::path &root() const noexcept { return m_root; }
    // Creates the root with its parents.
    void prepare() const;
    // No backup exclusion exists on this platform.
    [[nodiscard]] bool isExcludedFromBackup() const { return false; }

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
    // Deletes entries the store does not account for; the bytes they took.
    std::int64_t removeOrphans() const;

private:
    void pruneStagingRoot() const;
    [[nodiscard]] static std::optional<LocalModelCard>
    readCard(const std::filesystem::path &metaDirectory);
    [[nodiscard]] static std::optional<InstallRecord>
    readInstallRecord(const std::filesystem::path &metaDirectory);

    std::filesystem::path m_root;
};

} // namespace zorva::local
