/*
 * Carries one listed model from the parsed reply to the caller, as a value compared and hashed
 * through a single field list. Optional members stay empty when the listing lacks the fact, so
 * unknown is kept apart from zero or blank.
 */
#pragma once

#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaLocal/HubDiscovery/HubCompatibility.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::local {

// One model of the Hub listing with its preliminary verdict; identified by `repo`.
struct HubSearchResult {
    std::string repo{};
    std::string author{};
    std::string name{};
    // The listing's "sha" member, taken as it is without a check of its form.
    std::optional<std::string> revision{};
    std::optional<std::string> pipelineTag{};
    std::optional<std::string> libraryName{};
    std::vector<std::string> tags{};
    std::optional<std::int64_t> downloads{};
    std::optional<std::int64_t> likes{};
    // Kept as the text received, not parsed into a time.
    std::optional<std::string> lastModified{};
    bool isGated = false;
    std::optional<std::string> modelType{};
    // Read from the config, the tags or the name, and from 1 to 16 when `searchResult` sets it.
    std::optional<std::int64_t> quantizationBits{};
    std::optional<std::int64_t> safetensorsParameters{};
    // Calculated from the parameter count and the bits, so it is empty whenever the count is.
    std::optional<std::int64_t> estimatedBytes{};
    // For a search result, false means only that the listed config shows no template.
    bool hasChatTemplate = false;
    // Starts as a refusal, so a result whose verdict was not set cannot pass as supported.
    HubCompatibility preliminary = HubCompatibility::unsupported("Not checked yet.");

    // Refers to the member itself, so the reference must not outlive this object.
    [[nodiscard]] const std::string &id() const noexcept { return repo; }

    static constexpr auto fields() {
        using R = HubSearchResult;
        return std::tuple{core::field("repo", &R::repo),
                          core::field("author", &R::author),
                          core::field("name", &R::name),
                          core::field("revision", &R::revision),
                          core::field("pipelineTag", &R::pipelineTag),
                          core::field("libraryName", &R::libraryName),
                          core::field("tags", &R::tags),
                          core::field("downloads", &R::downloads),
                          core::field("likes", &R::likes),
                          core::field("lastModified", &R::lastModified),
                          core::field("isGated", &R::isGated),
                          core::field("modelType", &R::modelType),
                          core::field("quantizationBits", &R::quantizationBits),
                          core::field("safetensorsParameters", &R::safetensorsParameters),
                          core::field("estimatedBytes", &R::estimatedBytes),
                          core::field("hasChatTemplate", &R::hasChatTemplate),
                          core::field("preliminary", &R::preliminary)};
    }
    friend bool operator==(const HubSearchResult &a, const HubSearchResult &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::HubSearchResult>
    : zorva::core::FieldHash<zorva::local::HubSearchResult> {};
