/*
 * Builds the conversation list as one flat run of lines and serves it to a Qt view.
 * conversationListEntries makes the lines afresh from its arguments and keeps nothing between
 * calls; setEntries then takes them over and decides whether the view sees a reset or a change in
 * place. Each row or hit holds a copy of its record, so data and flags answer from the stored
 * entries alone. Both find their line through entry, which turns an index out of range into null.
 */
#include "ZorvaUI/Chat/ChatHome/ConversationList.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <utility>

namespace zorva::ui {

using persistence::ConversationRecord;
using Kind = ConversationListEntry::Kind;

// The result is a view, so it may be used only while the characters behind `query` live.
std::string_view trimmedQuery(std::string_view query) {
    return core::text::trimmed(query, core::text::TrimSet::blanks);
}

namespace {

// The kind stays at its default, header, and the record stays empty, so any two headers compare
// equal in setEntries whatever their titles.
ConversationListEntry header(const QString &title) {
    ConversationListEntry entry;
    entry.title = title;
    return entry;
}

QString titleOr(const std::string &title, const QString &untitled) {
    return title.empty() ? untitled : QString::fromStdString(title);
}

} // namespace

std::vector<ConversationListEntry>
conversationListEntries(const std::vector<ConversationRecord> &conversations,
                        const std::vector<ConversationRecord> &archived, bool showArchived,
                        std::string_view query,
                        const std::vector<persistence::ConversationSearchHit> &hits,
                        const std::function<RowDescription(const ConversationRecord &)> &describe) {
    std::vector<ConversationListEntry> entries;
    // A query of blanks alone counts as no query: the sections are built and `hits` is not looked
    // at.
    if (!trimmedQuery(query).empty()) {
        entries.push_back(
            header(hits.empty() ? QObject::tr("No results") : QObject::tr("Results")));
        for (const auto &hit : hits) {
            entries.push_back(
                {.kind = Kind::hit,
                 .title = titleOr(hit.conversation.title, QObject::tr("Untitled chat")),
                 .record = hit.conversation,
                 .detail = QString::fromStdString(hit.snippet),
                 .vendor = std::nullopt});
        }
        return entries;
    }
    // The 3 is for the headers Pinned, Recent and Archived. With 5 conversations and 2 archived
    // ones shown, room is made for 10 lines.
    entries.reserve(conversations.size() + (showArchived ? archived.size() : 0) + 3);
    // Calls `describe` once for each row, so it must hold a callable as soon as there is a row to
    // build; an empty std::function throws when called.
    const auto row = [&](const ConversationRecord &record) {
        RowDescription described = describe(record);
        entries.push_back(
            {.kind = Kind::conversation,
             .title = titleOr(record.title, QObject::tr("New chat")),
             .record = record,
             .detail = described.modelName + QStringLiteral(" \u00B7 ") + described.relativeTime,
             .vendor = std::move(described.vendor)});
    };
    // Both flags are needed before the first line is written, because the Recent header depends on
    // whether a pinned row exists. Each section keeps the incoming order: A, pinned B, C becomes
    // Pinned, B, Recent, A, C.
    bool anyPinned = false;
    bool anyOther = false;
    for (const auto &record : conversations) {
        (record.pinned ? anyPinned : anyOther) = true;
    }
    if (anyPinned) {
        entries.push_back(header(QObject::tr("Pinned")));
        for (const auto &record : conversations) {
            if (record.pinned) {
                row(record);
            }
        }
    }
    if (anyOther) {
        if (anyPinned) {
            entries.push_back(header(QObject::tr("Recent")));
        }
        for (const auto &record : conversations) {
            if (!record.pinned) {
                row(record);
            }
        }
    }
    // Archived rows are not split by their pin; they stay in the order given.
    if (showArchived && !archived.empty()) {
        entries.push_back(header(QObject::tr("Archived")));
        for (const auto &record : archived) {
            row(record);
        }
    }
    return entries;
}

void ConversationListModel::setEntries(std::vector<ConversationListEntry> entries) {
    // The same lines in the same order (a newer relative time, another model name) change in
    // place, so the list keeps its scroll position, selection and current row.
    const bool sameLines =
        entries.size() == m_entries.size() &&
        std::equal(entries.begin(), entries.end(), m_entries.begin(),
                   [](const ConversationListEntry &a, const ConversationListEntry &b) {
                       return a.kind == b.kind && a.record.id == b.record.id;
                   });
    // Header titles are not compared. When the only line goes from Pinned, A to Archived, A, the
    // kinds and ids still match, so the new title reaches the view through dataChanged.
    if (!sameLines) {
        beginResetModel();
        m_entries = std::move(entries);
        endResetModel();
        return;
    }
    m_entries = std::move(entries);
    // Two empty lists also count as the same lines, and there is then no first or last index to
    // announce. The signal names no roles, which tells the view that any of them may have changed.
    if (!m_entries.empty()) {
        Q_EMIT dataChanged(index(0), index(static_cast<int>(m_entries.size()) - 1));
    }
}

// The pointer leads into m_entries and is good only until the next setEntries.
const ConversationListEntry *ConversationListModel::entry(const QModelIndex &index) const {
    if (!index.isValid() || index.row() < 0 ||
        static_cast<std::size_t>(index.row()) >= m_entries.size()) {
        return nullptr;
    }
    return &m_entries[static_cast<std::size_t>(index.row())];
}

int ConversationListModel::rowCount(const QModelIndex &parent) const {
    // A flat list has children only under the invalid root index; a valid parent is a line and has
    // none.
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant ConversationListModel::data(const QModelIndex &index, int role) const {
    const ConversationListEntry *line = entry(index);
    if (line == nullptr) {
        return {};
    }
    const bool isRow = line->kind == Kind::conversation;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return line->title;
    case Qt::AccessibleDescriptionRole:
        return line->kind == Kind::header ? QVariant() : QVariant(line->detail);
    case kindRole:
        return static_cast<int>(line->kind);
    case identifierRole:
        return isRow ? QStringLiteral("conversation-row") : QString();
    case conversationIDRole:
        return line->kind == Kind::header ? QVariant()
                                          : QVariant(QString::fromStdString(line->record.id));
    case detailRole:
        return line->detail;
    case pinnedRole:
        return isRow && line->record.pinned;
    case providerRole:
        return isRow ? QVariant(static_cast<int>(line->record.model.provider)) : QVariant();
    default:
        return {};
    }
}

Qt::ItemFlags ConversationListModel::flags(const QModelIndex &index) const {
    const ConversationListEntry *line = entry(index);
    if (line == nullptr || line->kind == Kind::header) {
        // Without the enabled and selectable flags a header cannot be selected; an index that
        // matches no line is answered the same way.
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace zorva::ui
