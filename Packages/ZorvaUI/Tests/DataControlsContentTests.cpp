/*
 * Pins the wording of the data-deletion page: labels, confirmation questions, result sentences and
 * notices, compared word for word. The functions under test take plain values and return text, so
 * no model, store or window is set up here. Most checks run through small tables of cases, where
 * one row holds the input and the exact sentence expected for it. A change of wording, plural form
 * or number format therefore has to be made both in the content functions and in these tables.
 */
#include "ZorvaUI/Lab/SettingsLab/DataControlsContent.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataControlsKind.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorva::ui::testing {
namespace {
namespace dataControlsContentTests {

using Kind = DataControlsKind;

// Converting first makes the comparisons work on the characters of a std::string, and lets a
// failing check print both texts readably.
std::string text(const QString &value) {
    return value.toStdString();
}

TEST(DataControlsKinds, IdentityTextsAndConfirmations) {
    ASSERT_EQ(allDataControlsKinds.front(), Kind::conversations);
    ASSERT_EQ(allDataControlsKinds.back(), Kind::everything);
    // Walks the whole list, so a kind added to it is checked for the round trip from raw value to
    // kind and back without a new case here.
    for (const Kind kind : allDataControlsKinds) {
        EXPECT_EQ(dataControlsKind(rawValue(kind)), kind) << rawValue(kind);
        // Every message ends with one full stop before the last sentence.
        EXPECT_FALSE(confirmationMessage(kind).contains(QStringLiteral(".. "))) << rawValue(kind);
        EXPECT_TRUE(confirmationMessage(kind).endsWith(QStringLiteral(". This cannot be undone.")));
    }
    // The lookup has to match exactly: a capital letter, a missing capital, a trailing space or an
    // empty string gives no kind instead of the nearest one.
    for (const char *other : {"", "Conversations", "agentruns", "everything "}) {
        EXPECT_FALSE(dataControlsKind(other).has_value()) << other;
    }
    struct Case {
        Kind kind;
        const char *confirm;
        const char *title;
        const char *message;
    };
    // For the first three kinds the title is the button's text plus a question mark. Erasing
    // everything breaks that pattern with a longer title, so the title cannot simply be derived
    // from the button.
    const Case cases[] = {
        {Kind::documents, "Delete documents and index", "Delete documents and index?",
         "Documents added for retrieval, their chunks and search index. This cannot be undone."},
        {Kind::keys, "Delete provider keys", "Delete provider keys?",
         "API keys in the keyring, for providers and custom endpoints. This cannot be undone."},
        {Kind::models, "Delete downloaded models", "Delete downloaded models?",
         "Model weights stored on this computer. This cannot be undone."},
        {Kind::everything, "Erase everything", "Erase everything Zorva stores?",
         "All of the above, settings included. Zorva returns to its first-launch state. This "
         "cannot be undone."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text(confirm(c.kind)), c.confirm);
        EXPECT_EQ(text(confirmationTitle(c.kind)), c.title);
        EXPECT_EQ(text(confirmationMessage(c.kind)), c.message);
    }
}

TEST(DataControlsReports, SentencesOfEveryKind) {
    struct Case {
        const char *name;
        QString report;
        const char *expected;
    };
    // The first number is the count of rows and the second the bytes freed. A count of 1 selects
    // the singular noun, while 0 takes the plural like larger counts do.
    const persistence::DeletionResult one{1, 2048};
    const persistence::DeletionResult none{0, 0};
    const persistence::DeletionResult many{1234567, 5'000'000};
    // Rows here also fix how parts combine. Bytes are summed before formatting: 2,048 from the
    // rows and 1,046,528 from set-aside copies make 1,048,576, shown as 1 MB, and 5,000,000 with
    // 3,000,000 make 8 MB. Parts that count zero under "Also removed" are left out. An error text
    // gets a closing full stop only if it has none: "Locked." stays as it is, "disk full" gains
    // one.
    const Case cases[] = {
        {"one row, singular", describe(one, noun(Kind::attachments), "en_US"),
         "1 attachment removed, 2 KB freed."},
        {"zero rows, plural", describe(none, noun(Kind::diagnostics), "en_US"),
         "0 log entries removed, 0 KB freed."},
        {"grouped rows", describe(many, noun(Kind::conversations), "en_US"),
         "1,234,567 conversation and message records removed, 5 MB freed."},
        {"one model", modelsReport({1, 0, 2048}), "1 model removed, 2 KB freed."},
        {"models left", modelsReport({1234, 2, 0}),
         "1234 models removed, 0 KB freed. 2 models could not be deleted."},
        {"two keys", keysReport({2, 0, {}}), "2 keys removed from the keyring."},
        {"a key stayed", keysReport({3, 1, QStringLiteral("The keyring is locked")}),
         "3 keys removed from the keyring. 1 key stayed in the keyring: The keyring is locked."},
        {"erase with nothing else", everythingReport(one, {}, {}, {}, {}, "en_US"),
         "Everything erased: 1 records, 0 models, 0 keys, 2 KB freed."},
        {"erase with copies beside the store",
         everythingReport(one, {}, {},
                          {.setAsideDatabases = 2,
                           .setAsideBytes = 1'046'528,
                           .unfinishedAttachments = 0,
                           .exports = 1},
                          {}, "en_US"),
         "Everything erased: 1 records, 0 models, 0 keys, 1 MB freed. Also removed: 2 set-aside "
         "databases, 1 export."},
        {"erase with what stayed and failed",
         everythingReport(many, {1, 1, 3'000'000}, {0, 2, QStringLiteral("Locked.")}, {},
                          {.compaction = QStringLiteral("disk full"), .keys = std::nullopt},
                          "en_US"),
         "Everything erased: 1,234,567 records, 1 model, 0 keys, 8 MB freed. 1 model could not be "
         "deleted. 2 keys stayed in the keyring: Locked. The database file could not be "
         "compacted: disk full."},
        {"erase when the keys could not be listed",
         everythingReport(none, {}, {}, {},
                          {.compaction = std::nullopt, .keys = QStringLiteral("No keyring")},
                          "en_US"),
         "Everything erased: 0 records, 0 models, 0 keys, 0 KB freed. The keys could not be "
         "removed: No keyring."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text(c.report), c.expected) << c.name;
    }
    // The flag beside the message decides the title: false means that nothing went, true that some
    // of the data is already gone.
    EXPECT_EQ(text(failureTitle({QStringLiteral("x"), false})), "Nothing was deleted");
    EXPECT_EQ(text(failureTitle({QStringLiteral("x"), true})), "Not everything was deleted");
}

TEST(DataControlsReports, NoticeAndStorage) {
    EXPECT_EQ(text(dataNoticeTitle()), "Stored on this computer only");
    EXPECT_EQ(text(dataNoticeMessage()),
              "Conversations, comparisons, usage and settings live in a local database. API keys "
              "live in the Linux keyring and are never part of an export. There is no account and "
              "no server copy to delete elsewhere.");
    // Without a measured usage there is no text at all, which differs from a text reporting zero
    // bytes.
    EXPECT_FALSE(storageDetail(std::nullopt));
    EXPECT_EQ(text(*storageDetail(persistence::StorageUsage{1'000'000, 500'000, 3})),
              "1 MB stored");
    EXPECT_EQ(text(exportReadyText(3000)), "Export ready: 3 KB");
    // Nouns ending like "entry" change to "entries"; "key" also ends in y but only takes an s.
    EXPECT_EQ(text(pluralNoun(QStringLiteral("key"))), "keys");
    EXPECT_EQ(text(pluralNoun(QStringLiteral("log entry"))), "log entries");
}

} // namespace dataControlsContentTests
} // namespace
} // namespace zorva::ui::testing
