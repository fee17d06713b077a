/*
 * Checks the two kinds of data kept by the settings code: single values stored as JSON text under
 * a key, and endpoint profiles stored as rows with a JSON column. Most tests save through the
 * public functions and read back through them, and some look at the raw column text to fix the
 * exact stored form. Others write rows by hand that the public functions would not produce, to
 * show that reading skips them or falls back instead of throwing. Each test opens its own
 * TemporaryStore, so no state passes between them.
 */
#include "TemporaryStore.hpp"
#include "ZorvaCore/Credentials/EndpointProfile.hpp"
#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zorva::persistence {
namespace {
namespace settingsStoreTests {

using testing::at;
using testing::TemporaryStore;

// Returns the column as stored, without decoding it, so tests can compare the exact JSON text. The
// result is empty when the key has no row.
std::optional<std::string> storedValue(const ZorvaStore &store, const std::string &key) {
    return store.read([&](Database &db) {
        return db.fetchValue<std::string>("SELECT value FROM setting WHERE key = ?", {key});
    });
}

// Goes around the JSON encoding of setSetting, which is how the tests get malformed text and blobs
// into the table. An existing row with the same key is replaced.
void writeRaw(const ZorvaStore &store, const std::string &key, const DatabaseValue &value) {
    store.write([&](Database &db) {
        db.execute("INSERT OR REPLACE INTO setting(key, value) VALUES (?, ?)", {key, value});
    });
}

// Fixes the stored text as well as the values, since a change in key order or escaping would pass
// a plain round trip unnoticed.
TEST(Settings, ValuesRoundTripAsSortedCompactJSON) {
    TemporaryStore t;
    const auto &store = t.store;
    core::GenerationParameters parameters;
    parameters.temperature = 0.5;
    // The slash in this value makes the escaping visible: it is stored as <\/s> and read back
    // unchanged.
    parameters.stop = {"</s>"};
    setSetting(store, "chat.model", core::ModelRef(core::ProviderKind::openAI, "gpt-4o"));
    setSetting(store, "chat.parameters", parameters);
    setSetting(store, "lock.enabled", true);
    setSetting(store, "arena.runBudgetUSD", 2.5);
    setSetting(store, "models.recents", std::vector<std::string>{"a/b", "c"});
    setSetting(store, "onboarding.seenAt", at(700'000'000.5));
    setSetting(store, "name", std::string("Zorva"));

    EXPECT_EQ(storedValue(store, "chat.model"), R"({"modelID":"gpt-4o","provider":"openAI"})");
    // Only the two parameters that were set appear, so unset ones are left out rather than written
    // as null.
    EXPECT_EQ(storedValue(store, "chat.parameters"), R"({"stop":["<\/s>"],"temperature":0.5})");
    // A date is stored as a bare number of seconds, fraction included, not as a formatted string.
    EXPECT_EQ(storedValue(store, "onboarding.seenAt"), "700000000.5");
    EXPECT_EQ(storedValue(store, "models.recents"), R"(["a\/b","c"])");

    EXPECT_EQ(setting<core::ModelRef>(store, "chat.model"),
              core::ModelRef(core::ProviderKind::openAI, "gpt-4o"));
    EXPECT_EQ(setting<core::GenerationParameters>(store, "chat.parameters"), parameters);
    EXPECT_EQ(setting<bool>(store, "lock.enabled"), true);
    EXPECT_EQ(setting<double>(store, "arena.runBudgetUSD"), 2.5);
    EXPECT_EQ(setting<std::vector<std::string>>(store, "models.recents"),
              (std::vector<std::string>{"a/b", "c"}));
    EXPECT_EQ(setting<core::Date>(store, "onboarding.seenAt"), at(700'000'000.5));
    EXPECT_EQ(setting<std::string>(store, "name"), "Zorva");
    // Keys come back sorted, not in the order saved: chat.model was written first, but
    // arena.runBudgetUSD leads.
    EXPECT_EQ(
        settingKeys(store),
        (std::vector<std::string>{"arena.runBudgetUSD", "chat.model", "chat.parameters",
                                  "lock.enabled", "models.recents", "name", "onboarding.seenAt"}));
}

// Covers the ways a row can disappear. An empty optional, a bare nullopt and removeSetting all
// delete the row; none of them leaves a stored null behind.
TEST(Settings, AbsentValuesRemoveAndSavingTwiceKeepsOneRow) {
    TemporaryStore t;
    const auto &store = t.store;
    setSetting(store, "a", std::int64_t{1});
    setSetting(store, "a", std::int64_t{2});
    EXPECT_EQ(setting<std::int64_t>(store, "a"), 2);
    EXPECT_EQ(store.read([](Database &db) {
        return db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM setting");
    }),
              1);

    setSetting(store, "a", std::optional<std::int64_t>{});
    EXPECT_EQ(setting<std::int64_t>(store, "a"), std::nullopt);
    EXPECT_TRUE(settingKeys(store).empty());

    // An optional that holds a value is stored as the value itself, so it can be read back as a
    // plain string.
    setSetting(store, "b", std::optional<std::string>("kept"));
    EXPECT_EQ(setting<std::string>(store, "b"), "kept");
    setSetting(store, "b", std::nullopt);
    EXPECT_TRUE(settingKeys(store).empty());
    EXPECT_NO_THROW(removeSetting(store, "never-there"));

    setSetting(store, "c", true);
    removeSetting(store, "c");
    // Once the row is gone the fallback is returned, and the earlier true must not show through.
    EXPECT_EQ(setting<bool>(store, "c", false), false);
}

// A reader cannot tell a missing key from a value of the wrong type or from broken text: all give
// nullopt, or the fallback if there is one.
TEST(Settings, ValuesOfAnotherShapeReadAsAbsent) {
    TemporaryStore t;
    const auto &store = t.store;
    setSetting(store, "count", std::int64_t{42});
    EXPECT_EQ(setting<std::string>(store, "count"), std::nullopt);
    EXPECT_EQ(setting<std::string>(store, "count", "fallback"), "fallback");
    // The fallback 7 is ignored because 42 decodes as the requested type.
    EXPECT_EQ(setting<std::int64_t>(store, "count", 7), 42);
    EXPECT_EQ(setting<std::int64_t>(store, "missing", 7), 7);

    writeRaw(store, "broken", "{not json");
    // The three bytes spell a quoted x, which is valid JSON, so the value reads as "x" even though
    // the column holds a blob.
    writeRaw(store, "blob", Blob{'"', 'x', '"'});
    // Valid JSON, but without the provider that a ModelRef is stored with, so decoding fails and
    // the setting reads as absent.
    writeRaw(store, "model", R"({"modelID":"m"})");
    EXPECT_EQ(setting<std::string>(store, "broken"), std::nullopt);
    EXPECT_EQ(setting<std::string>(store, "blob"), "x");
    EXPECT_EQ(setting<core::ModelRef>(store, "model"), std::nullopt);
}

// JSON has no form for NaN or infinity. The failed save must leave the earlier 1.0 in place under
// "budget" and create no row for "other".
TEST(Settings, ValuesThatCannotBeEncodedWriteNothing) {
    TemporaryStore t;
    setSetting(t.store, "budget", 1.0);
    EXPECT_THROW(setSetting(t.store, "budget", std::numeric_limits<double>::quiet_NaN()),
                 JSONEncodingError);
    EXPECT_THROW(setSetting(t.store, "other", std::numeric_limits<double>::infinity()),
                 JSONEncodingError);
    EXPECT_EQ(setting<double>(t.store, "budget"), 1.0);
    EXPECT_EQ(settingKeys(t.store), std::vector<std::string>{"budget"});
}

// Stored text that parses is decoded, so theme comes back as dark without its quotes. "plain
// words" does not parse and is passed on as a string instead of being dropped.
TEST(Settings, AllSettingsKeepsTextThatIsNotJSONAsAString) {
    TemporaryStore t;
    setSetting(t.store, "theme", std::string("dark"));
    setSetting(t.store, "count", std::int64_t{3});
    writeRaw(t.store, "legacy", "plain words");
    const auto all = t.store.read([](Database &db) { return allSettings(db); });
    EXPECT_EQ(all,
              (std::map<std::string, core::JSONValue>{{"count", core::JSONValue(3)},
                                                      {"legacy", core::JSONValue("plain words")},
                                                      {"theme", core::JSONValue("dark")}}));
}

// Builds a profile that saveEndpoint accepts; tests for refusal start from it and spoil one field.
// Only id, name and creation time vary, so two calls with the same arguments compare equal.
core::EndpointProfile profile(std::string id, std::string name, double created) {
    return core::EndpointProfile{
        .id = std::move(id),
        .name = std::move(name),
        .baseURL = "https://llm.example.com/v1",
        .defaultModelID = "llama-3",
        .allowInsecureHTTP = false,
        .extraHeaders = {{"X-Team", "42"}},
        .createdAt = at(created),
    };
}

std::vector<std::string> ids(const std::vector<core::EndpointProfile> &profiles) {
    std::vector<std::string> out;
    for (const auto &p : profiles) {
        out.push_back(p.id);
    }
    return out;
}

// Ignoring case, three names are equal, so their ids decide: E1, E2, E9, and then Beta with E3. A
// case-sensitive sort would put E2 last, and creation time would put E9 first, so neither can pass
// by accident.
TEST(Endpoints, ListedByNameIgnoringCaseThenID) {
    TemporaryStore t;
    saveEndpoint(t.store, profile("E3", "Beta", 3));
    saveEndpoint(t.store, profile("E2", "alpha", 2));
    saveEndpoint(t.store, profile("E9", "Alpha", 1));
    saveEndpoint(t.store, profile("E1", "Alpha", 4));
    EXPECT_EQ(ids(endpoints(t.store)), (std::vector<std::string>{"E1", "E2", "E9", "E3"}));
    // The overload that takes a Database, for use inside a read already under way, must give the
    // same order.
    EXPECT_EQ(ids(t.store.read([](Database &db) { return endpoints(db); })),
              ids(endpoints(t.store)));
    EXPECT_EQ(endpoint(t.store, "E3"), profile("E3", "Beta", 3));
    EXPECT_EQ(endpoint(t.store, "E404"), std::nullopt);
}

// The creation time lives in two places that differ after a second save: the column keeps the
// first value, 100, while the JSON takes the new one, 200. The listed profile equals the renamed
// one, so its createdAt comes from the JSON.
TEST(Endpoints, SavingAgainReplacesNameAndProfileButKeepsTheFirstCreationTime) {
    TemporaryStore t;
    saveEndpoint(t.store, profile("E1", "Lab", 100));
    auto renamed = profile("E1", "Lab server", 200);
    renamed.baseURL = "https://other.example.com/v1";
    saveEndpoint(t.store, renamed);
    EXPECT_EQ(endpoints(t.store), std::vector<core::EndpointProfile>{renamed});
    t.store.read([](Database &db) {
        db.forEachRow("SELECT name, createdAt, json FROM endpoint", {}, [](const Row &row) {
            EXPECT_EQ(row.get<std::string>(0), "Lab server");
            EXPECT_DOUBLE_EQ(row.get<double>(1), 100);
            EXPECT_EQ(
                row.get<std::string>(2),
                R"({"allowInsecureHTTP":false,"baseURL":"https:\/\/other.example.com\/v1",)"
                R"("createdAt":200,"defaultModelID":"llama-3","extraHeaders":{"X-Team":"42"},)"
                R"("id":"E1","name":"Lab server"})");
        });
    });
}

TEST(Endpoints, InvalidProfilesWriteNothing) {
    TemporaryStore t;
    saveEndpoint(t.store, profile("E1", "Lab", 1));
    // Reuses the id E1, so a refused save is also shown to leave the stored profile as it was. The
    // address is plain http while allowInsecureHTTP is false.
    auto insecure = profile("E1", "Changed", 1);
    insecure.baseURL = "http://llm.example.com/v1";
    auto credentials = profile("E2", "Keyed", 1);
    credentials.extraHeaders = {{"Authorization", "Bearer sk-secret"}};
    // A line break inside a header value could start a second header, so such a profile is
    // refused.
    auto injected = profile("E3", "Split", 1);
    injected.extraHeaders = {{"X-Team", "1\r\nX-Other: 2"}};
    for (const auto &bad : {insecure, credentials, injected}) {
        EXPECT_THROW(saveEndpoint(t.store, bad), core::ZorvaError) << bad.id;
    }
    EXPECT_EQ(endpoints(t.store), std::vector<core::EndpointProfile>{profile("E1", "Lab", 1)});
}

// The broken rows are inserted with SQL. One is valid JSON that lacks the other fields of a
// profile, the other is not JSON at all; both count as absent, and neither keeps E1 from being
// listed.
TEST(Endpoints, RowsThatNoLongerDecodeAreSkippedAndDeletionIsQuiet) {
    TemporaryStore t;
    saveEndpoint(t.store, profile("E1", "Lab", 1));
    t.store.write([](Database &db) {
        db.execute("INSERT INTO endpoint(id, name, createdAt, json) VALUES"
                   " ('E0', 'Broken', 0, '{\"id\":\"E0\"}'), ('E00', 'Text', 0, 'nope')");
    });
    EXPECT_EQ(ids(endpoints(t.store)), std::vector<std::string>{"E1"});
    EXPECT_EQ(endpoint(t.store, "E0"), std::nullopt);
    EXPECT_EQ(endpoint(t.store, "E00"), std::nullopt);

    deleteEndpoint(t.store, "E1");
    // Deleting an id that is already gone is not an error.
    EXPECT_NO_THROW(deleteEndpoint(t.store, "E1"));
    EXPECT_EQ(endpoint(t.store, "E1"), std::nullopt);
    // E0 and E00 were never deleted, so the empty list shows once more that such rows are skipped.
    EXPECT_TRUE(endpoints(t.store).empty());
}

} // namespace settingsStoreTests
} // namespace
} // namespace zorva::persistence
