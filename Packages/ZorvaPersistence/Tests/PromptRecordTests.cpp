/*
 * Checks how placeholder names are read from template texts, how preset and template records
 * convert to JSON and rows, and how saving or restoring a template builds its history. The pure
 * tests call the records and the renderer directly, with no database. The fixture tests each start
 * with their own store, change it through the save and restore functions or the row helpers, and
 * then read it back in a separate transaction. A save touches a template row and a version row, so
 * the returned record, the stored row and the history are compared with each other. The failure
 * cases also check that nothing was left behind.
 */
#include "FileStore.hpp"
#include "ZorvaPersistence/PromptStudio/PromptRenderer.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/Records/PresetRecord.hpp"
#include "ZorvaPersistence/Records/PromptTemplateRecord.hpp"
#include "ZorvaPersistence/SQLite/SQLiteError.hpp"
#include "ZorvaPersistence/Support/DBJSON.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

namespace zorva::persistence {
namespace {
namespace promptRecordTests {

using Names = std::vector<std::string>;
using testing::at;
using testing::FileStore;

// Fills in the two texts that placeholder names are read from; the other fields keep their
// defaults. No store is involved, so the fixed id cannot collide with anything.
PromptTemplateRecord templateWith(std::string system, std::string user) {
    PromptTemplateRecord record;
    record.id = "T";
    record.system = std::move(system);
    record.userTemplate = std::move(user);
    return record;
}

TEST(PromptTemplateVariablesTest, SystemBeforeUserFirstOccurrenceOnly) {
    // The system text gives "role", so its repeat in the user text adds nothing, and "text" and
    // "lang" follow in order of appearance. Spaces inside the braces are not part of a name.
    EXPECT_EQ(templateWith("You are {{ role }}.", "Summarise {{text}} for {{role}} in {{ lang }}.")
                  .variables(),
              (Names{"role", "text", "lang"}));
    // Names are compared with case, so these two stay separate variables.
    EXPECT_EQ(templateWith("{{Name}}", "{{name}}").variables(), (Names{"Name", "name"}));
    EXPECT_EQ(templateWith("", "").variables(), Names{});
    EXPECT_EQ(templateWith("no braces", "at all").variables(), Names{});
    // The line feed that joins the texts may sit inside a placeholder.
    EXPECT_EQ(templateWith("Hi {{ name", "}} there").variables(), (Names{"name"}));
}

TEST(PromptRendererTest, PlaceholderSyntax) {
    struct Case {
        std::string text;
        Names names;
    };
    // A name may start with a letter, a digit or an underscore, but not with a dot or a hyphen;
    // those are accepted further in. Letters and digits outside ASCII count too. White space, line
    // breaks included, may surround a name but not split it, and a broken placeholder does not
    // hide a good one after it.
    const std::vector<Case> cases{
        {"{{user.name}} {{first-name}} {{_id}} {{2nd}}", {"user.name", "first-name", "_id", "2nd"}},
        {"{{-x}} {{a b}} {{}} {x} {{.a}} { {a} }", {}},
        {"{{{x}}}", {"x"}},
        {"{{\nname\n}}", {"name"}},
        {"{{\t a \r\n}}", {"a"}},
        {"{{Größe}} {{名前}} {{٣}}", {"Größe", "名前", "٣"}},
        {"{{b}} {{a}} {{b}}", {"b", "a"}},
        {"{{a}}{{a}}{{ a }}", {"a"}},
        {"{{ unclosed } and {{closed}}", {"closed"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PromptRenderer::variables(c.text), c.names) << c.text;
    }
}

TEST(PromptRendererTest, SharedPatternServesConcurrentCallers) {
    std::vector<std::jthread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 200; ++i) {
                // The workers just count wrong answers, which leaves a single assertion for the
                // main thread.
                if (PromptRenderer::variables("{{a}} {{b}} {{a}}") != Names{"a", "b"}) {
                    ++wrong;
                }
            }
        });
    }
    // Destroying a jthread joins it, so after this line no worker can still add to the counter.
    threads.clear();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PresetRecordTest, UpdatedAtDefaultsToCreatedAt) {
    const auto created = core::dates::fromSecondsSinceReferenceDate(10);
    // Without an update date the constructor takes the creation date, so a fresh preset has both
    // dates equal.
    const PresetRecord fresh("P", "Terse", "Be brief.", {}, created, std::nullopt);
    EXPECT_EQ(fresh.updatedAt, created);
    const auto later = core::dates::fromSecondsSinceReferenceDate(20);
    EXPECT_EQ(PresetRecord("P", "Terse", "", {}, created, later).updatedAt, later);
    // The raw SQL in these tests spells out the same table names, so changing a constant means
    // changing those statements as well.
    EXPECT_EQ(PresetRecord::databaseTableName, "preset");
    EXPECT_EQ(PromptTemplateRecord::databaseTableName, "promptTemplate");
    EXPECT_EQ(PromptTemplateVersionRecord::databaseTableName, "promptTemplateVersion");
}

TEST(PromptTemplateVersionRecordTest, AbsentNoteIsLeftOutOfJSON) {
    PromptTemplateVersionRecord version;
    version.id = "V";
    version.templateID = "T";
    const auto json = core::encode(version);
    // Looking up a key that is not there gives a null pointer, whereas a stored JSON null would
    // give a pointer to a value. Decoding has to turn the missing key back into an empty note for
    // the comparison below to hold.
    EXPECT_EQ(json["note"], nullptr);
    EXPECT_EQ(core::decode<PromptTemplateVersionRecord>(json), version);
    version.note = "first";
    EXPECT_EQ(*core::encode(version)["note"], core::JSONValue("first"));
}

// Googletest builds a new fixture object for each test, so rows and version numbers do not carry
// over from one test to the next. The two readers go past the store functions and query the tables
// directly.
class TemplateStore : public ::testing::Test {
protected:
    // Sorted with the newest first: index 0 is the latest version, and the tests index the history
    // on that basis.
    [[nodiscard]] std::vector<PromptTemplateVersionRecord> versions(const std::string &id) const {
        return m.store.read([&](Database &db) {
            return records::fetchAll<PromptTemplateVersionRecord>(
                db,
                "SELECT * FROM promptTemplateVersion WHERE templateID = ? ORDER BY version DESC",
                {id});
        });
    }
    // Empty when no row has the id; a row whose parameters do not decode throws instead.
    [[nodiscard]] std::optional<PromptTemplateRecord> stored(const std::string &id) const {
        return m.store.read(
            [&](Database &db) { return records::find<PromptTemplateRecord>(db, id); });
    }

    FileStore m;
};

TEST_F(TemplateStore, EverySaveAddsAVersionAndTheTemplateFollows) {
    core::GenerationParameters parameters;
    parameters.temperature = 0.2;
    const auto first = saveTemplate(m.store, std::nullopt, "Summary", "You are {{role}}.",
                                    "Sum up {{text}}", parameters, "first", at(1));
    // With no id given, the save makes one up; 36 characters is the length of a UUID written with
    // hyphens.
    EXPECT_EQ(first.id.size(), 36U);
    EXPECT_EQ(first.currentVersion, 1);
    EXPECT_EQ(first.createdAt, at(1));
    EXPECT_EQ(first.updatedAt, at(1));
    EXPECT_EQ(stored(first.id), first);
    auto history = versions(first.id);
    ASSERT_EQ(history.size(), 1U);
    EXPECT_EQ(history[0].version, 1);
    EXPECT_EQ(history[0].note, "first");
    EXPECT_EQ(history[0].parameters, parameters);
    EXPECT_EQ(history[0].userTemplate, "Sum up {{text}}");

    // The contents are the same as before, yet this still adds version 2. The creation date stays
    // at 1 while the update date moves to 2.
    const auto second = saveTemplate(m.store, first.id, "Summary", "You are {{role}}.",
                                     "Sum up {{text}}", parameters, std::nullopt, at(2));
    EXPECT_EQ(second.currentVersion, 2);
    EXPECT_EQ(second.createdAt, at(1));
    EXPECT_EQ(second.updatedAt, at(2));
    const auto third = saveTemplate(m.store, first.id, "Renamed", "", "{{x}}", {}, "third", at(3));
    EXPECT_EQ(third.currentVersion, 3);
    EXPECT_EQ(stored(first.id), third);
    history = versions(first.id);
    ASSERT_EQ(history.size(), 3U);
    // Of three versions sorted newest first, index 1 is version 2, the one saved without a note.
    EXPECT_EQ(history[1].note, std::nullopt);
    // quote() writes SQL NULL as the word NULL and an empty string as two quote marks, so this
    // tells a missing note from an empty one.
    EXPECT_EQ(m.text("SELECT quote(note) FROM promptTemplateVersion WHERE version = 2"), "NULL");
    EXPECT_EQ(history[0].name, "Renamed");

    // An identifier without a row creates the template under it.
    const auto chosen =
        saveTemplate(m.store, std::string("MINE"), "Mine", "", "", {}, std::nullopt, at(4));
    EXPECT_EQ(chosen.id, "MINE");
    EXPECT_EQ(chosen.currentVersion, 1);
}

TEST_F(TemplateStore, RestoringSavesTheOldContentsAsTheNewestVersion) {
    const auto t = saveTemplate(m.store, std::nullopt, "v1", "s1", "u1", {}, std::nullopt, at(1));
    (void)saveTemplate(m.store, t.id, "v2", "s2", "u2", {}, std::nullopt, at(2));
    (void)saveTemplate(m.store, t.id, "v3", "s3", "u3", {}, std::nullopt, at(3));
    // Restoring does not rewind the history: the contents of version 1 are copied into a new
    // version 4, and versions 1 to 3 stay as they were.
    const auto restored = restoreTemplateVersion(m.store, t.id, 1, at(4));
    EXPECT_EQ(restored.name, "v1");
    EXPECT_EQ(restored.userTemplate, "u1");
    EXPECT_EQ(restored.currentVersion, 4);
    EXPECT_EQ(restored.updatedAt, at(4));
    EXPECT_EQ(stored(t.id), restored);
    const auto history = versions(t.id);
    std::vector<std::int64_t> numbers;
    for (const auto &v : history) {
        numbers.push_back(v.version);
    }
    EXPECT_EQ(numbers, (std::vector<std::int64_t>{4, 3, 2, 1}));
    EXPECT_EQ(history[0].note, "Restored from version 1");
    // Restoring the version that is already current is allowed and adds version 5 like any other
    // restore.
    EXPECT_EQ(restoreTemplateVersion(m.store, t.id, 4, at(5)).currentVersion, 5);

    // Taken before the two failing restores, to show afterwards that neither touched the template
    // row.
    const auto before = stored(t.id);
    try {
        (void)restoreTemplateVersion(m.store, t.id, 9, at(6));
        FAIL() << "a missing version was restored";
    } catch (const ZorvaStoreError &error) {
        // The error tells a missing version of an existing template apart from a missing template,
        // which is reported as "This item" below.
        EXPECT_EQ(error, ZorvaStoreError::notFound("This version"));
    }
    try {
        (void)restoreTemplateVersion(m.store, "gone", 1, at(6));
        FAIL() << "a missing template was restored";
    } catch (const ZorvaStoreError &error) {
        EXPECT_EQ(error, ZorvaStoreError::notFound("This item"));
    }
    EXPECT_EQ(stored(t.id), before);
    // Three saves and two successful restores make five; the failed ones added no version.
    EXPECT_EQ(versions(t.id).size(), 5U);
}

TEST_F(TemplateStore, BadParametersAndDuplicateVersionsStoreNothing) {
    core::GenerationParameters bad;
    // JSON has no way to write infinity, so encoding the parameters throws and neither table gets
    // a row.
    bad.temperature = std::numeric_limits<double>::infinity();
    EXPECT_THROW((void)saveTemplate(m.store, std::nullopt, "x", "", "", bad, std::nullopt, at(1)),
                 JSONEncodingError);
    EXPECT_EQ(m.count("promptTemplate"), 0);
    EXPECT_EQ(m.count("promptTemplateVersion"), 0);

    const auto t = saveTemplate(m.store, std::nullopt, "x", "", "", {}, std::nullopt, at(1));
    auto duplicate = versions(t.id).at(0);
    // With a new id, what still collides is the pair of template and version number.
    duplicate.id = "another";
    EXPECT_THROW(m.store.write([&](Database &db) { records::insert(db, duplicate); }), SQLiteError);
    // Under another template the number no longer collides; now the insert fails because no such
    // template exists.
    duplicate.templateID = "nowhere";
    EXPECT_THROW(m.store.write([&](Database &db) { records::insert(db, duplicate); }), SQLiteError);

    // Parameters without their required "stop" list do not decode.
    m.store.write([](Database &db) { db.execute("UPDATE promptTemplate SET parameters = '{}'"); });
    // The text '{}' is valid JSON, so the failure comes from decoding the parameters, not from
    // parsing.
    EXPECT_THROW((void)stored(t.id), core::DecodingError);
}

TEST_F(TemplateStore, RowHelpersMatchIdsExactlyAndRewriteWholeRows) {
    // Columns are set in alphabetical order, and the id appears just in the condition, so an
    // update cannot change it.
    EXPECT_EQ(records::detail::updateSQL<PromptTemplateRecord>(),
              "UPDATE \"promptTemplate\" SET \"createdAt\" = :createdAt,"
              " \"currentVersion\" = :currentVersion, \"name\" = :name,"
              " \"parameters\" = :parameters, \"system\" = :system,"
              " \"updatedAt\" = :updatedAt, \"userTemplate\" = :userTemplate WHERE id = :id");
    const auto saved =
        saveTemplate(m.store, std::string("abc"), "Name", "", "", {}, std::nullopt, at(1));
    m.store.write([&](Database &db) {
        EXPECT_EQ(records::find<PromptTemplateRecord>(db, "ABC"), std::nullopt);
        EXPECT_FALSE(records::remove<PromptTemplateRecord>(db, "ABC"));
        // The helper reports a missing row when no row was changed. SQLite counts each row that
        // the condition matches, even if the values stay the same, so saving an unchanged record
        // does not look like a missing one.
        records::updateByID(db, saved); // an unchanged row still counts as changed
    });

    // A row that is gone undoes what the same transaction wrote before.
    PromptTemplateRecord renamed = saved;
    renamed.name = "Renamed";
    PromptTemplateRecord gone = saved;
    gone.id = "gone";
    try {
        // The first update succeeds, then the second throws out of the block, which rolls back the
        // whole transaction.
        m.store.write([&](Database &db) {
            records::updateByID(db, renamed);
            records::updateByID(db, gone);
        });
        FAIL() << "a missing row was updated";
    } catch (const ZorvaStoreError &error) {
        EXPECT_EQ(error, ZorvaStoreError::notFound("This item"));
    }
    // The name is still "Name", not "Renamed".
    EXPECT_EQ(stored("abc"), saved);
}

TEST_F(TemplateStore, PresetsRoundTrip) {
    core::GenerationParameters parameters;
    parameters.stop = {"###"};
    const PresetRecord preset("P", "Terse", "Be brief.", parameters, at(1), std::nullopt);
    m.store.write([&](Database &db) { records::insert(db, preset); });
    // Parameters that are not set are left out of the JSON, while the stop list is written.
    EXPECT_EQ(m.text("SELECT parameters FROM preset"), R"({"stop":["###"]})");
    EXPECT_EQ(m.store.read([](Database &db) { return records::find<PresetRecord>(db, "P"); }),
              preset);
}

} // namespace promptRecordTests
} // namespace
} // namespace zorva::persistence
