#include "ZorvaUI/Chat/Branches/ChatBranches.hpp"

#include "ZorvaPersistence/Messages/BranchEditing.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Chat/ChatAccess.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"

#include <utility>

namespace zorva::ui {
namespace {

// Runs the write on a worker, ignoring its failure, then reloads.
template <class Write>
QFuture<void> writeThenReload(ChatController &c, Write write) {
    const Completion<void> done;
    ChatAccess::onStore<bool>(
        c,
        [write = std::move(write)](const persistence::ZorvaStore &store) {
            try {
                write(store);
            } catch (...) {
                // The reload shows what the store holds.
            }
            return true;
        },
        [&c, done](JobResult<bool> &) { afterFinish(c.reload(), c, [done] { done.finish(); }); });
    return done.future();
}

} // namespace

QFuture<void> switchBranch(ChatController &c, const std::string &messageID, std::int64_t offset) {
    if (c.isGenerating()) {
        return Completion<void>::ready();
    }
    const auto entry = c.branches().find(messageID);
    if (entry == c.branches().end()) {
        return Completion<void>::ready();
    }
    const std::int64_t target = entry->second.index + offset;
    if (target < 0 || std::cmp_greater_equal(target, entry->second.siblingIDs.size())) {
        return Completion<void>::ready();
    }
    return writeThenReload(c,
                           [sibling = entry->second.siblingIDs[static_cast<std::size_t>(target)]](
                               const persistence::ZorvaStore &store) {
                               (void)persistence::selectBranch(store, sibling);
                           });
}

QFuture<void> toggleBookmark(ChatController &c, std::string messageID) {
    return writeThenReload(
        c, [messageID = std::move(messageID)](const persistence::ZorvaStore &store) {
            (void)persistence::toggleBookmark(store, messageID);
        });
}

QFuture<void> deleteFrom(ChatController &c, std::string messageID) {
    if (c.isGenerating()) {
        return Completion<void>::ready();
    }
    return writeThenReload(
        c, [messageID = std::move(messageID)](const persistence::ZorvaStore &store) {
            (void)persistence::deleteMessageSubtree(store, messageID);
        });
}

} // namespace zorva::ui
