#pragma once

#include "ZorvaPersistence/Records/ConversationRecord.hpp"

#include <QFuture>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace zorva::ui {

class AppModel;

// What a conversation row offers. The desktop has no swipe gesture, so the swipe actions
// (Delete, Archive or Unarchive, Pin or Unpin) join the context menu.
enum class RowAction { rename, duplicate, pin, unpin, archive, unarchive, remove };

struct RowMenuItem {
    RowAction action;
    QString label;
    QString symbol;
    bool destructive = false;
    // A divider comes before this item.
    bool separated = false;
};

// The context menu of a row built from `record`: Rename, Duplicate, Pin or Unpin, Archive or
// Unarchive, a divider, Delete.
[[nodiscard]] std::vector<RowMenuItem> rowMenu(const persistence::ConversationRecord &record);

// Runs an action other than Rename on the record as the row was built: the store write (a
// failure is ignored), the list re-read, then, for all but Duplicate, `refreshArchived`. Not
// bound to a view: it runs to its end; `refreshArchived` is the caller's to guard. Finishes
// after the last step.
QFuture<void> runRowAction(AppModel &model, RowAction action,
                           persistence::ConversationRecord record,
                           std::function<QFuture<void>()> refreshArchived);

// The rename alert's Save: stores the title as given (the store trims it; a failure is
// ignored), then re-reads the list.
QFuture<void> saveRename(AppModel &model, std::string id, std::string title);

} // namespace zorva::ui
