#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Records/ConversationSearchHit.hpp"

#include <QAbstractListModel>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::ui {

// One line of the conversation list: a section header, a conversation row or a search result.
struct ConversationListEntry {
    enum class Kind { header, conversation, hit };

    Kind kind = Kind::header;
    // Header: its title. Rows: the title as shown ("New chat" or "Untitled chat" when empty).
    QString title;
    persistence::ConversationRecord record;
    // Conversation rows: the model's name and the relative time. Hits: the snippet.
    QString detail;
    // Conversation rows: the vendor of the model's description, for the logo.
    std::optional<std::string> vendor;
};

// The search text as the list uses it: without blanks (space separators and tabs) at either end.
[[nodiscard]] std::string_view trimmedQuery(std::string_view query);

// What a conversation row shows besides its record, supplied by the screen.
struct RowDescription {
    QString modelName;
    std::optional<std::string> vendor;
    QString relativeTime;
};

// The lines of the list. With a query: "Results" (or "No results") and one line per hit.
// Without: "Pinned", then the other active conversations (headed "Recent" after Pinned, else
// headerless), then "Archived" while it is shown and holds any; empty sections are left out.
[[nodiscard]] std::vector<ConversationListEntry> conversationListEntries(
    const std::vector<persistence::ConversationRecord> &conversations,
    const std::vector<persistence::ConversationRecord> &archived, bool showArchived,
    std::string_view query, const std::vector<persistence::ConversationSearchHit> &hits,
    const std::function<RowDescription(const persistence::ConversationRecord &)> &describe);

// The one model under the list's delegate. Conversation rows carry "conversation-row" as their
// accessibility identifier; headers are not selectable.
class ConversationListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        kindRole = Qt::UserRole + 1,
        identifierRole,     // "conversation-row" for conversation rows, else empty
        conversationIDRole, // the record's id
        detailRole,         // ConversationListEntry::detail
        pinnedRole,         // conversation rows
        providerRole,       // conversation rows: the provider kind, as an int
    };

    using QAbstractListModel::QAbstractListModel;

    void setEntries(std::vector<ConversationListEntry> entries);
    [[nodiscard]] const std::vector<ConversationListEntry> &entries() const { return m_entries; }
    [[nodiscard]] const ConversationListEntry *entry(const QModelIndex &index) const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::vector<ConversationListEntry> m_entries;
};

} // namespace zorva::ui
