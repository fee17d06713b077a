/*
 * Tests how a conversation that outgrows its token budget is planned with a stored summary, and
 * how such summaries are requested and cleaned. The planning tests share one conversation of
 * equal-sized messages and work backwards from the number of messages to drop to a budget that
 * forces exactly that. They then check the system text, the last dropped index, the summary in use
 * and the index through which a new summary is wanted. The remaining tests pin exact strings for
 * the addendum, transcript and request, so a change of wording in the code under test has to be
 * matched here.
 */
#include "ZorvaCore/AdaptiveContext/AdaptiveContext.hpp"
#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::core {
namespace {
namespace adaptiveContextTests {

using Strategy = TruncationStrategy;

// Serves both as the model recorded in the sample summaries and as the model the summary request
// is addressed to.
const ModelRef writer(ProviderKind::openAI, "gpt-4o-mini");
const Date madeAt = dates::fromSecondsSinceReferenceDate(760000000);

// Sixteen user messages of 14 tokens each (36 letters and the overhead of 4): every message is
// a turn of its own, so the budget drops exactly as many as it must.
constexpr std::int64_t messageTokens = 14;
// At 14 tokens a message, the whole conversation comes to 224 tokens, the starting point of the
// budget sums below.
constexpr std::size_t messageCount = 16;

std::vector<PromptMessage> conversation() {
    std::vector<PromptMessage> out;
    for (std::size_t i = 0; i < messageCount; ++i) {
        // A different letter for each message, 'a' to 'p', keeps the messages distinguishable when
        // plans are compared.
        out.push_back(PromptMessage::user(std::string(36, static_cast<char>('a' + i))));
    }
    return out;
}

// Identifiers run parallel to the messages: "m0" names the first. A different count produces a
// list that does not line up with the conversation.
std::vector<std::string> identifiers(std::size_t count = messageCount) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back("m" + std::to_string(i));
    }
    return out;
}

ContextSummary summaryCovering(std::int64_t count, std::string text = "The user plans a trip.") {
    // The covered-through identifier names the last covered message: a count of 4 gives "m3". A
    // count of 0 gives "m-1", which matches no message.
    return ContextSummary(std::move(text), count, "m" + std::to_string(count - 1), madeAt, writer,
                          0);
}

// A budget that, with `systemTokens` beside the messages, drops exactly `dropped` of them.
ContextBudget budgetDropping(std::int64_t dropped, std::int64_t systemTokens,
                             Strategy strategy = Strategy::dropOldest) {
    // For 8 dropped and 10 system tokens this is 224 + 10 - 112 = 122. The eight messages left
    // need 112 + 10 and fit exactly, while nine would need 136.
    const std::int64_t input = static_cast<std::int64_t>(messageCount) * messageTokens +
                               systemTokens - dropped * messageTokens;
    return ContextBudget(100000, 100000 - input, strategy);
}

std::int64_t addendumTokens(const ContextSummary &summary, const std::string &callerSystem = {}) {
    // The estimate is taken over the joined text, separator included, because that is the text the
    // plan sends. The joining must match the one in AdaptiveContext::plan, or the budgets built
    // from it drop a different number of messages.
    const std::string text = callerSystem.empty()
                                 ? AdaptiveContext::systemAddendum(summary)
                                 : callerSystem + "\n\n" + AdaptiveContext::systemAddendum(summary);
    return TokenEstimator::estimate(text);
}

TEST(AdaptiveContext, FittingConversationIgnoresTheSummary) {
    const auto messages = conversation();
    // Leaves 99,000 tokens for input against the 224 of the messages, so nothing has to go. The
    // summary itself is valid, which shows that it is left out for want of need.
    const ContextBudget roomy(100000, 1000, Strategy::dropOldest);
    const auto plan = AdaptiveContext::plan(std::string("Be brief."), messages, identifiers(),
                                            summaryCovering(4), roomy, 0);
    EXPECT_EQ(plan.system, "Be brief.");
    // The expected value comes straight from the budget with the same estimator, so a fitting
    // conversation must be planned as if no summary existed.
    EXPECT_EQ(plan.plan,
              roomy.plan(std::string("Be brief."), messages, 0,
                         [](const PromptMessage &m) { return TokenEstimator::estimate(m); }));
    EXPECT_EQ(plan.summaryInUse, std::nullopt);
    EXPECT_EQ(plan.summarizeThrough, std::nullopt);
    EXPECT_EQ(plan.droppedCount(), 0);
}

TEST(AdaptiveContext, StrictNeverSummarises) {
    const auto plan =
        AdaptiveContext::plan(std::nullopt, conversation(), identifiers(), summaryCovering(4),
                              budgetDropping(5, 0, Strategy::strict), 0);
    EXPECT_EQ(plan.system, std::nullopt);
    EXPECT_FALSE(plan.plan.fits);
    EXPECT_EQ(plan.summaryInUse, std::nullopt);
    EXPECT_EQ(plan.summarizeThrough, std::nullopt);
}

TEST(AdaptiveContext, WithoutASummaryAsksForOneThroughTheLastDropped) {
    const std::string system = std::string(36, 's'); // 10 tokens
    const auto plan = AdaptiveContext::plan(system, conversation(), identifiers(), std::nullopt,
                                            budgetDropping(8, 10), 3 - 3);
    EXPECT_EQ(plan.system, system);
    // Eight dropped messages are indexes 0 to 7, so the last dropped index is one less than the
    // count.
    EXPECT_EQ(plan.plan.droppedThrough, 7);
    EXPECT_EQ(plan.droppedCount(), 8);
    EXPECT_EQ(plan.summarizeThrough, 7);
    EXPECT_EQ(plan.summaryInUse, std::nullopt);
}

TEST(AdaptiveContext, StaleSummaryIsIgnored) {
    auto moved = summaryCovering(4);
    // The summary still claims four messages, but the fourth is "m3". A count and an identifier
    // that disagree mean the history has changed since the summary was written.
    moved.coveredThroughID = "m9";
    struct Case {
        const char *name;
        ContextSummary summary;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"covered message moved", moved, identifiers()},
        {"fewer identifiers than messages", summaryCovering(4), identifiers(messageCount - 1)},
        {"more identifiers than messages", summaryCovering(4), identifiers(messageCount + 1)},
        {"covers nothing", summaryCovering(0), identifiers()},
    };
    for (const auto &c : cases) {
        // The budget reserves nothing for a summary, so ignoring it must give the result of having
        // none: messages 0 to 7 go and a new summary through 7 is requested.
        const auto plan = AdaptiveContext::plan(std::nullopt, conversation(), c.ids, c.summary,
                                                budgetDropping(8, 0), 0);
        EXPECT_EQ(plan.system, std::nullopt) << c.name;
        EXPECT_EQ(plan.summaryInUse, std::nullopt) << c.name;
        EXPECT_EQ(plan.summarizeThrough, 7) << c.name;
    }
}

TEST(AdaptiveContext, ValidSummaryRidesInTheSystemText) {
    // Ten covered messages are indexes 0 to 9. The cases below place the last dropped index inside
    // that range and beyond it.
    const auto summary = summaryCovering(10);
    struct Case {
        std::int64_t droppedWithSummary;
        std::optional<std::int64_t> summarizeThrough;
    };
    // The last dropped index with the summary is 5, 10 and 12.
    const Case cases[] = {{6, std::nullopt}, {11, 10}, {13, 12}};
    for (const auto &c : cases) {
        // The summary takes up tokens of its own, so its cost is added to the budget. Otherwise
        // more messages than the case names would be dropped.
        const auto budget = budgetDropping(c.droppedWithSummary, addendumTokens(summary));
        const auto plan =
            AdaptiveContext::plan(std::nullopt, conversation(), identifiers(), summary, budget, 0);
        EXPECT_EQ(plan.system, AdaptiveContext::systemAddendum(summary));
        EXPECT_EQ(plan.summaryInUse, summary);
        EXPECT_TRUE(plan.plan.fits);
        EXPECT_EQ(plan.plan.droppedThrough, c.droppedWithSummary - 1);
        // Dropping through 5 stays within the summary and asks for nothing. Dropping through 10
        // leaves message 10 neither sent nor summarized, so a new summary through 10 is wanted.
        EXPECT_EQ(plan.summarizeThrough, c.summarizeThrough) << c.droppedWithSummary;
    }
}

TEST(AdaptiveContext, CallerSystemTextComesBeforeTheSummary) {
    const auto summary = summaryCovering(10);
    const std::string system = "Answer in French.";
    const auto plan =
        AdaptiveContext::plan(system, conversation(), identifiers(), summary,
                              budgetDropping(6, addendumTokens(summary, system) + 5), 5);
    EXPECT_EQ(plan.system, system + "\n\n" + AdaptiveContext::systemAddendum(summary));
    EXPECT_EQ(plan.plan.systemTokens, addendumTokens(summary, system) + 5);
    EXPECT_EQ(plan.summaryInUse, summary);
    EXPECT_EQ(plan.summarizeThrough, std::nullopt);
}

TEST(AdaptiveContext, SummaryTooLargeToFitIsLeftOut) {
    // The summary alone is larger than the whole budget.
    const auto summary = summaryCovering(10, std::string(3600, 'x'));
    const auto budget = budgetDropping(8, 0);
    // Guards the premise: if the summary did fit, the checks below would be about a different
    // situation. The budget here is 224 - 112 = 112 tokens.
    ASSERT_GT(addendumTokens(summary), budget.inputBudget());
    const auto plan =
        AdaptiveContext::plan(std::nullopt, conversation(), identifiers(), summary, budget, 0);
    EXPECT_EQ(plan.system, std::nullopt);
    // Planned without the summary, eight messages go and the rest fits.
    EXPECT_EQ(plan.plan.droppedThrough, 7);
    EXPECT_TRUE(plan.plan.fits);
    EXPECT_EQ(plan.summaryInUse, std::nullopt);
    // The dropped indexes 0 to 7 lie within the ten messages the summary covers, and no
    // replacement is requested although it could not be used.
    EXPECT_EQ(plan.summarizeThrough, std::nullopt);
}

TEST(AdaptiveContext, SystemAddendum) {
    // The blank space around the stored text is trimmed before it is put between the tags.
    EXPECT_EQ(AdaptiveContext::systemAddendum(summaryCovering(3, "  \n Plans: Lisbon in May.\n\n")),
              "Summary of the earlier part of this conversation (3 messages that no longer fit in "
              "your context). It was written to keep what matters; when it and a later message "
              "disagree, the later message wins.\n<conversation-summary>\nPlans: Lisbon in "
              "May.\n</conversation-summary>");
    const auto opening = [](std::int64_t count) {
        const auto text = AdaptiveContext::systemAddendum(summaryCovering(count));
        // The first " that" follows the message count, so the cut leaves just the part in which
        // singular and plural differ.
        return text.substr(0, text.find(" that"));
    };
    EXPECT_EQ(opening(1), "Summary of the earlier part of this conversation (1 message");
    EXPECT_EQ(opening(0), "Summary of the earlier part of this conversation (0 messages");
    EXPECT_EQ(opening(2), "Summary of the earlier part of this conversation (2 messages");
}

TEST(AdaptiveContext, TranscriptLabelsAndNotes) {
    const ImageInput image{{1, 2, 3}, "image/jpeg"};
    PromptMessage busy = PromptMessage::assistant(
        "Looking.", {ToolCall{"c1", "a", JSONValue::Object{}, std::nullopt},
                     ToolCall{"c2", "b", JSONValue::Object{}, std::nullopt}});
    // Images and tool calls together show both notes in one bracket, images first and separated by
    // a semicolon. Three images exercise the plural.
    busy.images = {image, image, image};
    PromptMessage unnamed = PromptMessage::tool("42", "c1", "x");
    // Without a tool name the label falls back to "tool".
    unnamed.toolName.reset();
    const std::vector<PromptMessage> messages{
        PromptMessage::user("  What is 6 times 7?\n", {image}),
        busy,
        PromptMessage::tool("42", "c1", "calculator"),
        unnamed,
        PromptMessage::assistant("It is 42."),
    };
    // The allowance is far above the length of these bodies, so nothing is cut and the labels can
    // be checked alone.
    EXPECT_EQ(AdaptiveContext::transcript(messages, 10000),
              "User: [1 image attached]\nWhat is 6 times 7?\n\n"
              "Assistant: [3 images attached; called a, b]\nLooking.\n\n"
              "Tool result (calculator):\n42\n\n"
              "Tool result (tool):\n42\n\n"
              "Assistant:\nIt is 42.");
    EXPECT_EQ(AdaptiveContext::transcript({}, 1000), "");
}

TEST(AdaptiveContext, TranscriptCutsLongBodiesInTheMiddle) {
    // Drops the first line, the role label. This suits a transcript of a single message; with
    // several, the later labels would remain in the body.
    const auto bodyOf = [](const std::string &transcript) {
        return transcript.substr(transcript.find('\n') + 1);
    };
    // Different letters for head, middle and tail show which part was removed: 200 are kept at
    // either end and the 600 in between give way to the note.
    std::string thousand = std::string(200, 'h') + std::string(600, 'm') + std::string(200, 't');
    // An allowance of 1,000 for five messages is raised to 400 each.
    const std::vector<PromptMessage> five(5, PromptMessage::user(thousand));
    // An equal share would be 1000 / 5 = 200 characters, below the minimum of 400, so the blocks
    // together exceed the allowance.
    const auto blocks = AdaptiveContext::transcript(five, 1000);
    const std::string cut = std::string(200, 'h') + "\n[\u2026 600 characters left out \u2026]\n" +
                            std::string(200, 't');
    // One message with an allowance of 400 reaches the same share without the minimum, so its cut
    // must look the same.
    EXPECT_EQ(bodyOf(AdaptiveContext::transcript({PromptMessage::user(thousand)}, 400)), cut);
    EXPECT_EQ(blocks, "User:\n" + cut + "\n\nUser:\n" + cut + "\n\nUser:\n" + cut + "\n\nUser:\n" +
                          cut + "\n\nUser:\n" + cut);

    // The share is halved with rounding down. For 501 that keeps 250 at either end, so a body of
    // 502 loses 2 characters, not 1.
    struct Case {
        const char *name;
        std::string body;
        std::int64_t allowance;
        std::string expected;
    };
    // The flag consists of two code points. Counting bytes or code points would give another
    // number left out, or could split a flag in the middle.
    const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"; // one character, 8 bytes
    std::string flags;
    // 402 flags exceed the share of 400 by two, so 200 remain on either side of the note.
    for (int i = 0; i < 402; ++i) {
        flags += flag;
    }
    std::string flagHalf;
    for (int i = 0; i < 200; ++i) {
        flagHalf += flag;
    }
    const Case cases[] = {
        {"at the share", std::string(500, 'x'), 500, std::string(500, 'x')},
        {"one past an odd share", std::string(502, 'x'), 501,
         std::string(250, 'x') + "\n[\u2026 2 characters left out \u2026]\n" +
             std::string(250, 'x')},
        {"negative allowance means 400", std::string(401, 'x'), -5,
         std::string(200, 'x') + "\n[\u2026 1 characters left out \u2026]\n" +
             std::string(200, 'x')},
        {"counts characters, not bytes", flags, 400,
         flagHalf + "\n[\u2026 2 characters left out \u2026]\n" + flagHalf},
        {"trimmed before measuring", "\n  " + std::string(400, 'x') + " \n", 400,
         std::string(400, 'x')},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(bodyOf(AdaptiveContext::transcript({PromptMessage::user(c.body)}, c.allowance)),
                  c.expected)
            << c.name;
    }
}

TEST(AdaptiveContext, SummaryRequest) {
    const std::vector<PromptMessage> messages{PromptMessage::user("Book Lisbon."),
                                              PromptMessage::assistant("Booked.")};
    const auto request = AdaptiveContext::summaryRequest(writer, std::nullopt, messages, 2000);
    EXPECT_EQ(request.model, writer);
    // An assertion rather than an expectation, because the next lines dereference the optional.
    ASSERT_TRUE(request.system);
    EXPECT_EQ(*request.system, AdaptiveContext::summarizerInstruction);
    // Pins the length of the instruction, so an edit in its middle that changes the length is
    // noticed even though the beginning and end still match.
    EXPECT_EQ(text::characterCount(*request.system), 757u);
    EXPECT_TRUE(request.system->starts_with("You compress the earlier part of a conversation"));
    EXPECT_TRUE(request.system->ends_with("Plain text, no preamble, at most 300 words."));
    ASSERT_EQ(request.messages.size(), 1u);
    EXPECT_EQ(request.messages[0],
              PromptMessage::user(
                  "User:\nBook Lisbon.\n\nAssistant:\nBooked.\n\nWrite the summary now."));
    // Two fields are set and the others keep their defaults, so the comparison also fails if the
    // request sets a further parameter.
    GenerationParameters parameters;
    parameters.temperature = 0.2;
    parameters.maxOutputTokens = 450;
    EXPECT_EQ(request.parameters, parameters);
    EXPECT_EQ(AdaptiveContext::summaryMaxOutputTokens, 450);
    EXPECT_TRUE(request.tools.empty());
    EXPECT_EQ(request.routing, std::nullopt);
    EXPECT_EQ(request.sessionKey, std::nullopt);

    // A previous summary is carried exactly as stored.
    const auto previous = summaryCovering(4, " Earlier: chose May. ");
    // The spaces around the previous summary survive here, whereas systemAddendum trims them.
    const auto next = AdaptiveContext::summaryRequest(writer, previous, messages, 2000);
    EXPECT_EQ(
        next.messages.at(0).text,
        "Summary of the part before these messages:\n<previous-summary>\n Earlier: chose May. "
        "\n</previous-summary>\n\nMessages that followed:\nUser:\nBook Lisbon.\n\nAssistant:\n"
        "Booked.\n\nWrite the summary now.");
}

TEST(AdaptiveContext, CleanSummary) {
    struct Case {
        const char *name;
        std::string answer;
        std::optional<std::string> summary;
    };
    // Longer than the twenty characters a summary needs at least, so the cases built on it test
    // the tag handling and not the length limit.
    const std::string sentence = "The user is planning a trip to Lisbon.";
    const Case cases[] = {
        {"plain", sentence, sentence},
        {"tags and blank lines removed",
         "\n<conversation-summary>\n" + sentence + "\n</conversation-summary>\n", sentence},
        {"previous-summary tags removed inside",
         "<previous-summary>Old.</previous-summary> " + sentence, "Old. " + sentence},
        {"short sentence inside tags", "<conversation-summary>Trip.</conversation-summary>",
         std::nullopt},
        {"empty", "", std::nullopt},
        {"nineteen characters", std::string(19, 'x'), std::nullopt},
        {"twenty characters", " " + std::string(20, 'x') + " ", std::string(20, 'x')},
        {"tags in other case stay", "<CONVERSATION-SUMMARY>" + sentence,
         "<CONVERSATION-SUMMARY>" + sentence},
        {"long answer cut", std::string(4000, 'a') + std::string(1000, 'b'),
         std::string(4000, 'a')},
        {"exactly 4000 kept", std::string(4000, 'a'), std::string(4000, 'a')},
    };
    for (const auto &c : cases) {
        // Length is judged after tags and outer blank space are gone: "Trip." is left with 5
        // characters and rejected, and twenty letters between spaces pass. Beyond 4000 characters
        // the beginning is kept, without the note that transcript inserts.
        EXPECT_EQ(AdaptiveContext::cleanSummary(c.answer), c.summary) << c.name;
    }
}

} // namespace adaptiveContextTests
} // namespace
} // namespace zorva::core
