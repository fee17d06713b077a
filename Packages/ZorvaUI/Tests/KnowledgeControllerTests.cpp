/*
 * Drives KnowledgeController against a real store file and real picked files, from import through
 * search to deletion. Work is started on the controller, awaited through a callback or future, and
 * then judged by state(), which holds the items, issues, progress and hits. Several tests also
 * listen to the changed signal, because the order of the states in between matters as much as the
 * last one. Others read the store directly to confirm what was really saved. The later tests cover
 * cancelling, a broken table and a controller released while it works.
 */
#include "ZorvaPersistence/Attachments/Hashing.hpp"
#include "ZorvaPersistence/Documents/DocumentStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/Tests/TemporaryDirectory.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentStoreServices.hpp"
#include "ZorvaUI/Knowledge/KnowledgeController.hpp"
#include "ZorvaUI/Knowledge/KnowledgeImportError.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Tests/AttachmentSamples.hpp"
#include "ZorvaUI/Tests/ComposerTestSupport.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace knowledgeControllerTests {

namespace fs = std::filesystem;
using persistence::testing::TemporaryDirectory;
using persistence::testing::writeFile;
using testing::waitUntil;
using Kind = KnowledgeController::Issue::Kind;
using Case = KnowledgeImportError::Case;

// A controller over a store file in a private folder, and the files the test picks.
struct Fixture {
    // Members are destroyed in reverse order, so the folder must stay first: the controller and
    // this handle on the store go before the directory that holds the database file.
    TemporaryDirectory folder;
    std::shared_ptr<persistence::ZorvaStore> store =
        std::make_shared<persistence::ZorvaStore>(folder.path() / "zorva.sqlite", std::nullopt,
                                                  persistence::ZorvaStore::Options(1 << 20, 50));
    std::unique_ptr<KnowledgeController> controller =
        std::make_unique<KnowledgeController>(store, *testRunner());

    // Picked files go into a subfolder of their own, apart from the database in the folder above.
    // The parent is created on each call, which does nothing once it exists.
    fs::path file(const std::string &name, const std::string &content) const {
        const fs::path path = folder.path() / "picked" / name;
        fs::create_directories(path.parent_path());
        writeFile(path, content);
        return path;
    }

    // Imports and waits for `done`; its count.
    int import(std::vector<fs::path> files) const {
        // The callback sets this local, so the wait has to come before the return. If the callback
        // never ran, the result is -1, a count that no test expects.
        std::optional<int> added;
        controller->importFiles(std::move(files), [&](int count) { added = count; });
        EXPECT_TRUE(waitUntil([&] { return added.has_value(); }));
        return added.value_or(-1);
    }

    // A void future carries no result, so only its completion is checked here; callers read the
    // outcome from state().
    void await(QFuture<void> future) const {
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));
    }
};

// Keeps the order of the issues, so a comparison also checks that they follow the picked files.
// Ids and messages are left out and are tested separately.
std::vector<std::pair<std::string, Kind>> issuesOf(const KnowledgeController &controller) {
    std::vector<std::pair<std::string, Kind>> issues;
    for (const auto &issue : controller.state().issues) {
        issues.emplace_back(issue.fileName, issue.kind);
    }
    return issues;
}

TEST(KnowledgeController, ImportsFilesInOrderWithTheirIssues) {
    Fixture f;
    (void)persistence::addDocument(*f.store, "Existing.txt", "text", "shared words",
                                   persistence::Chunker(1200, 150), core::now());
    // A directory among the picked paths stands for a file that cannot be imported; the import
    // must report it and go on to e.txt.
    fs::create_directories(f.folder.path() / "picked" / "folder");
    std::vector<KnowledgeController::Progress> seen;
    QObject::connect(f.controller.get(), &KnowledgeController::changed, [&] {
        const auto &progress = f.controller->state().progress;
        // The signal may come for other reasons than progress, so only a value that differs from
        // the last recorded one is kept.
        if (progress && (seen.empty() || seen.back() != *progress)) {
            seen.push_back(*progress);
        }
    });
    // Two of the six are added, a.txt and c.md. b.txt matches the stored "shared words" once its
    // outer white space is gone, d.txt repeats a.txt from this same import, and the directory and
    // the empty file fail.
    const std::vector<fs::path> files{
        f.file("a.txt", "alpha text"),         f.file("b.txt", "  shared words\n"),
        f.file("c.md", "gamma notes"),         f.file("d.txt", "alpha text"),
        f.folder.path() / "picked" / "folder", f.file("e.txt", "")};
    EXPECT_EQ(f.import(files), 2);

    EXPECT_EQ(issuesOf(*f.controller),
              (std::vector<std::pair<std::string, Kind>>{{"b.txt", Kind::duplicate},
                                                         {"d.txt", Kind::duplicate},
                                                         {"folder", Kind::failed},
                                                         {"e.txt", Kind::failed}}));
    const auto &issues = f.controller->state().issues;
    EXPECT_EQ(issues[0].message,
              "Already in Knowledge as \u201CExisting.txt\u201D (same text). Nothing was added.");
    EXPECT_EQ(issues[1].message,
              "Already in Knowledge as \u201Ca.txt\u201D (same text). Nothing was added.");
    EXPECT_EQ(issues[2].message, KnowledgeImportError::sentence(Case::folder));
    EXPECT_EQ(issues[3].message, KnowledgeImportError::sentence(Case::empty));
    // Two issues of the same kind still need different ids.
    EXPECT_NE(issues[0].id, issues[1].id);

    // Each file read in turn; only the added ones are indexed.
    std::vector<std::string> steps;
    // The index counts from 1 and covers refused files too, so the total stays 6 throughout.
    for (const auto &progress : seen) {
        EXPECT_EQ(progress.total, 6);
        steps.push_back(progress.stage + " " + std::to_string(progress.index) + " " +
                        progress.fileName);
    }
    // Six reads and two indexing steps: a duplicate or failed file never reaches "Indexing".
    EXPECT_EQ(steps,
              (std::vector<std::string>{"Reading 1 a.txt", "Indexing 1 a.txt", "Reading 2 b.txt",
                                        "Reading 3 c.md", "Indexing 3 c.md", "Reading 4 d.txt",
                                        "Reading 5 folder", "Reading 6 e.txt"}));
    const auto &state = f.controller->state();
    // By the time the callback has delivered its count, the progress and the task are both
    // cleared.
    EXPECT_FALSE(state.progress);
    EXPECT_EQ(f.controller->importTask(), nullptr);
    ASSERT_EQ(state.items.size(), 3U);
    std::vector<std::string> kinds;
    for (const auto &item : state.items) {
        kinds.push_back(item.document.name + " " + item.document.kind);
    }
    // Sorted because the order of the items is not what this test is about.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"Existing.txt text", "a.txt text", "c.md markdown"}));
    // The bytes are those of "shared words", "alpha text" and "gamma notes", counted after
    // trimming. Each text is short enough to be one passage.
    EXPECT_EQ(f.controller->totalBytes(), 12 + 10 + 11);
    EXPECT_EQ(f.controller->totalChunks(), 3);
}

TEST(KnowledgeController, IgnoresAnEmptyListAndASecondImport) {
    Fixture f;
    bool secondDone = false;
    // One flag serves both ignored calls: an empty list and an import started during another must
    // not run their callbacks at all, not even with a count of 0.
    f.controller->importFiles({}, [&](int) { secondDone = true; });
    EXPECT_FALSE(f.controller->state().progress);
    std::optional<int> first;
    // The empty b.png is refused, so this import of two files counts 1.
    f.controller->importFiles({f.file("a.txt", "one"), f.file("b.png", "")},
                              [&](int count) { first = count; });
    // No wait comes between the two calls, so this one arrives while the first import is still
    // under way.
    f.controller->importFiles({f.file("c.txt", "three")}, [&](int) { secondDone = true; });
    EXPECT_TRUE(waitUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, 1);
    EXPECT_FALSE(secondDone);
    EXPECT_EQ(f.controller->state().items.size(), 1U);
}

// A stop during the second file's read keeps the first document and adds nothing more.
TEST(KnowledgeController, StopsAtTheNextFileBoundary) {
    Fixture f;
    // Cancelling from inside the signal fixes the moment: the lambda runs as part of the emit,
    // when file 2 has just become the current one. The task is tested for null because a signal
    // may come when no import is running.
    QObject::connect(f.controller.get(), &KnowledgeController::changed, [&] {
        const auto &progress = f.controller->state().progress;
        if (progress && progress->index == 2 && f.controller->importTask()) {
            f.controller->importTask()->cancel();
        }
    });
    EXPECT_EQ(
        f.import({f.file("a.txt", "first"), f.file("b.txt", "second"), f.file("c.txt", "third")}),
        1);
    const auto &state = f.controller->state();
    EXPECT_FALSE(state.progress);
    // The file whose turn was cut short is not reported as an issue.
    EXPECT_TRUE(state.issues.empty());
    ASSERT_EQ(state.items.size(), 1U);
    EXPECT_EQ(state.items[0].document.name, "a.txt");
}

// A cut file is indexed and said to be cut; a zero byte past the tested head is kept.
TEST(KnowledgeController, TruncatedFilesAndBytesPastTheHead) {
    Fixture f;
    // The zero byte is at offset 4096, right after the run of h. It is added as a counted string
    // because a plain literal would end there.
    const std::string late = std::string(4096, 'h') + std::string(1, '\0') + "tail";
    // One character over the limit is enough to cut long.txt, yet it still counts as added, so the
    // result is 2.
    EXPECT_EQ(f.import({f.file("long.txt", std::string(4'000'001, 'x')), f.file("late.txt", late)}),
              2);
    ASSERT_EQ(issuesOf(*f.controller),
              (std::vector<std::pair<std::string, Kind>>{{"long.txt", Kind::truncated}}));
    EXPECT_EQ(f.controller->state().issues[0].message,
              "Only the first " + formattedInteger(4'000'000).toStdString() +
                  " characters were indexed; the rest of this file was left out.");
    // The stored hash is that of the extracted text. This content has no outer white space to
    // trim, so hashing the raw string finds the same document.
    const auto stored =
        persistence::documentWithSHA256(*f.store, persistence::Hashing::sha256(late));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->byteSize, static_cast<std::int64_t>(late.size()));
    const auto passages = persistence::chunks(*f.store, stored->id, persistence::WithEmbedding::no);
    ASSERT_FALSE(passages.empty());
    // The length 6 is passed because the literal holds a zero byte; without it the string would be
    // just "h".
    EXPECT_TRUE(passages.back().text.ends_with(std::string("h\0tail", 6)));
}

// What the user imports is what an agent's document search finds.
TEST(KnowledgeController, AnImportedPassageIsFoundByTheAgentsDocumentSearch) {
    Fixture f;
    const fs::path report = f.folder.path() / "picked" / "Report.pdf";
    fs::create_directories(report.parent_path());
    // The searched words are on the second page, but both pages fit into one passage. The location
    // checked below is therefore "passage 1": it counts passages, not pages.
    testing::writeLongPDF(report, {"opening remarks", "the walrus census counted 412 animals"});
    EXPECT_EQ(f.import({report, f.file("notes.md", "# Notes\n\nnothing about it")}), 2);
    const auto hits = AgentDocumentSearch(f.store).search("walrus", 10, {});
    ASSERT_EQ(hits.size(), 1U);
    EXPECT_EQ(hits[0].title, "Report.pdf");
    EXPECT_NE(hits[0].text.find("walrus census counted 412 animals"), std::string::npos);
    EXPECT_EQ(hits[0].location, "passage 1");
}

TEST(KnowledgeController, SearchesTrimmedQueriesAndRefreshesAfterChanges) {
    Fixture f;
    EXPECT_EQ(f.import({f.file("a.txt", "alpha passage about rivers"),
                        f.file("b.txt", "beta passage about mountains")}),
              2);
    // Setting the query does not replace calling search(), which trims it: searchedQuery comes
    // back as "rivers" without the blanks.
    f.controller->setQuery("  rivers  ");
    f.await(f.controller->search());
    auto state = f.controller->state();
    EXPECT_EQ(state.searchedQuery, "rivers");
    ASSERT_EQ(state.hits.size(), 1U);
    EXPECT_EQ(state.hits[0].documentName, "a.txt");
    EXPECT_GT(state.hits[0].score, 0);
    EXPECT_FALSE(state.isSearching);

    // A shown search is repeated after an import and after a deletion.
    EXPECT_EQ(f.import({f.file("c.txt", "gamma rivers again")}), 1);
    // a.txt and c.txt both mention rivers. No search was called after the import, so the second
    // hit comes from the repeat made by the controller.
    EXPECT_EQ(f.controller->state().hits.size(), 2U);
    // Taken as a copy, since the deletion changes the list it comes from. The hits fall from 2 to
    // 1 afterwards, so this last item has to be one of the two that match.
    const auto item = f.controller->state().items.back();
    std::optional<std::int64_t> freed;
    afterFinish(f.controller->deleteItem(item), *f.controller,
                [&](std::int64_t bytes) { freed = bytes; });
    EXPECT_TRUE(waitUntil([&] { return freed.has_value(); }));
    EXPECT_EQ(f.controller->state().items.size(), 2U);
    EXPECT_EQ(f.controller->state().hits.size(), 1U);

    // Operators, quotes and punctuation search as text or clear the result.
    for (const std::string query : {"\"rivers", "rivers OR NOT", "*", "(((", "NEAR(a b)"}) {
        // In SQLite's FTS5 query language these strings are operators or syntax errors, for
        // example an unclosed quote or a lone star. None of them may surface as a search error.
        f.controller->setQuery(query);
        f.await(f.controller->search());
        EXPECT_FALSE(f.controller->state().searchError) << query;
    }
    // Only white space is left here, which trims to nothing: the earlier hits and the searched
    // query are cleared, and no error is set.
    f.controller->setQuery(" \n ");
    f.await(f.controller->search());
    state = f.controller->state();
    EXPECT_TRUE(state.hits.empty());
    EXPECT_TRUE(state.searchedQuery.empty());
    EXPECT_FALSE(state.searchError);
}

// A replaced search never ends the newer one's spinner nor shows its own result.
TEST(KnowledgeController, OnlyTheLatestSearchSpeaks) {
    Fixture f;
    EXPECT_EQ(f.import({f.file("a.txt", "alpha rivers"), f.file("b.txt", "beta lakes")}), 2);
    // A copy of the state is kept for each signal, so a wrong state that lasts only for a moment
    // is caught as well.
    std::vector<KnowledgeController::State> states;
    QObject::connect(f.controller.get(), &KnowledgeController::changed,
                     [&] { states.push_back(f.controller->state()); });
    f.controller->setQuery("rivers");
    const auto first = f.controller->search();
    // The first search is cancelled before the second starts, but its future is still awaited
    // below, so a late result would have had its chance to show up.
    f.controller->cancelSearch();
    f.controller->setQuery("lakes");
    const auto second = f.controller->search();
    f.await(first);
    f.await(second);
    bool newerStarted = false;
    for (const auto &state : states) {
        newerStarted = newerStarted || state.query == "lakes";
        // Once "lakes" is the query, a state that is not searching must already carry the result
        // for "lakes". This catches the older search switching off the spinner of the newer one.
        if (newerStarted && !state.isSearching && state.query == "lakes") {
            EXPECT_EQ(state.searchedQuery, "lakes");
        }
        EXPECT_NE(state.searchedQuery, "rivers");
    }
    EXPECT_EQ(f.controller->state().hits.size(), 1U);

    // A cancelled search alone only stops the spinner.
    f.controller->setQuery("alpha");
    const auto cancelled = f.controller->search();
    f.controller->cancelSearch();
    f.await(cancelled);
    EXPECT_FALSE(f.controller->state().isSearching);
    // The query is "alpha" by now, but the last finished search still stands as the searched one.
    EXPECT_EQ(f.controller->state().searchedQuery, "lakes");
}

TEST(KnowledgeController, FailuresOfADamagedStore) {
    Fixture f;
    EXPECT_EQ(f.import({f.file("a.txt", "kept words")}), 1);
    // Only the passages table goes; the document rows stay readable, which the counts below rely
    // on. The zero is merely the value this write callback returns.
    f.store->write([](persistence::Database &db) {
        db.execute("DROP TABLE chunk");
        return 0;
    });
    // A script without word breaks is searched by substring, over the table now gone.
    f.controller->setQuery("東京");
    f.await(f.controller->search());
    auto state = f.controller->state();
    EXPECT_TRUE(state.searchError);
    EXPECT_TRUE(state.hits.empty());
    // The searched query is recorded even when the search fails, so the error belongs to a known
    // query.
    EXPECT_EQ(state.searchedQuery, "東京");

    // Each file is added wholly or not at all: a failed add is the file's issue.
    EXPECT_EQ(f.import({f.file("b.txt", "new words")}), 0);
    ASSERT_EQ(issuesOf(*f.controller),
              (std::vector<std::pair<std::string, Kind>>{{"b.txt", Kind::failed}}));
    // Only a.txt is left: the failed add of b.txt did not leave a document row behind.
    EXPECT_EQ(persistence::documents(*f.store).size(), 1U);

    f.await(f.controller->reload());
    state = f.controller->state();
    // A failed reload sets the error but keeps the items loaded before, so the list does not go
    // empty.
    EXPECT_TRUE(state.loadError);
    EXPECT_TRUE(state.isLoaded);
    EXPECT_EQ(state.items.size(), 1U);
}

// Released by its page during an import, the controller ends the import, then goes.
TEST(KnowledgeController, OutlivesItsPageUntilItsWorkEnds) {
    Fixture f;
    std::optional<int> added;
    // The fixture gives up ownership here, so its destructor will not delete the controller; from
    // now on the controller has to end its own life.
    KnowledgeController *controller = f.controller.release();
    const QPointer<KnowledgeController> alive(controller);
    controller->importFiles({f.file("a.txt", "one"), f.file("b.txt", "two")},
                            [&](int count) { added = count; });
    controller->release();
    EXPECT_TRUE(waitUntil([&] {
        // Deletions requested with deleteLater are posted as events and may wait for an outer
        // event loop. Delivering them here lets the QPointer turn null inside this wait.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return added.has_value() && alive.isNull();
    }));
    // Both files are added although the controller was released right after the start, so
    // releasing does not cancel an import. The store is still held by the fixture and can be read.
    EXPECT_EQ(added.value_or(0), 2);
    EXPECT_EQ(persistence::documents(*f.store).size(), 2U);
}

} // namespace knowledgeControllerTests
} // namespace
} // namespace zorva::ui
