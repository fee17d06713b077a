/*
 * Ends one assistant answer: its final state is written by a store job, then the live streaming
 * state is cleared, the conversation is reloaded and the outcome is announced. finish() drives
 * this in two stages, the job that runs save() and a callback that takes its result and updates
 * the controller. A failed write does not stop the second stage; it leaves the answer's text on
 * display as unsaved.
 */
#include "ZorvaUI/Chat/Finishing/ChatFinishing.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalRuntimeMonitor.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Chat/ChatWork.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"

#include <fmt/format.h>

#include <utility>

namespace zorva::ui {

using persistence::MessageCompletion;
using persistence::MessageRecord;
using persistence::MessageStatus;

namespace {

constexpr std::string_view unsavedSentence =
    "This answer could not be saved. Free some storage and try again.";

// The final write; a failure is tried once more (a busy or briefly full disk), then the
// interrupted answers are marked stopped so none stays streaming.
std::optional<MessageRecord> save(const persistence::ZorvaStore &store, const std::string &id,
                                  const MessageCompletion &completion, core::Date at) {
    // The second pass runs only after an exception, straight away and with the same time, so a
    // retry does not shift the moment the answer ended.
    for (int tries = 0; tries < 2; ++tries) {
        try {
            return persistence::finalizeAssistantMessage(store, id, completion,
                                                         persistence::RecordUsage::yes, at);
        } catch (...) {
            // Tried once more below, then the answer is marked stopped.
        }
    }
    // Reached only after both tries threw. Whether recovery works or not, the caller gets an empty
    // optional, its sign that the final write failed.
    try {
        (void)persistence::recoverInterruptedMessages(store, at);
    } catch (...) {
        // Recovery runs again at the next start.
    }
    return std::nullopt;
}

// Each phrase ends the sentence built in onDeviceNotes. An unset cause equals none of the strings,
// so it takes the last phrase, as an unknown one does.
std::string reductionReason(const std::optional<std::string> &cause) {
    if (cause == "memory") {
        return fmt::format("to fit this {}'s available memory", core::DeviceName::noun);
    }
    if (cause == "thermal") {
        return "because the device is warm";
    }
    if (cause == "model") {
        return "to the model's own limit";
    }
    return "by the on-device engine";
}

} // namespace

std::vector<std::string> onDeviceNotes(const std::optional<local::LocalGenerationMetrics> &metrics,
                                       const std::string &modelID) {
    std::vector<std::string> notes;
    if (!metrics) {
        return notes;
    }
    // Metrics of another model say nothing about this answer's context, and both lengths must be
    // known to compare them. Requested 8192, effective 4096 and cause "thermal" give "The context
    // was reduced from 8192 to 4096 tokens because the device is warm."
    if (metrics->modelID == modelID && metrics->requestedContextLength &&
        metrics->effectiveContextLength &&
        *metrics->effectiveContextLength < *metrics->requestedContextLength) {
        notes.push_back(fmt::format(
            "The context was reduced from {} to {} tokens {}.", *metrics->requestedContextLength,
            *metrics->effectiveContextLength, reductionReason(metrics->contextReduction)));
    }
    // Independent of the note above, so both can be returned, the context one first.
    if (metrics->reasoningUnterminated.value_or(false)) {
        notes.emplace_back("The model was still thinking when it stopped, so there is no final "
                           "answer. Raise the answer length or turn thinking off.");
    }
    return notes;
}

QString announcement(const MessageCompletion &completion) {
    switch (completion.status) {
    case MessageStatus::stopped:
        return QStringLiteral("Answer stopped.");
    case MessageStatus::failed:
        return QStringLiteral("The answer failed. ") +
               (completion.error ? QString::fromStdString(completion.error->title()) : QString());
    // Listed instead of a default label, so that a compiler can warn when a new status is not
    // handled here.
    case MessageStatus::complete:
    case MessageStatus::streaming:
        break;
    }
    return QStringLiteral("Answer finished.");
}

QFuture<void> ChatController::finish(std::string id, MessageCompletion completion,
                                     core::ModelRef model) {
    const Completion<void> done;
    // A stop before any text or reasoning arrived is stored as cancelled; with either present, the
    // stop reason passed in stays.
    if (completion.status == MessageStatus::stopped && completion.text.empty() &&
        completion.reasoningSummary.empty()) {
        completion.stopReason = core::StopReason::cancelled;
    }
    // The attempts have ended; a controller dropped from here on leaves the save to the write
    // already queued.
    setTask(nullptr);
    const core::Date at = m_clock();
    // Shared by the store job, the callback and the final announcement. It takes over the
    // completion's contents, so the stop reason has to be settled before this line.
    auto written = std::make_shared<MessageCompletion>(std::move(completion));
    // The job captures values only and not the controller, which lets the queued write run without
    // it.
    onStore<std::optional<MessageRecord>>(
        [id, written, at](const persistence::ZorvaStore &store) {
            return save(store, id, *written, at);
        },
        [this, done, id, written, model](JobResult<std::optional<MessageRecord>> &result) {
            // Two layers of optional: the outer is empty when the job gave no value, the inner
            // when save() gave up. Both count as not saved.
            std::optional<MessageRecord> saved = result.value ? *result.value : std::nullopt;
            if (!saved) {
                // The answer is over: its streaming banner gives way to the final sentence.
                if (!m_state.banner || m_state.banner->text() == savingFailedSentence) {
                    // A banner with any other text is left alone, so an earlier error is not
                    // covered by this one.
                    setBanner(core::ZorvaError::internalFailure(std::string(unsavedSentence)));
                }
                // What was shown stays shown, marked as not saved: the store keeps less of it.
                if (!written->text.empty() || !written->reasoningSummary.empty()) {
                    put(&ChatState::unsaved,
                        std::optional(UnsavedAnswer{id, written->text, written->reasoningSummary}),
                        Change::unsaved);
                }
            }
            if (model.provider == core::ProviderKind::mlx && m_localMonitor != nullptr) {
                for (std::string &note :
                     onDeviceNotes(m_localMonitor->lastMetrics(), model.modelID)) {
                    appendNegotiationNote(std::move(note));
                }
            }
            // Runs after a failed save too, so that the chat does not go on looking busy.
            put(&ChatState::streamingID, {}, Change::streamingID);
            clearLive();
            put(&ChatState::isLoadingModel, false, Change::isLoadingModel);
            put(&ChatState::isSummarizing, false, Change::isSummarizing);
            // The rest waits for the reload, so listeners find the controller already refreshed.
            // An unsaved answer is still announced but skips m_onFinished, and the future finishes
            // last, after that hook has run.
            afterFinish(reload(), *this, [this, done, written, saved = std::move(saved)] {
                Q_EMIT announced(announcement(*written));
                if (saved && m_onFinished) {
                    m_onFinished(*saved);
                }
                done.finish();
            });
        });
    return done.future();
}

} // namespace zorva::ui
