#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaLocal/ModelSourcePolicy/ModelSourcePolicy.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::local {

// Everything one download job brings into the models folder: the model identifier, the files
// with their sizes and checksums, the base addresses to fetch them from in order, and the card
// the plan was made from.
struct DownloadPlan {
    struct File {
        std::string path{};
        std::int64_t size = 0;
        std::optional<std::string> sha256{};
        std::optional<std::string> gitBlobSHA1{};

        static constexpr auto fields() {
            return std::tuple{core::field("path", &File::path), core::field("size", &File::size),
                              core::field("sha256", &File::sha256),
                              core::field("gitBlobSHA1", &File::gitBlobSHA1)};
        }
        friend bool operator==(const File &, const File &) = default;
    };

    std::string id{};
    std::vector<File> files{};
    std::vector<core::URL> sources{};
    std::optional<LocalModelCard> card{};

    // The card's files (a SHA-256 only when it is 64 lowercase hexadecimal digits) and its
    // sources under the policy. Never fails and does not validate.
    [[nodiscard]] static DownloadPlan fromCard(const LocalModelCard &card, ModelSourcePolicy policy,
                                               const ModelSourceSettings &settings = {});

    [[nodiscard]] std::int64_t totalBytes() const;
    // "path|size|sha256|gitBlobSHA1" per file, sorted by path: the same files whatever their
    // order, identifier, sources or card.
    [[nodiscard]] std::vector<std::string> fingerprint() const;

    [[nodiscard]] core::JSONValue toJSON() const;
    // Throws core::DecodingError; a source that is not an address makes the plan unreadable.
    [[nodiscard]] static DownloadPlan fromJSON(const core::JSONValue &json);

    static constexpr auto fields() {
        return std::tuple{core::field("id", &DownloadPlan::id),
                          core::field("files", &DownloadPlan::files),
                          core::field("sources", &DownloadPlan::sources),
                          core::field("card", &DownloadPlan::card)};
    }
    friend bool operator==(const DownloadPlan &, const DownloadPlan &) = default;
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::DownloadPlan::File>
    : zorva::core::FieldHash<zorva::local::DownloadPlan::File> {};
template <>
struct std::hash<zorva::local::DownloadPlan> : zorva::core::FieldHash<zorva::local::DownloadPlan> {
};
