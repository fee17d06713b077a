// The application model's small companions: launch options, tabs, the request-log sink and the
// export sweeper, on real files.
#include "ScopedEnvironment.hpp"
#include "TemporaryDirectory.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppTab.hpp"
#include "ZorvaUI/App/ExportSweeper.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/App/StoreDiagnosticsSink.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zorva::ui {
namespace {
namespace appCompanionTests {

namespace fs = std::filesystem;
using persistence::testing::ScopedEnvironment;
using persistence::testing::TemporaryDirectory;
using persistence::testing::writeFile;

TEST(LaunchOptions, TheProcessGivesTheDefaultsWhateverItsEnvironment) {
    // Set before the options are read, with values that would show up in the comparisons below if
    // any of them were picked up.
    const ScopedEnvironment environment{{"ZORVA_RESET", "1"},
                                        {"ZORVA_IN_MEMORY", "1"},
                                        {"ZORVA_TAB", "lab"},
                                        {"OPENAI_API_KEY", "sk-test-not-read"}};
    const LaunchOptions defaults;
    EXPECT_EQ(LaunchOptions::fromProcess(), defaults);
    EXPECT_FALSE(defaults.reset || defaults.inMemory || defaults.skipOnboarding ||
                 defaults.stubModel);
    EXPECT_FALSE(defaults.tab || defaults.autoSend || defaults.autoModel || defaults.appearance ||
                 defaults.screen);
    EXPECT_TRUE(defaults.environmentKeys.empty());
    // Shows that equality takes the key map into account. If it did not, the comparison with the
    // defaults above would hold even for options that had picked up a key.
    LaunchOptions keyed;
    keyed.environmentKeys[core::ProviderKind::openAI] = "k";
    EXPECT_NE(keyed, defaults);
}

TEST(AppTab, CasesInOrderWithTheirIdentifiersTitlesAndBundledSymbols) {
    struct Case {
        AppTab tab;
        std::string_view id, title, symbol;
    };
    // Rows are matched to allCases by position, so a new tab needs its row at the same place as in
    // the enumeration.
    const std::vector<Case> cases{
        {AppTab::chat, "chat", "Chat", "bubble.left.and.text.bubble.right"},
        {AppTab::models, "models", "Models", "square.stack.3d.up"},
        {AppTab::arena, "arena", "Arena", "rectangle.split.2x1"},
        {AppTab::agents, "agents", "Agents", "point.3.connected.trianglepath.dotted"},
        {AppTab::lab, "lab", "Lab", "flask"},
    };
    const auto all = core::allCases<AppTab>();
    // Stops the test on a mismatch, since the loop indexes both lists by the length of this one.
    ASSERT_EQ(all.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(all[i], c.tab) << c.id;
        EXPECT_EQ(id(c.tab), c.id);
        EXPECT_EQ(title(c.tab), c.title);
        EXPECT_EQ(symbol(c.tab), c.symbol);
        EXPECT_EQ(core::fromRawValue<AppTab>(c.id), c.tab);
        // The symbol is a string_view, which promises no terminating zero, so its length is passed
        // along with the pointer.
        EXPECT_TRUE(design::ZorvaSymbols::iconFor(
            QString::fromUtf8(c.symbol.data(), static_cast<qsizetype>(c.symbol.size()))))
            << c.symbol;
    }
    // Parsing is exact: a title in place of an identifier, another letter case, surrounding spaces
    // and the empty text all give no tab.
    for (const std::string_view text : {"Chat", "LAB", " lab", "lab ", "", "settings"}) {
        EXPECT_EQ(core::fromRawValue<AppTab>(text), std::nullopt) << text;
    }
}

class RequestLogSink : public ::testing::Test {
protected:
    // Declared before the store, which opens its file in here, and so destroyed after it.
    TemporaryDirectory folder;
    std::shared_ptr<persistence::ZorvaStore> store = std::make_shared<persistence::ZorvaStore>(
        folder / "zorva.sqlite", std::nullopt, persistence::ZorvaStore::Options(1 << 20, 500));
};

TEST_F(RequestLogSink, AResponseBecomesOneRowWithOnlyWhatTheReportCarries) {
    // Taken before the sink exists, with its counterpart taken after the sink has gone, so the two
    // enclose both reports. The checks on the start time widen that window by a second on each
    // side.
    const core::Date before = core::now();
    {
        StoreDiagnosticsSink sink(store);
        sink.httpResponse(core::ProviderKind::anthropic, "claude-x", 429, "req_1", 0.25, 1);
        sink.httpResponse(core::ProviderKind::openAI, "gpt-x", 200, std::nullopt, 0.5, 0);
    } // going writes what is queued
    const core::Date after = core::now();
    const auto rows = persistence::diagnostics(*store, 10);
    ASSERT_EQ(rows.size(), 2u);
    // Rows come back newest first, so the first report sits at index 1 and the second at index 0.
    const core::RequestDiagnostic &limited = rows[1];
    EXPECT_EQ(limited.provider, core::ProviderKind::anthropic);
    EXPECT_EQ(limited.modelID, "claude-x");
    EXPECT_EQ(limited.httpStatus, 429);
    EXPECT_EQ(limited.requestID, "req_1");
    EXPECT_EQ(limited.timeToHeaders, 0.25);
    EXPECT_EQ(limited.retryCount, 1);
    // A response report has no values for these, and they must stay unset instead of turning into
    // zeros or empty texts.
    EXPECT_FALSE(limited.usage || limited.stopReason || limited.errorTitle ||
                 limited.timeToFirstToken || limited.totalTime);
    EXPECT_GE(limited.startedAt, before - std::chrono::seconds(1));
    EXPECT_LE(limited.startedAt, after + std::chrono::seconds(1));
    EXPECT_EQ(rows[0].httpStatus, 200);
    EXPECT_EQ(rows[0].requestID, std::nullopt);
    EXPECT_NE(rows[0].id, limited.id);
}

TEST_F(RequestLogSink, ReportsFromManyThreadsAllArrive) {
    constexpr int threads = 4;
    constexpr int perThread = 25;
    {
        // Declared before the threads on purpose. At the end of the scope the vector goes first
        // and joins every thread, and then the sink goes and writes what is still queued. The
        // other way round, threads could call a sink that no longer exists.
        StoreDiagnosticsSink sink(store);
        std::vector<std::jthread> adapters;
        for (int t = 0; t < threads; ++t) {
            // The index is captured by value because the loop changes it while earlier threads are
            // still running.
            adapters.emplace_back([&sink, t] {
                for (int i = 0; i < perThread; ++i) {
                    sink.httpResponse(core::ProviderKind::mistral, "m" + std::to_string(t), 200,
                                      std::to_string(t) + "-" + std::to_string(i), 0.1, 0);
                }
            });
        }
    }
    const auto rows = persistence::diagnostics(*store, 1000);
    // Each report has an id of its own, from "0-0" to "3-24", so the set reaches 4 * 25 = 100 only
    // if none was lost; a row stored twice cannot stand in for a missing one. The store's capacity
    // of 500 and the limit of 1000 leave room for them all.
    std::set<std::string> ids;
    for (const auto &row : rows) {
        ids.insert(row.requestID.value_or(""));
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(threads * perThread));
}

// The private temporary root of one test: the runtime folder, pointed at a folder of its own.
class Sweep : public ::testing::Test {
protected:
    TemporaryDirectory root;
    TemporaryDirectory outside;
    // Initialised from the root's path, so it has to be declared after it.
    ScopedEnvironment environment{{"XDG_RUNTIME_DIR", root.path().string()}};

    // Nests a file in a subfolder, so that removing the tree takes a recursive removal and a
    // partial one leaves something behind.
    static void makeTree(const fs::path &folder) {
        fs::create_directories(folder / "attachments");
        writeFile(folder / "zorva-export.json", "{}");
        writeFile(folder / "attachments" / "a", "bytes");
    }
    // The random part keeps several items in one test from colliding.
    [[nodiscard]] static std::string exportName() {
        return std::string(ExportSweeper::prefix) + core::UUID::random().uuidString();
    }
    // Looks at the entry itself without following it, so a dangling link counts as present. An
    // error other than "not found" also counts as present, which keeps an unreadable entry from
    // passing as removed.
    [[nodiscard]] static bool present(const fs::path &path) {
        std::error_code ignored;
        return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
    }
};

TEST_F(Sweep, RemovesThisUsersExportItemsAndNothingElse) {
    struct Item {
        std::string name;
        bool folder;
        bool removed;
    };
    // The near misses mark out the match: the prefix must stand at the very start, in the same
    // letter case and with its closing hyphen, so "zorva-export.json" and "zorva-exports" stay.
    // Plain files count as well as folders, and what follows the prefix is free.
    const std::vector<Item> items{
        {exportName(), true, true},
        {exportName(), true, true},
        {"zorva-export-report.json", false, true},
        {"zorva-export-ünï cødé folder", true, true},
        {"zorva-export.json", false, false},
        {"zorva-exports", false, false},
        {"Zorva-export-" + core::UUID::random().uuidString(), true, false},
        {"zorva-attachments-" + core::UUID::random().uuidString(), true, false},
        {"other application", true, false},
        {"x-zorva-export-1", false, false},
    };
    for (const Item &item : items) {
        if (item.folder) {
            makeTree(root / item.name);
        } else {
            writeFile(root / item.name, "text");
        }
    }
    ExportSweeper::sweep();
    for (const Item &item : items) {
        EXPECT_EQ(present(root / item.name), !item.removed) << item.name;
    }
    // What stays is left whole.
    EXPECT_TRUE(present(root / "other application" / "attachments" / "a"));
}

TEST_F(Sweep, LinksGoAsThemselvesAndTheirTargetsStay) {
    makeTree(outside.path());
    writeFile(outside / "file", "keep");
    const std::string linkToFolder = exportName();
    const std::string linkToFile = exportName();
    const std::string dangling = exportName();
    fs::create_directory_symlink(outside.path(), root / linkToFolder);
    fs::create_symlink(outside / "file", root / linkToFile);
    // Its target is never created, so a sweep that asked whether the target exists would pass this
    // link over.
    fs::create_symlink(outside / "missing", root / dangling);
    // Links inside an export folder do not lead the removal out of it either.
    const std::string folder = exportName();
    makeTree(root / folder);
    fs::create_directory_symlink(outside.path(), root / folder / "attachments" / "escape");
    fs::create_symlink(outside / "file", root / folder / "file-link");

    ExportSweeper::sweep();
    for (const std::string &name : {linkToFolder, linkToFile, dangling, folder}) {
        EXPECT_FALSE(present(root / name)) << name;
    }
    // The links above reach this file both directly and through an export folder, so its content
    // shows that neither way was followed.
    EXPECT_EQ(persistence::testing::readFile(outside / "file"), "keep");
    EXPECT_TRUE(present(outside / "attachments" / "a"));
    EXPECT_TRUE(present(outside / "zorva-export.json"));
}

TEST_F(Sweep, ReadOnlyExportFoldersOfThisUserGoToo) {
    const std::string name = exportName();
    makeTree(root / name);
    // Removing an entry needs write permission on the folder that holds it. With 0500 at both
    // levels a plain recursive removal fails for an ordinary user, so the sweep has to lift the
    // mode first. The superuser is not held back by it.
    ASSERT_EQ(::chmod((root / name / "attachments").c_str(), 0500), 0);
    ASSERT_EQ(::chmod((root / name).c_str(), 0500), 0);
    ExportSweeper::sweep();
    EXPECT_FALSE(present(root / name));
}

// Another user's items with the prefix stay where they are, links included. Ownership of
// another user can only be given by the superuser, as the test runs in CI.
TEST_F(Sweep, AnotherUsersItemsStay) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs the superuser";
    }
    constexpr uid_t other = 65534;
    const std::string folder = exportName();
    const std::string file = exportName();
    const std::string link = exportName();
    makeTree(root / folder);
    writeFile(root / file, "theirs");
    fs::create_symlink(outside / "anything", root / link);
    // Changes the folder alone; its contents still belong to the user running the test. They must
    // stay too, so the owner of the top item decides for the whole tree.
    ASSERT_EQ(::lchown((root / folder).c_str(), other, other), 0);
    ASSERT_EQ(::lchown((root / file).c_str(), other, other), 0);
    // Acts on the link itself. A call that followed it would fail, as its target does not exist.
    ASSERT_EQ(::lchown((root / link).c_str(), other, other), 0);
    // An item of the user's own in the same pass, which shows that the sweep did run and did not
    // merely stop at the others.
    const std::string mine = exportName();
    makeTree(root / mine);

    ExportSweeper::sweep();
    EXPECT_TRUE(present(root / folder / "attachments" / "a"));
    EXPECT_TRUE(present(root / file));
    EXPECT_TRUE(present(root / link));
    EXPECT_FALSE(present(root / mine));
}

TEST_F(Sweep, TheCacheFolderIsTheRootWithoutARuntimeFolderAndAMissingRootIsNothingToDo) {
    TemporaryDirectory cache;
    const std::string name = exportName();
    makeTree(cache / name);
    makeTree(root / exportName());
    {
        // Unsets the runtime folder the fixture had set, which leaves the cache folder as the root
        // to sweep.
        const ScopedEnvironment noRuntime{{"XDG_RUNTIME_DIR", std::nullopt},
                                          {"XDG_CACHE_HOME", cache.path().string()}};
        ExportSweeper::sweep();
        EXPECT_FALSE(present(cache / name));
    }
    // The export left in the former runtime folder is still there: one root is swept, not both.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
    // Both variables name missing folders, so the sweep has no existing root to fall back on.
    const ScopedEnvironment nowhere{{"XDG_RUNTIME_DIR", (root / "gone").string()},
                                    {"XDG_CACHE_HOME", (root / "gone-too").string()}};
    ExportSweeper::sweep();
    // The sweep returned without an exception and did not create the folder it failed to find.
    EXPECT_FALSE(present(root / "gone-too"));
}

} // namespace appCompanionTests
} // namespace
} // namespace zorva::ui
