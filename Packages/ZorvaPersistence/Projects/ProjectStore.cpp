/*
 * Creates, lists, changes and deletes projects and moves conversations and documents in and out of
 * them. Membership is the `projectID` column of the conversation, document and memory tables,
 * where NULL means outside any project, so moving an item rewrites one column of its row. Each
 * function that takes a store does its work inside a single `store.read` or `store.write` call,
 * with checks placed before the changes that depend on them. Names pass through one helper on
 * creation and on update, which keeps the stored form the same on both paths.
 */
#include "ZorvaPersistence/Projects/ProjectStore.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Support/MeasuredDeletion.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <map>

namespace zorva::persistence {
namespace {

constexpr std::size_t maxNameCharacters = 80;

// Trims before the blank test, so a name of spaces alone is refused, and before the cut, so
// leading spaces don't use up the limit: three spaces and 85 letters are stored as the first 80
// letters.
std::string storedName(std::string_view name) {
    const std::string_view trimmed = core::text::trimmed(name);
    if (trimmed.empty()) {
        throw ZorvaStoreError::invalidOperation("A project needs a name.");
    }
    return std::string(core::text::prefix(trimmed, maxNameCharacters));
}

// No id passes, since it means "outside any project". Callers run this inside their own write and
// ahead of the UPDATE, so an unknown project throws before the row is touched.
void requireProject(Database &db, const std::optional<std::string> &projectID) {
    if (projectID && !records::find<ProjectRecord>(db, *projectID)) {
        throw ZorvaStoreError::notFound("This item");
    }
}

// One grouped query serves the whole project list instead of one query per project. A project
// without rows in the table gets no entry, which `countOf` reads as 0. A table name can't be bound
// as a parameter, so it is quoted into the statement text.
std::map<std::string, std::int64_t> countsByProject(Database &db, ZorvaTable table) {
    std::map<std::string, std::int64_t> out;
    db.forEachRow("SELECT projectID, COUNT(*) FROM " + quotedName(table) +
                      " WHERE projectID IS NOT NULL GROUP BY projectID",
                  {},
                  [&](const Row &row) { out[row.get<std::string>(0)] = row.get<std::int64_t>(1); });
    return out;
}

std::int64_t countOf(const std::map<std::string, std::int64_t> &counts, const std::string &id) {
    const auto it = counts.find(id);
    return it == counts.end() ? 0 : it->second;
}

} // namespace

ProjectRecord createProject(const ZorvaStore &store, std::string_view name,
                            std::string instructions, std::string symbol,
                            const std::optional<core::ModelRef> &defaultModel,
                            std::optional<core::RoutingMode> routingMode, core::Date at) {
    // Built before the write begins, so a blank name throws without opening one.
    ProjectRecord record(core::UUID::random().uuidString(), storedName(name),
                         std::move(instructions), std::move(symbol), defaultModel, routingMode,
                         false, at, at);
    store.write([&](Database &db) { records::insert(db, record); });
    return record;
}

std::optional<ProjectRecord> project(const ZorvaStore &store, std::string_view id) {
    return store.read([&](Database &db) { return project(db, id); });
}

std::optional<ProjectRecord> project(Database &db, std::string_view id) {
    return records::find<ProjectRecord>(db, id);
}

std::vector<ProjectSummary> projects(const ZorvaStore &store, ProjectFilter filter) {
    const bool archived = filter == ProjectFilter::archived;
    return store.read([&](Database &db) {
        const auto rows = records::fetchAll<ProjectRecord>(
            db, "SELECT * FROM project WHERE archived = ? ORDER BY updatedAt DESC, id", {archived});
        // These maps cover archived and active projects alike; the loop below picks out the listed
        // ones by id.
        const auto conversations = countsByProject(db, ZorvaTable::conversation);
        const auto documents = countsByProject(db, ZorvaTable::document);
        const auto memories = countsByProject(db, ZorvaTable::memory);
        std::vector<ProjectSummary> out;
        for (const auto &row : rows) {
            out.push_back(ProjectSummary{row, countOf(conversations, row.id),
                                         countOf(documents, row.id), countOf(memories, row.id)});
        }
        return out;
    });
}

ProjectRecord updateProject(const ZorvaStore &store, std::string_view id, core::Date at,
                            const std::function<void(ProjectRecord &)> &change) {
    return store.write([&](Database &db) {
        const auto stored = records::find<ProjectRecord>(db, id);
        if (!stored) {
            throw ZorvaStoreError::notFound("This item");
        }
        ProjectRecord updated = *stored;
        // Works on a copy, so if `change` throws, the row has not been written.
        change(updated);
        // Must follow `change`, which gets the whole record and may have altered these fields. The
        // restored id also keeps the update on the row that was looked up.
        updated.id = stored->id;
        updated.createdAt = stored->createdAt;
        updated.updatedAt = at;
        // The callback may have set any name, so it is trimmed, cut and checked again. A blank one
        // throws here, ahead of the write.
        updated.name = storedName(updated.name);
        records::updateByID(db, updated);
        return updated;
    });
}

DeletionResult deleteProject(const ZorvaStore &store, std::string_view id,
                             DeleteContents deleteContents) {
    const StatementArguments byProject{std::string(id)};
    return store.write([&](Database &db) {
        // The callback returns the number of rows to report. With 3 conversations and 2 documents
        // that is 3 + 2 + 1 = 6 when the contents go too, and 1 when they stay; deleted memories
        // are not in the number.
        return measuredDeletion(db, store.blobs(), [&](Database &) {
            std::int64_t rows = 0;
            if (deleteContents == DeleteContents::yes) {
                // Counted before the deletes, after which both queries would give 0. The contents
                // must also go before the project row, because its removal leaves them outside any
                // project and `projectID = ?` would no longer find them.
                rows += db.fetchValue<std::int64_t>(
                              "SELECT COUNT(*) FROM conversation WHERE projectID = ?", byProject)
                            .value_or(0);
                rows += db.fetchValue<std::int64_t>(
                              "SELECT COUNT(*) FROM document WHERE projectID = ?", byProject)
                            .value_or(0);
                db.execute("DELETE FROM conversation WHERE projectID = ?", byProject);
                db.execute("DELETE FROM document WHERE projectID = ?", byProject);
            }
            return rows + (records::remove<ProjectRecord>(db, id) ? 1 : 0);
        });
    });
}

void setConversationProject(const ZorvaStore &store, std::string_view id,
                            const std::optional<std::string> &projectID) {
    store.write([&](Database &db) {
        requireProject(db, projectID);
        // An absent `projectID` is bound as NULL, which takes the conversation out of its project.
        db.execute("UPDATE conversation SET projectID = ? WHERE id = ?",
                   {projectID, std::string(id)});
        // Refers to the UPDATE just run, so no other statement may come between. The count is of
        // matched rows, so a move into the project the conversation is already in still succeeds.
        if (db.changesCount() == 0) {
            throw ZorvaStoreError::notFound("This conversation");
        }
    });
}

void setDocumentProject(const ZorvaStore &store, std::string_view id,
                        const std::optional<std::string> &projectID) {
    store.write([&](Database &db) {
        requireProject(db, projectID);
        db.execute("UPDATE document SET projectID = ? WHERE id = ?", {projectID, std::string(id)});
        if (db.changesCount() == 0) {
            throw ZorvaStoreError::notFound("This document");
        }
    });
}

// An unknown project gives an empty list rather than notFound. The id at the end of the ordering
// keeps rows with equal times in a fixed order.
std::vector<ConversationRecord> conversationsInProject(const ZorvaStore &store,
                                                       std::string_view projectID) {
    return store.read([&](Database &db) {
        return records::fetchAll<ConversationRecord>(db,
                                                     "SELECT * FROM conversation WHERE projectID = "
                                                     "? ORDER BY pinned DESC, updatedAt DESC, id",
                                                     {std::string(projectID)});
    });
}

std::vector<DocumentRecord> documentsInProject(const ZorvaStore &store,
                                               std::string_view projectID) {
    return store.read([&](Database &db) {
        return records::fetchAll<DocumentRecord>(
            db, "SELECT * FROM document WHERE projectID = ? ORDER BY createdAt DESC, id",
            {std::string(projectID)});
    });
}

std::vector<std::string> searchableDocumentIDs(const ZorvaStore &store,
                                               const std::optional<std::string> &projectID) {
    return store.read([&](Database &db) {
        // Without a project the parameter is NULL, and `projectID = NULL` is true for no row, so
        // just the documents outside every project remain.
        return db.fetchColumn<std::string>("SELECT id FROM document WHERE projectID IS NULL OR "
                                           "projectID = ? ORDER BY createdAt, id",
                                           {projectID});
    });
}

} // namespace zorva::persistence
