#pragma once

// A benchmark model of bench/make-local-models installed as a finished download in a models
// folder, so that the application lists, loads and answers with it as with any other.

#include "CatalogCards.hpp"
#include "LocalChatModels.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace zorva::local::bench {

// A link to the written file where the file system allows one, else a copy.
inline void placeModelFile(const std::filesystem::path &from, const std::filesystem::path &to) {
    std::error_code error;
    std::filesystem::create_hard_link(std::filesystem::canonical(from), to, error);
    if (error) {
        std::filesystem::copy_file(std::filesystem::canonical(from), to,
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// The written model `name` (with the test tokenizer) as the installed model `id` of the Qwen2
// architecture under `models`.
inline void installModel(const std::string &name, const std::string &id,
                         const std::string &displayName, const std::filesystem::path &models) {
    const std::filesystem::path source = chatFolder(name);
    const std::filesystem::path folder = models / id;
    std::filesystem::create_directories(folder);
    for (const auto &entry : std::filesystem::directory_iterator(source)) {
        placeModelFile(entry.path(), folder / entry.path().filename());
    }
    auto card = testing::validCard(id);
    card.displayName = displayName;
    card.architecture = "qwen2";
    card.contextLength = 32'768;
    card.files.clear();
    card.totalBytes = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const auto size = static_cast<std::int64_t>(entry.file_size());
        card.files.push_back(LocalModelFile{entry.path().filename().string(), size,
                                            FileDigest::sha256(entry.path(), [] { return true; }),
                                            std::nullopt});
        card.totalBytes += size;
    }
    std::sort(card.files.begin(), card.files.end(),
              [](const auto &a, const auto &b) { return a.path < b.path; });
    ModelStore::writeCard(card, folder / ".zorva");
    ModelStore::writeInstallRecord(InstallInfo{core::now(), card.revision, std::nullopt},
                                   folder / ".zorva");
}

} // namespace zorva::local::bench
