/*
 * Turns the figures of exports, deletions and storage into the sentences shown to the user. The
 * functions keep no state and touch no widgets: callers pass in results and get text back. Longer
 * reports are joined from fragments that either begin with a space or are empty, so they can be
 * appended without a check. Models, keys and copies are counted in plain digits, while deleted
 * database rows are grouped for the locale. Byte totals added up here stop at the largest 64-bit
 * value.
 */
#include "ZorvaUI/Lab/SettingsLab/DataControlsContent.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QStringList>

#include <limits>
#include <utility>

namespace zorva::ui {
namespace {

QString bytesText(std::int64_t bytes) {
    return formattedByteCount(bytes);
}

// "1 model", "2 models": plain digits.
QString counted(std::int64_t count, const char *singular) {
    // Only an "s" is ever appended, so a noun passed here must have a regular plural. Zero takes
    // the plural too: "0 keys".
    return QString::number(count) + QLatin1Char(' ') + QString::fromUtf8(singular) +
           (count == 1 ? QString() : QStringLiteral("s"));
}

// The message ending a sentence.
QString sentence(QString text) {
    // Trimming comes first so that trailing white space cannot hide a closing mark: "Locked. "
    // becomes "Locked." and gains no second period. Blank text stays empty.
    text = text.trimmed();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('!')) &&
        !text.endsWith(QLatin1Char('?'))) {
        text += QLatin1Char('.');
    }
    return text;
}

QString modelsStayed(std::int64_t stayed) {
    if (stayed <= 0) {
        return {};
    }
    return QLatin1Char(' ') + counted(stayed, "model") + QStringLiteral(" could not be deleted.");
}

// For 2 keys and the message "Locked" this gives " 2 keys stayed in the keyring: Locked."; without
// a message the sentence ends after "keyring".
QString keysStayed(const KeyDeletion &keys) {
    if (keys.stayed <= 0) {
        return {};
    }
    return QLatin1Char(' ') + counted(keys.stayed, "key") +
           QStringLiteral(" stayed in the keyring") +
           (keys.message.isEmpty() ? QStringLiteral(".")
                                   : QStringLiteral(": ") + sentence(keys.message));
}

// Kinds with a count of zero are left out: 2 databases, 0 attachment files and 1 export give "
// Also removed: 2 set-aside databases, 1 export."
QString copiesRemoved(const ErasedCopies &copies) {
    QStringList parts;
    const std::pair<std::int64_t, const char *> kinds[] = {
        {copies.setAsideDatabases, "set-aside database"},
        {copies.unfinishedAttachments, "unfinished attachment file"},
        {copies.exports, "export"},
    };
    for (const auto &[count, noun] : kinds) {
        if (count > 0) {
            parts.append(counted(count, noun));
        }
    }
    if (parts.isEmpty()) {
        return {};
    }
    return QStringLiteral(" Also removed: ") + parts.join(QStringLiteral(", ")) + QLatin1Char('.');
}

} // namespace

QString dataNoticeTitle() {
    return QStringLiteral("Stored on this ") + toQString(core::DeviceName::noun) +
           QStringLiteral(" only");
}

QString dataNoticeMessage() {
    return QStringLiteral("Conversations, comparisons, usage and settings live in a local "
                          "database. API keys live in the ") +
           toQString(core::DeviceName::system) +
           QStringLiteral(" keyring and are never part of an export. There is no account and no "
                          "server copy to delete elsewhere.");
}

std::optional<QString> storageDetail(const std::optional<persistence::StorageUsage> &storage) {
    if (!storage) {
        return std::nullopt;
    }
    std::int64_t total = 0;
    // Signed overflow is undefined in C++, so the builtin does the addition and reports whether
    // the sum fitted; if not, the wrapped result is replaced by the maximum.
    if (__builtin_add_overflow(storage->databaseBytes, storage->attachmentBytes, &total)) {
        total = std::numeric_limits<std::int64_t>::max();
    }
    return bytesText(total) + QStringLiteral(" stored");
}

QString pluralNoun(const QString &singular) {
    // Only a "y" after a consonant changes: "log entry" becomes "log entries", but "key" would
    // become "keys". The size test must come first, since the letter before the last is read.
    if (singular.size() >= 2 && singular.endsWith(QLatin1Char('y')) &&
        !QStringView(u"aeiou").contains(singular.at(singular.size() - 2))) {
        return singular.chopped(1) + QLatin1String("ies");
    }
    return singular + QLatin1Char('s');
}

// One row with the noun "log entry" reads "1 log entry removed", and 0 or 2 rows read "log
// entries".
QString describe(const persistence::DeletionResult &result, const QString &noun,
                 const std::string &locale) {
    return formattedInteger(result.rowsDeleted, locale) + QLatin1Char(' ') +
           (result.rowsDeleted == 1 ? noun : pluralNoun(noun)) + QStringLiteral(" removed, ") +
           bytesText(result.bytesFreed) + QStringLiteral(" freed.");
}

QString modelsReport(const ModelDeletion &models) {
    return counted(models.removed, "model") + QStringLiteral(" removed, ") +
           bytesText(models.bytesFreed) + QStringLiteral(" freed.") + modelsStayed(models.stayed);
}

QString keysReport(const KeyDeletion &keys) {
    return counted(keys.removed, "key") + QStringLiteral(" removed from the keyring.") +
           keysStayed(keys);
}

QString everythingReport(const persistence::DeletionResult &erased, const ModelDeletion &models,
                         const KeyDeletion &keys, const ErasedCopies &copies,
                         const EraseWarnings &warnings, const std::string &locale) {
    std::int64_t bytes = 0;
    // The second addition runs only when the first one fitted, so it never builds on a wrapped
    // sum. Overflow in either caps the total.
    if (__builtin_add_overflow(erased.bytesFreed, models.bytesFreed, &bytes) ||
        __builtin_add_overflow(bytes, copies.setAsideBytes, &bytes)) {
        bytes = std::numeric_limits<std::int64_t>::max();
    }
    // The figures come first, then the optional fragments, each bringing its own leading space.
    // The warnings below follow the same pattern.
    QString text = QStringLiteral("Everything erased: ") +
                   formattedInteger(erased.rowsDeleted, locale) + QStringLiteral(" records, ") +
                   counted(models.removed, "model") + QStringLiteral(", ") +
                   counted(keys.removed, "key") + QStringLiteral(", ") + bytesText(bytes) +
                   QStringLiteral(" freed.") + copiesRemoved(copies) + modelsStayed(models.stayed) +
                   keysStayed(keys);
    if (warnings.keys) {
        text += QStringLiteral(" The keys could not be removed: ") + sentence(*warnings.keys);
    }
    if (warnings.compaction) {
        text += QStringLiteral(" The database file could not be compacted: ") +
                sentence(*warnings.compaction);
    }
    return text;
}

QString failureTitle(const DeletionFailure &failure) {
    return failure.partial ? QStringLiteral("Not everything was deleted")
                           : QStringLiteral("Nothing was deleted");
}

QString exportReadyText(std::int64_t totalBytes) {
    return QStringLiteral("Export ready: ") + bytesText(totalBytes);
}

} // namespace zorva::ui
