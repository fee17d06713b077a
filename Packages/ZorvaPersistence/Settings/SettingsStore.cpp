/*
 * Reads and writes setting rows as plain text; the header's templates add the typed encoding and
 * decoding around settingText() and writeSettingText(). The functions that take a store open their
 * own read or write, while allSettings() works on a Database the caller already holds, so it can
 * be part of a larger read. Values are read through valueText() in both places.
 */
#include "ZorvaPersistence/Settings/SettingsStore.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

namespace zorva::persistence {
namespace {

// The stored value as text; a BLOB written from outside is taken as its bytes.
std::optional<std::string> valueText(const DatabaseValue &value) {
    if (const auto *text = value.text()) {
        return *text;
    }
    if (const auto *blob = value.blob()) {
        // Outside bytes need not be valid UTF-8, so they are repaired before they pass as text.
        return core::text::repairedUTF8(
            std::string_view(reinterpret_cast<const char *>(blob->data()), blob->size()));
    }
    // Neither text nor BLOB, such as NULL: settingText() then reports the setting as absent, while
    // allSettings() goes on with an empty text.
    return std::nullopt;
}

} // namespace

namespace detail {

std::optional<std::string> settingText(const ZorvaStore &store, std::string_view key) {
    return store.read([&](Database &db) {
        // A missing row and a value without text both end as nullopt, so callers cannot tell them
        // apart.
        return db
            .fetchOne("SELECT value FROM setting WHERE key = ?", {std::string(key)},
                      [](const Row &row) { return valueText(row.value(0)); })
            .value_or(std::nullopt);
    });
}

void writeSettingText(const ZorvaStore &store, std::string_view key, const std::string &json) {
    store.write([&](Database &db) {
        // One upsert covers both new and existing keys, with no lookup beforehand.
        db.execute("INSERT INTO setting(key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET "
                   "value = excluded.value",
                   {std::string(key), json});
    });
}

} // namespace detail

void removeSetting(const ZorvaStore &store, std::string_view key) {
    store.write(
        [&](Database &db) { db.execute("DELETE FROM setting WHERE key = ?", {std::string(key)}); });
}

std::vector<std::string> settingKeys(const ZorvaStore &store) {
    return store.read([](Database &db) {
        return db.fetchColumn<std::string>("SELECT key FROM setting ORDER BY key");
    });
}

std::map<std::string, core::JSONValue> allSettings(Database &db) {
    std::map<std::string, core::JSONValue> out;
    db.forEachRow("SELECT key, value FROM setting", {}, [&](const Row &row) {
        const auto text = valueText(row.value(1)).value_or(std::string());
        auto value = core::JSONValue::parse(text);
        // A stored 12 comes back as a JSON number, while a bare hello does not parse and comes
        // back as the string "hello".
        out.insert_or_assign(row.get<std::string>(0),
                             value ? std::move(*value) : core::JSONValue(text));
    });
    return out;
}

} // namespace zorva::persistence
