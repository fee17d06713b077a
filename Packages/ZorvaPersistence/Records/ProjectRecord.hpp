#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::persistence {

// A named group of conversations with its own instructions, icon, default model and routing
// mode.
struct ProjectRecord {
    std::string id{};
    std::string name{};
    // May be empty; given to the models of the project's conversations.
    std::string instructions{};
    // The icon shown for the project ("folder" for new projects).
    std::string symbol{};
    std::optional<core::ModelRef> defaultModel{};
    std::optional<core::RoutingMode> routingMode{};
    bool archived = false;
    core::Date createdAt{};
    core::Date updatedAt{};

    ProjectRecord() = default;
    // An absent `updatedAt` is `createdAt`.
    ProjectRecord(std::string id, std::string name, std::string instructions, std::string symbol,
                  std::optional<core::ModelRef> defaultModel,
                  std::optional<core::RoutingMode> routingMode, bool archived, core::Date createdAt,
                  std::optional<core::Date> updatedAt);

    static constexpr ZorvaTable databaseTable = ZorvaTable::project;
    static constexpr std::string_view databaseTableName = core::rawValue(databaseTable);
    static constexpr auto fields() {
        return std::tuple{field("id", &ProjectRecord::id),
                          field("name", &ProjectRecord::name),
                          field("instructions", &ProjectRecord::instructions),
                          field("symbol", &ProjectRecord::symbol),
                          field("defaultModel", &ProjectRecord::defaultModel),
                          field("routingMode", &ProjectRecord::routingMode),
                          field("archived", &ProjectRecord::archived),
                          field("createdAt", &ProjectRecord::createdAt),
                          field("updatedAt", &ProjectRecord::updatedAt)};
    }

    friend bool operator==(const ProjectRecord &a, const ProjectRecord &b) {
        return core::equalFields(a, b);
    }
};

static_assert(ZorvaRecord<ProjectRecord>);

// A project with how many conversations (archived ones included), documents and memories
// (disabled ones included) belong to it. Not stored.
struct ProjectSummary {
    ProjectRecord project;
    std::int64_t conversationCount = 0;
    std::int64_t documentCount = 0;
    std::int64_t memoryCount = 0;

    [[nodiscard]] const std::string &id() const noexcept { return project.id; }

    static constexpr auto fields() {
        return std::tuple{field("project", &ProjectSummary::project),
                          field("conversationCount", &ProjectSummary::conversationCount),
                          field("documentCount", &ProjectSummary::documentCount),
                          field("memoryCount", &ProjectSummary::memoryCount)};
    }

    friend bool operator==(const ProjectSummary &, const ProjectSummary &) = default;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::ProjectRecord>
    : zorva::core::FieldHash<zorva::persistence::ProjectRecord> {};

template <>
struct std::hash<zorva::persistence::ProjectSummary>
    : zorva::core::FieldHash<zorva::persistence::ProjectSummary> {};
