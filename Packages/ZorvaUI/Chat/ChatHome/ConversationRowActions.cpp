/*
 * Builds the context menu of a conversation row and carries out the chosen action. Delete goes to
 * deleteConversation; the other writes are made by writeOf as closures, which writeThenReload runs
 * as serial jobs before the list is re-read. A saved rename takes the same path with its own
 * closure. The futures returned cover the re-read as well as the write, so callers can wait for
 * the updated list.
 */
#include "ZorvaUI/Chat/ChatHome/ConversationRowActions.hpp"

#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/App/NetworkStatus.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QLockFile>
#include <QObject>

#include <utility>

namespace zorva::ui {

using persistence::ConversationRecord;

// The record's two flags pick one item of each pair, so the menu has five items. A pinned,
// unarchived record gives Rename, Duplicate, Unpin, Archive, Delete.
std::vector<RowMenuItem> rowMenu(const ConversationRecord &record) {
    std::vector<RowMenuItem> items{
        {RowAction::rename, QObject::tr("Rename"), QStringLiteral("pencil")},
        {RowAction::duplicate, QObject::tr("Duplicate"), QStringLiteral("plus.square.on.square")},
    };
    if (record.pinned) {
        items.push_back({RowAction::unpin, QObject::tr("Unpin"), QStringLiteral("pin.slash")});
    } else {
        items.push_back({RowAction::pin, QObject::tr("Pin"), QStringLiteral("pin")});
    }
    if (record.archived) {
        items.push_back(
            {RowAction::unarchive, QObject::tr("Unarchive"), QStringLiteral("archivebox")});
    } else {
        items.push_back({RowAction::archive, QObject::tr("Archive"), QStringLiteral("archivebox")});
    }
    items.push_back(
        {RowAction::remove, QObject::tr("Delete"), QStringLiteral("trash"), true, true});
    return items;
}

namespace {

// The store write of an action; every one but Delete.
std::function<void(const persistence::ZorvaStore &)> writeOf(RowAction action,
                                                             const ConversationRecord &record) {
    // The closures run later as jobs, so they capture this copy and not a reference to `record`.
    const std::string id = record.id;
    switch (action) {
    case RowAction::pin:
    case RowAction::unpin:
        // The new value is the opposite of the record's flag, whichever of the two actions came
        // in: a record with pinned true stores false. The record must therefore be the one the
        // menu was built from.
        return [id, pinned = !record.pinned](const persistence::ZorvaStore &store) {
            persistence::setConversationPinned(store, id, pinned);
        };
    case RowAction::archive:
    case RowAction::unarchive:
        return [id, archived = !record.archived](const persistence::ZorvaStore &store) {
            persistence::setConversationArchived(store, id, archived);
        };
    case RowAction::duplicate:
        return [id](const persistence::ZorvaStore &store) {
            (void)persistence::duplicateConversation(store, id, std::nullopt, core::now());
        };
    case RowAction::rename:
    // Neither has a write here, and the empty function returned for them must not be called.
    // runRowAction turns both aside before it gets this far.
    case RowAction::remove:
        break;
    }
    return {};
}

} // namespace

namespace {

// The store write on the model's writer (a failure is ignored), then the list re-read.
QFuture<void> writeThenReload(AppModel &model,
                              std::function<void(const persistence::ZorvaStore &)> write) {
    const Completion<void> done;
    // The job takes the store handle and the write by value, as it may run after this function has
    // returned.
    model.jobs().runSerially<bool>(
        [store = model.sharedStore(), write = std::move(write)](std::stop_token) {
            write(*store);
            return true;
        },
        [&model, done](auto &) {
            // With the model as context, the continuation runs on the model's thread and is not
            // run once the model is destroyed. Only here is the returned future finished, after
            // the re-read.
            reloadConversations(model).then(&model, [done] { done.finish(); });
        });
    return done.future();
}

} // namespace

QFuture<void> runRowAction(AppModel &model, RowAction action, ConversationRecord record,
                           std::function<QFuture<void>()> refreshArchived) {
    if (action == RowAction::rename) {
        return Completion<void>::ready();
    }
    // Only the chosen branch is evaluated, so the record is moved away for Delete alone and
    // writeOf still reads it whole.
    QFuture<void> changed = action == RowAction::remove
                                ? deleteConversation(model, std::move(record))
                                : writeThenReload(model, writeOf(action, record));
    // Every action but Duplicate reloads the archived list; Pin and Unpin too, so that a row
    // shown there carries its new mark.
    if (action == RowAction::duplicate || !refreshArchived) {
        return changed;
    }
    // The continuation itself returns a future; unwrap flattens the two, so the caller also waits
    // for the archived list.
    return changed.then(&model, [refresh = std::move(refreshArchived)] { return refresh(); })
        .unwrap();
}

QFuture<void> saveRename(AppModel &model, std::string id, std::string title) {
    return writeThenReload(model, [id = std::move(id),
                                   title = std::move(title)](const persistence::ZorvaStore &store) {
        persistence::renameConversation(store, id, title);
    });
}

} // namespace zorva::ui
