#pragma once

// Which model answers and which may take over: the conversation's routing mode and the routing
// step. The start of an answer on the controller's answer worker and the fallback loop that
// tries the candidates one after another are the controller's (ChatController::run, defined in
// ChatRouting.cpp).

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Router/ModelRouter.hpp"
#include "ZorvaCore/Router/RouteCandidate.hpp"
#include "ZorvaCore/Router/RouteRecord.hpp"
#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaUI/Chat/WindowRead.hpp"

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorva::persistence {
class ZorvaStore;
} // namespace zorva::persistence

namespace zorva::ui {

class ChatController;

// The reason a cloud candidate is unavailable while the prompt holds attachments the user has
// not allowed its provider to receive.
inline constexpr std::string_view noUploadConsentReason =
    "Attachments are only sent to this provider with your consent.";

// The model to answer with and, unless routing is manual, the decision that chose it.
struct Routed {
    core::ModelRef model;
    std::optional<core::RouteDecision> decision;
};

// The conversation's mode, else its project's, else manual.
[[nodiscard]] core::RoutingMode routingMode(const ChatController &controller);

// The timings of recent answers per model id, as routing weighs them; empty when they cannot
// be read. Blocking: on a worker.
using Observations = std::unordered_map<std::string, core::ObservedPerformance>;
[[nodiscard]] Observations observations(const persistence::ZorvaStore &store, core::Date now);

// What routing weighs that only the GUI thread reads, taken when routing starts so that the
// decision can be made on a worker: the project's mode, the routing context, the candidates
// (their observations still empty) and the upload consent of every kind.
struct RouteBasis {
    std::optional<core::RoutingMode> projectMode;
    core::RoutingContext context;
    std::vector<core::RouteCandidate> candidates;
    std::function<bool(core::ProviderKind)> consent;
};
[[nodiscard]] RouteBasis routeBasis(const ChatController &controller);

// The one routing decision of every answer that is routed (send, edit and resend, generate),
// made in the job that begins the answer: over the last `window` messages of `shown` and their
// attachments, in the conversation's mode (as `shown` read it, else `conversation`'s), else the
// basis's project mode. The conversation's model without a decision when there is no basis or
// the mode is manual. Any thread. Throws a ZorvaError (unsupported, with the router's
// explanation) when no model suits.
[[nodiscard]] Routed decideRoute(const std::optional<RouteBasis> &basis,
                                 const persistence::ConversationRecord &conversation,
                                 const WindowRead &shown, const Observations &observed);

// Marks the cloud candidates whose provider has no upload consent unavailable (the reason
// above); candidates already unavailable keep their reason.
void withholdWithoutConsent(std::vector<core::RouteCandidate> &candidates,
                            const std::function<bool(core::ProviderKind)> &consent);

} // namespace zorva::ui
