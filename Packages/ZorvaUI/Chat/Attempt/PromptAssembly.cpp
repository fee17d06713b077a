/*
 * Turns a stored conversation path into what a model request needs. history() picks the records,
 * promptMessages() converts them and adds their attachments, and systemText() builds the text that
 * goes ahead of them. The remaining functions size the context: the stated window and the output
 * estimate both feed answerReserve(). Failed reads of images or memories shrink the prompt instead
 * of ending the attempt.
 */
#include "ZorvaUI/Chat/Attempt/PromptAssembly.hpp"

#include "ZorvaCore/Support/MarkupTags.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>

namespace zorva::ui::prompt {
namespace {

using persistence::AttachmentKind;
using persistence::MessageStatus;
using Role = core::PromptMessage::Role;

constexpr std::string_view attachmentTag = "attached-file";
constexpr std::size_t memoryLimit = 40;
constexpr std::int64_t onDeviceWindow = 4'096;
constexpr std::int64_t cloudWindow = 32'000;
constexpr std::int64_t largestEstimate = 4'096;
constexpr std::int64_t defaultEstimate = 1'024;
constexpr std::int64_t smallWindow = 512;
constexpr std::int64_t smallWindowReserve = 256;

// A stopped answer counts like a complete one, so its partial text stays in the context. A failed
// answer is dropped, while the user's question before it is kept.
bool isSent(const persistence::MessageRecord &record) {
    switch (record.completion.status) {
    case MessageStatus::complete:
    case MessageStatus::stopped:
        return record.role != Role::assistant || !record.completion.text.empty() ||
               !record.completion.toolCalls.empty();
    case MessageStatus::streaming:
    case MessageStatus::failed:
        return record.role == Role::user;
    }
    return false;
}

// The block of one file's text; its name stays inside the two quotes of the attribute.
void appendFileText(std::string &text, const persistence::AttachmentRecord &attachment) {
    // A double quote in the file name would end the attribute early, so it becomes a single quote:
    // my "new" plan.txt is sent as my 'new' plan.txt.
    std::string name = attachment.filename;
    std::replace(name.begin(), name.end(), '"', '\'');
    text += "\n\n<attached-file name=\"";
    text += core::markup::withoutTags(name, attachmentTag);
    text += "\">\n";
    text += core::markup::withoutTags(*attachment.extractedText, attachmentTag);
    text += "\n</attached-file>";
}

} // namespace

History history(const std::vector<persistence::MessageRecord> &path, std::string_view assistantID) {
    History sent;
    sent.reserve(path.size());
    for (const persistence::MessageRecord &record : path) {
        // The answer being written is excluded by its id, whatever status its record has.
        if (record.id != assistantID && isSent(record)) {
            sent.emplace_back(record);
        }
    }
    return sent;
}

PromptMessages
promptMessages(const History &history,
               const std::map<std::string, std::vector<persistence::AttachmentRecord>> &attachments,
               const std::optional<core::ModelInfo> &info, AttachmentContent content,
               const ImageData &imageData) {
    const bool readsImages = info && info->capabilities.contains(core::Capability::vision);
    const bool withheld = content == AttachmentContent::withheld;
    PromptMessages out;
    out.messages.reserve(history.size());
    out.ids.reserve(history.size());
    for (const persistence::MessageRecord &record : history) {
        auto message = record.promptMessage();
        if (const auto found = attachments.find(record.id); found != attachments.end()) {
            for (const auto &attachment : found->second) {
                if (attachment.kind == AttachmentKind::image) {
                    // Set before the checks below, so the caller learns of images even when the
                    // model cannot read them or consent is missing.
                    out.hasImages = true;
                    // Tested before consent: an image the model could not read anyway is skipped
                    // without setting `withheldContent`, so it does not count as left out for want
                    // of consent.
                    if (!readsImages) {
                        continue;
                    }
                    if (withheld) {
                        out.withheldContent = true;
                        continue;
                    }
                    try {
                        message.images.push_back(
                            core::ImageInput{imageData(attachment), attachment.mimeType});
                    } catch (...) {
                        // An unreadable image is left out; the rest still goes.
                    }
                } else if (attachment.extractedText && !attachment.extractedText->empty()) {
                    if (withheld) {
                        out.withheldContent = true;
                        continue;
                    }
                    appendFileText(message.text, attachment);
                }
            }
        }
        // Both lists grow together, so ids[i] names the record behind messages[i]. A message whose
        // attachments were all skipped is still added, which keeps the positions aligned.
        out.messages.push_back(std::move(message));
        out.ids.push_back(record.id);
    }
    return out;
}

std::optional<std::string>
systemText(const std::optional<persistence::ProjectRecord> &project,
           const persistence::ConversationRecord &conversation,
           const std::function<std::vector<persistence::MemoryRecord>()> &memories) {
    // The order is fixed: project instructions, then the conversation's own prompt, then memories.
    // Parts that are blank after trimming are never added, so the join below leaves no stray blank
    // lines.
    std::vector<std::string> parts;
    if (project) {
        const auto instructions = core::text::trimmed(project->instructions);
        if (!instructions.empty()) {
            parts.push_back("Instructions of the project \u201C" + project->name + "\u201D:\n" +
                            std::string(instructions));
        }
    }
    if (const auto prompt = core::text::trimmed(conversation.systemPrompt); !prompt.empty()) {
        parts.emplace_back(prompt);
    }
    if (conversation.memoryEnabled) {
        std::vector<persistence::MemoryRecord> found;
        try {
            found = memories();
        } catch (...) {
            // Answering goes on without them.
        }
        if (!found.empty()) {
            std::string part = "Things the user asked you to remember (notes, not verified facts):";
            // Memories are taken from the front of the list, so when there are more than 40 the
            // order in which `memories` returns them decides which are used.
            for (std::size_t i = 0; i < std::min(found.size(), memoryLimit); ++i) {
                part += "\n- ";
                part += found[i].text;
            }
            parts.push_back(std::move(part));
        }
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    std::string joined = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        joined += "\n\n";
        joined += parts[i];
    }
    return joined;
}

std::int64_t statedWindow(const std::optional<core::ModelInfo> &info, core::ProviderKind kind) {
    if (info && info->contextLength) {
        return *info->contextLength;
    }
    return core::isLocal(kind) ? onDeviceWindow : cloudWindow;
}

// A negotiated limit is taken as it stands, even above 4,096. A model maximum is capped: 8,192
// becomes 4,096, while 2,000 stays 2,000.
std::int64_t outputEstimate(const core::GenerationParameters &parameters,
                            const std::optional<core::ModelInfo> &info) {
    if (parameters.maxOutputTokens) {
        return *parameters.maxOutputTokens;
    }
    if (info && info->maxOutputTokens) {
        return std::min(*info->maxOutputTokens, largestEstimate);
    }
    return defaultEstimate;
}

// A window of 4,096 with an estimate of 1,024 reserves 1,024; a window of 1,000 with the same
// estimate reserves 500. At 512 half the window is exactly 256, so the fixed value below it joins
// without a jump. A negative estimate gives 0.
std::int64_t answerReserve(std::int64_t window, std::int64_t estimate) {
    const std::int64_t half = window < smallWindow ? smallWindowReserve : window / 2;
    return std::max<std::int64_t>(std::min(half, estimate), 0);
}

std::string withheldNote(const std::string &provider) {
    return "Attachments were left out: sending files to " + provider + " has not been allowed.";
}

} // namespace zorva::ui::prompt
