/*
 * Collects a conversation's code blocks, picks an earlier block to compare with, and carries out
 * the actions offered on a block. A comparison runs entirely on loaded messages and ends in the
 * screen's state, which holds both texts for the compare sheet. Other actions become a prompt that
 * goes out as a new message, so they have to wait until no answer is being generated.
 */
#include "ZorvaUI/Chat/ChatScreen/CodeActions.hpp"

#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Markdown/MarkdownParser.hpp"

#include <algorithm>
#include <utility>

namespace zorva::ui {
namespace {

// Lowers ASCII letters and nothing else, whatever the locale: \"C++\" becomes \"c++\", and bytes
// of other characters pass unchanged. A missing language becomes the empty string, so two blocks
// without one match each other.
std::string lowered(const std::optional<std::string> &language) {
    std::string out = language.value_or(std::string());
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

} // namespace

std::vector<CodeBlockEntry>
conversationCodeBlocks(std::span<const persistence::MessageRecord> messages,
                       const std::optional<std::string> &streamingID, std::string_view liveText) {
    std::vector<CodeBlockEntry> blocks;
    MarkdownParser &parser = MarkdownParser::shared();
    for (const persistence::MessageRecord &message : messages) {
        // With nothing streaming, streamingID is empty and equals no message ID, so stored text is
        // used throughout.
        const std::string_view text =
            message.id == streamingID ? liveText : std::string_view(message.completion.text);
        for (const MDChunk &chunk : parser.chunks(text)) {
            appendCodeBlocks(chunk.blocks, blocks);
        }
    }
    return blocks;
}

std::optional<CodeBlockEntry> comparisonPartner(const std::vector<CodeBlockEntry> &blocks,
                                                std::string_view code,
                                                const std::optional<std::string> &language) {
    // Searching from the back finds the latest copy when the same code appears more than once.
    const auto reference = std::find_if(blocks.rbegin(), blocks.rend(),
                                        [code](const CodeBlockEntry &b) { return b.text == code; });
    // Checking for the end first matters, since the end iterator may not be advanced. The second
    // test catches a reference that is the first block, with nothing before it.
    if (reference == blocks.rend() || std::next(reference) == blocks.rend()) {
        return std::nullopt;
    }
    const std::string wanted = lowered(language);
    const auto earlier = std::next(reference);
    const auto sameLanguage = std::find_if(earlier, blocks.rend(), [&](const CodeBlockEntry &b) {
        return lowered(b.language) == wanted;
    });
    // For blocks A (python), B (js), C (python) and the code of C, python gives A, though B is
    // nearer. With rust as the language nothing matches and B is returned.
    return sameLanguage != blocks.rend() ? *sameLanguage : *earlier;
}

void ChatScreen::runCodeAction(CodeAction action, std::string code,
                               std::optional<std::string> language) {
    ChatController &chat = m_chat;
    if (action == CodeAction::compare) {
        // Works while an answer streams too: the live text takes part.
        const std::optional<CodeBlockEntry> partner = comparisonPartner(
            conversationCodeBlocks(chat.messages(), chat.streamingID(), chat.liveText()), code,
            language);
        if (!partner) {
            toast(tr("There is no earlier code block in this chat to compare with."),
                  design::Toast::Kind::info);
            return;
        }
        // The code is moved only now, after the search that looked at it through a view has
        // returned.
        change([&](State &s) {
            s.comparison =
                CodeComparison{.old = partner->text, .new_ = std::move(code), .language = language};
        });
        return;
    }
    if (chat.isGenerating()) {
        toast(tr("Wait for the current answer to finish, or stop it first."),
              design::Toast::Kind::info);
        return;
    }
    std::optional<std::string> request = codeActionPrompt(action, code, language);
    // An action without a prompt ends here, before the transcript scrolls or anything is sent.
    if (!request) {
        return;
    }
    requestScroll(false);
    // The composer's draft stays as it is; a refusal shows as the controller's banner.
    (void)chat.send(std::move(*request), {});
}

} // namespace zorva::ui
