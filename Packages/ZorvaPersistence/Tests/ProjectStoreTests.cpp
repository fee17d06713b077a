/*
 * Checks projects and what belongs to them: name rules, listing with counts, deletion, and moving
 * conversations and documents in and out. The tests write through the store functions and then
 * read back both the returned records and the rows, since a refused call must leave the data as it
 * was. Documents are the exception, as the fixture inserts their rows directly.
 */
#include "MessageTestSupport.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>

namespace zorva::persistence {
namespace {
namespace projectStoreTests {

using testing::at;

// Returns the description of the store error, or "no failure" when the call succeeds, so a missing
// error shows up as a plain string mismatch.
std::string failure(const std::function<void()> &call) {
    try {
        call();
    } catch (const ZorvaStoreError &error) {
        return error.errorDescription();
    }
    return "no failure";
}

class Projects : public ::testing::Test {
protected:
    ProjectRecord make(std::string_view name, double time = 1) {
        return createProject(m.store, name, "", "folder", std::nullopt, std::nullopt, at(time));
    }
    // Inserts the row without any file behind it. The hash is a filler with the 64 characters of a
    // SHA-256 in hex, the same for each document.
    std::string document(std::optional<std::string> projectID, double time) {
        DocumentRecord doc;
        doc.id = core::UUID::random().uuidString();
        doc.name = "doc";
        doc.kind = "markdown";
        doc.sha256 = std::string(64, 'a');
        doc.createdAt = at(time);
        doc.projectID = std::move(projectID);
        m.store.write([&](Database &db) { records::insert(db, doc); });
        return doc.id;
    }
    // Creates the conversation outside any project and then moves it in, so these tests also rely
    // on setConversationProject.
    std::string conversationIn(const std::string &projectID) {
        const std::string id = testing::newConversation(m.store, 1).id;
        setConversationProject(m.store, id, projectID);
        return id;
    }
    testing::FileStore m;
};

TEST_F(Projects, NamesAreTrimmedCutAndNeverBlank) {
    EXPECT_EQ(failure([&] { (void)make(" \n "); }), "A project needs a name.");
    EXPECT_EQ(m.count("project"), 0);
    std::string longName;
    for (int i = 0; i < 100; ++i) {
        // A letter of more than one byte in UTF-8, so the cut at 80 below must count characters,
        // not bytes, and must not split one.
        longName += "é";
    }
    const auto p = make("  " + longName + "  ");
    EXPECT_EQ(core::text::characterCount(p.name), 80U);
    EXPECT_EQ(p.symbol, "folder");
    EXPECT_EQ(project(m.store, p.id), p);

    EXPECT_EQ(failure([&] {
                  (void)updateProject(m.store, p.id, at(5), [](ProjectRecord &r) { r.name = " "; });
              }),
              "A project needs a name.");
    // The closure had already blanked the name on its copy, but the refused update must not reach
    // the stored row.
    EXPECT_EQ(project(m.store, p.id), p);
    // The closure may change the whole record, yet id and createdAt keep their old values. The
    // name goes through the same trimming as on creation.
    const auto updated = updateProject(m.store, p.id, at(5), [](ProjectRecord &r) {
        r.id = "X";
        r.createdAt = at(0);
        r.name = " Work ";
        r.archived = true;
    });
    EXPECT_EQ(updated.id, p.id);
    EXPECT_EQ(updated.createdAt, p.createdAt);
    EXPECT_EQ(updated.updatedAt, at(5));
    EXPECT_EQ(updated.name, "Work");
    EXPECT_EQ(failure([&] { (void)updateProject(m.store, "nope", at(5), [](auto &) {}); }),
              "This item no longer exists.");
}

TEST_F(Projects, ListCountsEveryRowPerProject) {
    const auto empty = make("Empty", 1);
    const auto full = make("Full", 2);
    const auto archived = make("Old", 3);
    (void)updateProject(m.store, archived.id, at(3), [](ProjectRecord &r) { r.archived = true; });
    const std::string c = conversationIn(full.id);
    // One of the two conversations is archived and the memory below is disabled; both still count.
    setConversationArchived(m.store, c, true);
    (void)conversationIn(full.id);
    (void)document(full.id, 1);
    (void)addMemory(m.store, "likes tea", std::nullopt, MemoryEnabled::no, MemoryOrigin::user,
                    full.id, std::nullopt, at(1));
    const auto list = projects(m.store, ProjectFilter::active);
    ASSERT_EQ(list.size(), 2U);
    // The counts are conversations, documents and memories. The project made at time 2 comes
    // before the one made at time 1.
    EXPECT_EQ(list[0], (ProjectSummary{full, 2, 1, 1}));
    EXPECT_EQ(list[1], (ProjectSummary{empty, 0, 0, 0}));
    EXPECT_EQ(projects(m.store, ProjectFilter::archived).size(), 1U);
}

TEST_F(Projects, DeleteWithOrWithoutContents) {
    // The order matters: the pass without contents leaves its document behind, which would break
    // the check for an empty document table if it ran first.
    for (const DeleteContents contents : {DeleteContents::yes, DeleteContents::no}) {
        const auto p = make("P");
        const std::string c1 = conversationIn(p.id);
        const std::string c2 = conversationIn(p.id);
        (void)testing::user(m.store, c1, "hello", 2);
        const std::string doc = document(p.id, 1);
        (void)addMemory(m.store, "own", std::nullopt, MemoryEnabled::yes, MemoryOrigin::user, p.id,
                        std::nullopt, at(1));
        // This memory was drawn from a conversation of the project but does not belong to the
        // project, so it outlives the deletion in both passes.
        const auto drawn = addMemory(m.store, "drawn", c1, MemoryEnabled::yes, MemoryOrigin::user,
                                     std::nullopt, std::nullopt, at(1));
        const DeletionResult result = deleteProject(m.store, p.id, contents);
        EXPECT_FALSE(project(m.store, p.id));
        const auto left = memories(m.store, EnabledOnly::no);
        ASSERT_EQ(left.size(), 1U) << "the project's own memory goes";
        EXPECT_EQ(left[0].id, drawn.id);
        if (contents == DeleteContents::yes) {
            // Four matches the project, its two conversations and its document. The project's
            // memory goes as well but is not counted, as the 1 in the other branch shows.
            EXPECT_EQ(result.rowsDeleted, 4);
            EXPECT_FALSE(conversation(m.store, c1));
            // The memory stays, but its link to the deleted conversation is cleared.
            EXPECT_FALSE(left[0].sourceConversationID);
            EXPECT_EQ(m.count("document"), 0);
        } else {
            EXPECT_EQ(result.rowsDeleted, 1);
            EXPECT_FALSE(conversation(m.store, c2)->projectID);
            EXPECT_EQ(m.text("SELECT IFNULL(projectID, 'none') FROM document WHERE id = ?", {doc}),
                      "none");
        }
        // Removes the surviving memory, so that the next pass again expects exactly one.
        m.store.write([](Database &db) { db.execute("DELETE FROM memory"); });
    }
    // Deleting an unknown project is no error and reports 0 rows, unlike updating one, which
    // throws.
    EXPECT_EQ(deleteProject(m.store, "nope", DeleteContents::yes).rowsDeleted, 0);
}

TEST_F(Projects, MovesContentsAndSearchableDocuments) {
    const auto p = make("P");
    const auto c = testing::newConversation(m.store, 7);
    EXPECT_EQ(failure([&] { setConversationProject(m.store, c.id, std::string("nope")); }),
              "This item no longer exists.");
    EXPECT_EQ(failure([&] { setConversationProject(m.store, "nope", std::nullopt); }),
              "This conversation no longer exists.");
    EXPECT_EQ(failure([&] { setDocumentProject(m.store, "nope", p.id); }),
              "This document no longer exists.");
    setConversationProject(m.store, c.id, p.id);
    // Moving a conversation into a project is not activity in it, so its time stays at 7.
    EXPECT_EQ(conversation(m.store, c.id)->updatedAt, at(7));
    EXPECT_EQ(conversationsInProject(m.store, p.id).size(), 1U);
    setConversationProject(m.store, c.id, std::nullopt);
    EXPECT_TRUE(conversationsInProject(m.store, p.id).empty());

    const std::string loose = document(std::nullopt, 2);
    const std::string own = document(std::nullopt, 1);
    // Belongs to a different project and must turn up in neither search below.
    const std::string other = document(make("Q").id, 0);
    setDocumentProject(m.store, own, p.id);
    EXPECT_EQ(documentsInProject(m.store, p.id).size(), 1U);
    // Outside a project, only documents without a project can be searched; inside one, its own
    // documents are added to those.
    EXPECT_EQ(searchableDocumentIDs(m.store, std::nullopt), std::vector{loose});
    EXPECT_EQ(searchableDocumentIDs(m.store, p.id), (std::vector{own, loose}));
    (void)other;
}

} // namespace projectStoreTests
} // namespace
} // namespace zorva::persistence
