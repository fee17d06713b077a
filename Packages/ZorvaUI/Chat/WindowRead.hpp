#pragma once

// What the chat controller's reload() reads, in one read transaction so that its parts agree:
// the conversation, the end of its active path, its attachments, branch positions and project.

#include "ZorvaPersistence/Messages/BranchPosition.hpp"
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaPersistence/Records/ProjectRecord.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorva::persistence {
class Database;
class ZorvaStore;
} // namespace zorva::persistence

namespace zorva::ui {

struct WindowRead {
    // How many messages are shown; the path holds one more when there are earlier ones.
    std::int64_t window = 0;
    // Absent when it could not be read: nothing else is read then, and nothing changes.
    std::optional<persistence::ConversationRecord> conversation;
    std::vector<persistence::MessageRecord> path;
    // The path could not be read because the message tree is damaged (its parents loop); the
    // path is empty then.
    bool damaged = false;
    std::map<std::string, std::vector<persistence::AttachmentRecord>> attachments;
    std::map<std::string, persistence::BranchPosition> branches;
    // Absent when the project already shown stays.
    std::optional<std::optional<persistence::ProjectRecord>> project;
};

// Never throws: a part that fails reads as empty, and what was read before the transaction
// itself failed stands. The project is read only when it is not `shownProject`.
[[nodiscard]] WindowRead readWindow(const persistence::ZorvaStore &store,
                                    const std::string &conversationID, std::int64_t window,
                                    const std::optional<std::string> &shownProject);
// The same inside the caller's transaction.
[[nodiscard]] WindowRead readWindow(persistence::Database &db, const std::string &conversationID,
                                    std::int64_t window,
                                    const std::optional<std::string> &shownProject);

// What readWindow() gives once `appended` has gone in as the new leaf, the only child of the
// last message of `before`'s path: the conversation and the message read again inside the
// caller's transaction, the path one longer, the rest as `before` read it, the project as
// shown. Absent when `before` does not end with that parent, the store does not show the
// message as the leaf, or the conversation has moved to another project.
[[nodiscard]] std::optional<WindowRead> windowWith(persistence::Database &db, WindowRead before,
                                                   const persistence::MessageRecord &appended);

} // namespace zorva::ui
