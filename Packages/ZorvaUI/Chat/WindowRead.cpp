#include "ZorvaUI/Chat/WindowRead.hpp"

#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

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

} // namespace

WindowRead readWindow(const persistence::ZorvaStore &store, const std::string &conversationID,
                      std::int64_t window, const std::optional<std::string> &shownProject) {
    WindowRead read;
    read.window = window;
    const std::string &id = conversationID;
    try {
        store.read([&](persistence::Database &db) {
            try {
                read.conversation = persistence::conversation(db, id);
            } catch (...) {
            }
            if (!read.conversation) {
                return;
            }
            read.path = orEmpty<std::vector<persistence::MessageRecord>>(
                [&] { return persistence::activePath(db, id, window + 1); });
            read.attachments = orEmpty<decltype(read.attachments)>(
                [&] { return persistence::attachmentsOfConversation(db, id); });
            read.branches = orEmpty<decltype(read.branches)>(
                [&] { return persistence::branchPositions(db, id); });
            const auto &projectID = read.conversation->projectID;
            if (!projectID) {
                read.project = std::optional<persistence::ProjectRecord>{};
            } else if (shownProject != projectID) {
                read.project = orEmpty<std::optional<persistence::ProjectRecord>>(
                    [&] { return persistence::project(db, *projectID); });
            }
        });
    } catch (...) {
    }
    return read;
}

} // namespace zorva::ui
