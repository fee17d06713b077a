#pragma once

// One attempt of the chat controller: answering the conversation once with one model. It
// assembles the prompt from the active path, fits it to the model's context (summarising older
// turns at most once), streams the answer through the orchestrator and returns the folded
// outcome with the completion to store. A blocking function without Qt: the controller takes
// an AttemptInput on the GUI thread, runs attempt() on its answer worker and receives the
// state changes through an AttemptSink whose calls it posts back as queued calls.

#include "ZorvaCore/AdaptiveContext/ContextSummary.hpp"
#include "ZorvaCore/Budget/ContextBudget.hpp"
#include "ZorvaCore/Domain/MessageStart.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/GenerationOutcome.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Records/MessageCompletion.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaPersistence/Records/ProjectRecord.hpp"
#include "ZorvaUI/Chat/Attempt/AnswerWait.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {
class ZorvaStore;
} // namespace zorva::persistence

namespace zorva::ui {

// The largest context the on-device engine grants a model for a requested window; absent when
// it cannot tell (the model is not loaded). Blocking; called on the answer worker.
using LocalContextLimit = std::function<std::optional<std::int64_t>(
    std::string_view modelID, std::int64_t requestedWindow, std::stop_token)>;

// Whether the user allowed attachments to be sent to providers of this kind. Called on the
// answer worker, so it must read a snapshot or be otherwise safe there.
using UploadConsent = std::function<bool(core::ProviderKind)>;

using Clock = std::function<core::Date()>;

// What an attempt reads, taken on the GUI thread before it starts.
struct AttemptInput {
    persistence::ConversationRecord conversation;
    // The loaded window of the active path, used when the path cannot be read.
    std::vector<persistence::MessageRecord> messages;
    // The active path as a prompt reads it, read by the job that began the answer, once it was
    // committed; without it the attempt reads the path itself.
    std::optional<std::vector<persistence::MessageRecord>> promptPath;
    // Attachment rows of the conversation by message id, each list in stored order.
    std::map<std::string, std::vector<persistence::AttachmentRecord>> attachments;
    std::optional<persistence::ProjectRecord> project;
    std::shared_ptr<const persistence::ZorvaStore> store;
    core::InferenceOrchestrator orchestrator;
    // The streaming assistant message being answered.
    std::string assistantID;
    core::ModelRef model;
    // The model library's description of `model`.
    std::optional<core::ModelInfo> info;
    // Where `model` runs, as the model picker names it; its kind's name when empty.
    std::string providerName;
    // Optional: without it the on-device window is not narrowed.
    LocalContextLimit localContextLimit;
    // Without it no cloud provider has consent: attachments then stay on the device.
    UploadConsent uploadConsent;
    // Every instant of the attempt comes from here; the system clock when empty.
    Clock clock;

    [[nodiscard]] core::Date now() const { return clock ? clock() : core::now(); }
};

// The controller's state changes of one attempt, called on the answer worker in the order they
// happen. Each implementation posts a queued call and returns at once.
class AttemptSink {
public:
    virtual ~AttemptSink() = default;

    // `isSummarizing`: true just before the summary request, false once it ends.
    virtual void setSummarizing(bool summarizing) = 0;
    // `lastPlan`, `negotiationNotes` and `summaryInUse`, once per attempt that gets to plan.
    virtual void publishPlan(const core::ContextBudget::Plan &lastPlan,
                             const std::vector<std::string> &negotiationNotes,
                             const std::optional<core::ContextSummary> &summaryInUse) = 0;
    // `isLoadingModel` before the request: true for an MLX model, false otherwise.
    virtual void setLoadingModel(bool loading) = 0;
    // `liveStart`, at each message-start event.
    virtual void setLiveStart(const core::MessageStart &start) = 0;
    // One live refresh: `isLoadingModel` false, `liveText` and `liveReasoning` the whole
    // answer so far.
    virtual void liveRefresh(const std::string &text, const std::string &reasoning) = 0;
    // `conversation`, re-read after a new summary was stored.
    virtual void setConversation(const persistence::ConversationRecord &conversation) = 0;
    // The pause before the next attempt of the answer as it starts, and none once it ends
    // (elapsed or stopped). Called on the orchestrator's producer thread, while the attempt
    // waits for the stream.
    virtual void setWait(const std::optional<AnswerWait> &wait) { (void)wait; }
    // A write of the streaming answer failed (a full disk, a database that cannot be written);
    // called on the attempt's thread at each such failure. The answer goes on, and the next
    // write tries again with all of it.
    virtual void saveFailed() {}
};

// The folded answer and the completion to store (without a route).
struct AttemptResult {
    core::GenerationOutcome outcome;
    persistence::MessageCompletion completion;
};

// Runs the attempt on the calling thread. Never throws. `stop` stands for both the task's
// cancellation and the controller's `stopRequested` (stop() sets both); store writes never
// take it, so what was produced is still written.
[[nodiscard]] AttemptResult attempt(const AttemptInput &input, AttemptSink &sink,
                                    std::stop_token stop);

// The result of an attempt that ends before a request is sent: the error applied at `now` to
// an empty outcome and a failed completion with empty texts and stop reason error.
[[nodiscard]] AttemptResult failed(const core::ZorvaError &error, core::Date now);

} // namespace zorva::ui
