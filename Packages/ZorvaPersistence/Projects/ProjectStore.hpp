#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Records/DeletionResult.hpp"
#include "ZorvaPersistence/Records/DocumentRecord.hpp"
#include "ZorvaPersistence/Records/ProjectRecord.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

class Database;
class ZorvaStore;

// Whether deleting a project also deletes its conversations and documents.
enum class DeleteContents : bool { no, yes };

// Projects group conversations and documents; their memories belong to them. A stored name is
// never blank: trimmed and cut to 80 characters on every write ("A project needs a name.").

ProjectRecord createProject(const ZorvaStore &store, std::string_view name,
                            std::string instructions, std::string symbol,
                            const std::optional<core::ModelRef> &defaultModel,
                            std::optional<core::RoutingMode> routingMode, core::Date at);
[[nodiscard]] std::optional<ProjectRecord> project(const ZorvaStore &store, std::string_view id);
// The same inside the caller's transaction.
[[nodiscard]] std::optional<ProjectRecord> project(Database &db, std::string_view id);
// Which projects a list holds.
enum class ProjectFilter { active, archived };
// Newest `updatedAt` first, each with its conversation, document and memory counts.
[[nodiscard]] std::vector<ProjectSummary> projects(const ZorvaStore &store, ProjectFilter filter);
// Applies `change`; the id and creation time stay, `updatedAt` becomes `at`. notFound
// ("This item").
ProjectRecord updateProject(const ZorvaStore &store, std::string_view id, core::Date at,
                            const std::function<void(ProjectRecord &)> &change);
// Counts the project row and, with its contents, its conversations and documents. Without
// them they stay, outside any project; its memories go either way.
DeletionResult deleteProject(const ZorvaStore &store, std::string_view id,
                             DeleteContents deleteContents);
// Moves into an existing project (notFound "This item") or out of any; notFound
// ("This conversation" / "This document") for an unknown row.
void setConversationProject(const ZorvaStore &store, std::string_view id,
                            const std::optional<std::string> &projectID);
void setDocumentProject(const ZorvaStore &store, std::string_view id,
                        const std::optional<std::string> &projectID);
[[nodiscard]] std::vector<ConversationRecord> conversationsInProject(const ZorvaStore &store,
                                                                     std::string_view projectID);
[[nodiscard]] std::vector<DocumentRecord> documentsInProject(const ZorvaStore &store,
                                                             std::string_view projectID);
// The documents outside every project plus, with a project, its own; oldest first.
[[nodiscard]] std::vector<std::string>
searchableDocumentIDs(const ZorvaStore &store, const std::optional<std::string> &projectID);

} // namespace zorva::persistence
