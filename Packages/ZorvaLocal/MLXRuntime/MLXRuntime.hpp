#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaLocal/MLXRuntime/LocalModelRuntime.hpp"
#include "ZorvaLocal/ModelFamilyAdapters/ModelFamilyAdapter.hpp"
#include "ZorvaLocal/Runtime/Generation/ChatConversation.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::local {

class ModelContainer;

// One on-device model in memory on our runtime: loaded from its folder, answering one
// generation at a time and keeping the chat sessions of conversations between their turns.
// Thread-safe; `info`, `adapter` and the other fixed facts are read without waiting.
class MLXRuntime final : public LocalModelRuntime, public std::enable_shared_from_this<MLXRuntime> {
public:
    using Progress = std::function<void(double)>;
    using OnMetrics = std::function<void(const LocalGenerationMetrics &)>;

    static constexpr std::int64_t defaultMaxSessions = 2;

    // What a stored chat session has taken in, one per message.
    struct Fingerprint {
        core::PromptMessage::Role role = core::PromptMessage::Role::user;
        std::string text;        // trimmed
        std::int64_t extras = 0; // images plus 31 per tool call
        friend bool operator==(const Fingerprint &, const Fingerprint &) = default;
    };

    // Turns a model folder into a ready runtime. `progress` (any thread) receives fractions
    // from 0 to 1; `stop` ends the load (CancellationError). Throws ZorvaError::local with a
    // sentence for the user when the folder cannot be loaded; nothing it made is kept then.
    [[nodiscard]] static std::shared_ptr<MLXRuntime>
    load(std::string modelID, const std::filesystem::path &directory, std::int64_t maxSessions,
         const Progress &progress, const std::stop_token &stop = {});

    // The threads a loaded model computes with, the calling thread included.
    [[nodiscard]] static std::size_t generationThreads();

    MLXRuntime(const MLXRuntime &) = delete;
    MLXRuntime &operator=(const MLXRuntime &) = delete;
    ~MLXRuntime() override;

    [[nodiscard]] const LoadedModelInfo &info() const noexcept override { return m_info; }
    [[nodiscard]] const ModelFamilyAdapter &adapter() const noexcept { return m_adapter; }
    [[nodiscard]] bool runtimeSeparatesReasoning() const noexcept {
        return m_runtimeSeparatesReasoning;
    }
    [[nodiscard]] std::int64_t maxSessions() const noexcept { return m_maxSessions; }
    [[nodiscard]] std::int64_t generationCount() const;
    [[nodiscard]] bool isLoaded() const;

    // One generation: checks, the chat session, the model's answer as events to `emit` (on the
    // caller's thread, only while this runs). Never throws; a refusal, a failure or `stop`
    // travels in the result. Generations on one runtime run one at a time; a generation
    // waiting for its turn that is stopped ends as cancelled without starting.
    [[nodiscard]] LocalGenerationResult perform(const core::GenerationRequest &request,
                                                const Emit &emit,
                                                const std::stop_token &stop) override;
    // perform() on a thread of the stream's own: the events in order, `onMetrics` once before
    // the end, the result's error thrown at the end. Dropping the stream cancels the
    // generation. Returns at once.
    [[nodiscard]] core::AsyncStream<core::StreamEvent> generate(core::GenerationRequest request,
                                                                OnMetrics onMetrics);

    [[nodiscard]] std::optional<std::int64_t> countTokens(std::string_view text) override;
    // The keys of the stored sessions, the least recently stored first.
    [[nodiscard]] std::vector<std::string> liveSessionKeys() const;
    void resetSession(const std::optional<std::string> &key) override;
    // Drops the sessions and the model; a generation running on it keeps the model until it ends.
    void unload() override;

    [[nodiscard]] static Fingerprint fingerprint(const core::PromptMessage &message);
    // A message of the conversation in the runtime's form, a user message with its prepared
    // images (those of other messages are not passed on).
    using PreparedImages = std::vector<std::shared_ptr<const BitmapImage>>;
    [[nodiscard]] static ChatMessage chatMessage(const core::PromptMessage &message,
                                                 const PreparedImages &images = {});
    // A JSON value in the runtime's untyped form: whole numbers below 2^53 become integers.
    [[nodiscard]] static jinja::Value sendable(const core::JSONValue &value);
    // The index of the first message of the pending turn: the last message, or the trailing run
    // of tool results. `messages` is not empty.
    [[nodiscard]] static std::size_t pendingStart(const std::vector<core::PromptMessage> &messages);
    [[nodiscard]] static jinja::Value toolSpec(const core::ToolDefinition &tool);
    // "name:schema" per tool, joined by commas; empty without tools.
    [[nodiscard]] static std::string toolsKey(const std::vector<core::ToolDefinition> &tools);
    // The request's system text when it holds more than white space.
    [[nodiscard]] static std::optional<std::string>
    instructions(const core::GenerationRequest &request);

private:
    struct Session {
        std::unique_ptr<ChatConversation> chat;
        std::vector<Fingerprint> transcript;
        std::optional<std::string> system;
        std::string toolsKey;
        bool thinking = false;
    };
    struct Chosen;
    class Delivery;

    MLXRuntime(LoadedModelInfo info, ModelFamilyAdapter adapter, bool runtimeSeparatesReasoning,
               std::shared_ptr<ModelContainer> container, std::int64_t maxSessions);

    [[nodiscard]] static std::string describe(const std::exception &error);
    [[nodiscard]] static bool isUnsupportedArchitecture(const std::exception &error);

    [[nodiscard]] LocalGenerationResult refused(core::ZorvaError error) const;
    [[nodiscard]] LocalGenerationResult run(const core::GenerationRequest &request,
                                            const Emit &emit, const std::stop_token &stop);
    // Takes the request's key out of the tables and gives the session to use.
    [[nodiscard]] Chosen
    chooseSession(const core::GenerationRequest &request, const std::vector<PreparedImages> &images,
                  const std::vector<Fingerprint> &transcript,
                  const std::optional<std::string> &system, const std::string &toolsKey,
                  bool thinking, const std::shared_ptr<ModelContainer> &container,
                  const ChatParameters &parameters, const jinja::Value::Object &context,
                  const std::optional<std::vector<jinja::Value>> &tools);
    void storeSession(const std::string &key, std::unique_ptr<ChatConversation> chat,
                      std::vector<Fingerprint> transcript, const std::string &answer,
                      std::int64_t toolCalls, const std::optional<std::string> &system,
                      const std::string &toolsKey, bool thinking);
    void removeKeyLocked(const std::string &key);

    const LoadedModelInfo m_info;
    const ModelFamilyAdapter m_adapter;
    const bool m_runtimeSeparatesReasoning;
    const std::int64_t m_maxSessions;

    mutable std::mutex m_mutex; // guards the fields below
    std::shared_ptr<ModelContainer> m_container;
    std::int64_t m_generationCount = 0;
    std::map<std::string, Session> m_sessions;
    std::vector<std::string> m_sessionOrder;
    bool m_generating = false;
    std::condition_variable_any m_turnFree;
};

} // namespace zorva::local
