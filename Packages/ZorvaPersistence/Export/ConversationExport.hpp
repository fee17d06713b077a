#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zorva::persistence {

class ZorvaStore;

// One conversation as an export document: the row, its shown branch, its messages (every
// branch, or only the shown one), where the tree branches, and the attachment rows. Coded with
// keys equal to the field names; written only, never read back.
struct ConversationExport {
    // A message (or the conversation's start) with two or more children.
    struct BranchPoint {
        // Absent for the roots.
        std::optional<std::string> parentID{};
        // In sibling order: createdAt, then id.
        std::vector<std::string> childIDs{};
        // The first child on the shown branch, if any.
        std::optional<std::string> activeChildID{};

        static constexpr auto fields() {
            return std::tuple{core::field("parentID", &BranchPoint::parentID),
                              core::field("childIDs", &BranchPoint::childIDs),
                              core::field("activeChildID", &BranchPoint::activeChildID)};
        }
        friend bool operator==(const BranchPoint &, const BranchPoint &) = default;
    };

    static constexpr std::string_view formatName = "tevk-zorva-conversation/1";

    std::string format{formatName};
    core::Date exportedAt{};
    ConversationRecord conversation{};
    // The shown branch, root first, whatever the messages hold.
    std::vector<std::string> activePath{};
    std::vector<MessageRecord> messages{};
    // Over the whole tree, ordered by their first child's id.
    std::vector<BranchPoint> branchPoints{};
    std::vector<AttachmentRecord> attachments{};

    static constexpr auto fields() {
        using E = ConversationExport;
        return std::tuple{core::field("format", &E::format),
                          core::field("exportedAt", &E::exportedAt),
                          core::field("conversation", &E::conversation),
                          core::field("activePath", &E::activePath),
                          core::field("messages", &E::messages),
                          core::field("branchPoints", &E::branchPoints),
                          core::field("attachments", &E::attachments)};
    }
    friend bool operator==(const ConversationExport &a, const ConversationExport &b) {
        return core::equalFields(a, b);
    }
};

// Whether an export holds only the shown branch's messages.
enum class ActivePathOnly : bool { no, yes };

// The document from one read transaction; notFound ("This conversation").
[[nodiscard]] ConversationExport conversationExport(const ZorvaStore &store, std::string_view id,
                                                    ActivePathOnly activePathOnly, core::Date at);
// The document as export JSON (pretty, keys sorted, ISO 8601 dates), exported now.
[[nodiscard]] std::string exportConversationJSON(const ZorvaStore &store, std::string_view id,
                                                 ActivePathOnly activePathOnly);
// How a transcript names the conversation's model and where it runs, as the user sees them;
// an empty name reads as the model identifier, an empty place as the provider kind's name.
struct TranscriptNames {
    std::string model;
    std::string provider;
};
// The shown branch as a Markdown transcript.
[[nodiscard]] std::string exportConversationMarkdown(const ZorvaStore &store, std::string_view id,
                                                     const TranscriptNames &names = {});
// The transcript of a document built with the shown branch only.
[[nodiscard]] std::string conversationMarkdown(const ConversationExport &document,
                                               const TranscriptNames &names = {});

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::ConversationExport::BranchPoint>
    : zorva::core::FieldHash<zorva::persistence::ConversationExport::BranchPoint> {};

template <>
struct std::hash<zorva::persistence::ConversationExport>
    : zorva::core::FieldHash<zorva::persistence::ConversationExport> {};
