/*
 * Adds, changes, deletes, lists and searches the rows of the memory table, each function in one
 * read or write of the store it is given. A change loads the record, alters it and writes it back
 * inside a single write. A search has two stages: SQL picks the enabled memories in the project's
 * scope, newest first, and the texts are then tested in memory against the words of the query. The
 * project listing and the search share one query, so they see the same memories in the same order.
 */
#include "ZorvaPersistence/Memories/MemoryStore.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Records/MemoryRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace zorva::persistence {
namespace {

namespace text = core::text;

// Without a project the argument is NULL, and `projectID = NULL` is never true in SQL, so only the
// global memories pass. The id breaks ties, which keeps the order the same from call to call.
constexpr std::string_view projectMemoriesSQL =
    "SELECT * FROM memory WHERE enabled = 1 AND (projectID IS NULL OR projectID = ?)"
    " ORDER BY createdAt DESC, id";

std::vector<MemoryRecord> projectMemories(Database &db,
                                          const std::optional<std::string> &projectID) {
    return records::fetchAll<MemoryRecord>(db, projectMemoriesSQL, {projectID});
}

// A character is a letter or number when its first scalar is alphabetic or numeric, so the
// combining marks that follow stay with it.
bool isLetterOrNumber(std::string_view character) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(character.data());
    std::int32_t offset = 0;
    UChar32 scalar = 0;
    // Four bytes are the longest UTF-8 sequence, so the cap loses nothing for the first scalar and
    // keeps the cast in range. Malformed bytes give a negative scalar, which the test below turns
    // into false.
    U8_NEXT(bytes, offset, static_cast<std::int32_t>(std::min<std::size_t>(character.size(), 4)),
            scalar);
    return scalar >= 0 && (u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) != 0 ||
                           u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
}

// The lower-cased query's runs of letters and numbers of two characters or more, in NFC so
// that canonically equivalent spellings match.
std::vector<std::string> searchWords(std::string_view query) {
    // Lower-cased first, composed second, exactly as searchMemories() treats the stored text. If
    // the two differed, equal words could stop matching.
    const std::string lowered = text::nfc(text::lowercased(query));
    std::vector<std::string> words;
    std::string current;
    // Counted in characters, not bytes: "é" is two bytes in UTF-8 but adds one here.
    std::size_t length = 0;
    const auto finish = [&] {
        // "C++ is a go" gives "is" and "go": the runs "c" and "a" have one character each and are
        // dropped.
        if (length >= 2) {
            words.push_back(current);
        }
        current.clear();
        length = 0;
    };
    text::forEachCharacter(lowered, [&](std::string_view character) {
        if (isLetterOrNumber(character)) {
            current += character;
            ++length;
        } else {
            finish();
        }
        return true;
    });
    // A query can end inside a word, with no separator behind it to finish the last run.
    finish();
    return words;
}

} // namespace

MemoryRecord addMemory(const ZorvaStore &store, std::string_view text,
                       const std::optional<std::string> &sourceConversationID,
                       MemoryEnabled enabled, MemoryOrigin origin,
                       const std::optional<std::string> &projectID,
                       const std::optional<std::string> &sourceMessageID, core::Date at) {
    // The parameter does not hide the namespace alias `text` here, since a name before `::` is
    // looked up only among namespaces and types.
    const std::string_view trimmed = text::trimmed(text);
    if (trimmed.empty()) {
        throw ZorvaStoreError::invalidOperation("A memory cannot be empty.");
    }
    MemoryRecord record;
    record.id = core::UUID::random().uuidString();
    record.text = std::string(trimmed);
    record.createdAt = at;
    // Both times start equal; updateMemory() later moves only this one.
    record.updatedAt = at;
    record.enabled = enabled == MemoryEnabled::yes;
    record.sourceConversationID = sourceConversationID;
    record.origin = origin;
    record.projectID = projectID;
    record.sourceMessageID = sourceMessageID;
    store.write([&](Database &db) { records::insert(db, record); });
    return record;
}

void updateMemory(const ZorvaStore &store, std::string_view id,
                  const std::optional<std::string> &text, std::optional<MemoryEnabled> enabled,
                  core::Date at) {
    // Finding and updating share one write, so the record written back is the one just read, with
    // only the given fields changed.
    store.write([&](Database &db) {
        auto record = records::find<MemoryRecord>(db, id);
        if (!record) {
            throw ZorvaStoreError::notFound("This item");
        }
        if (text) {
            record->text = *text;
        }
        if (enabled) {
            record->enabled = *enabled == MemoryEnabled::yes;
        }
        // Moves even when neither a text nor a flag was given.
        record->updatedAt = at;
        records::updateByID(db, *record);
    });
}

void deleteMemory(const ZorvaStore &store, std::string_view id) {
    store.write([&](Database &db) { records::remove<MemoryRecord>(db, id); });
}

std::vector<MemoryRecord> memories(const ZorvaStore &store, EnabledOnly enabledOnly) {
    const std::string_view sql = enabledOnly == EnabledOnly::yes
                                     ? "SELECT * FROM memory WHERE enabled = 1"
                                       " ORDER BY createdAt DESC, id"
                                     : "SELECT * FROM memory  ORDER BY createdAt DESC, id";
    return store.read([&](Database &db) { return records::fetchAll<MemoryRecord>(db, sql); });
}

std::vector<MemoryRecord> memoriesForProject(const ZorvaStore &store,
                                             const std::optional<std::string> &projectID) {
    return store.read([&](Database &db) { return projectMemories(db, projectID); });
}

std::vector<MemoryRecord> searchMemories(const ZorvaStore &store, std::string_view query,
                                         const std::optional<std::string> &projectID,
                                         std::int64_t limit) {
    // Raised to 0 before the cast: -1 as an unsigned size would otherwise be a huge limit.
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    const std::vector<std::string> words = searchWords(query);
    std::vector<MemoryRecord> candidates =
        store.read([&](Database &db) { return projectMemories(db, projectID); });
    std::vector<MemoryRecord> found;
    for (auto &memory : candidates) {
        // Tested before the match, so a limit of 0 returns nothing and no further text is
        // normalised once enough are found.
        if (found.size() >= count) {
            break;
        }
        const std::string haystack = text::nfc(text::lowercased(memory.text));
        // Words match anywhere in the text, so "art" finds "party". With no words all_of is true,
        // and a query such as "?" lets each candidate through.
        const bool matches = std::all_of(words.begin(), words.end(), [&](const std::string &word) {
            return haystack.find(word) != std::string::npos;
        });
        if (matches) {
            // The limit counts matches, not candidates, which is why it is applied here and not in
            // the SQL.
            found.push_back(std::move(memory));
        }
    }
    return found;
}

} // namespace zorva::persistence
