#pragma once

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

// A reusable prompt: a system text and a user text with {{name}} placeholders, with its
// parameters. Every save adds a numbered PromptTemplateVersionRecord.
struct PromptTemplateRecord {
    std::string id{};
    std::string name{};
    // May contain placeholders too.
    std::string system{};
    std::string userTemplate{};
    core::GenerationParameters parameters;
    // The number of the latest saved version.
    std::int64_t currentVersion = 1;
    core::Date createdAt{};
    core::Date updatedAt{};

    // The distinct placeholder names of the system text, a line feed and the user text, in
    // order of first appearance; computed on each call.
    [[nodiscard]] std::vector<std::string> variables() const;

    static constexpr ZorvaTable databaseTable = ZorvaTable::promptTemplate;
    static constexpr std::string_view databaseTableName = core::rawValue(databaseTable);
    static constexpr auto fields() {
        return std::tuple{field("id", &PromptTemplateRecord::id),
                          field("name", &PromptTemplateRecord::name),
                          field("system", &PromptTemplateRecord::system),
                          field("userTemplate", &PromptTemplateRecord::userTemplate),
                          field("parameters", &PromptTemplateRecord::parameters),
                          field("currentVersion", &PromptTemplateRecord::currentVersion),
                          field("createdAt", &PromptTemplateRecord::createdAt),
                          field("updatedAt", &PromptTemplateRecord::updatedAt)};
    }

    friend bool operator==(const PromptTemplateRecord &a, const PromptTemplateRecord &b) {
        return core::equalFields(a, b);
    }
};

static_assert(ZorvaRecord<PromptTemplateRecord>);

// One saved version of a template; never changed after it is written.
struct PromptTemplateVersionRecord {
    std::string id{};
    std::string templateID{};
    // 1 for the first save, one more for each later save; unique within the template.
    std::int64_t version = 1;
    std::string name{};
    std::string system{};
    std::string userTemplate{};
    core::GenerationParameters parameters;
    // The user's note on the save.
    std::optional<std::string> note{};
    core::Date createdAt{};

    static constexpr ZorvaTable databaseTable = ZorvaTable::promptTemplateVersion;
    static constexpr std::string_view databaseTableName = core::rawValue(databaseTable);
    static constexpr auto fields() {
        return std::tuple{field("id", &PromptTemplateVersionRecord::id),
                          field("templateID", &PromptTemplateVersionRecord::templateID),
                          field("version", &PromptTemplateVersionRecord::version),
                          field("name", &PromptTemplateVersionRecord::name),
                          field("system", &PromptTemplateVersionRecord::system),
                          field("userTemplate", &PromptTemplateVersionRecord::userTemplate),
                          field("parameters", &PromptTemplateVersionRecord::parameters),
                          field("note", &PromptTemplateVersionRecord::note),
                          field("createdAt", &PromptTemplateVersionRecord::createdAt)};
    }

    friend bool operator==(const PromptTemplateVersionRecord &a,
                           const PromptTemplateVersionRecord &b) {
        return core::equalFields(a, b);
    }
};

static_assert(ZorvaRecord<PromptTemplateVersionRecord>);

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::PromptTemplateRecord>
    : zorva::core::FieldHash<zorva::persistence::PromptTemplateRecord> {};

template <>
struct std::hash<zorva::persistence::PromptTemplateVersionRecord>
    : zorva::core::FieldHash<zorva::persistence::PromptTemplateVersionRecord> {};
