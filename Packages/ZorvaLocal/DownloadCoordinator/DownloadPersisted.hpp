#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadPlan.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace zorva::local {

class ModelStore;

// The progress file "download.json" in the ".zorva" folder of a download's staging folder: the
// plan, the files verified so far, whether a later source was used and whether the user paused.
struct DownloadPersisted {
    static constexpr std::string_view fileName = "download.json";
    // Far beyond a plan of 256 files with its card.
    static constexpr std::size_t maxFileBytes = std::size_t{16} << 20;

    DownloadPlan plan{};
    // Relative path to the lowercase SHA-256 of each staged file that passed verification.
    std::map<std::string, std::string> verified{};
    bool usedFallback = false;
    // Written only when set.
    std::optional<bool> userPaused{};

    // The progress file of a staging folder.
    [[nodiscard]] static std::filesystem::path location(const std::filesystem::path &staging);

    // A compact object; "userPaused" only when set.
    [[nodiscard]] core::JSONValue toJSON() const;
    // Throws core::DecodingError when "plan", "verified" or "usedFallback" is missing or of the
    // wrong type; unknown keys are ignored.
    [[nodiscard]] static DownloadPersisted fromJSON(const core::JSONValue &json);

    // The file decoded; absent when it is missing, a link, not a regular file, too large,
    // unreadable or does not decode.
    [[nodiscard]] static std::optional<DownloadPersisted> read(const std::filesystem::path &file);
    // The progress file of the model's staging folder; absent for an unsafe identifier too.
    [[nodiscard]] static std::optional<DownloadPersisted> read(const ModelStore &store,
                                                               std::string_view id);
    // Replaces the file whole, atomically; throws std::filesystem::filesystem_error.
    void write(const std::filesystem::path &file) const;

    // The entries of `verified` that can be trusted for `current`: none when the stored plan
    // lists other files, and otherwise only those naming a file of the plan with a well-formed
    // digest that agrees with the plan's own SHA-256 where it has one.
    [[nodiscard]] std::map<std::string, std::string>
    trustedVerified(const DownloadPlan &current) const;

    static constexpr auto fields() {
        return std::tuple{core::field("plan", &DownloadPersisted::plan),
                          core::field("verified", &DownloadPersisted::verified),
                          core::field("usedFallback", &DownloadPersisted::usedFallback),
                          core::field("userPaused", &DownloadPersisted::userPaused)};
    }
    friend bool operator==(const DownloadPersisted &, const DownloadPersisted &) = default;
};

} // namespace zorva::local
