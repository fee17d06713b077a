/*
 * Checks the services that let agents search documents and conversations and read or save
 * memories, against a real ZorvaStore. Each test fills the store through the persistence
 * functions, or raw SQL where a state is easier to force, then asks a service and compares the
 * hits it returns. Ranking, limits, labels shown to the reader and the passing on of store errors
 * are all pinned here, so a change to the wording of a label breaks these tests too.
 */
#include "AttemptTestSupport.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Documents/ChunkSearch.hpp"
#include "ZorvaPersistence/Documents/DocumentStore.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaUI/Agents/AgentStoreServices.hpp"

#include <gtest/gtest.h>

namespace zorva::ui {
namespace {
namespace agentStoreServicesTests {

using persistence::MemoryEnabled;
using persistence::MemoryOrigin;

// GoogleTest builds a new fixture object for each test, so attemptStore() is called anew every
// time. The store is held by shared_ptr because the services are constructed from one.
class AgentStoreServicesTest : public ::testing::Test {
protected:
    const std::shared_ptr<persistence::ZorvaStore> store = testing::attemptStore();
    const core::ModelRef model{core::ProviderKind::openAI, "gpt-test"};
};

TEST_F(AgentStoreServicesTest, DocumentHitsNameTheirPassageFromOne) {
    // The match sits in the second of two chunks, so its index is 1 and the expected location is
    // "passage 2". The other document matches in its first chunk and gives "passage 1".
    const auto first = persistence::addDocument(
        *store, "Notes.md", "md", 0, "sha-a", {{"nothing here"}, {"the quarterly harvest figures"}},
        core::now());
    // The title carries markup and a right-to-left override character; looking it up below by the
    // same string proves that the service hands titles over unaltered.
    auto inProject = persistence::addDocument(*store, "Plan <b>\u202E.txt", "txt", 0, "sha-b",
                                              {{"harvest plan for spring"}}, core::now());
    // Puts the second document into a project, after creating the project row it refers to. Both
    // documents must still be found, so the search is not limited to documents without a project.
    store->write([&](persistence::Database &db) {
        db.execute("INSERT INTO project (id, name, createdAt, updatedAt) VALUES ('p1', 'P', 0, 0)");
        db.execute("UPDATE document SET projectID = 'p1' WHERE id = '" + inProject.id + "'");
    });

    const auto hits = AgentDocumentSearch(store).search("harvest", 10, {});
    ASSERT_EQ(hits.size(), 2U);
    // Keyed by title because the order of the hits depends on their scores, which the test does
    // not want to fix.
    std::map<std::string, agents::DocumentHit> byTitle;
    for (const auto &hit : hits) {
        byTitle.emplace(hit.title, hit);
    }
    EXPECT_EQ(byTitle.at("Notes.md").location, "passage 2");
    EXPECT_EQ(byTitle.at("Notes.md").text, "the quarterly harvest figures");
    EXPECT_EQ(byTitle.at("Plan <b>\u202E.txt").location, "passage 1");
    EXPECT_TRUE(byTitle.at("Notes.md").score.has_value());
    // The service must keep the order, ids and scores of the underlying chunk search, so both
    // lists are compared position by position.
    const auto stored = persistence::searchChunks(*store, "harvest", 10, std::nullopt);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].id, stored[i].chunk.id);
        EXPECT_EQ(hits[i].score, stored[i].score);
    }
    EXPECT_EQ(AgentDocumentSearch(store).search("harvest", 1, {}).size(), 1U);
    (void)first;
}

TEST_F(AgentStoreServicesTest, ConversationHitsOfTitlesMessagesAndArchivedOnes) {
    // This conversation has no messages and can match only by its title. The other has no title
    // and matches by its message, and it is archived to show that archived conversations are
    // searched too.
    auto titled = testing::newConversation(*store, model);
    persistence::renameConversation(*store, titled.id, "Orchard");
    auto untitled = testing::newConversation(*store, model);
    (void)persistence::appendUserMessage(*store, untitled.id, "about the orchard today", {},
                                         std::nullopt, core::now());
    persistence::setConversationArchived(*store, untitled.id, true);

    const auto hits = AgentConversationSearch(store).search("orchard", 10, {});
    ASSERT_EQ(hits.size(), 2U);
    EXPECT_EQ(hits[0].conversationTitle, "Orchard");
    EXPECT_EQ(hits[0].speaker, "Title");
    EXPECT_EQ(hits[1].conversationTitle, "Untitled conversation");
    EXPECT_EQ(hits[1].speaker, "Conversation");
    EXPECT_NE(hits[1].excerpt.find("orchard"), std::string::npos);
    // Read from the store again, because `untitled` was returned before the message was added and
    // the conversation archived.
    EXPECT_EQ(hits[1].date, persistence::conversation(*store, untitled.id)->updatedAt);
}

TEST_F(AgentStoreServicesTest, MemoriesAreTheEnabledOnesOfNoProjectNewestFirst) {
    // An hour back, so that the planted memories, at most three seconds later than this, are older
    // than the one saved through the service, which is given no date.
    const auto at = core::now() - std::chrono::hours(1);
    using std::chrono::seconds;
    (void)persistence::addMemory(*store, "likes tea", std::nullopt, MemoryEnabled::yes,
                                 MemoryOrigin::user, std::nullopt, std::nullopt, at);
    (void)persistence::addMemory(*store, "works on tea farms", std::nullopt, MemoryEnabled::yes,
                                 MemoryOrigin::conversation, std::nullopt, std::nullopt,
                                 at + seconds(1));
    (void)persistence::addMemory(*store, "tea, disabled", std::nullopt, MemoryEnabled::no,
                                 MemoryOrigin::user, std::nullopt, std::nullopt, at + seconds(2));
    store->write([&](persistence::Database &db) {
        db.execute("INSERT INTO project (id, name, createdAt, updatedAt) VALUES ('p1', 'P', 0, 0)");
    });
    (void)persistence::addMemory(*store, "tea of a project", std::nullopt, MemoryEnabled::yes,
                                 MemoryOrigin::user, std::string("p1"), std::nullopt,
                                 at + seconds(3));

    const AgentMemoryStore memories(store);
    // The surrounding blanks and the line break must be gone in the stored text, as all[0] shows
    // below.
    memories.save("  prefers green tea \n", core::UUID(), {});

    // Five memories are stored and three come back: the disabled one and the one of the project
    // are left out.
    const auto all = memories.memories(std::nullopt, 10, {});
    ASSERT_EQ(all.size(), 3U);
    EXPECT_EQ(all[0].text, "prefers green tea");
    EXPECT_EQ(all[0].origin, "proposed by an agent and approved by you");
    EXPECT_EQ(all[1].origin, "saved from a conversation");
    EXPECT_EQ(all[2].origin, "you wrote it");
    EXPECT_EQ(memories.memories(std::nullopt, 2, {}).size(), 2U);
    // Words match in any order, but all of them must occur: only "works on tea farms" has both. A
    // query without a single word, such as "?", filters nothing and gives all three.
    EXPECT_EQ(memories.memories(std::string("farms tea"), 10, {}).size(), 1U);
    EXPECT_EQ(memories.memories(std::string("?"), 10, {}).size(), 3U);
}

TEST_F(AgentStoreServicesTest, StoreFailuresPassUnchanged) {
    const AgentMemoryStore memories(store);
    try {
        // Only whitespace, so nothing is left after trimming and the store refuses it. ADD_FAILURE
        // on the next line is needed because a save that did not throw would otherwise pass
        // unnoticed.
        memories.save(" \n\t", core::UUID(), {});
        ADD_FAILURE() << "saved an empty memory";
    } catch (const persistence::ZorvaStoreError &error) {
        EXPECT_EQ(error.errorCase(), persistence::ZorvaStoreError::Case::invalidOperation);
        EXPECT_EQ(error.text(), "A memory cannot be empty.");
    }
    // Makes SQLite itself abort every insert into the table, so the next save fails below the
    // store's own checks. Its message must reach the caller; the exception's type is left open.
    store->write([](persistence::Database &db) {
        db.execute("CREATE TRIGGER refuseMemories BEFORE INSERT ON memory BEGIN "
                   "SELECT RAISE(ABORT, 'no memories here'); END");
    });
    try {
        memories.save("kept", core::UUID(), {});
        ADD_FAILURE() << "saved past the trigger";
    } catch (const std::exception &error) {
        EXPECT_NE(std::string(error.what()).find("no memories here"), std::string::npos);
    }
    // Neither refused save left a row. Reading still works here, as the trigger concerns inserts
    // only.
    EXPECT_TRUE(memories.memories(std::nullopt, 10, {}).empty());
    // Without its table the query fails, and that must surface as an exception, not as an empty
    // list. It comes last because memories in this store cannot be read afterwards.
    store->write(
        [](persistence::Database &db) { db.execute("ALTER TABLE memory RENAME TO memoryGone"); });
    EXPECT_ANY_THROW((void)memories.memories(std::nullopt, 10, {}));
}

} // namespace agentStoreServicesTests
} // namespace
} // namespace zorva::ui
