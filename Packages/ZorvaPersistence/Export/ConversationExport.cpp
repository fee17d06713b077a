/*
 * Gathers one conversation from the store into an export document and renders it as JSON or as a
 * Markdown transcript. conversationExport collects the record, the messages, the points where the
 * conversation branches and the attachments in a single read; the two export functions stamp the
 * result with the current time and pass it on. The Markdown export takes the active path alone, as
 * a transcript is one line of messages, and notes where alternatives exist. conversationMarkdown
 * itself needs no store, just the document and the names to show.
 */
#include "ZorvaPersistence/Export/ConversationExport.hpp"

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Support/ExportCoding.hpp"
#include "ZorvaPersistence/Support/Markdown.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace zorva::persistence {
namespace {

using BranchPoint = ConversationExport::BranchPoint;

std::vector<BranchPoint> branchPointsOf(const std::vector<MessageRecord> &inSiblingOrder,
                                        const std::set<std::string> &active) {
    // Messages without a parent share the empty key, so two or more first messages also form a
    // branch point. Children keep the order of the input.
    std::map<std::optional<std::string>, std::vector<std::string>> groups;
    for (const auto &message : inSiblingOrder) {
        groups[message.parentID].push_back(message.id);
    }
    std::vector<BranchPoint> out;
    for (auto &[parent, children] : groups) {
        if (children.size() < 2) {
            continue;
        }
        BranchPoint point{parent, children, std::nullopt};
        const auto onPath =
            std::find_if(children.begin(), children.end(),
                         [&](const std::string &id) { return active.contains(id); });
        // Stays empty when the active path passes through none of these children.
        if (onPath != children.end()) {
            point.activeChildID = *onPath;
        }
        out.push_back(std::move(point));
    }
    // The map is ordered by parent id; this puts the points in the order of their first child's
    // id, compared as text.
    std::stable_sort(out.begin(), out.end(), [](const BranchPoint &a, const BranchPoint &b) {
        return a.childIDs.front() < b.childIDs.front();
    });
    return out;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    // The search goes on after the inserted text. Without that, doubling a backslash would find
    // its own output again and not end. from must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string escapedFileName(const std::string &name) {
    // Backslashes go first, or those added before a bar would be doubled: a|b must become a\|b. CR
    // LF goes before the lone line feed so that the pair gives one space.
    std::string out = replaced(name, "\\", "\\\\");
    out = replaced(std::move(out), "|", "\\|");
    out = replaced(std::move(out), "\r\n", " ");
    return replaced(std::move(out), "\n", " ");
}

// Each piece between line feeds that are not part of a CR LF pair, quoted.
std::string quoted(const std::string &summary) {
    std::string out = "> ";
    for (std::size_t i = 0; i < summary.size(); ++i) {
        if (summary[i] == '\n' && !(i > 0 && summary[i - 1] == '\r')) {
            out += "\n> ";
        } else {
            out += summary[i];
        }
    }
    return out;
}

} // namespace

ConversationExport conversationExport(const ZorvaStore &store, std::string_view id,
                                      ActivePathOnly activePathOnly, core::Date at) {
    return store.read([&](Database &db) {
        ConversationExport document;
        document.exportedAt = at;
        document.conversation = requireConversation(db, id);
        const StatementArguments byConversation{document.conversation.id};
        std::vector<MessageRecord> path = activePath(db, document.conversation.id, std::nullopt);
        std::set<std::string> active;
        // The ids are copied before path may be moved into document.messages below.
        for (const auto &message : path) {
            document.activePath.push_back(message.id);
            active.insert(message.id);
        }
        document.messages =
            activePathOnly == ActivePathOnly::yes
                ? std::move(path)
                : fetchMessages(db, "WHERE conversationID = ? ORDER BY seq", byConversation);
        // Branch points come from all messages even for an active-path export, so the transcript
        // can tell of siblings it does not contain. Siblings are ordered by creation time, while
        // the full message list above follows seq.
        document.branchPoints = branchPointsOf(
            fetchMessages(db, "WHERE conversationID = ? ORDER BY createdAt, id", byConversation),
            active);
        std::set<std::string> exported;
        for (const auto &message : document.messages) {
            exported.insert(message.id);
        }
        for (auto &attachment : records::fetchAll<AttachmentRecord>(
                 db,
                 "SELECT a.* FROM attachment a JOIN message m ON m.id = a.messageID WHERE "
                 "m.conversationID = ? ORDER BY m.seq, a.createdAt, a.id",
                 byConversation)) {
            // The statement returns attachments of the whole conversation; those of messages left
            // out of the export are dropped here.
            if (exported.contains(attachment.messageID)) {
                document.attachments.push_back(std::move(attachment));
            }
        }
        return document;
    });
}

std::string exportConversationJSON(const ZorvaStore &store, std::string_view id,
                                   ActivePathOnly activePathOnly) {
    return ExportCoding::encoder().encode(
        conversationExport(store, id, activePathOnly, core::now()));
}

std::string exportConversationMarkdown(const ZorvaStore &store, std::string_view id,
                                       const TranscriptNames &names) {
    return conversationMarkdown(conversationExport(store, id, ActivePathOnly::yes, core::now()),
                                names);
}

std::string conversationMarkdown(const ConversationExport &document, const TranscriptNames &names) {
    // Holds pointers into document.attachments, which outlives the map and is not changed here.
    std::map<std::string, std::vector<const AttachmentRecord *>> attachmentsOf;
    for (const auto &attachment : document.attachments) {
        attachmentsOf[attachment.messageID].push_back(&attachment);
    }
    // Keyed by the child on the active path: if the path runs through b among the siblings a, b
    // and c, b maps to 3 and gets the note below.
    std::map<std::string, std::size_t> alternatives;
    for (const auto &point : document.branchPoints) {
        if (point.activeChildID) {
            alternatives[*point.activeChildID] = point.childIDs.size();
        }
    }
    const ConversationRecord &c = document.conversation;
    std::string out = "# " + (c.title.empty() ? std::string("Conversation") : c.title) + "\n\n";
    out += "- Created: " + core::dates::iso8601(c.createdAt) + "\n";
    // A name passed in wins; an empty one falls back to the model id or the provider's display
    // name.
    out += "- Model: " + (names.model.empty() ? c.model.modelID : names.model) + " (" +
           (names.provider.empty() ? std::string(core::displayName(c.model.provider))
                                   : names.provider) +
           ")\n\n";
    if (!c.systemPrompt.empty()) {
        out += "## System\n\n" + c.systemPrompt + "\n\n";
    }
    for (const MessageRecord &message : document.messages) {
        const MessageCompletion &m = message.completion;
        switch (message.role) {
        case core::PromptMessage::Role::user:
            out += "## You";
            break;
        case core::PromptMessage::Role::assistant:
            out += "## Assistant";
            // The model reported with the completion wins over the one recorded on the message.
            if (m.reportedModel) {
                out += " (" + *m.reportedModel + ")";
            } else if (message.model) {
                out += " (" + message.model->modelID + ")";
            }
            break;
        case core::PromptMessage::Role::tool:
            out += "## Tool result";
            if (message.toolName) {
                out += " (" + *message.toolName + ")";
            }
            break;
        }
        out += "\n\n";
        if (const auto it = alternatives.find(message.id); it != alternatives.end()) {
            out += "_One of " + core::numbers::decimal(static_cast<std::int64_t>(it->second)) +
                   " alternatives at this point._\n\n";
        }
        if (const auto it = attachmentsOf.find(message.id); it != attachmentsOf.end()) {
            for (const AttachmentRecord *attachment : it->second) {
                out += "- Attachment: " + escapedFileName(attachment->filename) + " (" +
                       attachment->mimeType + ", " + core::numbers::decimal(attachment->byteSize) +
                       " bytes)\n";
            }
            // Ends the list, so that the text after it is not read as part of the last item.
            out += "\n";
        }
        if (!m.reasoningSummary.empty()) {
            out += quoted(m.reasoningSummary) + "\n\n";
        }
        // Tool output is fenced so that its own characters are not taken as Markdown, and it gets
        // a block even when empty; other text is written as it stands.
        if (message.role == core::PromptMessage::Role::tool) {
            out += Markdown::fenced(m.text, "") + "\n\n";
        } else if (!m.text.empty()) {
            out += m.text + "\n\n";
        }
        for (const core::ToolCall &call : m.toolCalls) {
            out += "Tool call `" + call.name + "`:\n\n" +
                   Markdown::fenced(call.arguments.serialized(true), "json") + "\n\n";
        }
        // A complete message gets no note; the other states add a line, so that a partial text is
        // not mistaken for a finished one.
        switch (m.status) {
        case MessageStatus::streaming:
            out += "_Still being written when exported._\n\n";
            break;
        case MessageStatus::stopped:
            out += "_Stopped before the end._\n\n";
            break;
        case MessageStatus::failed:
            // The error is put on one line, since a blank line inside it would break the emphasis.
            out +=
                "_Failed: " +
                replaced(m.error ? m.error->message() : std::string("unknown error"), "\n", " ") +
                "_\n\n";
            break;
        case MessageStatus::complete:
            break;
        }
    }
    return out;
}

} // namespace zorva::persistence
