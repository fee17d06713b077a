/*
 * Fits a conversation into a token budget by letting a summary stand in for messages that had to
 * be dropped. plan() decides what is sent and, where a new summary is called for, through which
 * message it should reach. summaryRequest() builds the model call for it from transcript(),
 * cleanSummary() vets an answer, and systemAddendum() puts a stored summary into the system prompt
 * of a later plan. Nothing is remembered here, so the caller keeps the summary between calls.
 */
#include "ZorvaCore/AdaptiveContext/AdaptiveContext.hpp"

#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaCore/ModelFusion/ModelFusion.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <array>

namespace zorva::core {

namespace AdaptiveContext {
namespace {

using Role = PromptMessage::Role;

// The fewest characters transcript() grants a message, however many messages share the limit.
constexpr std::int64_t minimumShare = 400;
constexpr std::size_t minimumSummaryCharacters = 20;
constexpr std::size_t maximumSummaryCharacters = 4000;

// Handed to both budget.plan() calls, so the plans with and without a summary are measured alike.
std::int64_t estimateMessage(const PromptMessage &message) {
    return TokenEstimator::estimate(message);
}

// Gives "1 image", "0 images" and "2 images"; it suits only nouns that take a plain "s".
std::string plural(std::int64_t count, std::string_view noun) {
    std::string out = numbers::decimal(count);
    out += ' ';
    out += noun;
    if (count != 1) {
        out += 's';
    }
    return out;
}

std::string label(const PromptMessage &message) {
    switch (message.role) {
    case Role::user:
        return "User";
    case Role::assistant:
        return "Assistant";
    case Role::tool:
        return "Tool result (" + message.toolName.value_or("tool") + ")";
    }
    // Reached only if the role holds a value outside the cases above.
    return {};
}

// Mentions what the plain text of a message cannot show. Two images and a call to web_fetch give "
// [2 images attached; called web_fetch]"; the space in front separates it from the colon of the
// label. Without images or calls the result is empty.
std::string notes(const PromptMessage &message) {
    std::vector<std::string> parts;
    if (!message.images.empty()) {
        parts.push_back(plural(static_cast<std::int64_t>(message.images.size()), "image") +
                        " attached");
    }
    if (!message.toolCalls.empty()) {
        std::string called = "called ";
        for (std::size_t i = 0; i < message.toolCalls.size(); ++i) {
            if (i > 0) {
                called += ", ";
            }
            called += message.toolCalls[i].name;
        }
        parts.push_back(std::move(called));
    }
    if (parts.empty()) {
        return {};
    }
    std::string out = " [";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += "; ";
        }
        out += parts[i];
    }
    out += "]";
    return out;
}

// Copies the stretches between matches into a new string, which avoids shifting the tail for each
// match. The tag must not be empty, or the search would stop advancing and the loop would not end.
void removeAll(std::string &text, std::string_view tag) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (auto at = text.find(tag); at != std::string::npos; at = text.find(tag, from)) {
        out.append(text, from, at - from);
        from = at + tag.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

} // namespace

const std::string_view summarizerInstruction =
    "You compress the earlier part of a conversation so that it can continue when the full "
    "text no longer fits.\n"
    "Write a faithful summary of the conversation you are given. Keep, in this order of "
    "priority:\n"
    "1. every instruction, preference and constraint the user gave that still applies (exact "
    "wording for the important ones);\n"
    "2. decisions that were made and facts that were established, with names, numbers, dates "
    "and file names exactly as written;\n"
    "3. what is still open: unanswered questions, the task in progress, what was promised "
    "next.\n"
    "Leave out pleasantries and anything that was superseded. Do not add anything that is not "
    "in the conversation, do not answer questions that are in it, and do not address the "
    "user. Plain text, no preamble, at most 300 words.";

// Plans once without the summary and, only if that drops messages, again with it. The last two
// values of the result are the summary in use and the point through which a new one is wanted;
// either may be absent.
AdaptivePlan plan(const std::optional<std::string> &system,
                  const std::vector<PromptMessage> &messages,
                  const std::vector<std::string> &messageIDs,
                  const std::optional<ContextSummary> &summary, const ContextBudget &budget,
                  std::int64_t toolsOverhead) {
    auto first = budget.plan(system, messages, toolsOverhead, estimateMessage);
    // With nothing dropped there is nothing to summarise, and the strict strategy takes the plain
    // plan as it is.
    if (!first.droppedThrough || budget.strategy == TruncationStrategy::strict) {
        return AdaptivePlan{system, std::move(first), std::nullopt, std::nullopt};
    }
    // The IDs must run parallel to the messages and the summary must describe them; otherwise it
    // could speak for messages that are no longer in this conversation.
    const bool usable =
        summary && messageIDs.size() == messages.size() && summary->describes(messageIDs);
    if (!usable) {
        // Copied out first, because the next line moves from first before it reaches the last
        // value.
        const auto through = first.droppedThrough;
        return AdaptivePlan{system, std::move(first), std::nullopt, through};
    }

    std::string withSummary = system ? *system + "\n\n" : std::string();
    withSummary += systemAddendum(*summary);
    // The addendum takes up tokens itself, so the plan has to be made afresh and may drop more
    // messages than the first.
    auto second = budget.plan(withSummary, messages, toolsOverhead, estimateMessage);
    // When the summary leaves too little room, the first plan is used without it, and no new
    // summary is requested.
    if (!second.fits) {
        return AdaptivePlan{system, std::move(first), std::nullopt, std::nullopt};
    }
    const std::int64_t lastDropped = second.droppedThrough.value_or(*first.droppedThrough);
    std::optional<std::int64_t> through;
    // Asks for a new summary only when dropping has gone past the old one. With a coveredCount of
    // 10, a lastDropped of 9 asks for nothing, while 10 asks for a summary through 10.
    if (lastDropped >= summary->coveredCount) {
        through = lastDropped;
    }
    return AdaptivePlan{std::move(withSummary), std::move(second), summary, through};
}

GenerationRequest summaryRequest(const ModelRef &model,
                                 const std::optional<ContextSummary> &previous,
                                 const std::vector<PromptMessage> &messages,
                                 std::int64_t maxCharacters) {
    std::string userText;
    // The old summary is fed into the new one, so its content carries over without the messages
    // behind it; the caller passes only those that followed.
    if (previous) {
        userText += "Summary of the part before these messages:\n<previous-summary>\n";
        userText += previous->text;
        userText += "\n</previous-summary>\n\nMessages that followed:\n";
    }
    userText += transcript(messages, maxCharacters);
    userText += "\n\nWrite the summary now.";

    GenerationParameters parameters;
    // A low temperature keeps the wording close to the source.
    parameters.temperature = 0.2;
    parameters.maxOutputTokens = summaryMaxOutputTokens;
    return GenerationRequest{model,
                             std::string(summarizerInstruction),
                             {PromptMessage::user(std::move(userText))},
                             std::move(parameters),
                             {},
                             std::nullopt,
                             std::nullopt};
}

std::string transcript(const std::vector<PromptMessage> &messages, std::int64_t maxCharacters) {
    // Also keeps the division below from dividing by zero.
    if (messages.empty()) {
        return {};
    }
    // An equal share for each message: 12000 characters over 10 messages give 1200 each. Over 100
    // messages the 120 is raised to 400, so the transcript can grow beyond maxCharacters.
    const std::int64_t share =
        std::max(maxCharacters / static_cast<std::int64_t>(messages.size()), minimumShare);
    std::string out;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto &message = messages[i];
        if (i > 0) {
            out += "\n\n";
        }
        out += label(message);
        out += ":";
        out += notes(message);
        out += "\n";
        // Cut in its middle like a fused answer, with a marker of what was left out.
        out += ModelFusion::clip(message.text, static_cast<std::size_t>(share));
    }
    return out;
}

std::optional<std::string> cleanSummary(std::string_view answer) {
    std::string text(text::trimmed(answer));
    static constexpr std::array<std::string_view, 4> tags{
        "<conversation-summary>", "</conversation-summary>", "<previous-summary>",
        "</previous-summary>"};
    // systemAddendum() encloses the summary in these tags, and a closing tag repeated by the model
    // would end that block early.
    for (const auto tag : tags) {
        removeAll(text, tag);
    }
    // Trimmed a second time because removing a tag can expose white space at either end. The view
    // points into text, so the returns below copy it.
    const std::string_view cleaned = text::trimmed(text);
    const std::size_t length = text::characterCount(cleaned);
    // Counted in characters, not bytes: 19 are rejected, 20 are kept. A text that is too long is
    // shortened instead of rejected.
    if (length < minimumSummaryCharacters) {
        return std::nullopt;
    }
    if (length > maximumSummaryCharacters) {
        return std::string(text::prefix(cleaned, maximumSummaryCharacters));
    }
    return std::string(cleaned);
}

// The opening sentence tells the model how many messages are covered and that later messages take
// precedence, since a summary may hold something the user has since changed.
std::string systemAddendum(const ContextSummary &summary) {
    std::string out = "Summary of the earlier part of this conversation (";
    out += plural(summary.coveredCount, "message");
    out += " that no longer fit in your context). It was written to keep what matters; when it "
           "and a later message disagree, the later message wins.\n<conversation-summary>\n";
    out += text::trimmed(summary.text);
    out += "\n</conversation-summary>";
    return out;
}

} // namespace AdaptiveContext
} // namespace zorva::core
