// Moving between the versions of a message, bookmarking one and deleting one with everything
// under it: the controller's members declared under "Versions of a message".

#include "ZorvaPersistence/Messages/BranchEditing.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Chat/ChatWork.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"

#include <utility>

namespace zorva::ui {

// Runs the write as a store job and finishes the returned future only after the reload that
// follows it. The job reports true even when the write threw, so the reload runs either way and
// the view returns to what is stored.
template <class Write>
QFuture<void> ChatController::writeThenReload(Write write) {
    const Completion<void> done;
    onStore<bool>(
        [write = std::move(write)](const persistence::ZorvaStore &store) {
            try {
                write(store);
            } catch (...) {
                // The reload shows what the store holds.
            }
            return true;
        },
        [this, done](JobResult<bool> &) {
            afterFinish(reload(), *this, [done] { done.finish(); });
        });
    return done.future();
}

QFuture<void> ChatController::switchBranch(const std::string &messageID, std::int64_t offset) {
    if (isGenerating()) {
        return Completion<void>::ready();
    }
    const auto entry = m_state.branches.find(messageID);
    if (entry == m_state.branches.end()) {
        return Completion<void>::ready();
    }
    // With three versions and the second one shown (index 1), +1 leads to index 2 and is accepted,
    // while +2 leads to 3 and does nothing. The signed target is tested for being negative before
    // it is used as an index.
    const std::int64_t target = entry->second.index + offset;
    if (target < 0 || std::cmp_greater_equal(target, entry->second.siblingIDs.size())) {
        return Completion<void>::ready();
    }
    // The sibling's id is copied into the job, so the job does not depend on the branch map, which
    // may change before it runs.
    return writeThenReload([sibling = entry->second.siblingIDs[static_cast<std::size_t>(target)]](
                               const persistence::ZorvaStore &store) {
        (void)persistence::selectBranch(store, sibling);
    });
}

QFuture<void> ChatController::toggleBookmark(std::string messageID) {
    return writeThenReload(
        [messageID = std::move(messageID)](const persistence::ZorvaStore &store) {
            (void)persistence::toggleBookmark(store, messageID);
        });
}

QFuture<void> ChatController::deleteFrom(std::string messageID) {
    // Checked here because the deleted subtree could contain the answer being written.
    if (isGenerating()) {
        return Completion<void>::ready();
    }
    return writeThenReload(
        [messageID = std::move(messageID)](const persistence::ZorvaStore &store) {
            (void)persistence::deleteMessageSubtree(store, messageID);
        });
}

} // namespace zorva::ui
