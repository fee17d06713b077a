/*
 * Holds a preset as a plain value whose field list drives its equality. The same type names its
 * table, and the compiler checks that it meets the record concept.
 */
#pragma once

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::persistence {

// A named system text with parameters that a conversation can adopt.
struct PresetRecord {
    std::string id{};
    std::string name{};
    std::string system{};
    core::GenerationParameters parameters;
    core::Date createdAt{};
    core::Date updatedAt{};

    // Needed because declaring the constructor below suppresses the implicit default one.
    PresetRecord() = default;
    // Every field; an absent `updatedAt` is `createdAt`.
    PresetRecord(std::string id, std::string name, std::string system,
                 core::GenerationParameters parameters, core::Date createdAt,
                 std::optional<core::Date> updatedAt);

    static constexpr ZorvaTable databaseTable = ZorvaTable::preset;
    // Taken from the enum case, so the table's name has one source.
    static constexpr std::string_view databaseTableName = core::rawValue(databaseTable);
    // A member left out of this list would be ignored by operator==, so two presets differing only
    // there would compare equal.
    static constexpr auto fields() {
        return std::tuple{field("id", &PresetRecord::id),
                          field("name", &PresetRecord::name),
                          field("system", &PresetRecord::system),
                          field("parameters", &PresetRecord::parameters),
                          field("createdAt", &PresetRecord::createdAt),
                          field("updatedAt", &PresetRecord::updatedAt)};
    }

    friend bool operator==(const PresetRecord &a, const PresetRecord &b) {
        return core::equalFields(a, b);
    }
};

// Stops the build here if a change to the members above breaks the record concept.
static_assert(ZorvaRecord<PresetRecord>);

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::PresetRecord>
    : zorva::core::FieldHash<zorva::persistence::PresetRecord> {};
