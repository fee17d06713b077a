/*
 * Checks the store functions for templates, their version histories and presets: listing, looking
 * up, saving and deleting. Each test starts with its own store, writes through these functions and
 * reads back through them, with raw SQL where a state cannot be reached by normal calls, such as a
 * gap in the numbering or broken parameters. Versions are listed newest first and their numbers
 * grow from the highest stored one, which the tests on deletion, gaps and concurrent saves all
 * build on.
 */
#include "FileStore.hpp"
#include "LabStoreTestSupport.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zorva::persistence {
namespace {
namespace promptStudioStoreTests {

using testing::at;
using testing::FileStore;
using testing::idsOf;
using testing::observed;
using testing::pending;
using IDs = std::vector<std::string>;

// Keeps the order of its input, so the comparisons check sorting as well as numbering.
std::vector<std::int64_t> numbers(const std::vector<PromptTemplateVersionRecord> &versions) {
    std::vector<std::int64_t> out;
    for (const auto &version : versions) {
        out.push_back(version.version);
    }
    return out;
}

class PromptStudio : public ::testing::Test {
protected:
    // Creates the template if the id is new and otherwise adds a version to it. The prompts stay
    // empty because these tests look at ids, names, dates and numbers.
    PromptTemplateRecord save(const std::string &id, const std::string &name, double when = 1) {
        return saveTemplate(m.store, id, name, "", "", {}, std::nullopt, at(when));
    }

    FileStore m;
};

TEST_F(PromptStudio, TemplatesAreListedByNameFoldingOnlyASCII) {
    EXPECT_TRUE(templates(m.store).empty());
    save("5", "Éclair");
    save("4", "cherry");
    save("3", "Banana");
    save("2", "apple");
    save("1", "banana");
    // The ids run against the save order to show the sorting. "banana" and "Banana" count as
    // equal, so the id decides and "1" comes before "3". The accented É is not folded, and its
    // bytes sort after the ASCII letters.
    EXPECT_EQ(idsOf(templates(m.store)), (IDs{"2", "1", "3", "4", "5"}));
    EXPECT_EQ(promptTemplate(m.store, "3")->name, "Banana");
    EXPECT_EQ(promptTemplate(m.store, "unknown"), std::nullopt);
}

TEST_F(PromptStudio, DeletingATemplateTakesItsHistoryOnly) {
    const auto t = save("T", "t");
    (void)saveTemplate(m.store, std::string("T"), "t2", "", "", {}, "second", at(2));
    // This session refers to the template, to show below that deleting the template leaves the
    // session and its reference in place.
    const auto arena =
        createArenaSession(m.store, "", "p", "", {}, Blind::no, std::string("T"), {}, at(3));
    save("U", "other");
    EXPECT_EQ(numbers(templateVersions(m.store, "T")), (std::vector<std::int64_t>{2, 1}));
    EXPECT_TRUE(templateVersions(m.store, "unknown").empty());

    // Observing starts after the setup, so the single change counted below is the deletion,
    // although it empties rows from two tables.
    auto changes = observed(m.store, tableGroups::promptStudio());
    deleteTemplate(m.store, "T");
    EXPECT_EQ(pending(changes), 1);
    EXPECT_EQ(promptTemplate(m.store, t.id), std::nullopt);
    EXPECT_TRUE(templateVersions(m.store, "T").empty());
    EXPECT_EQ(templateVersions(m.store, "U").size(), 1U);
    EXPECT_EQ(arenaSession(m.store, arena.session.id)->templateID, "T");
    // Deleting an id that has no row is accepted and changes nothing, so repeating a deletion is
    // harmless.
    deleteTemplate(m.store, "T");
    deleteTemplate(m.store, "unknown");
    EXPECT_EQ(m.count("promptTemplate"), 1);

    // The id starts a history of its own again.
    const auto again = save("T", "fresh", 4);
    // The old history went with the template, so the highest stored number is gone and counting
    // starts over, with a new creation date.
    EXPECT_EQ(again.currentVersion, 1);
    EXPECT_EQ(again.createdAt, at(4));
    EXPECT_EQ(numbers(templateVersions(m.store, "T")), std::vector<std::int64_t>{1});
}

TEST_F(PromptStudio, VersionNumbersComeFromTheStoredMaximum) {
    EXPECT_EQ(m.store.read([](Database &db) { return nextTemplateVersion(db, "T"); }), 1);
    save("T", "a");
    (void)restoreTemplateVersion(m.store, "T", 1, at(2));
    m.store.write([](Database &db) {
        // A gap left by a lost row: numbering goes on from the highest.
        db.execute("UPDATE promptTemplateVersion SET version = 7 WHERE version = 2");
        // One more than the highest stored number, 7 + 1, and not the count of rows plus one,
        // which would give 3.
        EXPECT_EQ(nextTemplateVersion(db, "T"), 8);
        EXPECT_EQ(nextTemplateVersion(db, "other"), 1);
    });
    // The template row still says version 2 here, so the 8 shows that a save takes its number from
    // the version table.
    EXPECT_EQ(save("T", "b").currentVersion, 8);
}

TEST_F(PromptStudio, ConcurrentSavesOfOneTemplateGetConsecutiveVersions) {
    save("T", "start");
    constexpr int threads = 4;
    constexpr int saves = 5;
    {
        // The inner block joins the writers at its end, so the reads below see all the saves.
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([this, t] {
                for (int i = 0; i < saves; ++i) {
                    (void)saveTemplate(m.store, std::string("T"), "w" + std::to_string(t), "",
                                       std::to_string(i), {}, std::nullopt, at(10 + t));
                }
            });
        }
    }
    const auto versions = templateVersions(m.store, "T");
    // The first save plus 4 × 5 concurrent ones make 21 versions.
    ASSERT_EQ(versions.size(), static_cast<std::size_t>(1 + threads * saves));
    for (std::size_t i = 0; i < versions.size(); ++i) {
        // Newest first, index 0 must be 21 and index 20 must be 1. Two saves that read the same
        // maximum would show up as a failed insert or a wrong number here.
        EXPECT_EQ(versions[i].version, static_cast<std::int64_t>(versions.size() - i));
    }
    const auto stored = *promptTemplate(m.store, "T");
    EXPECT_EQ(stored.currentVersion, static_cast<std::int64_t>(versions.size()));
    // Which thread saves last is not fixed, so the template is compared with the newest version
    // instead of a set name. They agree only if each save writes both rows as one step.
    EXPECT_EQ(stored.name, versions[0].name);
    EXPECT_EQ(stored.userTemplate, versions[0].userTemplate);
    EXPECT_EQ(stored.updatedAt, versions[0].createdAt);
}

TEST_F(PromptStudio, PresetsSaveWholeAndDeleteFromConversations) {
    core::GenerationParameters parameters;
    parameters.maxOutputTokens = 300;
    // The update date of 999 is there to be ignored: saving stamps the date it is given, 5, over
    // it.
    PresetRecord preset("P", "Terse", "Be brief.", parameters, at(1), at(999));
    auto changes = observed(m.store, tableGroups::promptStudio());
    savePreset(m.store, preset, at(5));
    EXPECT_EQ(pending(changes), 1);
    PresetRecord expected = preset;
    expected.updatedAt = at(5);
    EXPECT_EQ(persistence::preset(m.store, "P"), expected);

    // Saving an existing preset replaces the whole row, the creation date and an emptied system
    // text included.
    preset.createdAt = at(2);
    preset.name = "beta";
    preset.system = "";
    savePreset(m.store, preset, at(6));
    expected = preset;
    expected.updatedAt = at(6);
    EXPECT_EQ(presets(m.store), std::vector{expected});
    savePreset(m.store, PresetRecord("Q", "Alpha", "", {}, at(1), std::nullopt), at(7));
    savePreset(m.store, PresetRecord("R", "alpha", "", {}, at(1), std::nullopt), at(7));
    // "Alpha" and "alpha" count as equal, so their ids put Q before R, and "beta" follows.
    EXPECT_EQ(idsOf(presets(m.store)), (IDs{"Q", "R", "P"}));

    m.store.write([](Database &db) {
        db.execute("INSERT INTO conversation(id, title, createdAt, updatedAt, model, parameters,"
                   " truncationStrategy, presetID) VALUES ('C', 't', 0, 0, '{}', '{}',"
                   " 'dropOldest', 'P')");
    });
    deletePreset(m.store, "P");
    EXPECT_EQ(persistence::preset(m.store, "P"), std::nullopt);
    // The conversation survives the deletion, and its reference to the preset becomes NULL.
    EXPECT_EQ(m.text("SELECT quote(presetID) FROM conversation"), "NULL");
    deletePreset(m.store, "P");
    deletePreset(m.store, "unknown");
    EXPECT_EQ(m.count("preset"), 2);
}

TEST_F(PromptStudio, RowsWhoseParametersNoLongerDecode) {
    save("T", "a");
    save("U", "b");
    savePreset(m.store, PresetRecord("P", "p", "", {}, at(1), std::nullopt), at(1));
    savePreset(m.store, PresetRecord("Q", "q", "", {}, at(1), std::nullopt), at(1));
    m.store.write([](Database &db) {
        // Three ways to fail: a stop list of the wrong type, text that is not JSON, and an array
        // where an object is needed.
        db.execute("UPDATE promptTemplate SET parameters = '{\"stop\":3}' WHERE id = 'T'");
        db.execute("UPDATE promptTemplateVersion SET parameters = 'x' WHERE templateID = 'U'");
        db.execute("UPDATE preset SET parameters = '[]' WHERE id = 'P'");
    });
    // Lists skip a row they cannot decode, so one bad row does not hide the others; looking up a
    // single row throws, as checked at the end.
    EXPECT_EQ(idsOf(templates(m.store)), IDs{"U"});
    EXPECT_TRUE(templateVersions(m.store, "U").empty());
    // Each version keeps its own copy of the parameters, so the damage to the template row of T
    // does not reach its history.
    EXPECT_EQ(templateVersions(m.store, "T").size(), 1U);
    EXPECT_EQ(idsOf(presets(m.store)), IDs{"Q"});
    EXPECT_THROW((void)promptTemplate(m.store, "T"), core::DecodingError);
    EXPECT_THROW((void)persistence::preset(m.store, "P"), core::DecodingError);
}

} // namespace promptStudioStoreTests
} // namespace
} // namespace zorva::persistence
