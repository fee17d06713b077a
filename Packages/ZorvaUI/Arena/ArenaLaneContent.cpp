/*
 * Turns a lane and its saved entry into plain values that widgets can display, without touching a
 * widget or keeping state. Small helpers map status, stop reason, cost basis and numbers to text,
 * symbols and tones; the make() functions combine them into the content of header, metrics, body,
 * actions and prompt card. Two switches run through the lane functions: isActive chooses between
 * live data and the saved entry, and the hidden flag withholds what could identify a model.
 * Missing values stay absent instead of turning into zero, so the views can tell the two apart.
 */
#include "ZorvaUI/Arena/ArenaLaneContent.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabFormat.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace zorva::ui {

using persistence::ArenaEntryStatus;
using Tone = design::ZorvaBadge::Tone;

namespace {
namespace arenaLaneContent {

// Looks at the stop reason alone, not at the status, so callers add their own condition: the
// status functions ask only for a complete entry, the body only for an inactive lane.
bool reachedLimit(const persistence::ArenaEntryRecord &entry) {
    return entry.stopReason == core::StopReason::maxTokens;
}

// One decimal, rounded: 41.27 becomes "41.3". An absent rate stays absent, so the tile has no
// value instead of a zero.
std::optional<std::string> rate(std::optional<double> value) {
    if (!value) {
        return std::nullopt;
    }
    return fmt::format("{:.1f}", *value);
}

// toStdString() writes UTF-8, so a grouping mark outside ASCII, as some locales use, survives as
// several bytes.
std::optional<std::string> stdText(const std::optional<QString> &text) {
    if (!text) {
        return std::nullopt;
    }
    return text->toStdString();
}

} // namespace arenaLaneContent
} // namespace

// Streaming covers three texts. A recorded time to first token wins over isLoadingModel; before
// that token, the loading flag decides between the two waiting texts.
std::string ArenaLane::statusText() const {
    switch (entry.status) {
    case ArenaEntryStatus::pending:
        return "Waiting";
    case ArenaEntryStatus::streaming:
        if (entry.timeToFirstToken) {
            return "Streaming";
        }
        return isLoadingModel ? "Loading model" : "Waiting for first token";
    case ArenaEntryStatus::complete:
        return arenaLaneContent::reachedLimit(entry) ? "Reached output limit" : "Done";
    case ArenaEntryStatus::stopped:
        return "Stopped";
    case ArenaEntryStatus::failed:
        return "Failed";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new status is added and not handled.
    return "Waiting";
}

// Depends on the status alone: an answer cut off at the output limit keeps the checkmark of a
// complete one, and only its text and colour tell the difference.
std::string ArenaLane::statusSymbol() const {
    switch (entry.status) {
    case ArenaEntryStatus::pending:
        return "hourglass";
    case ArenaEntryStatus::streaming:
        return "dot.radiowaves.left.and.right";
    case ArenaEntryStatus::complete:
        return "checkmark.circle.fill";
    case ArenaEntryStatus::stopped:
        return "stop.circle.fill";
    case ArenaEntryStatus::failed:
        return "xmark.octagon.fill";
    }
    return "hourglass";
}

// Follows the same cases as statusTone(), including the warning for a complete answer that hit the
// output limit. Change both together, or the badge and whatever uses this colour will disagree.
design::DynamicColor ArenaLane::statusColor() const {
    using design::ZorvaColor;
    switch (entry.status) {
    case ArenaEntryStatus::pending:
        return ZorvaColor::textTertiary;
    case ArenaEntryStatus::streaming:
        return ZorvaColor::cyan;
    case ArenaEntryStatus::complete:
        return arenaLaneContent::reachedLimit(entry) ? ZorvaColor::warning : ZorvaColor::success;
    case ArenaEntryStatus::stopped:
        return ZorvaColor::warning;
    case ArenaEntryStatus::failed:
        return ZorvaColor::danger;
    }
    return ZorvaColor::textTertiary;
}

Tone statusTone(const ArenaLane &lane) {
    switch (lane.entry.status) {
    case ArenaEntryStatus::pending:
        return Tone::neutral;
    case ArenaEntryStatus::streaming:
        return Tone::cyan;
    case ArenaEntryStatus::complete:
        return arenaLaneContent::reachedLimit(lane.entry) ? Tone::warning : Tone::success;
    case ArenaEntryStatus::stopped:
        return Tone::warning;
    case ArenaEntryStatus::failed:
        return Tone::danger;
    }
    return Tone::neutral;
}

// An absent reason and StopReason::unknown differ: the first leaves the details row without a
// value, the second reads "Ended".
std::optional<std::string> stopReasonText(std::optional<core::StopReason> reason) {
    if (!reason) {
        return std::nullopt;
    }
    switch (*reason) {
    case core::StopReason::endOfTurn:
        return "Complete";
    case core::StopReason::maxTokens:
        return "Reached the output limit";
    case core::StopReason::toolCalls:
        return "Called tools";
    case core::StopReason::stopSequence:
        return "Stop sequence";
    case core::StopReason::contentFilter:
        return "Stopped by the provider's filter";
    case core::StopReason::cancelled:
        return "Stopped";
    case core::StopReason::error:
        return "Failed";
    case core::StopReason::unknown:
        return "Ended";
    }
    return "Ended";
}

// The body asks for this only when the entry has a cost. Without one, the "Cost basis" row has no
// value at all, which is not the same as "Unavailable".
std::string basisText(core::CostEstimate::Basis basis) {
    using Basis = core::CostEstimate::Basis;
    switch (basis) {
    case Basis::reportedByProvider:
        return "Reported by the provider";
    case Basis::estimatedFromUsage:
        return "Estimated from reported tokens and dated prices";
    case Basis::estimatedFromText:
        return "Estimated from the text length";
    case Basis::onDevice:
        return "On device, no charge";
    case Basis::unavailable:
        return "Unavailable";
    }
    return "Unavailable";
}

// Decides by searching the notes for fixed phrases, case-sensitively, so the list has to keep up
// with the wording of the notes. One match is enough: "Temperature lowered to 1" gives the
// adjusted title, while a note with none of the phrases, or an empty list, gives the neutral one.
std::string notesTitle(const std::vector<std::string> &notes) {
    static constexpr std::array<std::string_view, 5> adjusted{"not accepted", "lowered", "left out",
                                                              "does not support", "no reasoning"};
    const bool changed = std::any_of(notes.begin(), notes.end(), [](const std::string &note) {
        return std::any_of(adjusted.begin(), adjusted.end(), [&](std::string_view words) {
            return note.find(words) != std::string::npos;
        });
    });
    return changed ? "Parameters adjusted for this model" : "About the parameters";
}

// The ellipsis takes the twelfth place: 12 characters come back whole, while 13 become the first
// 11 plus "…", so a shortened name is no longer than the longest whole one.
std::string shortName(std::string_view name) {
    if (core::text::characterCount(name) <= 12) {
        return std::string(name);
    }
    return std::string(core::text::prefix(name, 11)) + "…";
}

// A start later than `now` gives a negative span, which is clamped to 0. The dereference relies on
// LabFormat::seconds() returning a text whenever it is given a number.
std::string elapsedText(double seconds) {
    return *LabFormat::seconds(std::max(seconds, 0.0));
}

// A count of 0 is present and gets formatted; only a missing count yields no text.
std::optional<QString> tokenCountText(std::optional<std::int64_t> count) {
    if (!count) {
        return std::nullopt;
    }
    return formattedInteger(*count);
}

// Since the vendor is filled in even for a hidden lane, pass the hidden flag along with the
// result, as ArenaLaneCard::set() does for its header. A model the library does not know gets its
// modelID as label and no vendor.
ArenaLaneName ArenaLaneName::of(const ModelLibrary &library, const ArenaLane &lane, bool hidden) {
    const auto described = info(library, lane.entry.model);
    ArenaLaneName made;
    made.vendor = described ? described->vendor : std::nullopt;
    if (hidden) {
        made.label = lane.entry.blindLabel();
    } else {
        made.label = described ? described->displayName : lane.entry.model.modelID;
    }
    return made;
}

// The status badge is added unconditionally and first, so the list is never empty; the others
// follow in a fixed order as they apply.
ArenaLaneHeaderContent ArenaLaneHeaderContent::make(const ArenaLane &lane, bool hidden,
                                                    bool isFirstToFinish) {
    ArenaLaneHeaderContent made;
    made.badges.push_back({lane.statusText(), lane.statusSymbol(), statusTone(lane)});
    if (isFirstToFinish) {
        made.badges.push_back({"First to finish", "flag.checkered", Tone::neutral});
    }
    if (lane.entry.isWinner) {
        made.badges.push_back({"Your pick", "heart.fill", Tone::accent});
    }
    // Running on the device narrows down which model this is, so the badge waits for the reveal.
    if (!hidden && core::isLocal(lane.entry.model.provider)) {
        made.badges.push_back({"On device", std::string(core::DeviceName::symbol), Tone::neutral});
    }
    return made;
}

// Gives the same four tiles in the same order for each lane, with absent values where nothing was
// measured, so the arrangement holds still while a lane runs.
ArenaLaneMetricsContent ArenaLaneMetricsContent::make(const ArenaLane &lane, bool hidden,
                                                      core::Date now) {
    const auto &entry = lane.entry;
    ArenaLaneMetricsContent made;
    // Ticking needs a start time as well as an active lane. An active lane without one still has
    // the "Elapsed" label but takes its value from entry.totalTime.
    made.ticks = lane.isActive && lane.startedAt.has_value();
    std::optional<std::string> total;
    if (made.ticks) {
        // Converts the clock's own units to fractional seconds: a difference of 1500 milliseconds
        // becomes 1.5.
        const std::chrono::duration<double> elapsed = now - *lane.startedAt;
        total = elapsedText(elapsed.count());
    } else {
        total = LabFormat::seconds(entry.totalTime);
    }
    std::optional<std::string> cost;
    // Tested before the cost itself, so a hidden lane says "Hidden" even when there is no cost,
    // and the tile does not give away whether one is known.
    if (hidden) {
        cost = "Hidden";
    } else if (entry.cost) {
        cost = entry.cost->label();
    }
    made.tiles = {
        {"First token", LabFormat::seconds(entry.timeToFirstToken), "s", "bolt"},
        {lane.isActive ? "Elapsed" : "Total", total, "s", "clock"},
        {"Speed", arenaLaneContent::rate(entry.tokensPerSecond), "tok/s", "speedometer"},
        {"Cost", cost, std::nullopt, "dollarsign.circle"},
    };
    return made;
}

// Fills each part independently, so several can appear together, such as a partial answer with a
// failure card and details. Absent parts are left at their defaults, which the view can take as
// nothing to show.
ArenaLaneBodyContent ArenaLaneBodyContent::make(const ArenaLane &lane, bool hidden,
                                                bool showDetails) {
    const auto &entry = lane.entry;
    ArenaLaneBodyContent made;
    // Notes name limits and capabilities that identify a model, so they wait for the reveal.
    if (!lane.notes.empty() && !hidden) {
        made.notes = Notes{notesTitle(lane.notes), {}};
        for (const auto &note : lane.notes) {
            made.notes->lines.push_back("• " + note);
        }
    }
    // While the lane runs its text is in liveText; afterwards the saved entry holds it. The
    // placeholders below follow from this choice, not from the status alone.
    made.answer = lane.isActive ? lane.liveText : entry.text;
    if (made.answer.empty()) {
        if (lane.isActive) {
            made.showsActivity = true;
            made.placeholder = lane.isLoadingModel ? "Loading the model into memory…"
                                                   : "Waiting for the first token…";
        } else if (entry.status == ArenaEntryStatus::complete) {
            // A failed lane without text gets no placeholder; the failure card below does the
            // explaining when the entry carries an error.
            made.placeholder = "The model returned no text.";
        } else if (entry.status == ArenaEntryStatus::stopped) {
            made.placeholder = "Stopped before any text arrived.";
        }
    }
    // An error still on the entry is held back while the lane runs.
    if (entry.error && !lane.isActive) {
        const auto &error = *entry.error;
        const auto errorCase = error.errorCase();
        // Tested before the kind of error, so that neither the error's own title and message nor
        // an "Open Models" button, which would point to a credential problem, shows up on a hidden
        // lane.
        if (hidden) {
            made.error = ErrorCard{"This model failed",
                                   "The reason is hidden with the model's identity. Reveal the "
                                   "models to read it, or try again.",
                                   "Try again", ArenaLaneErrorAction::retry};
        } else if (errorCase == core::ZorvaError::Case::missingCredential ||
                   errorCase == core::ZorvaError::Case::unauthorized) {
            // Sending the prompt again would meet the same missing or refused credential, so the
            // button leads to the models instead of retrying.
            made.error = ErrorCard{error.title(), error.message(), "Open Models",
                                   ArenaLaneErrorAction::openModels};
        } else {
            made.error =
                ErrorCard{error.title(), error.message(), "Try again", ArenaLaneErrorAction::retry};
        }
    }
    // Independent of showDetails and hidden, so the notice also appears in the compare list and in
    // blind mode.
    made.showsLimitNotice = !lane.isActive && arenaLaneContent::reachedLimit(entry);
    if (showDetails && !lane.isActive && entry.status != ArenaEntryStatus::pending) {
        // Without reported usage an empty TokenUsage stands in, so the input and output rows still
        // appear, without values. The cached and reasoning rows are added only when reported, and
        // a reported 0 counts.
        const auto usage = entry.usage.value_or(core::TokenUsage{});
        std::vector<DetailRow> rows;
        rows.push_back({"Input tokens",
                        arenaLaneContent::stdText(tokenCountText(usage.inputTokens)),
                        {},
                        false});
        rows.push_back({"Output tokens",
                        arenaLaneContent::stdText(tokenCountText(usage.outputTokens)),
                        {},
                        false});
        if (usage.cachedInputTokens) {
            rows.push_back({"Cached input tokens",
                            arenaLaneContent::stdText(tokenCountText(usage.cachedInputTokens)),
                            {},
                            false});
        }
        if (usage.reasoningTokens) {
            rows.push_back({"Reasoning tokens",
                            arenaLaneContent::stdText(tokenCountText(usage.reasoningTokens)),
                            {},
                            false});
        }
        rows.push_back({"Stop reason", stopReasonText(entry.stopReason), {}, false});
        // One row takes the place of the four that would name the model or its price. With neither
        // cached nor reasoning tokens, a hidden lane has 2 + 1 + 1 = 4 rows and a revealed one 2 +
        // 1 + 4 = 7.
        if (hidden) {
            rows.push_back({"Cost and model identity", "Hidden until reveal", {}, false});
        } else {
            DetailRow basis{"Cost basis", {}, {}, false};
            if (entry.cost) {
                basis.value = basisText(entry.cost->basis);
                if (entry.cost->pricingAsOf) {
                    // The price date goes into `source`, apart from the value, and only when the
                    // estimate carries one.
                    basis.source = "Prices as of " + *entry.cost->pricingAsOf;
                }
            }
            rows.push_back(std::move(basis));
            rows.push_back({"Model reported by the provider", entry.reportedModel, {}, true});
            rows.push_back({"Served by", entry.servedBy, {}, false});
            rows.push_back({"Requested model", entry.model.modelID, {}, true});
        }
        made.details = std::move(rows);
    }
    return made;
}

// Makes three buttons in a fixed order, with stop and retry sharing the first place. The label
// ends up in the accessible names, so the caller must pass the blind label while the lane is
// hidden. It also takes part in comparing buttons, so a new label makes ArenaLaneActions rebuild
// its row.
ArenaLaneActionsContent ArenaLaneActionsContent::make(const ArenaLane &lane,
                                                      const std::string &label, bool blindHidden) {
    const auto &entry = lane.entry;
    // Tells the object names of a session's lanes apart: reveal order 2 gives "arena-stop-2",
    // "arena-retry-2" and "arena-pick-2".
    const auto order = fmt::format("{}", entry.revealOrder);
    const auto &answer = lane.isActive ? lane.liveText : entry.text;
    ArenaLaneActionsContent made;
    if (lane.isActive) {
        made.buttons.push_back({.action = ArenaLaneAction::stop,
                                .title = "Stop",
                                .symbol = "stop.fill",
                                .accessibleName = "Stop " + label,
                                .objectName = "arena-stop-" + order});
    } else {
        made.buttons.push_back(
            {.action = ArenaLaneAction::retry,
             .title = "Retry",
             .symbol = "arrow.clockwise",
             .accessibleName = "Retry " + label,
             .hint = "Sends the same prompt to this model again and replaces its answer",
             .objectName = "arena-retry-" + order});
    }
    // Enabled as soon as there is any text, so a partial answer can be copied while it still
    // streams.
    made.buttons.push_back({.action = ArenaLaneAction::copy,
                            .title = "Copy",
                            .symbol = "doc.on.doc",
                            .enabled = !answer.empty(),
                            .accessibleName = "Copy the answer of " + label});
    const bool picked = entry.isWinner;
    // The default fits a lane that is already picked, where pressing again takes the choice back.
    // For the others the hint warns when picking will also end blind mode.
    std::string hint = "Clears your preference";
    if (!picked) {
        hint = blindHidden ? "Records your preference and reveals the models"
                           : "Records your own preference";
    }
    // Stricter than copying: the lane must have ended and its saved text must not be empty, so
    // live text alone cannot be preferred.
    made.buttons.push_back({.action = ArenaLaneAction::prefer,
                            .title = picked ? "Your pick" : "I prefer this",
                            .symbol = picked ? "heart.fill" : "heart",
                            .enabled = !lane.isActive && !entry.text.empty(),
                            .selected = picked,
                            .accessibleName = picked
                                                  ? label + " is your pick"
                                                  : "Mark " + label + " as the answer you prefer",
                            .hint = std::move(hint),
                            .objectName = "arena-pick-" + order});
    return made;
}

ArenaPromptCardContent ArenaPromptCardContent::make(const persistence::ArenaSessionRecord &session,
                                                    bool open, const std::string &date) {
    ArenaPromptCardContent made;
    made.prompt = session.prompt;
    made.promptLines = open ? 0 : 3;
    // Trimming serves the blank test only; the system text is passed on with its original spacing.
    if (open && !core::text::trimmed(session.system).empty()) {
        made.system = session.system;
    }
    const auto &parameters = session.parameters;
    // Each parameter is tested for presence, not for its value, so a temperature of 0 still gets a
    // badge, written "Temperature 0.00". Parameters left unset have none.
    if (parameters.maxOutputTokens) {
        made.badges.push_back({fmt::format("Max {} tokens", *parameters.maxOutputTokens),
                               "text.append", Tone::neutral});
    }
    if (parameters.temperature) {
        made.badges.push_back({fmt::format("Temperature {:.2f}", *parameters.temperature),
                               "thermometer.medium", Tone::neutral});
    }
    if (parameters.reasoning) {
        made.badges.push_back({"Reasoning " + std::string(core::rawValue(*parameters.reasoning)),
                               "brain", Tone::neutral});
    }
    if (session.blind) {
        made.badges.push_back({"Blind", "eye.slash", Tone::accent});
    }
    // The date is added unconditionally, so a session with no parameters set still shows one
    // badge.
    made.badges.push_back({date, "calendar", Tone::neutral});
    return made;
}

} // namespace zorva::ui
