/*
 * Holds the findings about one Hub repository as a plain value that can be compared and hashed.
 * The inspection step fills it, and the compatibility verdict is then drawn from it without
 * further requests. Equality and hashing share one list of fields, so they stay in agreement.
 */
#pragma once

#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaLocal/HuggingFaceResolver/HubSnapshot.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::local {

// What a close look at a Hub repository found: its files at one commit, what a download would
// take and leave, and what its listing and configuration say.
struct HubRepositoryInspection {
    // Keeps every file read from the tree, including those that plannedFiles leaves out.
    HubSnapshot snapshot{};
    std::string author{};
    std::string name{};
    // Absent or empty, it rules out a supported verdict.
    std::optional<std::string> modelType{};
    std::vector<std::string> architectures{};
    bool requiresCustomCode = false;
    // When this or isDisabled is set, inspect() reads no file tree, so plannedFiles is empty.
    bool isGated = false;
    bool isDisabled = false;
    // Compared exactly with "mlx"; a tag of that name serves as well.
    std::optional<std::string> libraryName{};
    std::optional<std::string> license{};
    std::vector<std::string> baseModels{};
    std::optional<std::string> pipelineTag{};
    // Never below 1.
    std::optional<std::int64_t> contextLength{};
    std::optional<std::int64_t> quantizationBits{};
    // Says what the configuration declares, not what the runtime can use; a text-only verdict is
    // still possible.
    bool hasVisionConfig = false;
    // Needs the exact path "tokenizer.json"; one in a subfolder does not count.
    bool hasTokenizer = false;
    bool hasChatTemplate = false;
    // In path order.
    std::vector<HubSnapshot::File> plannedFiles{};
    // Names found but not planned, such as files of other types or over the size limit. They feed
    // the explanations in the verdict.
    std::vector<std::string> ignoredFiles{};

    // The planned ".safetensors" files, in order.
    [[nodiscard]] std::vector<HubSnapshot::File> weightFiles() const;
    // The sum of the planned sizes, stopping at the 64-bit maximum.
    [[nodiscard]] std::int64_t plannedBytes() const;

    // A new member must be added here as well, or equality and the hash would overlook it.
    static constexpr auto fields() {
        using I = HubRepositoryInspection;
        return std::tuple{core::field("snapshot", &I::snapshot),
                          core::field("author", &I::author),
                          core::field("name", &I::name),
                          core::field("modelType", &I::modelType),
                          core::field("architectures", &I::architectures),
                          core::field("requiresCustomCode", &I::requiresCustomCode),
                          core::field("isGated", &I::isGated),
                          core::field("isDisabled", &I::isDisabled),
                          core::field("libraryName", &I::libraryName),
                          core::field("license", &I::license),
                          core::field("baseModels", &I::baseModels),
                          core::field("pipelineTag", &I::pipelineTag),
                          core::field("contextLength", &I::contextLength),
                          core::field("quantizationBits", &I::quantizationBits),
                          core::field("hasVisionConfig", &I::hasVisionConfig),
                          core::field("hasTokenizer", &I::hasTokenizer),
                          core::field("hasChatTemplate", &I::hasChatTemplate),
                          core::field("plannedFiles", &I::plannedFiles),
                          core::field("ignoredFiles", &I::ignoredFiles)};
    }
    friend bool operator==(const HubRepositoryInspection &a, const HubRepositoryInspection &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

// Hashes through the same field list as operator==, so equal inspections have equal hashes, as
// unordered containers require.
template <>
struct std::hash<zorva::local::HubRepositoryInspection>
    : zorva::core::FieldHash<zorva::local::HubRepositoryInspection> {};
