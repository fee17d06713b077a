#pragma once

// The first half of an attempt as plain steps: which messages are sent, how each becomes a
// prompt message with its attachments, the system text, and the sizes of window and reserve.

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Records/MemoryRecord.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaPersistence/Records/ProjectRecord.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::ui::prompt {

// Records of a path, which outlives them.
using History = std::vector<std::reference_wrapper<const persistence::MessageRecord>>;

// The path's records that are sent, root first: not the answer being written, no assistant
// message without text or tool calls, and of streaming or failed records only user messages.
[[nodiscard]] History history(const std::vector<persistence::MessageRecord> &path,
                              std::string_view assistantID);

// Whether attachment content may go to the model: always on the device, otherwise with the
// user's consent for the provider's kind.
enum class AttachmentContent { sent, withheld };

// Reads an image's bytes; throws when it cannot.
using ImageData = std::function<std::vector<std::uint8_t>(const persistence::AttachmentRecord &)>;

struct PromptMessages {
    std::vector<core::PromptMessage> messages;
    std::vector<std::string> ids;
    // Some record of the history has an image attachment, sent or not.
    bool hasImages = false;
    // Some attachment content was left out for want of consent.
    bool withheldContent = false;
};

// One prompt message per record with its attachments: extracted text in an "attached-file"
// element after the text (no tag of that name can be forged from inside), images when the
// model reads them.
[[nodiscard]] PromptMessages
promptMessages(const History &history,
               const std::map<std::string, std::vector<persistence::AttachmentRecord>> &attachments,
               const std::optional<core::ModelInfo> &info, AttachmentContent content,
               const ImageData &imageData);

// Project instructions, the system prompt and at most 40 memories, each part only when not
// empty, joined by a blank line; absent with no part. `memories` are only asked for when the
// conversation uses them; a read that throws leaves them out.
[[nodiscard]] std::optional<std::string>
systemText(const std::optional<persistence::ProjectRecord> &project,
           const persistence::ConversationRecord &conversation,
           const std::function<std::vector<persistence::MemoryRecord>()> &memories);

// The window before caps: the model's context length, or 4,096 on the device and 32,000 in
// the cloud.
[[nodiscard]] std::int64_t statedWindow(const std::optional<core::ModelInfo> &info,
                                        core::ProviderKind kind);
// The answer length the reserve is sized for: the negotiated limit, else the model's maximum
// up to 4,096, else 1,024.
[[nodiscard]] std::int64_t outputEstimate(const core::GenerationParameters &parameters,
                                          const std::optional<core::ModelInfo> &info);
// Half the window (256 below a window of 512), at most the estimate, never negative.
[[nodiscard]] std::int64_t answerReserve(std::int64_t window, std::int64_t estimate);

// The note for attachments that stayed on the device, naming where they were not sent.
[[nodiscard]] std::string withheldNote(const std::string &provider);

} // namespace zorva::ui::prompt
