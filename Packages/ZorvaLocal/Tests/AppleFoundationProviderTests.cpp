/*
 * Drives AppleFoundationProvider with scripted sessions and checks the events, refusals and error
 * texts that reach a consumer. providerWith hands the provider two callbacks, one that reports the
 * model as available and one that builds a ScriptedSession from a Script. A call to stream then
 * runs that script on the producer side, and drain pulls the resulting events into an Outcome, so
 * that whatever arrived before a failure can be checked beside the failure itself. The refusal
 * tests use an empty script, because those requests must fail before any event is sent.
 */
#include "ZorvaLocal/Providers/AppleFoundationProvider.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace zorva::local {
namespace {
namespace appleFoundationProviderTests {

using core::PromptMessage;
using core::StreamEvent;
using Availability = AppleFoundationAvailability;

// A session that answers with fixed snapshots, then ends, fails or waits to be stopped.
class ScriptedSession final : public SystemModelSession {
public:
    // The parts apply in a fixed order: all snapshots go out first, then a failure is thrown if
    // one is set, and waitForStop is looked at only when there is none. With neither set, the
    // producer returns and the stream ends normally.
    struct Script {
        std::vector<SystemResponseSnapshot> snapshots;
        std::optional<SystemModelError::Kind> failure;
        bool waitForStop = false;
    };
    explicit ScriptedSession(Script script)
        : m_script(std::move(script)) {}

    core::AsyncStream<SystemResponseSnapshot>
    streamResponse(const std::string &, const SystemGenerationOptions &) override {
        // The closure takes its own copy of the script, so the producer reads nothing from the
        // session and does not depend on how long the provider keeps it alive.
        return core::AsyncStream<SystemResponseSnapshot>(
            [script = m_script](const core::StreamContinuation<SystemResponseSnapshot> &out,
                                std::stop_token stop) {
                for (const auto &snapshot : script.snapshots) {
                    out.yield(snapshot);
                }
                if (script.failure) {
                    throw SystemModelError(*script.failure);
                }
                if (script.waitForStop) {
                    // The wait gets the stop token because cancel() joins the producer: a sleep
                    // that ignored the token would hold up the cancellation test for its full
                    // length.
                    core::sleepFor(3600, stop);
                }
            });
    }

private:
    Script m_script;
};

// The script is captured by value, so a provider can open several sessions and each plays from the
// start. seen is a raw pointer that the factory writes through, so it must outlive the provider
// and its streams; null means that the transcript is not recorded.
AppleFoundationProvider providerWith(ScriptedSession::Script script,
                                     SystemTranscript *seen = nullptr) {
    return AppleFoundationProvider([] { return Availability::available; },
                                   [script, seen](const SystemTranscript &transcript) {
                                       if (seen) {
                                           *seen = transcript;
                                       }
                                       return std::make_unique<ScriptedSession>(script);
                                   });
}

core::GenerationRequest requestOf(std::vector<PromptMessage> messages) {
    // Members are filled by position here, with the model first and the rest empty. Tests then set
    // system or tools on the returned request, so a change in the member order of
    // GenerationRequest has to be carried over to this line.
    core::GenerationRequest request{AppleFoundationProvider::modelRef(), {}, {}, {}, {}, {}, {}};
    request.messages = std::move(messages);
    return request;
}

PromptMessage message(PromptMessage::Role role, std::string text) {
    PromptMessage m;
    m.role = role;
    m.text = std::move(text);
    return m;
}

// The events of a stream and the failure it ended with, if any.
struct Outcome {
    std::vector<StreamEvent> events;
    std::optional<core::ZorvaError> failure;
};

// Reads until next() gives nothing, which is the normal end. Events already collected stay in the
// result when a ZorvaError arrives. Another exception type is not caught and fails the test, which
// keeps unconverted session errors from passing unnoticed.
Outcome drain(core::AsyncStream<StreamEvent> stream) {
    Outcome out;
    try {
        while (auto event = stream.next()) {
            out.events.push_back(std::move(*event));
        }
    } catch (const core::ZorvaError &error) {
        out.failure = error;
    }
    return out;
}

TEST(AppleFoundationProviderTest, NotInThisBuild) {
    // Default construction passes no availability callback, and the provider then reports
    // notInThisBuild. The listing, the verification and the stream must all agree with that state,
    // and the last two with the same sentence.
    const AppleFoundationProvider provider;
    EXPECT_EQ(provider.kind(), core::ProviderKind::appleFoundation);
    EXPECT_EQ(provider.availability(), Availability::notInThisBuild);
    EXPECT_TRUE(provider.listModels({}).empty());
    const core::ConnectionStatus status = provider.verify({});
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.detail, "The Apple system model is not available on this platform.");
    EXPECT_EQ(status.modelCount, 0);
    // stream() is evaluated before drain enters its try block, so this passes only if the error
    // comes out of next() and not out of the stream() call.
    const Outcome outcome =
        drain(provider.stream(requestOf({message(PromptMessage::Role::user, "hi")})));
    EXPECT_TRUE(outcome.events.empty());
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->errorCase(), core::ZorvaError::Case::unsupported);
    EXPECT_EQ(outcome.failure->message(),
              "The Apple system model is not available on this platform.");
}

TEST(AppleFoundationProviderTest, UnavailableReasons) {
    const AppleFoundationProvider off([] { return Availability::appleIntelligenceOff; });
    EXPECT_EQ(
        off.verify({}).detail,
        "Apple Intelligence is turned off. Turn it on in Settings \u203A Apple Intelligence & "
        "Siri.");
    // Available is the state without a reason, hence nullopt rather than an empty text.
    EXPECT_EQ(reason(Availability::available), std::nullopt);
    const AppleFoundationProvider ready = providerWith({});
    const auto status = ready.verify({});
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.detail, "The Apple system model is ready on this device.");
    EXPECT_EQ(status.modelCount, 1);
    const auto models = ready.listModels({});
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].displayName, "Apple Intelligence");
    EXPECT_EQ(models[0].contextLength, 4096);
    EXPECT_EQ(models[0].vendor, "Apple");
}

TEST(AppleFoundationProviderTest, Refusals) {
    const AppleFoundationProvider provider = providerWith({});
    const std::string toolText =
        "Tool calling is not available with the Apple system model in this app.";
    core::GenerationRequest withTool = requestOf({message(PromptMessage::Role::user, "hi")});
    // A default-constructed definition is enough: the presence of a tool triggers the refusal, not
    // its contents.
    withTool.tools.push_back(core::ToolDefinition{});
    PromptMessage toolResult = message(PromptMessage::Role::tool, "42");
    PromptMessage image = message(PromptMessage::Role::user, "look");
    image.images.push_back(core::ImageInput{});
    // Each row breaks one rule and keeps the others. The tool result, for example, is followed by
    // a user message, so the refusal must come from the tool role and not from the rule about the
    // last message. An empty conversation and one ending with the assistant share the
    // invalidRequest text.
    const struct {
        core::GenerationRequest request;
        core::ZorvaError::Case expectedCase;
        std::string text;
    } cases[] = {
        {withTool, core::ZorvaError::Case::unsupported, toolText},
        {requestOf({toolResult, message(PromptMessage::Role::user, "hi")}),
         core::ZorvaError::Case::unsupported, toolText},
        {requestOf({image}), core::ZorvaError::Case::unsupported,
         "The Apple system model does not read images in this app."},
        {requestOf({}), core::ZorvaError::Case::invalidRequest,
         "The conversation must end with a user message."},
        {requestOf({message(PromptMessage::Role::user, "a"),
                    message(PromptMessage::Role::assistant, "b")}),
         core::ZorvaError::Case::invalidRequest, "The conversation must end with a user message."},
    };
    for (const auto &c : cases) {
        const Outcome outcome = drain(provider.stream(c.request));
        // No MessageStarted either: the request is refused before the answer begins.
        EXPECT_TRUE(outcome.events.empty());
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->errorCase(), c.expectedCase);
        EXPECT_EQ(outcome.failure->message(), c.text);
    }
}

TEST(AppleFoundationProviderTest, TranscriptOfTheConversation) {
    const auto transcript = AppleFoundationProvider::transcript(
        "Be brief.",
        {message(PromptMessage::Role::user, "q"), message(PromptMessage::Role::tool, "t"),
         message(PromptMessage::Role::assistant, "a")});
    // Four inputs give three entries: the instructions, the user prompt and the assistant
    // response. The tool message "t" is dropped.
    ASSERT_EQ(transcript.entries.size(), 3u);
    EXPECT_EQ(std::get<SystemTranscript::Instructions>(transcript.entries[0]).segments[0].content,
              "Be brief.");
    const auto &prompt = std::get<SystemTranscript::Prompt>(transcript.entries[1]);
    EXPECT_EQ(prompt.segments[0].content, "q");
    EXPECT_NE(prompt.id, prompt.segments[0].id);
    EXPECT_EQ(std::get<SystemTranscript::Response>(transcript.entries[2]).segments[0].content, "a");
    // Instructions made of white space alone add no entry.
    EXPECT_TRUE(AppleFoundationProvider::transcript(" \n\t", {}).entries.empty());
}

TEST(AppleFoundationProviderTest, StreamsDeltasOfSnapshotsAndLastUsage) {
    SystemTranscript seen;
    // Snapshots hold the whole text so far, and each delta is what extends the text already sent.
    // "Hel" gives "Hel", "Hello" gives "lo", and the repeated "Hello" gives nothing. "Jello" does
    // not start with "Hello", so it is skipped and "Hello" stays the base; "Hello!" then gives
    // "!".
    const AppleFoundationProvider provider =
        providerWith({{{"Hel", SystemModelUsage{0, 0, 0, 0}},
                       {"Hello", SystemModelUsage{10, 4, 2, 0}},
                       {"Hello", std::nullopt},
                       {"Jello", std::nullopt},
                       {"Hello!", SystemModelUsage{10, 0, 3, 1}}},
                      std::nullopt,
                      false},
                     &seen);
    core::GenerationRequest request = requestOf({message(PromptMessage::Role::user, "before"),
                                                 message(PromptMessage::Role::assistant, "reply"),
                                                 message(PromptMessage::Role::user, "now")});
    request.system = "sys";
    const Outcome outcome = drain(provider.stream(request));
    ASSERT_FALSE(outcome.failure);
    // The final user message "now" is what the session is asked to answer, so it must not appear
    // in the transcript as well.
    EXPECT_EQ(seen.entries.size(), 3u); // instructions and the two earlier messages
    std::vector<std::string> deltas;
    for (const auto &event : outcome.events) {
        if (const auto *delta = event.as<StreamEvent::TextDelta>()) {
            deltas.push_back(delta->text);
        }
    }
    EXPECT_EQ(deltas, (std::vector<std::string>{"Hel", "lo", "!"}));
    // Keeps the size() - 2 index below from wrapping around on a short list.
    ASSERT_GE(outcome.events.size(), 3u);
    const auto *started = outcome.events.front().as<StreamEvent::MessageStarted>();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->start.servedBy, "Apple Intelligence");
    // Usage comes just before the completion event and holds the figures of the last snapshot that
    // had any, {10, 0, 3, 1}. Its zero cached count is reported as absent, while the earlier {10,
    // 4, 2, 0} leaves no trace.
    const auto *usage = outcome.events[outcome.events.size() - 2].as<StreamEvent::Usage>();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->usage.outputTokens, 3);
    EXPECT_EQ(usage->usage.cachedInputTokens, std::nullopt);
    EXPECT_EQ(usage->usage.reasoningTokens, 1);
    EXPECT_TRUE(outcome.events.back().as<StreamEvent::MessageCompleted>());
}

TEST(AppleFoundationProviderTest, FailuresBecomeErrorsWithTheirTexts) {
    using K = SystemModelError::Kind;
    // Ties each session error to the case a caller can branch on and to the failure whose user
    // text must become the message. Several kinds share a case, so the message is compared too.
    const struct {
        K kind;
        core::ZorvaError::Case expected;
        AppleGenerationFailure failure;
    } cases[] = {
        {K::exceededContextWindowSize, core::ZorvaError::Case::contextTooLong,
         AppleGenerationFailure::contextWindowExceeded},
        {K::refusal, core::ZorvaError::Case::contentFiltered, AppleGenerationFailure::refusal},
        {K::guardrailViolation, core::ZorvaError::Case::contentFiltered,
         AppleGenerationFailure::guardrailViolation},
        {K::transcriptMutationWhileResponding, core::ZorvaError::Case::local,
         AppleGenerationFailure::concurrentRequests},
        {K::timeout, core::ZorvaError::Case::local, AppleGenerationFailure::timeout},
    };
    for (const auto &c : cases) {
        const Outcome outcome =
            drain(providerWith({{{"partial", std::nullopt}}, c.kind, false})
                      .stream(requestOf({message(PromptMessage::Role::user, "q")})));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->errorCase(), c.expected);
        // userText returns an optional, so a row may only name a failure that has a text.
        EXPECT_EQ(outcome.failure->message(), *userText(c.failure));
        EXPECT_EQ(outcome.events.size(), 2u); // started and the partial text are kept
    }
    // Exceptions that are not SystemModelError are classified as well: an unknown one becomes
    // other, and a cancellation keeps its own value so that it is not mistaken for a fault.
    EXPECT_EQ(AppleFoundationProvider::classify(std::make_exception_ptr(std::runtime_error("x"))),
              AppleGenerationFailure::other);
    EXPECT_EQ(AppleFoundationProvider::classify(std::make_exception_ptr(core::CancellationError())),
              AppleGenerationFailure::cancelled);
    // Without a session behind it the model counts as not ready.
    const AppleFoundationProvider bare([] { return Availability::available; });
    const Outcome bareOutcome =
        drain(bare.stream(requestOf({message(PromptMessage::Role::user, "q")})));
    ASSERT_TRUE(bareOutcome.failure);
    EXPECT_EQ(bareOutcome.failure->message(), *userText(AppleGenerationFailure::modelNotReady));
}

TEST(AppleFoundationProviderTest, CancellingTheConsumerEndsTheAnswer) {
    // The provider is a temporary that is destroyed at the end of this statement, so the stream
    // must itself own whatever the producer still needs.
    auto stream = providerWith({{{"start", std::nullopt}}, std::nullopt, true})
                      .stream(requestOf({message(PromptMessage::Role::user, "q")}));
    // Both events are read before cancelling, which leaves the producer with nothing but its wait.
    // A third next() here would block on that wait.
    ASSERT_TRUE(stream.next()); // started
    ASSERT_TRUE(stream.next()); // "start"
    stream.cancel();            // joins the producer, which ends with cancelled
    EXPECT_FALSE(stream.isValid());
}

} // namespace appleFoundationProviderTests
} // namespace
} // namespace zorva::local
