#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadPlan.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaLocal/ModelSourcePolicy/ModelSourcePolicy.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::local {

// A Hub repository pinned to one commit: every file with its size and published checksum, and
// a few facts of the listing.
struct HubSnapshot {
    struct File {
        std::string path{};
        std::int64_t size = 0;
        // The large-file object id (the SHA-256 of the content), as the Hub gives it.
        std::optional<std::string> sha256{};
        // The git blob id of a file kept directly in git.
        std::optional<std::string> gitBlobSHA1{};

        // One element of a tree page: a "file" with a string path and an integer size (the
        // large-file size first); absent for anything else.
        [[nodiscard]] static std::optional<File> fromTreeElement(const core::JSONValue &element);

        static constexpr auto fields() {
            return std::tuple{core::field("path", &File::path), core::field("size", &File::size),
                              core::field("sha256", &File::sha256),
                              core::field("gitBlobSHA1", &File::gitBlobSHA1)};
        }
        friend bool operator==(const File &a, const File &b) { return core::equalFields(a, b); }
    };

    // The listing facts read from the model information.
    struct Listing {
        std::optional<std::string> license{};
        std::vector<std::string> tags{};
        std::optional<std::string> pipelineTag{};
        std::vector<std::string> baseModels{};
        std::optional<std::int64_t> safetensorsParameters{};
        std::optional<std::string> lastModified{};

        // Missing or ill-typed members are left empty.
        [[nodiscard]] static Listing read(const core::JSONValue &info);
    };

    std::string repo{};
    std::string revision{};
    std::vector<File> files{};
    std::optional<std::string> license{};
    std::vector<std::string> tags{};
    std::optional<std::string> pipelineTag{};
    std::vector<std::string> baseModels{};
    std::optional<std::int64_t> safetensorsParameters{};
    std::optional<std::string> lastModified{};

    HubSnapshot() = default;
    HubSnapshot(std::string repo, std::string revision, std::vector<File> files, Listing listing);

    // The sum of every file's size, stopping at the 64-bit maximum.
    [[nodiscard]] std::int64_t totalBytes() const;
    // The files a runtime needs: no hidden file or folder, no documents, images or videos.
    [[nodiscard]] std::vector<File> runtimeFiles() const;
    // The runtime files fetched from the Hub's file base of the repository at the commit.
    [[nodiscard]] DownloadPlan plan(std::string id, std::optional<LocalModelCard> card,
                                    const ModelSourceSettings &settings = {}) const;

    // Files sorted by path, as text.
    static void sortByPath(std::vector<File> &files);

    static constexpr auto fields() {
        using S = HubSnapshot;
        return std::tuple{core::field("repo", &S::repo),
                          core::field("revision", &S::revision),
                          core::field("files", &S::files),
                          core::field("license", &S::license),
                          core::field("tags", &S::tags),
                          core::field("pipelineTag", &S::pipelineTag),
                          core::field("baseModels", &S::baseModels),
                          core::field("safetensorsParameters", &S::safetensorsParameters),
                          core::field("lastModified", &S::lastModified)};
    }
    friend bool operator==(const HubSnapshot &a, const HubSnapshot &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::HubSnapshot::File>
    : zorva::core::FieldHash<zorva::local::HubSnapshot::File> {};
template <>
struct std::hash<zorva::local::HubSnapshot> : zorva::core::FieldHash<zorva::local::HubSnapshot> {};
