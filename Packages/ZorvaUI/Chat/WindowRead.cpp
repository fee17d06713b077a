/*
 * Collects the parts of a chat window from the database, each guarded on its own so that one
 * failing query costs only its own part. Both readWindow() overloads fill a WindowRead through
 * readParts(), one opening the store's read itself, the other using the caller's database handle.
 * windowWith() takes the cheaper way after an append: it extends an earlier result by one message,
 * and gives nothing when that result no longer fits.
 */
#include "ZorvaUI/Chat/WindowRead.hpp"

#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <utility>

namespace zorva::ui {
namespace {

template <class T, class Read>
T orEmpty(Read read) {
    try {
        return read();
    } catch (...) {
        return T{};
    }
}

// readWindow()'s parts into `read`, as far as they get.
void readParts(persistence::Database &db, WindowRead &read, const std::string &id,
               const std::optional<std::string> &shownProject) {
    try {
        read.conversation = persistence::conversation(db, id);
    } catch (...) {
        // An unreadable conversation reads as gone: the window stays as it was.
    }
    if (!read.conversation) {
        return;
    }
    try {
        // One message more than is shown tells whether earlier ones exist: a window of 50 asks for
        // 51.
        read.path = persistence::activePath(db, id, read.window + 1);
    } catch (const persistence::ZorvaStoreError &error) {
        // Other store errors leave the path empty without the damage flag.
        read.damaged = error.errorCase() == persistence::ZorvaStoreError::Case::damagedDatabase;
    } catch (...) {
        // An unreadable path reads as empty.
    }
    read.attachments = orEmpty<decltype(read.attachments)>(
        [&] { return persistence::attachmentsOfConversation(db, id); });
    read.branches =
        orEmpty<decltype(read.branches)>([&] { return persistence::branchPositions(db, id); });
    const auto &projectID = read.conversation->projectID;
    if (!projectID) {
        // An outer value with nothing inside says that there is no project; an unset outer value
        // says that the shown one stays.
        read.project = std::optional<persistence::ProjectRecord>{};
    } else if (shownProject != projectID) {
        read.project = orEmpty<std::optional<persistence::ProjectRecord>>(
            [&] { return persistence::project(db, *projectID); });
    }
}

} // namespace

WindowRead readWindow(const persistence::ZorvaStore &store, const std::string &conversationID,
                      std::int64_t window, const std::optional<std::string> &shownProject) {
    WindowRead read;
    read.window = window;
    try {
        store.read(
            [&](persistence::Database &db) { readParts(db, read, conversationID, shownProject); });
    } catch (...) {
        // A read that could not start leaves every part empty, as documented.
    }
    return read;
}

WindowRead readWindow(persistence::Database &db, const std::string &conversationID,
                      std::int64_t window, const std::optional<std::string> &shownProject) {
    WindowRead read;
    read.window = window;
    readParts(db, read, conversationID, shownProject);
    return read;
}

std::optional<WindowRead> windowWith(persistence::Database &db, WindowRead before,
                                     const persistence::MessageRecord &appended) {
    // The new message must hang from the path's last one, or adding it at the end would show a
    // wrong branch.
    if (!before.conversation || before.path.empty() || appended.parentID != before.path.back().id) {
        return std::nullopt;
    }
    std::optional<persistence::ConversationRecord> conversation;
    std::vector<persistence::MessageRecord> stored;
    try {
        conversation = persistence::conversation(db, before.conversation->id);
        stored = persistence::fetchMessages(db, "WHERE id = ?", {appended.id});
    } catch (...) {
        return std::nullopt;
    }
    if (!conversation || conversation->activeLeafID != appended.id ||
        conversation->projectID != before.conversation->projectID || stored.size() != 1) {
        return std::nullopt;
    }
    before.conversation = std::move(conversation);
    before.path.push_back(std::move(stored.front()));
    // A full window of 50 holds 51 messages and now 52, so the oldest goes; one was added, so one
    // removal is enough. The comparison mixes an unsigned size with a signed window.
    if (std::cmp_greater(before.path.size(), before.window + 1)) {
        before.path.erase(before.path.begin());
    }
    // The project was checked to be the same above, so unset here means that the shown one stays.
    before.project.reset();
    return before;
}

} // namespace zorva::ui
