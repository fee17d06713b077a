/*
 * Offers an operating system's own language model as a chat provider and turns its failures into
 * errors with text for the user. A request is checked in stream, which refuses what the provider
 * cannot serve before the sink gets an event, and then goes to run. There the earlier messages
 * become a transcript for a new session, and the session's growing snapshots become text deltas.
 * Whatever is thrown in run passes through classify and then zorvaError, so callers see one error
 * type. The provider keeps just its probe and session factory, and asks the probe anew on each
 * call.
 */
#include "ZorvaLocal/Providers/AppleFoundationProvider.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/UUID.hpp"

#include <algorithm>

namespace zorva::local {
namespace {

std::string freshID() {
    return core::UUID::random().uuidString();
}

// A message becomes a single segment whose identifier is separate from that of the entry holding
// it.
std::vector<SystemTextSegment> textSegment(const std::string &text) {
    return {SystemTextSegment{freshID(), text}};
}

} // namespace

AppleFoundationAvailability currentAppleFoundationAvailability() {
    return AppleFoundationAvailability::notInThisBuild;
}

// Gives no text for available alone; stream relies on this when it dereferences the result. A new
// enumerator therefore needs its own case here, or it falls through to nullopt at the end.
std::optional<std::string_view> reason(AppleFoundationAvailability availability) {
    switch (availability) {
    case AppleFoundationAvailability::available:
        return std::nullopt;
    case AppleFoundationAvailability::deviceNotEligible:
        return "This device does not support Apple Intelligence.";
    case AppleFoundationAvailability::appleIntelligenceOff:
        return "Apple Intelligence is turned off. Turn it on in Settings \u203A Apple Intelligence "
               "& "
               "Siri.";
    case AppleFoundationAvailability::modelNotReady:
        return "The Apple Intelligence model is not ready yet. The system is still downloading or "
               "preparing it.";
    case AppleFoundationAvailability::osTooOld:
        return "The Apple system model needs iOS 26 or macOS 26, or later.";
    case AppleFoundationAvailability::notInThisBuild:
        return "The Apple system model is not available on this platform.";
    case AppleFoundationAvailability::unknown:
        return "The Apple system model is unavailable for a reason the system did not specify.";
    }
    return std::nullopt;
}

// Cancelling is the one listed failure without text, as it is not a problem to show to the user.
std::optional<std::string_view> userText(AppleGenerationFailure failure) {
    using F = AppleGenerationFailure;
    switch (failure) {
    case F::contextWindowExceeded:
        return "This conversation no longer fits in Apple Intelligence's context window. Start a "
               "new chat or shorten it.";
    case F::modelNotReady:
        return "The Apple Intelligence model is not ready on this device. The system is still "
               "downloading or preparing it; try again later.";
    case F::guardrailViolation:
        return "Apple Intelligence did not answer because the request or the answer was blocked "
               "by its safety rules.";
    case F::refusal:
        return "Apple Intelligence declined to answer this request.";
    case F::unsupportedGuide:
        return "Apple Intelligence cannot produce the structured format this request asks for.";
    case F::unsupportedLanguage:
        return "Apple Intelligence does not support the language of this conversation.";
    case F::decodingFailure:
        return "Apple Intelligence produced an answer that could not be read. Try again.";
    case F::rateLimited:
        return "The system is limiting requests to Apple Intelligence right now. Try again in a "
               "moment.";
    case F::concurrentRequests:
        return "Apple Intelligence is already answering another request. Wait for it to finish.";
    case F::unsupportedCapability:
        return "Apple Intelligence on this device does not support something this request needs.";
    case F::unsupportedContent:
        return "This conversation contains content Apple Intelligence cannot read.";
    case F::timeout:
        return "Apple Intelligence took too long to answer. Try again.";
    case F::cancelled:
        return std::nullopt;
    case F::other:
        return "Apple Intelligence could not answer this request.";
    }
    return std::nullopt;
}

// Sorts the failures into the app's wider error cases. A guardrail block and a refusal both become
// contentFiltered but keep different texts, while failures without a case of their own, such as
// rateLimited or timeout, become local errors told apart by text alone.
core::ZorvaError zorvaError(AppleGenerationFailure failure) {
    using F = AppleGenerationFailure;
    // The empty fallback stands in for cancelled, whose branch below does not use the text.
    const std::string text(userText(failure).value_or(""));
    switch (failure) {
    case F::contextWindowExceeded:
        return core::ZorvaError::contextTooLong(text);
    case F::guardrailViolation:
    case F::refusal:
        return core::ZorvaError::contentFiltered(text);
    case F::cancelled:
        return core::ZorvaError::cancelled();
    default:
        return core::ZorvaError::local(text);
    }
}

core::ModelRef AppleFoundationProvider::modelRef() {
    return core::ModelRef(core::ProviderKind::appleFoundation, std::string(modelID));
}

// The probe must be callable, since an empty std::function throws std::bad_function_call when
// availability() calls it. An empty session factory is allowed and is dealt with in run.
AppleFoundationProvider::AppleFoundationProvider(AvailabilityProbe probe, SessionFactory sessions)
    : m_probe(std::move(probe))
    , m_sessions(std::move(sessions)) {}

// An unavailable model gives an empty list, not an error; verify is where the reason can be read.
std::vector<core::ModelInfo> AppleFoundationProvider::listModels(std::stop_token) const {
    if (availability() != AppleFoundationAvailability::available) {
        return {};
    }
    return {core::ModelInfo{modelRef(),
                            "Apple Intelligence",
                            "The system model, provided and updated by the operating system.",
                            4096,
                            std::nullopt,
                            {core::Capability::text},
                            core::MetadataSource::runtime(),
                            std::nullopt,
                            std::nullopt,
                            "Apple",
                            std::nullopt}};
}

core::ConnectionStatus AppleFoundationProvider::verify(std::stop_token) const {
    // The probe is read once, so that the flag, the text and the model count describe the same
    // moment even if availability changes between calls.
    const AppleFoundationAvailability now = availability();
    const bool ok = now == AppleFoundationAvailability::available;
    return core::ConnectionStatus{
        ok, std::string(reason(now).value_or("The Apple system model is ready on this device.")),
        ok ? 1 : 0, std::nullopt, core::now()};
}

// Checks in a fixed order: availability, tools, images, then the shape of the conversation. With
// several problems the first one decides the error, so a request with tools on an unavailable
// model reports the availability reason.
void AppleFoundationProvider::stream(const core::GenerationRequest &request,
                                     const core::EventSink &sink, std::stop_token stop) const {
    const AppleFoundationAvailability now = availability();
    if (now != AppleFoundationAvailability::available) {
        // The dereference holds because reason has a text for each value other than available.
        throw core::ZorvaError::unsupported(std::string(*reason(now)));
    }
    const auto &messages = request.messages;
    // Tools count as used when the request offers them, but also when the history holds a tool
    // result or an assistant message with tool calls, because a transcript entry has no place for
    // either.
    const bool usesTools =
        !request.tools.empty() ||
        std::any_of(messages.begin(), messages.end(), [](const core::PromptMessage &m) {
            return m.role == core::PromptMessage::Role::tool || !m.toolCalls.empty();
        });
    if (usesTools) {
        throw core::ZorvaError::unsupported(
            "Tool calling is not available with the Apple system model in this app.");
    }
    if (std::any_of(messages.begin(), messages.end(),
                    [](const core::PromptMessage &m) { return !m.images.empty(); })) {
        throw core::ZorvaError::unsupported(
            "The Apple system model does not read images in this app.");
    }
    // The empty test must come first, since back() on an empty vector is undefined. Passing this
    // check also gives run the last message it needs to split off.
    if (messages.empty() || messages.back().role != core::PromptMessage::Role::user) {
        throw core::ZorvaError::invalidRequest("The conversation must end with a user message.");
    }
    run(request, messages.back().text, sink, m_sessions, std::move(stop));
}

// Keeps the order of the history and puts the instructions, if there are any, in front. Only the
// text of a message is carried over; images and tool calls are not.
SystemTranscript
AppleFoundationProvider::transcript(const std::optional<std::string> &system,
                                    const std::vector<core::PromptMessage> &history) {
    SystemTranscript out;
    // Trimming serves just to detect a blank system prompt, which adds no entry; any other prompt
    // is passed on with its white space intact.
    if (system && !core::text::trimmed(*system).empty()) {
        out.entries.emplace_back(SystemTranscript::Instructions{freshID(), textSegment(*system)});
    }
    for (const auto &message : history) {
        switch (message.role) {
        case core::PromptMessage::Role::user:
            out.entries.emplace_back(
                SystemTranscript::Prompt{freshID(), textSegment(message.text)});
            break;
        case core::PromptMessage::Role::assistant:
            out.entries.emplace_back(
                SystemTranscript::Response{freshID(), textSegment(message.text)});
            break;
        // Tool results are left out. Requests coming through stream have none, so this matters to
        // those who call transcript directly.
        case core::PromptMessage::Role::tool:
            break;
        }
    }
    return out;
}

// Needs at least one message in the request, because the last one is cut off the history. The
// caller passes that message's text as the prompt, so it reaches the session once and not also as
// part of the transcript.
void AppleFoundationProvider::run(const core::GenerationRequest &request, const std::string &prompt,
                                  const core::EventSink &out, const SessionFactory &sessions,
                                  std::stop_token stop) {
    try {
        const std::vector<core::PromptMessage> history(request.messages.begin(),
                                                       request.messages.end() - 1);
        // Thrown inside the try block so that it takes the same path as a failure of the model:
        // classify makes it modelNotReady, and zorvaError a local error.
        if (!sessions) {
            throw SystemModelError(SystemModelError::Kind::modelUnavailable);
        }
        // Declared before the snapshots, so the session is destroyed after the stream it handed
        // out.
        const std::unique_ptr<SystemModelSession> session =
            sessions(transcript(request.system, history));
        const SystemGenerationOptions options{request.parameters.temperature,
                                              request.parameters.maxOutputTokens};
        // Sent once the session exists but before the answer is asked for, so a factory that
        // throws leaves the sink without a started message, while a later failure comes after one.
        out.yield(core::StreamEvent::messageStarted(
            core::MessageStart{std::nullopt, std::string(modelID), "Apple Intelligence"}));
        auto snapshots = session->streamResponse(prompt, options);
        std::string given;
        std::optional<core::TokenUsage> usage;
        while (true) {
            core::throwIfCancelled(stop);
            auto snapshot = snapshots.next(stop);
            // Checked again before the result is looked at, so that a stop during the wait ends as
            // cancelled and is not taken for the normal end of the answer.
            core::throwIfCancelled(stop);
            if (!snapshot) {
                break;
            }
            // Each snapshot holds the whole answer, so just the part past what was already sent
            // goes out: after "Hel", a snapshot "Hello" yields "lo". A snapshot that is no longer
            // than the sent text, or does not begin with it, yields nothing and leaves the sent
            // text as it was.
            if (snapshot->content.size() > given.size() && snapshot->content.starts_with(given)) {
                out.yield(core::StreamEvent::textDelta(snapshot->content.substr(given.size())));
                // The delta must be cut before this move, which empties the snapshot's text of any
                // dependable value.
                given = std::move(snapshot->content);
            }
            // Counts replace the earlier ones and are not added up. A report with both totals at
            // zero is passed over, so it cannot wipe out a useful one: 12 in and 5 out, followed
            // by 0 and 0, stays 12 and 5.
            if (const auto &u = snapshot->usage; u && (u->inputTotal > 0 || u->outputTotal > 0)) {
                core::TokenUsage kept;
                kept.inputTokens = u->inputTotal;
                kept.outputTokens = u->outputTotal;
                // The cached and reasoning counts are set from 1 upwards; at zero the field keeps
                // its default.
                if (u->inputCached >= 1) {
                    kept.cachedInputTokens = u->inputCached;
                }
                if (u->outputReasoning >= 1) {
                    kept.reasoningTokens = u->outputReasoning;
                }
                usage = kept;
            }
        }
        // Usage goes out at most once, after the last text and before the completion event.
        if (usage) {
            out.yield(core::StreamEvent::usage(*usage));
        }
        // A snapshot carries no stop reason, so each answer that ends without an exception is
        // reported as endOfTurn.
        out.yield(core::StreamEvent::messageCompleted(core::StopReason::endOfTurn));
    } catch (...) {
        // A requested stop wins over whatever was thrown, so an error set off by stopping is still
        // reported as cancelled. Exceptions thrown by the sink's yield are caught here too.
        const AppleGenerationFailure failure = stop.stop_requested()
                                                   ? AppleGenerationFailure::cancelled
                                                   : classify(std::current_exception());
        throw zorvaError(failure);
    }
}

// Needs a non-null pointer, as rethrowing a null one is undefined. Rethrowing lets the catch
// clauses sort the error by its type, tried from top to bottom.
AppleGenerationFailure AppleFoundationProvider::classify(const std::exception_ptr &error) {
    using K = SystemModelError::Kind;
    using F = AppleGenerationFailure;
    try {
        std::rethrow_exception(error);
    } catch (const core::CancellationError &) {
        return F::cancelled;
    } catch (const SystemModelError &failure) {
        switch (failure.kind()) {
        case K::exceededContextWindowSize:
            return F::contextWindowExceeded;
        // Missing assets and a missing model read the same to the user: not ready, try again
        // later.
        case K::assetsUnavailable:
        case K::modelUnavailable:
            return F::modelNotReady;
        case K::guardrailViolation:
            return F::guardrailViolation;
        case K::refusal:
            return F::refusal;
        case K::unsupportedGuide:
            return F::unsupportedGuide;
        case K::unsupportedLanguageOrLocale:
            return F::unsupportedLanguage;
        case K::decodingFailure:
            return F::decodingFailure;
        case K::rateLimited:
            return F::rateLimited;
        // Changing the transcript during a response is reported like a second request, with the
        // advice to wait.
        case K::concurrentRequests:
        case K::transcriptMutationWhileResponding:
            return F::concurrentRequests;
        case K::unsupportedCapability:
            return F::unsupportedCapability;
        case K::unsupportedTranscriptContent:
            return F::unsupportedContent;
        case K::timeout:
            return F::timeout;
        case K::other:
            return F::other;
        }
        // Reached just for a value outside the listed kinds; the switch has no default.
        return F::other;
    } catch (const core::ZorvaError &failure) {
        // Of a ZorvaError only the cancelled case is kept; the rest take the general text of
        // other.
        return failure.errorCase() == core::ZorvaError::Case::cancelled ? F::cancelled : F::other;
    } catch (...) {
        return F::other;
    }
}

} // namespace zorva::local
