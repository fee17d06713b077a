/*
 * Describes one model held in memory and makes that description comparable, hashable and codable
 * as plain data. Loading fills the struct, and the small accessors turn its optional facts into
 * answers with defaults. The fields() table pairs the data members with their names, and the
 * equality and hash definitions hand the work to shared field helpers. The path coder comes first
 * so that it is declared before the struct that holds a path.
 */
#pragma once

#include "ZorvaCore/Domain/Capability.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaLocal/ModelFamilyAdapters/FamilyThinkingBehavior.hpp"
#include "ZorvaLocal/ModelFamilyAdapters/VisionLimits.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <tuple>

// A folder codes as its path text.
template <>
struct zorva::core::Coder<std::filesystem::path> {
    static JSONValue encode(const std::filesystem::path &value, const CodingOptions &) {
        return JSONValue(value.string());
    }
    static std::filesystem::path decode(const CodingReader &reader) {
        return std::filesystem::path(reader.string());
    }
};

namespace zorva::local {

// The facts of one model in memory, as its load found them.
struct LoadedModelInfo {
    std::string modelID;
    std::filesystem::path directory;
    std::optional<std::string> architecture;
    std::optional<std::int64_t> contextLength;
    bool hasVision = false;
    bool hasChatTemplate = false;
    bool templateSupportsTools = false;
    std::optional<std::int64_t> weightsMemoryBytes;
    double loadTime = 0; // seconds
    core::Date loadedAt{};
    std::optional<std::string> family;
    std::optional<FamilyThinkingBehavior> thinkingBehavior;
    std::optional<VisionLimits> vision;
    std::optional<std::string> quantization; // "4-bit"
    std::optional<std::string> revision;

    // Text always; vision, tools and reasoning as the facts allow.
    [[nodiscard]] std::set<core::Capability> capabilities() const;
    // An absent behavior is treated as none, so callers need not tell an unknown family from one
    // that doesn't think.
    [[nodiscard]] ThinkingSupport thinking() const noexcept {
        return support(thinkingBehavior.value_or(FamilyThinkingBehavior::none), false);
    }
    // Without vision limits the answer is 0, so a text model accepts no images.
    [[nodiscard]] std::int64_t maxImages() const noexcept { return vision ? vision->maxImages : 0; }

    // Keep this table in step with the data members: a new member needs an entry here to be seen
    // by code that works from the table. The strings are the names the fields go by, so renaming
    // one changes more than a label.
    static constexpr auto fields() {
        using I = LoadedModelInfo;
        using core::field;
        return std::tuple{field("modelID", &I::modelID),
                          field("directory", &I::directory),
                          field("architecture", &I::architecture),
                          field("contextLength", &I::contextLength),
                          field("hasVision", &I::hasVision),
                          field("hasChatTemplate", &I::hasChatTemplate),
                          field("templateSupportsTools", &I::templateSupportsTools),
                          field("weightsMemoryBytes", &I::weightsMemoryBytes),
                          field("loadTime", &I::loadTime),
                          field("loadedAt", &I::loadedAt),
                          field("family", &I::family),
                          field("thinkingBehavior", &I::thinkingBehavior),
                          field("vision", &I::vision),
                          field("quantization", &I::quantization),
                          field("revision", &I::revision)};
    }
    friend bool operator==(const LoadedModelInfo &a, const LoadedModelInfo &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

// Hashing goes through the same field machinery as equality, which keeps equal values on equal
// hashes.
template <>
struct std::hash<zorva::local::LoadedModelInfo>
    : zorva::core::FieldHash<zorva::local::LoadedModelInfo> {};
