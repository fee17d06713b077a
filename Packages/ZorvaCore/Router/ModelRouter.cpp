/*
 * Chooses the model for a task from a list of candidates, or throws RoutingError::noSuitableModel
 * when none fits. decide filters the candidates, ranks the eligible ones by the rule of the mode,
 * takes the first as the choice and draws the fallbacks from the rest. Manual mode skips the
 * ranking and accepts only the selected model. The working lists hold pointers into the caller's
 * span, so the candidates have to stay in place until the call returns. No state is kept between
 * calls, and mayFailOver answers separately whether an error permits trying another model.
 */
#include "ZorvaCore/Router/ModelRouter.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Router/ExecutionLocation.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <limits>
#include <string>
#include <utility>

namespace zorva::core {

// Negative token counts are raised to 0, so that they cannot lower the context check or the cost:
// -5 input and 200 output tokens become 0 and 200.
TaskRequirements::TaskRequirements(TaskKind kind, NeedsVision needsVision, NeedsTools needsTools,
                                   std::int64_t inputTokens, std::int64_t outputTokens)
    : kind(kind)
    , needsVision(needsVision == NeedsVision::yes)
    , needsTools(needsTools == NeedsTools::yes)
    , inputTokens(std::max<std::int64_t>(inputTokens, 0))
    , outputTokens(std::max<std::int64_t>(outputTokens, 0)) {}

namespace ModelRouter {
namespace {

using Candidates = std::vector<const RouteCandidate *>;

std::string device() {
    return std::string(DeviceName::noun);
}

// The tokens of prompt and answer together, saturating rather than overflowing.
std::int64_t tokensNeeded(const TaskRequirements &task) {
    return numbers::saturatingAdd(task.inputTokens, task.outputTokens);
}

// The reason the filter rejects a candidate, or absent when it is eligible.
std::optional<std::string> rejection(RoutingMode mode, const TaskRequirements &task,
                                     const RouteCandidate &candidate,
                                     const RoutingContext &context) {
    // The first check that fails supplies the reason, so the order decides what the user reads. A
    // candidate with its own unavailableReason reports that one even when the device is also
    // offline.
    if (candidate.unavailableReason) {
        return *candidate.unavailableReason;
    }
    if (mode == RoutingMode::localOnly && !candidate.isOnDevice()) {
        return "On-device only mode: this model is not on this " + device() + ".";
    }
    // In on-device only mode a cloud candidate has already been turned away above, so this reason
    // appears in the other modes.
    if (context.isOffline && !candidate.isOnDevice()) {
        return "This " + device() + " is offline.";
    }
    const auto &capabilities = candidate.info.capabilities;
    if (task.needsVision && !capabilities.contains(Capability::vision)) {
        return std::string("It cannot read images.");
    }
    if (task.needsTools && !capabilities.contains(Capability::tools)) {
        return std::string("It cannot call tools.");
    }
    // A candidate with no known context length passes. An exact fit passes too: with 6000 input
    // and 2000 output tokens, a context of 8000 is accepted and one of 7999 is rejected.
    if (const auto contextLength = candidate.info.contextLength) {
        const std::int64_t needed = tokensNeeded(task);
        if (*contextLength < needed) {
            return "The request needs about " + numbers::decimal(needed) +
                   " tokens; its context holds " + numbers::decimal(*contextLength) + ".";
        }
    }
    return std::nullopt;
}

// The result of one filter pass. rejected and rejectedCandidates run in parallel, entry i of one
// belonging to entry i of the other, and decideManually relies on that to find a reason.
struct Filtered {
    Candidates eligible;
    std::vector<RouteRecord::Skipped> rejected;
    // The candidate behind each rejected entry.
    Candidates rejectedCandidates;
};

// Puts each candidate in either the eligible or the rejected lists, keeping the input order, which
// later settles ties in the stable sorts.
Filtered filter(RoutingMode mode, const TaskRequirements &task,
                std::span<const RouteCandidate> candidates, const RoutingContext &context) {
    Filtered out;
    out.eligible.reserve(candidates.size());
    // The loop variable has to be a reference: the lists store its address, and the address of a
    // copy would dangle after the iteration.
    for (const auto &candidate : candidates) {
        if (auto reason = rejection(mode, task, candidate, context)) {
            // Both lists grow together here, which keeps their indexes aligned.
            out.rejected.push_back({candidate.info.displayName, std::move(*reason)});
            out.rejectedCandidates.push_back(&candidate);
        } else {
            out.eligible.push_back(&candidate);
        }
    }
    return out;
}

// The sort is stable, so candidates that preferredFirst cannot tell apart stay in input order.
void sortPreferredFirst(Candidates &list) {
    std::stable_sort(
        list.begin(), list.end(),
        [](const RouteCandidate *a, const RouteCandidate *b) { return preferredFirst(*a, *b); });
}

// Measured speed first; unmeasured models by preference.
void sortFastestFirst(Candidates &list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const RouteCandidate *a, const RouteCandidate *b) {
                         // isUsable() has to imply that tokensPerSecond is present, because the
                         // comparison below dereferences it on the strength of that check alone.
                         const bool aUsable = a->observed && a->observed->isUsable();
                         const bool bUsable = b->observed && b->observed->isUsable();
                         if (aUsable && bUsable &&
                             *a->observed->tokensPerSecond != *b->observed->tokensPerSecond) {
                             return *a->observed->tokensPerSecond > *b->observed->tokensPerSecond;
                         }
                         // A measured model precedes an unmeasured one however slow it is: 5
                         // tokens/s beats a favourite without a usable measurement. Two equal
                         // speeds, like two unmeasured models, fall through to preference.
                         if (aUsable != bUsable) {
                             return aUsable;
                         }
                         return preferredFirst(*a, *b);
                     });
}

// Cheapest first, unpriced last; equal costs by preference.
void sortCheapestFirst(Candidates &list, const TaskRequirements &task) {
    // Infinity sorts after every finite cost, and two infinities compare equal, so unpriced models
    // are ordered among themselves by preference. Costs of 0.02, none and 0 come out as 0, 0.02,
    // none.
    constexpr double unpriced = std::numeric_limits<double>::infinity();
    // Each cost is worked out once before the sort, so the comparisons only read it.
    std::vector<std::pair<const RouteCandidate *, double>> priced;
    priced.reserve(list.size());
    for (const RouteCandidate *candidate : list) {
        priced.emplace_back(candidate, cost(*candidate, task).value_or(unpriced));
    }
    std::stable_sort(priced.begin(), priced.end(), [](const auto &a, const auto &b) {
        if (a.second != b.second) {
            return a.second < b.second;
        }
        return preferredFirst(*a.first, *b.first);
    });
    // priced has exactly one entry for each element of list, so the sorted pointers overwrite the
    // list in place.
    std::transform(priced.begin(), priced.end(), list.begin(),
                   [](const auto &entry) { return entry.first; });
}

Candidates joined(Candidates first, const Candidates &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

struct Ranking {
    Candidates ordered;
    std::string firstReason;
};

// The label of a heavy request in the balanced mode's reason.
std::string heavyLabel(TaskKind kind) {
    // A demanding kind gives the label even when the prompt is also long. A heavy request of any
    // other kind can only be heavy through its token count, hence the word below.
    if (isDemanding(kind)) {
        return text::lowercased(title(kind));
    }
    return "long";
}

// Decides only which group goes first; both arrive already sorted from rank, and the order inside
// each is kept. The other group is appended so that it can still supply fallbacks.
Ranking balanced(const TaskRequirements &task, const Candidates &onDevice, const Candidates &cloud,
                 const RoutingContext &context) {
    // The limit itself still counts as small: a prompt of exactly smallPromptTokens is heavy only
    // if its kind is demanding.
    const bool heavy = task.inputTokens > smallPromptTokens || isDemanding(task.kind);
    if (!heavy && !onDevice.empty() && !context.deviceIsConstrained) {
        return {joined(onDevice, cloud), "Balanced mode: a short " +
                                             text::lowercased(title(task.kind)) +
                                             " request stays on this " + device() + "."};
    }
    // Reached when the request is heavy, the device is constrained or no on-device model is
    // eligible. Without a cloud model the on-device list is used even so; it cannot be empty here,
    // since decide throws before ranking when nothing is eligible.
    if (cloud.empty()) {
        return {onDevice,
                "Balanced mode: no cloud model is available, so an on-device model is used."};
    }
    std::string reason;
    if (!heavy && context.deviceIsConstrained) {
        reason = "Balanced mode: this " + device() + " is warm, so a cloud model is used.";
    } else if (!heavy) {
        // A short request that no on-device model can take: not a long one.
        reason = "Balanced mode: no on-device model is available, so a cloud model is used.";
    } else {
        reason = "Balanced mode: a " + heavyLabel(task.kind) + " request goes to a cloud model.";
    }
    return {joined(cloud, onDevice), std::move(reason)};
}

// Orders the eligible candidates for a mode and gives the first sentence of the explanation.
// Manual mode does not reach this function, because decide hands it to decideManually.
Ranking rank(RoutingMode mode, const TaskRequirements &task, Candidates eligible,
             const RoutingContext &context) {
    // The cost and speed modes rank on-device and cloud models in one list, while the modes after
    // them treat the two as separate groups.
    if (mode == RoutingMode::costOptimized) {
        sortCheapestFirst(eligible, task);
        return {std::move(eligible), "Lowest cost mode: the cheapest model that can do this task."};
    }
    if (mode == RoutingMode::performanceOptimized) {
        sortFastestFirst(eligible);
        return {std::move(eligible), "Fastest mode: ranked on speeds measured on this " + device() +
                                         ". TEVK Zorva does not measure answer quality."};
    }
    Candidates onDevice;
    Candidates cloud;
    for (const RouteCandidate *candidate : eligible) {
        (candidate->isOnDevice() ? onDevice : cloud).push_back(candidate);
    }
    // On-device models are ordered by measured speed, cloud models by preference alone.
    sortFastestFirst(onDevice);
    sortPreferredFirst(cloud);
    if (mode == RoutingMode::cloudPreferred) {
        // The reason has to be chosen before cloud is moved from below, since its emptiness means
        // nothing reliable afterwards.
        std::string reason = cloud.empty()
                                 ? "No cloud model is available, so an on-device model is used."
                                 : "Cloud preferred mode.";
        return {joined(std::move(cloud), onDevice), std::move(reason)};
    }
    if (mode == RoutingMode::balanced) {
        return balanced(task, onDevice, cloud, context);
    }
    // On-device only: the filter has left no cloud candidate.
    return {std::move(onDevice),
            "On-device only mode: the request stays on this " + device() + "."};
}

// Too few samples give a fixed sentence; enough samples with neither figure present give no line
// at all. With 12 samples, 42.4 tokens/s and 0.83 s, the line reads "Measured here over 12
// answers: 42 tokens/s, first token in 0.8 s."
std::optional<std::string> speedLine(const RouteCandidate &candidate) {
    const auto &observed = candidate.observed;
    if (!observed || observed->samples < ObservedPerformance::minimumSamples) {
        return "No speed measurement on this " + device() + " yet for this model.";
    }
    std::string parts;
    if (observed->tokensPerSecond) {
        parts = fmt::format("{:.0f} tokens/s", *observed->tokensPerSecond);
    }
    if (observed->timeToFirstToken) {
        if (!parts.empty()) {
            parts += ", ";
        }
        parts += fmt::format("first token in {:.1f} s", *observed->timeToFirstToken);
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    return "Measured here over " + numbers::decimal(observed->samples) + " answers: " + parts + ".";
}

// The estimate comes from the same cost function that ranks the lowest cost mode, so a cloud model
// without pricing leaves estimatedCostUSD absent instead of zero.
RouteRecord record(RoutingMode mode, const TaskRequirements &task, const RouteCandidate &chosen,
                   std::vector<std::string> reasons) {
    return RouteRecord{
        .mode = mode,
        .task = task.kind,
        .selected = chosen.info.ref,
        .selectedName = chosen.info.displayName,
        .location = executionLocation(chosen.info.ref.provider),
        .reasons = std::move(reasons),
        .estimatedCostUSD = cost(chosen, task),
        .fallbackHistory = {},
        .decidedAt = now(),
    };
}

// Returns the selected model or throws; it does not substitute another model and offers no
// fallbacks. The filter still runs over all candidates, so the decision can list the rejected ones
// and a refusal can say why.
RouteDecision decideManually(const TaskRequirements &task,
                             std::span<const RouteCandidate> candidates,
                             const RoutingContext &context) {
    if (!context.manual) {
        throw RoutingError::noSuitableModel("No model is selected for this conversation.");
    }
    const ModelRef &selected = *context.manual;
    Filtered filtered = filter(RoutingMode::manual, task, candidates, context);
    const auto isSelected = [&](const RouteCandidate *candidate) {
        return candidate->info.ref == selected;
    };
    const auto chosen =
        std::find_if(filtered.eligible.begin(), filtered.eligible.end(), isSelected);
    if (chosen != filtered.eligible.end()) {
        return RouteDecision{
            .record = record(RoutingMode::manual, task, **chosen, {"You chose this model."}),
            .fallbacks = {},
            .rejected = std::move(filtered.rejected),
        };
    }
    // The selected model's own rejection, found by the candidate rather than by its display
    // name, which another candidate may share.
    const auto rejected = std::find_if(filtered.rejectedCandidates.begin(),
                                       filtered.rejectedCandidates.end(), isSelected);
    if (rejected != filtered.rejectedCandidates.end()) {
        // The position in rejectedCandidates is also the position of the matching reason in
        // rejected.
        const auto index = static_cast<std::size_t>(rejected - filtered.rejectedCandidates.begin());
        throw RoutingError::noSuitableModel("The selected model cannot take this request: " +
                                            filtered.rejected[index].reason);
    }
    // The selected reference matches none of the candidates, eligible or rejected.
    throw RoutingError::noSuitableModel("The selected model is not available.");
}

} // namespace

// Orders favourites first, then the lower recency value, then the display name. Candidates equal
// in all three give false both ways round, as a strict ordering for std::stable_sort requires.
bool preferredFirst(const RouteCandidate &a, const RouteCandidate &b) {
    if (a.isFavorite != b.isFavorite) {
        return a.isFavorite;
    }
    // A missing recency counts as the largest value, so a model with recency 3 precedes one with
    // none, and two with none are compared by name.
    constexpr std::int64_t notRecent = std::numeric_limits<std::int64_t>::max();
    const std::int64_t aRecency = a.recency.value_or(notRecent);
    const std::int64_t bRecency = b.recency.value_or(notRecent);
    if (aRecency != bRecency) {
        return aRecency < bRecency;
    }
    return text::localizedCaseInsensitiveCompare(a.info.displayName, b.info.displayName) < 0;
}

// Absent means that the price is unknown, which callers must keep apart from 0, the cost of an
// on-device model whatever pricing it carries.
std::optional<double> cost(const RouteCandidate &candidate, const TaskRequirements &task) {
    if (candidate.isOnDevice()) {
        return 0.0;
    }
    if (!candidate.info.pricing) {
        return std::nullopt;
    }
    const Pricing &pricing = *candidate.info.pricing;
    // Prices are per million tokens: 2000 input tokens at 3 and 500 output tokens at 15 give (6000
    // + 7500) / 1,000,000 = 0.0135.
    return (pricing.inputPerMTok * static_cast<double>(task.inputTokens) +
            pricing.outputPerMTok * static_cast<double>(task.outputTokens)) /
           1'000'000.0;
}

RouteDecision decide(RoutingMode mode, const TaskRequirements &task,
                     std::span<const RouteCandidate> candidates, const RoutingContext &context) {
    if (mode == RoutingMode::manual) {
        return decideManually(task, candidates, context);
    }
    Filtered filtered = filter(mode, task, candidates, context);
    if (filtered.eligible.empty()) {
        // This check comes before the offline one, so in on-device only mode the user gets the
        // advice about downloading or changing the mode even without a connection.
        if (mode == RoutingMode::localOnly) {
            throw RoutingError::noSuitableModel(
                "No model on this " + device() +
                " can take this request. Download one in Models, or change the routing mode.");
        }
        if (context.isOffline) {
            throw RoutingError::noSuitableModel(
                "This " + device() + " is offline and no on-device model can take this request.");
        }
        throw RoutingError::noSuitableModel("No available model can take this request.");
    }

    // Only the eligible list is moved out; filtered.rejected stays intact for the decision
    // returned at the end.
    Ranking ranking = rank(mode, task, std::move(filtered.eligible), context);
    // front() and begin() + 1 below both need at least one element.
    if (ranking.ordered.empty()) {
        throw RoutingError::noSuitableModel("No available model can take this request.");
    }
    const RouteCandidate &chosen = *ranking.ordered.front();

    // The reason from the ranking comes first, and the lines about the chosen model follow it.
    std::vector<std::string> reasons{std::move(ranking.firstReason)};
    if (chosen.isFavorite) {
        reasons.emplace_back("It is one of your favourites.");
    }
    if (auto line = speedLine(chosen)) {
        reasons.push_back(std::move(*line));
    }
    // The filter has rejected models that lack a needed capability, so this sentence and the one
    // about tools hold for whichever model was chosen.
    if (task.needsVision) {
        reasons.emplace_back("It can read images.");
    }
    if (task.needsTools) {
        reasons.emplace_back("It can call tools.");
    }

    // A request that runs on this computer never falls back to a cloud model.
    std::vector<ModelRef> fallbacks;
    // The limit counts only the fallbacks kept, so skipped cloud models take no place. If an
    // on-device model is chosen and a cloud and another on-device model follow, only the latter is
    // added. A chosen cloud model may fall back to either kind.
    for (auto it = ranking.ordered.begin() + 1;
         it != ranking.ordered.end() && fallbacks.size() < maximumFallbacks; ++it) {
        if (chosen.isOnDevice() && !(*it)->isOnDevice()) {
            continue;
        }
        fallbacks.push_back((*it)->info.ref);
    }

    return RouteDecision{
        .record = record(mode, task, chosen, std::move(reasons)),
        .fallbacks = std::move(fallbacks),
        .rejected = std::move(filtered.rejected),
    };
}

// Once output has been produced the answer is no, whatever the error. Otherwise the error case
// alone decides.
bool mayFailOver(const ZorvaError &error, ProducedOutput producedOutput) {
    if (producedOutput == ProducedOutput::yes) {
        return false;
    }
    // The cases are listed without a default, so a compiler that checks enum switches can point
    // out a new one that has not been sorted into either group.
    switch (error.errorCase()) {
    case ZorvaError::Case::missingCredential:
    case ZorvaError::Case::unauthorized:
    case ZorvaError::Case::rateLimited:
    case ZorvaError::Case::quotaExceeded:
    case ZorvaError::Case::modelNotFound:
    case ZorvaError::Case::overloaded:
    case ZorvaError::Case::server:
    case ZorvaError::Case::network:
    case ZorvaError::Case::local:
    case ZorvaError::Case::timeout:
        return true;
    case ZorvaError::Case::forbidden:
    case ZorvaError::Case::contextTooLong:
    case ZorvaError::Case::contentFiltered:
    case ZorvaError::Case::invalidRequest:
    case ZorvaError::Case::insecureEndpoint:
    case ZorvaError::Case::decoding:
    case ZorvaError::Case::protocolViolation:
    case ZorvaError::Case::unsupported:
    case ZorvaError::Case::internalFailure:
    case ZorvaError::Case::cancelled:
        return false;
    }
    // Reached only by a value outside the listed cases, which does not fail over.
    return false;
}

} // namespace ModelRouter
} // namespace zorva::core
