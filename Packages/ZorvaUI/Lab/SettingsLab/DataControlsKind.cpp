/*
 * Keeps the fixed texts of the deletable kinds in one table and answers lookups from it. Going
 * from kind to text indexes the table by the enumerator's value, so its rows must stand in the
 * enum's order; going from a name to its kind compares the names row by row. The dialog's title,
 * message and button label are built from the same titles and details, with wording of their own
 * where everything is erased.
 */
#include "ZorvaUI/Lab/SettingsLab/DataControlsKind.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"

namespace zorva::ui {
namespace {

// Holds only views and pointers to string literals, which lets the table be constexpr; a QString
// is built when a text is asked for.
struct KindTexts {
    DataControlsKind kind;
    // Must be unique, since the lookup by name returns the first match. The view also builds the
    // row buttons' object names from it.
    std::string_view raw;
    const char *title;
    const char *detail;
    const char *symbol;
    const char *noun;
};

// The table of the kinds; the models' detail names the computer, added where it is read.
constexpr std::array<KindTexts, 11> kindTexts{{
    {DataControlsKind::conversations, "conversations", "Conversations",
     "Every chat with all its messages and branches", "bubble.left.and.bubble.right",
     "conversation and message record"},
    {DataControlsKind::attachments, "attachments", "Attachments",
     "Images and files attached to messages; the messages stay", "paperclip", "attachment"},
    {DataControlsKind::documents, "documents", "Documents and index",
     "Documents added for retrieval, their chunks and search index", "doc.text.magnifyingglass",
     "document and chunk record"},
    {DataControlsKind::usage, "usage", "Usage ledger", "The token and cost history shown in Lab",
     "chart.bar", "usage line"},
    {DataControlsKind::diagnostics, "diagnostics", "Diagnostics log", "The sanitized request log",
     "stethoscope", "log entry"},
    {DataControlsKind::memories, "memories", "Memories", "Everything you asked Zorva to remember",
     "brain.head.profile", "memory record"},
    {DataControlsKind::arena, "arena", "Arena comparisons", "Saved comparisons with their answers",
     "rectangle.split.2x1", "comparison and answer record"},
    {DataControlsKind::agentRuns, "agentRuns", "Agent runs",
     "Recorded agent runs and their steps; agent profiles stay",
     "point.3.connected.trianglepath.dotted", "run and step record"},
    {DataControlsKind::models, "models", "Downloaded models", "Model weights stored on this ",
     "cpu", ""},
    {DataControlsKind::keys, "keys", "Provider keys",
     "API keys in the keyring, for providers and custom endpoints", "key", ""},
    {DataControlsKind::everything, "everything", "Everything",
     "All of the above, settings included. Zorva returns to its first-launch state.", "trash.slash",
     ""},
}};

const KindTexts &textsOf(DataControlsKind kind) {
    // The kind must be a declared enumerator: `usage` has the value 3 and finds the fourth row. A
    // kind added to the enum needs its row at the same position and a larger array.
    return kindTexts[static_cast<std::size_t>(kind)];
}

} // namespace

std::string_view rawValue(DataControlsKind kind) {
    return textsOf(kind).raw;
}

std::optional<DataControlsKind> dataControlsKind(std::string_view raw) {
    for (const KindTexts &texts : kindTexts) {
        // The match is exact, including case: "agentRuns" is found, "agentruns" is not.
        if (texts.raw == raw) {
            return texts.kind;
        }
    }
    return std::nullopt;
}

QString title(DataControlsKind kind) {
    return QString::fromUtf8(textsOf(kind).title);
}

QString detail(DataControlsKind kind) {
    QString text = QString::fromUtf8(textsOf(kind).detail);
    // The table's text for this kind ends in "this " with its space, ready for the noun. The
    // length is passed along with the data, so no terminating null is needed.
    if (kind == DataControlsKind::models) {
        text += QString::fromUtf8(core::DeviceName::noun.data(),
                                  static_cast<qsizetype>(core::DeviceName::noun.size()));
    }
    return text;
}

QString symbol(DataControlsKind kind) {
    return QString::fromUtf8(textsOf(kind).symbol);
}

QString confirm(DataControlsKind kind) {
    if (kind == DataControlsKind::everything) {
        return QStringLiteral("Erase everything");
    }
    // The title is lowered to fit inside the phrase: "Usage ledger" gives "Delete usage ledger".
    return QStringLiteral("Delete ") + title(kind).toLower();
}

QString noun(DataControlsKind kind) {
    return QString::fromUtf8(textsOf(kind).noun);
}

QString confirmationTitle(DataControlsKind kind) {
    if (kind == DataControlsKind::everything) {
        return QStringLiteral("Erase everything Zorva stores?");
    }
    return QStringLiteral("Delete ") + title(kind).toLower() + QStringLiteral("?");
}

QString confirmationMessage(DataControlsKind kind) {
    QString text = detail(kind);
    // Some details already end in a period, as that of `everything` does; the test keeps it from
    // being doubled before the closing sentence is added.
    if (!text.endsWith(QLatin1Char('.'))) {
        text += QLatin1Char('.');
    }
    return text + QStringLiteral(" This cannot be undone.");
}

} // namespace zorva::ui
