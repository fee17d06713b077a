/*
 * Loads an on-device model and runs chat generations on it, one turn at a time. perform() waits
 * for the turn and run() checks the request, picks or builds a conversation, streams events
 * through Delivery and fills in the metrics. A conversation that finished normally is stored under
 * its session key, so the next request can send just the new messages. m_mutex guards the
 * container, the sessions, the counter and the turn flag, and it is not held while the model
 * generates. Work that needs the model takes its own shared reference first, so unload() can
 * happen meanwhile.
 */
#include "ZorvaLocal/MLXRuntime/MLXRuntime.hpp"

#include "ZorvaCore/Errors/LocalizedError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/Lifecycle/LocalSampling.hpp"
#include "ZorvaLocal/MLXRuntime/MLXMemoryFigures.hpp"
#include "ZorvaLocal/MLXRuntime/StopFilter.hpp"
#include "ZorvaLocal/ReasoningParser/ReasoningParser.hpp"
#include "ZorvaLocal/Runtime/MemoryAccounting.hpp"
#include "ZorvaLocal/Runtime/Model/ModelContainer.hpp"
#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"
#include "ZorvaLocal/Runtime/Text/ModelConfigSummary.hpp"
#include "ZorvaLocal/VisionPreprocessor/VisionInputError.hpp"
#include "ZorvaLocal/VisionPreprocessor/VisionPreprocessor.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace zorva::local {

namespace {

using core::PromptMessage;
using core::StreamEvent;
using core::ZorvaError;
using Clock = std::chrono::steady_clock;

// The first marker is matched with its exact case and the second against lowercased text, so the
// second must stay in lower case.
constexpr std::string_view unsupportedTypeMarker = "unsupportedModelType";
constexpr std::string_view unsupportedTypeWords = "unsupported model type";

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The sentence an error offers the user, when it offers one.
std::optional<std::string> localizedDescription(const std::exception &error) {
    // Other exception types give nothing, which lets callers fall back to what().
    if (const auto *zorva = dynamic_cast<const ZorvaError *>(&error)) {
        return zorva->message();
    }
    if (const auto *localized = dynamic_cast<const core::LocalizedError *>(&error)) {
        return localized->errorDescription();
    }
    return std::nullopt;
}

bool mentionsUnsupportedType(std::string_view text) {
    return text.find(unsupportedTypeMarker) != std::string_view::npos ||
           core::text::lowercased(text).find(unsupportedTypeWords) != std::string::npos;
}

// A path with a trailing separator has an empty filename, so the parent's name is used:
// "/models/foo/" and "/models/foo" both give "foo".
std::string folderName(const std::filesystem::path &directory) {
    const auto name = directory.filename();
    return (name.empty() ? directory.parent_path().filename() : name).string();
}

// Makes an id for a call that came without one, from the first 12 characters of a random UUID's
// text.
std::string newToolCallID() {
    return "call_" + core::text::lowercased(core::UUID::random().uuidString().substr(0, 12));
}

} // namespace

// What one generation hands out and keeps while the runtime's events arrive.
class MLXRuntime::Delivery {
public:
    Delivery(const LocalModelRuntime::Emit &emit, ReasoningParser parser,
             std::vector<std::string> stops)
        : m_emit(emit)
        , parser(std::move(parser))
        , filter(std::move(stops)) {}

    // An empty callback is allowed: the event is dropped, while the timing and text bookkeeping
    // around it goes on.
    void send(StreamEvent event) const {
        if (m_emit) {
            m_emit(event);
        }
    }

    // True when a stop string was met.
    bool deliver(const std::vector<ReasoningParser::Segment> &segments) {
        for (const auto &segment : segments) {
            if (segment.kind == ReasoningParser::Segment::Kind::answer) {
                // Stamped when the answer text arrives, before the stop filter sees it, so text
                // the filter holds back still counts toward the first-answer time.
                if (!firstAnswer) {
                    firstAnswer = Clock::now();
                }
                auto result = filter.consume(segment.text);
                if (!result.emit.empty()) {
                    send(StreamEvent::textDelta(std::move(result.emit)));
                }
                // Text the filter let through has already been sent at this point. The remaining
                // segments of the batch are discarded, since they lie beyond the stop string.
                if (result.stopped) {
                    return true;
                }
            } else {
                if (!firstReasoning) {
                    firstReasoning = Clock::now();
                }
                // Reasoning bypasses the stop filter, so a stop string inside the reasoning
                // doesn't end the turn. The text is also kept, because run() counts its tokens
                // afterwards.
                reasoning += segment.text;
                send(StreamEvent::reasoningSummaryDelta(segment.text));
            }
        }
        return false;
    }

    // False once the generation is to end.
    bool handle(const chat::Event &event) {
        if (const auto *chunk = std::get_if<chat::Chunk>(&event)) {
            if (!firstToken) {
                firstToken = Clock::now();
            }
            // After a stop string the parser is finished only to learn whether reasoning was left
            // open; whatever segments it still held are not delivered.
            if (deliver(parser.consume(chunk->text))) {
                reasoningLeftOpen = parser.finish().unterminated;
                stopped = true;
                return false;
            }
        } else if (const auto *call = std::get_if<chat::ToolCall>(&event)) {
            ++toolCalls;
            // The id is fixed once and shared by the three events below, so a receiver can tie
            // them together even when the model gave none.
            const std::string id = call->id ? *call->id : newToolCallID();
            send(StreamEvent::toolCallStarted(id, call->name));
            // The arguments arrive whole, so they go out as a single delta between the started and
            // completed events.
            send(StreamEvent::toolCallDelta(id, call->arguments.serialized(false)));
            send(StreamEvent::toolCallCompleted(
                core::ToolCall{id, call->name, call->arguments, {}}));
        } else {
            // Whatever is neither a chunk nor a tool call is taken as the completion; std::get
            // would throw for another alternative.
            completion = std::get<chat::Completion>(event).report;
        }
        return true;
    }

    // Flushes what is still held back, in pipeline order: the parser's last segments pass through
    // the filter, and only then is the filter itself emptied. Reversing this would flush the
    // filter before it had seen the end of the answer. run() skips this call once a stop string
    // has ended the turn, as it could send text from beyond it.
    void finish() {
        auto finished = parser.finish();
        reasoningLeftOpen = finished.unterminated;
        if (deliver(finished.segments)) {
            stopped = true;
            return;
        }
        auto rest = filter.finish();
        if (!rest.emit.empty()) {
            send(StreamEvent::textDelta(std::move(rest.emit)));
        }
        stopped = rest.stopped;
    }

private:
    // Held by reference, so the caller's callback must outlive this object; run() keeps it as a
    // local for that reason.
    const LocalModelRuntime::Emit &m_emit;

public:
    ReasoningParser parser;
    StopFilter filter; // its text is the answer so far
    std::string reasoning;
    std::optional<Clock::time_point> firstToken;
    std::optional<Clock::time_point> firstReasoning;
    std::optional<Clock::time_point> firstAnswer;
    std::int64_t toolCalls = 0;
    // Stays empty when the turn is cut short before its completion event; run() then asks the
    // conversation for its last report, and doesn't store the session.
    std::optional<CompletionReport> completion;
    bool stopped = false;
    bool reasoningLeftOpen = false;
};

// The conversation for one turn together with the messages it has not seen yet. While a turn runs,
// this is the conversation's sole owner, since it has been taken out of the session map.
struct MLXRuntime::Chosen {
    std::unique_ptr<ChatConversation> chat;
    std::vector<ChatMessage> pending;
    bool reused = false;
};

MLXRuntime::MLXRuntime(LoadedModelInfo info, ModelFamilyAdapter adapter,
                       bool runtimeSeparatesReasoning, std::shared_ptr<ModelContainer> container,
                       std::int64_t maxSessions)
    : m_info(std::move(info))
    , m_adapter(std::move(adapter))
    , m_runtimeSeparatesReasoning(runtimeSeparatesReasoning)
    , m_maxSessions(maxSessions)
    , m_container(std::move(container)) {}

MLXRuntime::~MLXRuntime() = default;

// Loads in stages: check for the config, read its summary, load the weights, probe the chat
// template, resolve the family adapter, then fill in the info. Failures to load the container
// become local errors with a readable sentence, while cancellation keeps its own type.
std::shared_ptr<MLXRuntime> MLXRuntime::load(std::string modelID,
                                             const std::filesystem::path &directory,
                                             std::int64_t maxSessions, const Progress &progress,
                                             const std::stop_token &stop) {
    const std::string name = folderName(directory);
    // The error-code overload doesn't throw; a folder that can't be examined is reported like one
    // without the config.
    std::error_code ignored;
    if (!std::filesystem::exists(directory / "config.json", ignored)) {
        throw ZorvaError::local("This model is incomplete: config.json is missing from \u201c" +
                                name + "\u201d.");
    }
    const auto start = Clock::now();
    const auto summary = ModelConfigSummary::read(directory);
    const std::function<void(double)> weightProgress = [&progress](double fraction) {
        if (progress) {
            progress(fraction);
        }
    };
    // A pointer rather than a reference, because the fallback below may switch to the text
    // factory, and the final choice decides whether the model counts as having vision.
    const ModelFactory *factory =
        summary.hasVision ? &ModelFactory::vision() : &ModelFactory::text();
    ModelLoadOptions loadOptions;
    loadOptions.threads = generationThreads();
    std::shared_ptr<ModelContainer> container;
    try {
        container = factory->loadContainer(directory, TransformersTokenizerLoader{}, weightProgress,
                                           stop, loadOptions);
    } catch (const core::CancellationError &) {
        // Cancellation passes through unchanged, so a stopped load isn't reported as a broken
        // model.
        throw;
    } catch (const std::exception &error) {
        // Only a vision load that failed on an unsupported architecture gets a second try, as a
        // text model. Other failures, and any failure of a text load, are final.
        if (factory->kind() != ModelFactory::Kind::vision || !isUnsupportedArchitecture(error)) {
            throw ZorvaError::local(describe(error));
        }
        factory = &ModelFactory::text();
        try {
            container = factory->loadContainer(directory, TransformersTokenizerLoader{},
                                               weightProgress, stop, loadOptions);
        } catch (const core::CancellationError &) {
            throw;
        } catch (const std::exception &retry) {
            throw ZorvaError::local(describe(retry));
        }
    }

    const std::optional<std::int64_t> weightsMemory = container->memoryReport();
    bool hasChatTemplate = false;
    // The template is tested by rendering a tiny conversation rather than by checking that one
    // exists, so a template that fails to render counts as missing.
    try {
        (void)container->tokenizer().applyChatTemplate(
            {jinja::Value::object({{"role", "user"}, {"content", "hi"}})}, std::nullopt, {});
        hasChatTemplate = true;
    } catch (const std::exception &) {
        // A model without a usable template loads; it only cannot chat.
    }
    // Sent after the weights and the template probe whatever fractions came before, so a
    // successful load reports 1.0 here.
    if (progress) {
        progress(1.0);
    }
    // Both conditions matter: a model whose config declares vision but which loaded through the
    // text fallback must not accept images.
    const bool hasVision = summary.hasVision && factory->kind() == ModelFactory::Kind::vision;
    auto adapter = ModelFamilyAdapter::resolve(summary.modelType, modelID + " " + name,
                                               summary.chatTemplate, hasVision);

    LoadedModelInfo info;
    // Measured from before the config was read, so it covers the summary, a failed vision attempt
    // and the template probe as well as the weights.
    info.loadTime = secondsBetween(start, Clock::now());
    info.loadedAt = core::now();
    // Moved only now because resolving the adapter above still needed the id.
    info.modelID = std::move(modelID);
    info.directory = directory;
    info.architecture = summary.modelType;
    info.contextLength = summary.contextLength;
    info.hasVision = hasVision;
    info.hasChatTemplate = hasChatTemplate;
    // Tool support in the config is worth nothing if the template can't render, so both are
    // required.
    info.templateSupportsTools = summary.templateSupportsTools && hasChatTemplate;
    info.weightsMemoryBytes = weightsMemory;
    info.family = adapter.family;
    info.thinkingBehavior = adapter.thinking;
    info.vision = adapter.vision;
    if (summary.quantizationBits) {
        info.quantization = core::numbers::decimal(*summary.quantizationBits) + "-bit";
    }
    // Read before the constructor call: the container is moved away among its arguments, and
    // arguments have no fixed order of evaluation.
    const bool separates = container->hasReasoningConfiguration();
    return std::shared_ptr<MLXRuntime>(new MLXRuntime(
        std::move(info), std::move(adapter), separates, std::move(container), maxSessions));
}

// hardware_concurrency() may return 0 when the count is unknown; the result is then 1.
std::size_t MLXRuntime::generationThreads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// Prefers the sentence meant for the user over what(). An unsupported architecture gets its own
// wording, which names the runtime and its version and keeps the original text in brackets.
std::string MLXRuntime::describe(const std::exception &error) {
    const std::string base = localizedDescription(error).value_or(error.what());
    if (mentionsUnsupportedType(base)) {
        return "This model's architecture is not implemented in this version of " +
               runtimeNameAndVersion() + " (" + base + ").";
    }
    return "The model could not be loaded: " + base;
}

// Searches both the user-facing sentence and what(), because the marker may appear in only one of
// them. The space keeps the end of one from running into the start of the other.
bool MLXRuntime::isUnsupportedArchitecture(const std::exception &error) {
    return mentionsUnsupportedType(localizedDescription(error).value_or("") + " " + error.what());
}

std::int64_t MLXRuntime::generationCount() const {
    const std::lock_guard lock(m_mutex);
    return m_generationCount;
}

bool MLXRuntime::isLoaded() const {
    const std::lock_guard lock(m_mutex);
    return m_container != nullptr;
}

// Takes a reference under the lock and tokenizes outside it, so a long text doesn't block other
// callers. It doesn't wait for a generation's turn, and an unload during the count leaves this
// copy valid.
std::optional<std::int64_t> MLXRuntime::countTokens(std::string_view text) {
    std::shared_ptr<ModelContainer> container;
    {
        const std::lock_guard lock(m_mutex);
        container = m_container;
    }
    if (!container) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(container->encode(text).size());
}

// Oldest stored key first, which is also the order in which sessions are evicted.
std::vector<std::string> MLXRuntime::liveSessionKeys() const {
    const std::lock_guard lock(m_mutex);
    return m_sessionOrder;
}

// The caller must already hold m_mutex. A key that isn't listed is left as a harmless no-op.
void MLXRuntime::removeKeyLocked(const std::string &key) {
    m_sessionOrder.erase(std::remove(m_sessionOrder.begin(), m_sessionOrder.end(), key),
                         m_sessionOrder.end());
}

void MLXRuntime::resetSession(const std::optional<std::string> &key) {
    std::map<std::string, Session> dropped; // released after the lock
    const std::lock_guard lock(m_mutex);
    if (!key) {
        dropped.swap(m_sessions);
        m_sessionOrder.clear();
        return;
    }
    if (auto found = m_sessions.find(*key); found != m_sessions.end()) {
        // Moves the whole map node out without copying the session, so its caches are freed when
        // the local map goes, not while the lock is held.
        dropped.insert(m_sessions.extract(found));
    }
    removeKeyLocked(*key);
}

void MLXRuntime::unload() {
    // Both locals are declared before the lock because locals are destroyed in reverse order: the
    // mutex is released first, and the possibly slow freeing of weights and caches follows.
    std::map<std::string, Session> dropped;
    std::shared_ptr<ModelContainer> container;
    const std::lock_guard lock(m_mutex);
    dropped.swap(m_sessions);
    m_sessionOrder.clear();
    // The last reference frees the weights and every cache with them; a running generation
    // holds its own until it ends.
    container.swap(m_container);
}

// A compact form of a message for telling whether a stored conversation is a prefix of a new
// request. The text is trimmed so that surrounding whitespace doesn't prevent a match. The last
// number mixes two counts: 2 images and 1 tool call give 2 + 31 = 33. storeSession() builds the
// answer's entry by hand in the same form, so the two must change together.
MLXRuntime::Fingerprint MLXRuntime::fingerprint(const PromptMessage &message) {
    return {message.role, std::string(core::text::trimmed(message.text)),
            static_cast<std::int64_t>(message.images.size()) +
                31 * static_cast<std::int64_t>(message.toolCalls.size())};
}

jinja::Value MLXRuntime::sendable(const core::JSONValue &value) {
    return jinja::Value::fromJSON(value);
}

ChatMessage MLXRuntime::chatMessage(const PromptMessage &message, const PreparedImages &images) {
    ChatMessage chat;
    chat.content = message.text;
    switch (message.role) {
    case PromptMessage::Role::user:
        chat.role = ChatMessage::Role::user;
        // Images are attached to user messages only; the other roles don't take them over.
        chat.images = images;
        break;
    case PromptMessage::Role::assistant:
        chat.role = ChatMessage::Role::assistant;
        for (const auto &call : message.toolCalls) {
            // The template side takes an object for the arguments, so any other JSON kind is
            // replaced with an empty object instead of failing.
            const auto arguments = sendable(call.arguments);
            chat.toolCalls.push_back({call.name,
                                      arguments.kind() == jinja::Value::Kind::object
                                          ? arguments.object()
                                          : jinja::Value::Object{},
                                      call.id});
        }
        break;
    case PromptMessage::Role::tool:
        chat.role = ChatMessage::Role::tool;
        chat.toolCallID = message.toolCallID;
        chat.toolName = message.toolName;
        break;
    }
    return chat;
}

// Finds where the unanswered part begins: the last message, or the whole run of tool results at
// the end. For user, assistant, tool, tool it starts at 3, steps back to 2 and stops at the
// assistant message, so both results are sent together. The list must not be empty, or size() - 1
// would wrap around; run() refuses empty requests first.
std::size_t MLXRuntime::pendingStart(const std::vector<PromptMessage> &messages) {
    std::size_t start = messages.size() - 1;
    if (messages.back().role != PromptMessage::Role::tool) {
        return start;
    }
    while (start > 0 && messages[start - 1].role == PromptMessage::Role::tool) {
        --start;
    }
    return start;
}

jinja::Value MLXRuntime::toolSpec(const core::ToolDefinition &tool) {
    return jinja::Value::object(
        {{"type", "function"},
         {"function", jinja::Value::object({{"name", tool.name},
                                            {"description", tool.summary},
                                            {"parameters", sendable(tool.parameters)}})}});
}

// Joins each tool's name and serialized parameters, as in "a:{},b:{}", and is empty without tools.
// Order counts, so the same tools listed differently don't match a stored session.
std::string MLXRuntime::toolsKey(const std::vector<core::ToolDefinition> &tools) {
    std::string key;
    for (const auto &tool : tools) {
        if (!key.empty()) {
            key += ',';
        }
        key += tool.name + ':' + tool.parameters.serialized(false);
    }
    return key;
}

// A missing or blank system prompt becomes no prompt at all, so the two compare equal when
// sessions are matched. Otherwise the text is passed on untrimmed.
std::optional<std::string> MLXRuntime::instructions(const core::GenerationRequest &request) {
    if (!request.system || core::text::trimmed(*request.system).empty()) {
        return std::nullopt;
    }
    return request.system;
}

// Continues the stored conversation when the request extends it exactly, and otherwise builds a
// new one from the message history. In both cases the current settings are applied and the
// messages still to be answered are put in pending.
MLXRuntime::Chosen MLXRuntime::chooseSession(
    const core::GenerationRequest &request, const std::vector<PreparedImages> &images,
    const std::vector<Fingerprint> &transcript, const std::optional<std::string> &system,
    const std::string &toolsKey, bool thinking, const std::shared_ptr<ModelContainer> &container,
    const ChatParameters &parameters, const jinja::Value::Object &context,
    const std::optional<std::vector<jinja::Value>> &tools) {
    Chosen chosen;
    const auto &messages = request.messages;
    std::size_t pendingFrom = 0;
    std::optional<Session> dropped; // a stale session is released after the lock
    if (request.sessionKey) {
        const std::lock_guard lock(m_mutex);
        if (auto found = m_sessions.find(*request.sessionKey); found != m_sessions.end()) {
            auto &stored = found->second;
            // Reuse needs the same system prompt, tools and thinking state, and a stored
            // transcript that is a strict prefix of the new one. Strictly shorter guarantees at
            // least one pending message, and checking it first keeps std::equal from reading past
            // the end of the new transcript.
            if (stored.system == system && stored.toolsKey == toolsKey &&
                stored.thinking == thinking && stored.transcript.size() < transcript.size() &&
                std::equal(stored.transcript.begin(), stored.transcript.end(),
                           transcript.begin())) {
                chosen.chat = std::move(stored.chat);
                chosen.reused = true;
                // With user and assistant stored and user, assistant, user requested, this is 2,
                // so only the last message is sent.
                pendingFrom = stored.transcript.size();
            }
            // The entry leaves the map whether or not it matched. After a match it no longer owns
            // a chat; otherwise the stale chat goes with it.
            dropped = std::move(stored);
            m_sessions.erase(found);
        }
        // Keeps the order list in step with the map. storeSession() appends the key again after a
        // good turn, which makes it the newest and avoids a duplicate.
        removeKeyLocked(*request.sessionKey);
    }
    if (!chosen.chat) {
        // A new conversation gets everything before the unanswered part as history, and the rest
        // goes in as this turn's messages.
        pendingFrom = pendingStart(messages);
        std::vector<ChatMessage> history;
        for (std::size_t i = 0; i < pendingFrom; ++i) {
            history.push_back(chatMessage(messages[i], images[i]));
        }
        chosen.chat = std::make_unique<ChatConversation>(container, system, std::move(history),
                                                         parameters, context, tools);
    }
    // A reused conversation still carries the previous turn's settings, so they are replaced here
    // for both kinds.
    chosen.chat->setParameters(parameters);
    chosen.chat->setAdditionalContext(context);
    chosen.chat->setTools(tools);
    for (std::size_t i = pendingFrom; i < messages.size(); ++i) {
        chosen.pending.push_back(chatMessage(messages[i], images[i]));
    }
    return chosen;
}

// Files a finished conversation under its key and evicts the oldest ones beyond the limit. The key
// must not be in the order list already, which chooseSession() ensures by removing it at the start
// of the turn.
void MLXRuntime::storeSession(const std::string &key, std::unique_ptr<ChatConversation> chat,
                              std::vector<Fingerprint> transcript, const std::string &answer,
                              std::int64_t toolCalls, const std::optional<std::string> &system,
                              const std::string &toolsKey, bool thinking) {
    // Adds the answer just given, because the next request is expected to send it back as an
    // assistant message. With two tool calls its count is 62, the same number fingerprint()
    // computes for that message.
    transcript.push_back(
        {PromptMessage::Role::assistant, std::string(core::text::trimmed(answer)), 31 * toolCalls});
    std::vector<Session> evicted; // released after the lock
    const std::lock_guard lock(m_mutex);
    if (!m_container) {
        // Unloaded meanwhile: a stored session would keep the released model alive.
        evicted.push_back(Session{std::move(chat), {}, {}, {}, false});
        return;
    }
    m_sessions[key] = Session{std::move(chat), std::move(transcript), system, toolsKey, thinking};
    m_sessionOrder.push_back(key);
    // With a limit of 2, storing a third session evicts the first. A limit of 0 evicts the session
    // just stored, so nothing is reused.
    while (!m_sessionOrder.empty() &&
           static_cast<std::int64_t>(m_sessionOrder.size()) > m_maxSessions) {
        const std::string oldest = m_sessionOrder.front();
        m_sessionOrder.erase(m_sessionOrder.begin());
        if (auto found = m_sessions.find(oldest); found != m_sessions.end()) {
            evicted.push_back(std::move(found->second));
            m_sessions.erase(found);
        }
    }
}

// Builds the result for a request that never reached the model, so callers receive a metrics
// record even then.
LocalGenerationResult MLXRuntime::refused(ZorvaError error) const {
    LocalGenerationMetrics metrics(m_info.modelID, core::now(), 0, core::StopReason::error);
    return {std::move(metrics), std::move(error)};
}

// Queues for the single turn and turns whatever escapes run() into a failed result, which keeps
// the promise not to throw.
LocalGenerationResult MLXRuntime::perform(const core::GenerationRequest &request, const Emit &emit,
                                          const std::stop_token &stop) {
    {
        std::unique_lock lock(m_mutex);
        // Returns false only when a stop was requested while another generation still held the
        // turn. If the turn is free, it is taken even with a stop pending, and the stop is then
        // noticed in run().
        if (!m_turnFree.wait(lock, stop, [this] { return !m_generating; })) {
            return refused(ZorvaError::cancelled());
        }
        m_generating = true;
    }
    // Gives the turn back on every way out, exceptions included. The flag is cleared under the
    // mutex so a waiter can't miss the change, and the notification comes after unlocking so a
    // woken thread can take the mutex at once.
    struct TurnRelease {
        MLXRuntime &runtime;
        ~TurnRelease() {
            {
                const std::lock_guard lock(runtime.m_mutex);
                runtime.m_generating = false;
            }
            runtime.m_turnFree.notify_all();
        }
    } release{*this};
    try {
        return run(request, emit, stop);
    } catch (...) {
        return refused(ZorvaError::wrapLocal(std::current_exception()));
    }
}

LocalGenerationResult MLXRuntime::run(const core::GenerationRequest &request, const Emit &emit,
                                      const std::stop_token &stop) {
    // This copy keeps the model alive for the whole turn, even if unload() clears the member
    // meanwhile.
    std::shared_ptr<ModelContainer> container;
    {
        const std::lock_guard lock(m_mutex);
        container = m_container;
    }
    if (!container) {
        return refused(ZorvaError::local("The model is not loaded."));
    }
    if (!m_info.hasChatTemplate) {
        return refused(ZorvaError::unsupported(
            "This model has no chat template, so it cannot hold a conversation."));
    }
    const auto &messages = request.messages;
    // Besides rejecting a conversation with nothing to answer, this gives pendingStart() the
    // non-empty list it needs.
    if (messages.empty() || messages.back().role == PromptMessage::Role::assistant) {
        return refused(ZorvaError::invalidRequest(
            "The conversation must end with a user message or a tool result."));
    }
    std::int64_t imageCount = 0;
    for (const auto &message : messages) {
        imageCount += static_cast<std::int64_t>(message.images.size());
    }
    // Every message's images, numbered from 1 across the request, within the family's limits.
    std::vector<PreparedImages> images(messages.size());
    try {
        // Called even for requests without images. A model without vision passes no limits, and
        // the preprocessor below dereferences m_info.vision, so it relies on this check to turn
        // away images that have no limits.
        VisionPreprocessor::check(imageCount, m_info.hasVision ? m_info.vision : std::nullopt,
                                  m_info.modelID);
        if (imageCount > 0) {
            const VisionPreprocessor preprocessor(*m_info.vision);
            std::int64_t index = 1;
            for (std::size_t i = 0; i < messages.size(); ++i) {
                for (auto &prepared : preprocessor.prepare(messages[i].images, index)) {
                    images[i].push_back(
                        std::make_shared<const BitmapImage>(std::move(prepared.image)));
                }
                // Numbering continues across messages: if the first holds 2 images, numbered 1 and
                // 2, the next message starts at 3.
                index += static_cast<std::int64_t>(messages[i].images.size());
            }
        }
    } catch (const VisionInputError &error) {
        return refused(error.zorvaError());
    } catch (...) {
        return refused(ZorvaError::wrapLocal(std::current_exception()));
    }
    if (!request.tools.empty() && !m_info.templateSupportsTools) {
        return refused(
            ZorvaError::unsupported("This model's chat template has no tool-calling format."));
    }

    const auto &parameters = request.parameters;
    const auto requestedContext = parameters.contextLength;
    // Zero or a negative length counts as no request, and the model's own context length applies
    // instead.
    const bool contextRequested = requestedContext && *requestedContext > 0;
    const std::optional<std::int64_t> contextLimit =
        contextRequested ? requestedContext : m_info.contextLength;
    // Estimates the prompt's size before any generation work. With neither a requested nor a known
    // limit, the check is skipped.
    if (contextLimit) {
        std::vector<std::string> pieces{request.system.value_or("")};
        for (const auto &message : messages) {
            std::string piece = message.text;
            for (const auto &call : message.toolCalls) {
                piece += call.name + " " + call.arguments.serialized(false);
            }
            pieces.push_back(std::move(piece));
        }
        for (const auto &tool : request.tools) {
            pieces.push_back(tool.name + " " + tool.summary + " " +
                             tool.parameters.serialized(false));
        }
        std::string text;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            text += (i == 0 ? "" : "\n") + pieces[i];
        }
        // Tokenizes the joined text and adds 4 tokens for each message, so 10 messages add 40.
        // Images are not part of the estimate.
        const auto estimate = static_cast<std::int64_t>(container->encode(text).size()) +
                              4 * static_cast<std::int64_t>(messages.size());
        // Reaching the limit is already too long: with 4096, an estimate of 4095 passes and 4096
        // is refused.
        if (estimate >= *contextLimit) {
            return refused(ZorvaError::contextTooLong(
                "This conversation is about " + core::numbers::decimal(estimate) +
                " tokens, but only " + core::numbers::decimal(*contextLimit) +
                " fit on this device for this model. Start a new chat, shorten the "
                "conversation, or pick a model with a longer context."));
        }
    }

    LocalGenerationMetrics metrics;
    metrics.modelID = m_info.modelID;
    metrics.startedAt = core::now();
    // The clock starts after validation, so waiting for the turn, preparing images and estimating
    // the prompt are not part of the reported times.
    const auto start = Clock::now();
    metrics.thermalBefore = currentThermalLevel();
    {
        const std::lock_guard lock(m_mutex);
        // The first request to get past the checks is the cold start; refused ones don't use it
        // up.
        metrics.isColdStart = m_generationCount == 0;
        ++m_generationCount;
    }

    ChatParameters chatParameters;
    chatParameters.maxTokens = parameters.maxOutputTokens.value_or(1024);
    if (m_info.vision) {
        chatParameters.imageProcessing.maxPixels = m_info.vision->processorMaxPixels;
    }
    // Only an explicitly requested length caps the cache; the model's own length serves for the
    // estimate above but is not passed on.
    if (contextRequested) {
        chatParameters.maxKVSize = requestedContext;
    }
    const LocalSampling sampling(parameters);
    chatParameters.sampling.temperature = sampling.temperature;
    chatParameters.sampling.topP = sampling.topP;
    chatParameters.sampling.topK = static_cast<std::int32_t>(sampling.topK);
    chatParameters.sampling.minP = 0;
    chatParameters.sampling.repetitionPenalty = sampling.repetitionPenalty;
    chatParameters.sampling.repetitionContext = 20;
    if (parameters.seed) {
        // A negative seed wraps around to a large unsigned value, so -1 becomes the highest 64-bit
        // number, and equal seeds still give equal values.
        chatParameters.sampling.seed = static_cast<std::uint64_t>(*parameters.seed);
    }

    // Left absent rather than empty when the request has no tools.
    std::optional<std::vector<jinja::Value>> toolSpecs;
    if (!request.tools.empty()) {
        toolSpecs.emplace();
        for (const auto &tool : request.tools) {
            toolSpecs->push_back(toolSpec(tool));
        }
    }
    const bool thinkingRequested =
        parameters.reasoning && *parameters.reasoning != core::ReasoningEffort::off;
    // What was asked and what takes effect can differ by model family. The template context comes
    // from the request, while session matching uses the applied state.
    const bool thinkingApplied = m_adapter.thinkingApplied(thinkingRequested);
    jinja::Value::Object context;
    for (const auto &[key, value] : m_adapter.templateContext(thinkingRequested)) {
        context.emplace_back(key, sendable(value));
    }
    std::vector<std::string> stops = parameters.stop;
    // The family's own stop strings are added to the caller's, so a request can extend them but
    // not remove them.
    stops.insert(stops.end(), m_adapter.stopStrings.begin(), m_adapter.stopStrings.end());
    const auto system = instructions(request);
    const auto key = toolsKey(request.tools);
    std::vector<Fingerprint> transcript;
    transcript.reserve(messages.size());
    for (const auto &message : messages) {
        transcript.push_back(fingerprint(message));
    }

    auto chosen = chooseSession(request, images, transcript, system, key, thinkingApplied,
                                container, chatParameters, context, toolSpecs);
    metrics.reusedSession = chosen.reused;
    // Reset just before streaming, so the peak read afterwards belongs to this turn and not to an
    // earlier one or to the load.
    MemoryAccounting::resetProcessPeak();
    // The parser starts inside reasoning only when the prompt opens it and the runtime doesn't
    // already separate reasoning from the answer.
    Delivery delivery(emit,
                      ReasoningParser(m_adapter.reasoningMarkers, m_adapter.promptOpensReasoning &&
                                                                      !m_runtimeSeparatesReasoning),
                      std::move(stops));
    // The metrics record's id names this answer: whoever stops it before its usage arrives
    // finds its counts in the record (LocalRuntimeMonitor::awaitRecord).
    delivery.send(StreamEvent::messageStarted(
        core::MessageStart{metrics.id.uuidString(), m_info.modelID, std::string("MLX")}));

    std::exception_ptr failure;
    // A failure is kept instead of thrown on, so the text already received, the counts and the
    // timings still reach the result.
    try {
        chosen.chat->streamTurn(
            chosen.pending,
            [&](const chat::Event &event) {
                // A stop seen between events drops the event and ends the stream.
                return !stop.stop_requested() && delivery.handle(event);
            },
            stop);
    } catch (...) {
        failure = std::current_exception();
    }
    // Held-back text is flushed after a cancelled or failed turn too. It is skipped after a stop
    // string, where it could send text from beyond the stop and overwrite the flag. The flush may
    // itself meet a stop string, so the flag is read again below.
    if (!delivery.stopped) {
        delivery.finish();
    }
    // The figures of what the model read and generated: the completion report, or for a turn
    // cut short (stopped, failed, ended by a stop string) the session's own count of it.
    const std::optional<CompletionReport> figures =
        delivery.completion ? delivery.completion : chosen.chat->lastReport();

    const bool cancelled = stop.stop_requested();
    core::StopReason reason = core::StopReason::endOfTurn;
    // The order is the precedence. Cancellation comes before failure because a stop may surface as
    // an exception, and tool calls come before the token limit, so a turn with both reports
    // toolCalls.
    if (cancelled) {
        reason = core::StopReason::cancelled;
    } else if (failure) {
        reason = core::StopReason::error;
    } else if (delivery.stopped) {
        reason = core::StopReason::stopSequence;
    } else if (delivery.toolCalls > 0) {
        reason = core::StopReason::toolCalls;
    } else if (delivery.completion && (delivery.completion->stopCause == StopCause::maxTokens ||
                                       delivery.completion->stopCause == StopCause::contextLimit)) {
        reason = core::StopReason::maxTokens;
    }
    if (cancelled || failure || delivery.stopped) {
        chosen.chat->synchronize();
    }
    // Only turns that ran to a completion report are kept. After any other ending the conversation
    // is dropped, and since its entry already left the map, the next request rebuilds it from the
    // history. The chat is moved away here, so its last report had to be read earlier.
    if (request.sessionKey && delivery.completion &&
        (reason == core::StopReason::endOfTurn || reason == core::StopReason::maxTokens ||
         reason == core::StopReason::toolCalls)) {
        storeSession(*request.sessionKey, std::move(chosen.chat), std::move(transcript),
                     delivery.filter.text(), delivery.toolCalls, system, key, thinkingApplied);
    }

    // Read after the session was stored or skipped, so the active figure reflects any sessions
    // evicted by this turn.
    const auto memory = MLXMemoryFigures::read();
    const auto end = Clock::now();
    metrics.thermalAfter = currentThermalLevel();
    metrics.totalTime = secondsBetween(start, end);
    // A moment that never came, such as the first answer token of a turn with reasoning alone,
    // stays absent instead of becoming 0.
    const auto since = [start](const std::optional<Clock::time_point> &at) {
        return at ? std::optional<double>(secondsBetween(start, *at)) : std::nullopt;
    };
    metrics.timeToFirstToken = since(delivery.firstToken);
    metrics.timeToFirstReasoningToken = since(delivery.firstReasoning);
    metrics.timeToFirstAnswerToken = since(delivery.firstAnswer);
    if (const auto &report = figures) {
        metrics.promptTokens = report->promptTokens;
        metrics.cachedPromptTokens = report->cachedPromptTokens;
        metrics.completionTokens = report->generatedTokens;
        metrics.promptTime = report->promptSeconds;
        metrics.generationTime = report->generationSeconds;
    }
    // When no reasoning count is set, the reasoning text is tokenized again to get one.
    if (delivery.parser.producedReasoning() &&
        (!metrics.reasoningTokens || *metrics.reasoningTokens == 0) &&
        !delivery.reasoning.empty()) {
        const auto counted =
            static_cast<std::int64_t>(container->encode(delivery.reasoning).size());
        metrics.reasoningTokens = counted;
        if (figures) {
            // The answer gets the remainder: 100 generated with 30 for reasoning leaves 70.
            // Tokenizing again may give a slightly different count, so 20 generated against 25
            // counted gives 0 and not -5.
            metrics.answerTokens = std::max<std::int64_t>(0, figures->generatedTokens - counted);
        }
    }
    // The speeds are derived from the counts and times set above, so they must come after them.
    metrics.promptTokensPerSecond = LocalGenerationMetrics::promptSpeed(
        metrics.promptTokens, metrics.cachedPromptTokens, metrics.promptTime);
    metrics.decodeTokensPerSecond =
        LocalGenerationMetrics::decodeSpeed(metrics.completionTokens, metrics.generationTime);
    if (memory) {
        metrics.peakMemoryBytes = memory->peakBytes;
        metrics.activeMemoryBytes = memory->activeBytes;
    }
    metrics.stopReason = reason;
    metrics.thinkingRequested = thinkingRequested;
    metrics.thinkingApplied = thinkingApplied;
    // Set only when there was reasoning. It is true if the parser ended with reasoning open, or if
    // the turn was cut short before any answer text or tool call appeared.
    if (delivery.parser.producedReasoning()) {
        const bool cutShort = reason == core::StopReason::maxTokens ||
                              reason == core::StopReason::cancelled ||
                              reason == core::StopReason::error;
        metrics.reasoningUnterminated =
            delivery.reasoningLeftOpen ||
            (cutShort && !delivery.parser.producedAnswer() && delivery.toolCalls == 0);
    }
    if (imageCount > 0) {
        metrics.imageCount = imageCount;
    }
    metrics.requestedContextLength = requestedContext;
    metrics.effectiveContextLength = contextRequested ? requestedContext : m_info.contextLength;

    // The metrics are moved into the result here, so everything below must read result.metrics.
    LocalGenerationResult result{std::move(metrics), std::nullopt};
    if (failure) {
        if (cancelled) {
            result.error = ZorvaError::cancelled();
        } else {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &error) {
                result.error = ZorvaError::local(
                    "Generation failed: " + localizedDescription(error).value_or(error.what()));
            } catch (...) {
                result.error = ZorvaError::local("Generation failed.");
            }
        }
    } else if (cancelled) {
        result.error = ZorvaError::cancelled();
    } else {
        // Usage comes before the completed event, which closes the message. Failed and cancelled
        // turns send neither and carry their error in the result, while a turn ended by a stop
        // string counts as a success.
        if (const auto usage = result.metrics.usage()) {
            delivery.send(StreamEvent::usage(*usage));
        }
        delivery.send(StreamEvent::messageCompleted(reason));
    }
    return result;
}

// Wraps perform() in a stream whose closure holds a shared pointer to the runtime, so the runtime
// lives as long as the work does. The runtime must therefore be owned by a shared pointer, as
// load() returns it.
core::AsyncStream<StreamEvent> MLXRuntime::generate(core::GenerationRequest request,
                                                    OnMetrics onMetrics) {
    return core::AsyncStream<StreamEvent>(
        [self = shared_from_this(), request = std::move(request), onMetrics = std::move(onMetrics)](
            const core::StreamContinuation<StreamEvent> &stream, const std::stop_token &stop) {
            const auto result = self->perform(
                request, [&stream](const StreamEvent &event) { (void)stream.yield(event); }, stop);
            // Called before the error is thrown, so failed, refused and cancelled requests hand
            // over their metrics too.
            if (onMetrics) {
                onMetrics(result.metrics);
            }
            if (result.error) {
                // perform() reports failures as values; throwing here is how the error gets out to
                // the stream.
                throw *result.error;
            }
        });
}

} // namespace zorva::local
