#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/MessageStart.hpp"
#include "ZorvaCore/Provider/GenerationOutcome.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaUI/Shared/StreamThrottle.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace zorva::ui {

// Where one arena stream's progress goes; each is called on the streaming thread, and any may
// be empty.
struct ArenaStreamSink {
    // The whole text so far and the time to the first token, at the throttle's live pace.
    std::function<void(const std::string &text, std::optional<double> timeToFirstToken)> show;
    // The whole text so far, at the throttle's write pace.
    std::function<void(const std::string &text)> save;
    std::function<void(const core::MessageStart &start)> identify;
};

// Streams `request` through the orchestrator on the calling thread (a job of the runner), folds
// every event at the clock's time and hands the text to `sink` when the throttle says it is
// due, with or without a new delta, so a model's pause leaves nothing unshown or unsaved for
// long. Returns the outcome as folded: stopping ends the stream (dropping it closes the
// request) and a failing stream folds its error; the caller closes an unterminated outcome.
[[nodiscard]] core::GenerationOutcome
streamArena(const core::InferenceOrchestrator &orchestrator, core::GenerationRequest request,
            const std::function<core::Date()> &clock, StreamThrottle throttle,
            const ArenaStreamSink &sink, const std::stop_token &stop);

} // namespace zorva::ui
