/*
 * Turns the event stream of an agent run into a timeline for the GUI and a stored audit trail of
 * steps. begin() starts a pump that pulls events one at a time; Work applies each to its own copy
 * of the state, writes the matching steps, and gathers the changes in an Update. That Update is
 * posted to apply(), which replays the item moves on m_state, signals what changed and calls the
 * finish action at the end. The two copies must start equal and the updates must be applied in the
 * order they were made, since the moves refer to items by index.
 */
#include "ZorvaUI/Agents/AgentRunSession.hpp"

#include "ZorvaAgents/AgentModel/AgentEvent.hpp"
#include "ZorvaAgents/AgentModel/BudgetKind.hpp"
#include "ZorvaAgents/AgentModel/PlanTool.hpp"
#include "ZorvaAgents/AgentRunner/AgentRun.hpp"
#include "ZorvaAgents/Delegation/DelegateTool.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

namespace zorva::ui {

using agents::AgentEvent;
using persistence::AgentStepDraft;
using persistence::AgentStepKind;
using StoredDecision = persistence::ApprovalDecision;
using StoredStatus = persistence::AgentRunStatus;

namespace {

// The store keeps just approved or denied; whatever more the decision says survives in the text of
// the approvalDecision step, which is written from label().
StoredDecision storedDecision(const agents::ApprovalDecision &decision) {
    return decision.isAllowed() ? StoredDecision::approved : StoredDecision::denied;
}

// Gives a step stamped with the current time. Callers that know more set output, usage, costUSD or
// finishedAt on the returned draft before they record it.
AgentStepDraft draft(AgentStepKind kind, std::optional<std::string> toolName, std::string text,
                     std::optional<core::JSONValue> input = std::nullopt,
                     std::optional<StoredDecision> approval = std::nullopt) {
    return AgentStepDraft(kind, std::move(toolName), std::move(text), std::move(input),
                          std::nullopt, approval, std::nullopt, std::nullopt, core::now(),
                          std::nullopt);
}

// Starts with a line break so that it can be joined straight onto a summary: warnings "a" and "b"
// give "\nWarnings: a b". With no warnings the result is empty and the summary stays as it was.
std::string warningsLine(const agents::ApprovalRequest &request) {
    if (request.warnings.empty()) {
        return {};
    }
    std::string line = "\nWarnings: ";
    for (std::size_t i = 0; i < request.warnings.size(); ++i) {
        line += (i == 0 ? "" : " ") + request.warnings[i];
    }
    return line;
}

// The growth of a running total. Totals of 1200 and then 1500 give 300; a total that shrinks from
// 250 to 100 gives 0 and not -150. A missing newer count stays missing, so that "not reported" is
// not turned into zero, while a missing older count is taken as 0.
std::optional<std::int64_t> countBetween(std::optional<std::int64_t> newer,
                                         std::optional<std::int64_t> older) {
    if (!newer) {
        return std::nullopt;
    }
    return std::max<std::int64_t>(0, *newer - older.value_or(0));
}

} // namespace

// One change for the GUI thread: the fields the pump owns, as they stand after an event, and
// the timeline's moves with the items they bring.
struct AgentRunSession::Update {
    AgentRunSessionState fields;
    struct Move {
        AgentItemChange change;
        // Holds the new item for appended and replaced moves, which apply() dereferences without a
        // check. It is empty for a removed move.
        std::optional<AgentTimelineItem> item;
    };
    std::vector<Move> moves;
    // Messages to announce once, kept apart from the fields because they are not state: apply()
    // emits them and they are not compared with earlier ones.
    std::vector<std::string> announcements;
    bool finished = false;
};

// The pump's side of a session: the working fields and its own copy of the state, applied one
// event at a time on the pump's thread, store writes included.
struct AgentRunSession::Work {
    Work(agents::AgentProfile profile, std::string recordID,
         std::shared_ptr<persistence::ZorvaStore> store)
        : profile(std::move(profile))
        , recordID(std::move(recordID))
        , store(std::move(store)) {}

    const agents::AgentProfile profile;
    const std::string recordID;
    const std::shared_ptr<persistence::ZorvaStore> store;
    std::stop_token stop;

    // `items` stays empty here; the timeline is `items` below.
    AgentRunSessionState fields;
    std::vector<AgentTimelineItem> items;
    // Points at the Update being filled, and is set only while step() runs its body. Code that
    // adds moves or announcements must therefore run inside step().
    Update *out = nullptr;

    std::int64_t nextID = 0;
    // The id of the text item that further deltas extend. It is empty when the next delta must
    // open a new item.
    std::optional<std::int64_t> openText;
    // The whole text of the current model message so far, not just the latest delta. It feeds both
    // the open text item and the modelMessage step.
    std::string pendingText;
    std::optional<core::TokenUsage> pendingUsage;
    // The run's total at the last usage report, from which the next report's share is worked out.
    // A resumed session seeds it from the checkpoint, so the first report does not count the
    // earlier usage again.
    core::TokenUsage lastUsage;
    // A call asked for but not yet made: its step is written once it starts or is answered
    // without starting, so a call never made is not stored, and its step never comes before
    // its approval.
    struct AskedCall {
        std::string name;
        // Empty for the run's own calls, "Research sub-agent" for a sub-agent's.
        std::string text;
        core::JSONValue arguments;
    };
    std::map<std::string, AskedCall> askedCalls;
    // Maps a call's id to the id of its stored step, so that a later event can complete that step.
    // An entry exists only if the first write succeeded. Calls of the run and of its sub-agents
    // share this map.
    std::map<std::string, std::string> toolSteps;
    std::map<std::string, std::string> approvalSteps;
    // Ids of planning calls and also of delegation calls, neither of which gets a tool card.
    // ToolFinished uses the set to tell them from ordinary calls.
    std::set<std::string> planCalls;
    // True after resuming from a checkpoint that had a plan: the next PlanUpdated is then taken as
    // a repeat of that plan and adds neither a timeline item nor a step.
    bool planEchoExpected = false;

    // ---- Store writes: none once the session has gone ----

    void noteFailure(const std::exception_ptr &failure) {
        // Each failure overwrites the one before, so the state shows the latest. The text reaches
        // the GUI with the fields of the current Update.
        fields.auditError =
            std::string(auditErrorPrefix) + core::ZorvaError::wrap(failure).message();
    }

    // Runs one store write. An exception ends here as an audit error, so a failing store does not
    // stop the event loop or the writes that follow. After a stop request the write is skipped
    // without an error.
    template <class Write>
    void attempt(Write write) {
        if (stop.stop_requested()) {
            return;
        }
        try {
            write(*store);
        } catch (...) {
            noteFailure(std::current_exception());
        }
    }

    // Gives the new step's id, or nothing if the write was skipped or failed. Callers that must
    // complete the step later keep the id only when there is one.
    std::optional<std::string> record(const AgentStepDraft &step) {
        std::optional<std::string> id;
        attempt([&](const persistence::ZorvaStore &s) {
            id = persistence::appendAgentStep(s, recordID, step).id;
        });
        return id;
    }

    void setRunStatus(StoredStatus status, const std::optional<std::string> &result = std::nullopt,
                      const std::optional<std::string> &error = std::nullopt) {
        attempt([&](const persistence::ZorvaStore &s) {
            persistence::setAgentRunStatus(s, recordID, status, result, error, core::now());
        });
    }

    // Finishes a step that was stored earlier under `key`. An unknown key does nothing, which
    // covers a first write that failed as well as a second result for the same call.
    void completeStep(std::map<std::string, std::string> &steps, const std::string &key,
                      const std::optional<core::JSONValue> &output,
                      std::optional<StoredDecision> approval) {
        const auto found = steps.find(key);
        if (found == steps.end()) {
            return;
        }
        // Copied out before the erase, which destroys the string in the map. The entry goes even
        // if the write below fails, so the completion is tried once.
        const std::string stepID = found->second;
        steps.erase(found);
        attempt([&](const persistence::ZorvaStore &s) {
            persistence::completeAgentStep(s, stepID, output, approval, std::nullopt,
                                           core::now());
        });
    }

    // The step of an asked call that starts now.
    void recordMade(const std::string &callID) {
        const auto asked = askedCalls.find(callID);
        if (asked == askedCalls.end()) {
            return;
        }
        const AskedCall call = std::move(asked->second);
        askedCalls.erase(asked);
        if (auto id =
                record(draft(AgentStepKind::toolCall, call.name, call.text, call.arguments))) {
            toolSteps[callID] = std::move(*id);
        }
    }

    // The result of a call: its step completed, or for a call answered without starting (refused,
    // denied, cut off) its step written with the answer.
    void recordResult(const std::string &callID, const core::JSONValue &output) {
        // Still being in askedCalls means that no ToolStarted came for this call. Its step is then
        // written whole, with finishedAt equal to createdAt, and nothing is left to complete.
        if (const auto asked = askedCalls.find(callID); asked != askedCalls.end()) {
            const AskedCall call = std::move(asked->second);
            askedCalls.erase(asked);
            AgentStepDraft step =
                draft(AgentStepKind::toolCall, call.name, call.text, call.arguments);
            step.output = output;
            step.finishedAt = step.createdAt;
            record(step);
            return;
        }
        completeStep(toolSteps, callID, output, std::nullopt);
    }

    // ---- The timeline ----

    std::int64_t append(AgentTimelineItem::Content content) {
        // Ids start at 1 and are not reused, even when finish() removes an item. Indexes do shift
        // on removal, so openText holds an id while the moves carry indexes.
        items.push_back(AgentTimelineItem{++nextID, std::move(content)});
        out->moves.push_back({{AgentItemChange::Kind::appended, items.size() - 1}, items.back()});
        return nextID;
    }

    // Setting the same content again makes no move, so the GUI is not told of a change that is
    // none.
    void replace(std::size_t index, AgentTimelineItem::Content content) {
        if (items[index].content == content) {
            return;
        }
        items[index].content = std::move(content);
        out->moves.push_back({{AgentItemChange::Kind::replaced, index}, items[index]});
    }

    // Changes the newest card of one type that matches, searching from the end. The change is made
    // on a copy so that replace() can compare it with the item in place; editing the item directly
    // would make the two equal and lose the move. Without a match nothing happens.
    template <class Card, class Matches, class Change>
    void updateNewest(Matches matches, Change change) {
        for (std::size_t i = items.size(); i-- > 0;) {
            const auto *card = std::get_if<Card>(&items[i].content);
            if (card != nullptr && matches(*card)) {
                Card copy = *card;
                change(copy);
                replace(i, std::move(copy));
                return;
            }
        }
    }

    template <class Change>
    void updateTool(const std::string &callID, Change change) {
        updateNewest<AgentToolActivity>(
            [&](const AgentToolActivity &card) { return card.callID == callID; }, change);
    }

    template <class Change>
    void updateDelegate(const std::string &id, Change change) {
        updateNewest<AgentDelegateActivity>(
            [&](const AgentDelegateActivity &card) { return card.id == id; }, change);
    }

    void appendText(const std::string &delta) {
        // The text is gathered first, so that either path below writes the complete message.
        // Deltas "Hel" and "lo" append an item "Hel" and then replace it with "Hello".
        pendingText += delta;
        if (openText) {
            for (std::size_t i = items.size(); i-- > 0;) {
                if (items[i].id == *openText) {
                    replace(i, AgentTimelineItem::Text{pendingText});
                    return;
                }
            }
        }
        openText = append(AgentTimelineItem::Text{pendingText});
    }

    // Closes the current model message and stores it with its usage. It is called from several
    // events, and the first call empties the pending fields: when Usage has already stored the
    // message, the ToolRequested that follows finds no text and no usage and writes nothing. A
    // message with usage but no text is still stored, so its tokens are not lost.
    void flushModelMessage() {
        std::string text = std::exchange(pendingText, {});
        std::optional<core::TokenUsage> usage = std::exchange(pendingUsage, std::nullopt);
        openText.reset();
        if (text.empty() && !usage) {
            return;
        }
        AgentStepDraft step = draft(AgentStepKind::modelMessage, std::nullopt, std::move(text));
        step.usage = std::move(usage);
        record(step);
    }

    // ---- Events ----

    void handle(const AgentEvent &event) {
        // Once the run has an outcome, later events are dropped, so nothing is added after the
        // closing step.
        if (fields.outcome) {
            return;
        }
        // The overload of on() is picked by the payload's type, so a new kind of event needs its
        // own overload here to compile. handleDelegate() differs: it passes over kinds it does not
        // name.
        std::visit([&](const auto &payload) { on(payload); }, event.value());
    }

    void on(const AgentEvent::RunStarted &e) {
        fields.offeredTools = e.info.tools;
        if (e.info.resumedAfterStep > 0) {
            const std::string n = std::to_string(e.info.resumedAfterStep);
            append(AgentTimelineItem::Notice{
                "Resumed after step " + n +
                ". The earlier activity is in this run's audit trail. Files shared before the "
                "app closed must be shared again."});
            record(draft(AgentStepKind::note, std::nullopt, "Resumed after step " + n + "."));
        }
    }

    void on(const AgentEvent::StepStarted &e) {
        // Must come before the step's own item and note, so that the previous message is stored
        // ahead of the new step and its next delta opens a new item below the heading.
        flushModelMessage();
        fields.step = e.step;
        append(AgentTimelineItem::Step{e.step});
        record(draft(AgentStepKind::note, std::nullopt, "Step " + std::to_string(e.step)));
    }

    void on(const AgentEvent::ModelTextDelta &e) { appendText(e.text); }

    void on(const AgentEvent::PlanUpdated &e) {
        // Taken over even when the event is an echo, so the state holds the plan the run reports
        // now.
        fields.plan = e.plan;
        if (std::exchange(planEchoExpected, false)) {
            return;
        }
        append(e.plan);
        record(draft(AgentStepKind::plan, std::string(agents::PlanTool::name), planText(e.plan)));
    }

    void on(const AgentEvent::ToolRequested &e) {
        // The text that led up to the call is stored before the call, and text after it starts a
        // new item below the card.
        flushModelMessage();
        const core::ToolCall &call = e.call;
        // A planning call shows through PlanUpdated instead, so it gets no card and does not add
        // to toolCalls. With planning switched off in the profile, a call of the same name is
        // handled like any other tool.
        if (profile.planningEnabled && call.name == agents::PlanTool::name) {
            planCalls.insert(call.id);
            return;
        }
        fields.toolCalls += 1;
        // A delegation call does count and is stored at once, as its visible card comes from
        // DelegateStarted. It skips askedCalls, so finish() does not take it off the count.
        if (call.name == agents::DelegateTool::name && profile.delegation.enabled) {
            planCalls.insert(call.id);
            record(draft(AgentStepKind::toolCall, call.name, "", call.arguments));
            return;
        }
        append(AgentToolActivity{call.id, call.name, call.arguments,
                                 AgentToolActivity::State::requested, std::nullopt, std::nullopt,
                                 false, {}});
        askedCalls[call.id] = AskedCall{call.name, "", call.arguments};
    }

    void on(const AgentEvent::ApprovalRequested &e) {
        const agents::ApprovalRequest &request = e.request;
        fields.waitingForApproval = true;
        out->announcements.push_back("The agent needs your approval. " + request.summary);
        // The request's id is the id of the call it concerns: it finds the tool card here, and
        // ApprovalResolved looks up the stored step by its callID.
        updateTool(request.id, [](AgentToolActivity &card) {
            card.state = AgentToolActivity::State::awaitingApproval;
        });
        if (auto id = record(draft(AgentStepKind::approvalRequest, request.toolName,
                                   request.summary + warningsLine(request), request.arguments))) {
            approvalSteps[request.id] = std::move(*id);
        }
        setRunStatus(StoredStatus::awaitingApproval);
    }

    void on(const AgentEvent::ApprovalResolved &e) {
        fields.waitingForApproval = false;
        updateTool(e.callID, [&](AgentToolActivity &card) {
            card.approval = e.decision;
            // The card goes back to requested, whatever the decision was. ToolStarted moves it to
            // running if the call goes ahead; a denied call stays here until its ToolFinished or
            // the end of the run.
            if (card.state == AgentToolActivity::State::awaitingApproval) {
                card.state = AgentToolActivity::State::requested;
            }
        });
        const StoredDecision stored = storedDecision(e.decision);
        // A decision leaves two marks in the trail: the request's step is completed with it, and a
        // step of its own is added that carries the exact label.
        completeStep(approvalSteps, e.callID, std::nullopt, stored);
        record(draft(AgentStepKind::approvalDecision, std::nullopt, label(e.decision),
                     std::nullopt, stored));
        setRunStatus(StoredStatus::running);
    }

    void on(const AgentEvent::ToolStarted &e) {
        recordMade(e.callID);
        updateTool(e.callID,
                   [](AgentToolActivity &card) { card.state = AgentToolActivity::State::running; });
    }

    void on(const AgentEvent::ToolFinished &e) {
        // The erase is both the test and the clean-up. A success needs nothing more, because the
        // plan or the sub-agent has its own events.
        if (planCalls.erase(e.callID) > 0) {
            if (!e.isError) {
                return;
            }
            // A failed plan or delegation call has no card: its failure shows as a problem.
            const bool isPlan = e.name == agents::PlanTool::name;
            append(AgentTimelineItem::Problem{
                isPlan ? "The plan could not be recorded: " + e.output : e.output});
            record(draft(AgentStepKind::error,
                         std::string(isPlan ? agents::PlanTool::name : agents::DelegateTool::name),
                         e.output));
            return;
        }
        updateTool(e.callID, [&](AgentToolActivity &card) {
            card.state = AgentToolActivity::State::finished;
            card.output = e.output;
            card.isError = e.isError;
            card.flagged = e.flagged;
        });
        recordResult(e.callID, toolResult(e));
    }

    // The stored form of a result. The "flagged" key is present only when there are findings, each
    // with its category and excerpt.
    static core::JSONValue toolResult(const AgentEvent::ToolFinished &e) {
        core::JSONValue::Object result{{"text", e.output}, {"isError", e.isError}};
        if (!e.flagged.empty()) {
            core::JSONValue::Array flagged;
            for (const agents::InjectionFinding &finding : e.flagged) {
                flagged.emplace_back(core::JSONValue::Object{
                    {"category", std::string(core::rawValue(finding.category))},
                    {"excerpt", finding.excerpt}});
            }
            result.emplace("flagged", std::move(flagged));
        }
        return result;
    }

    void on(const AgentEvent::Usage &e) {
        // Reports carry totals for the whole run, while a step stores its own share. If the total
        // goes from 1000 to 1600 input tokens, the message flushed below is stored with 600. The
        // difference must be taken before lastUsage moves on, or it would come out as 0.
        pendingUsage = difference(e.total, lastUsage);
        lastUsage = e.total;
        fields.usage = e.total;
        fields.cost = e.cost;
        fields.hasUsageReport = true;
        flushModelMessage();
    }

    void on(const AgentEvent::BudgetWarned &e) {
        append(e.warning);
        record(draft(AgentStepKind::note, std::nullopt,
                     "Budget warning (" + std::string(agents::label(e.warning.kind)) +
                         "): " + e.warning.message));
    }

    void on(const AgentEvent::CheckpointSaved &e) {
        // Encoding happens inside the attempt, so that a failure there is noted like a failed
        // write. The key depends only on the run's record, so a run has one checkpoint entry,
        // which finish() removes.
        attempt([&](const persistence::ZorvaStore &s) {
            const std::string encoded = e.checkpoint.encoded();
            persistence::setSetting(s, checkpointKey(recordID),
                                    std::vector<std::uint8_t>(encoded.begin(), encoded.end()));
        });
    }

    void on(const AgentEvent::ToolRetried &e) {
        append(AgentTimelineItem::Notice{AgentToolCatalog::title(e.name) + " failed (" + e.reason +
                                         ") and is being tried once more."});
        record(draft(AgentStepKind::note, e.name, "Retried once after: " + e.reason));
    }

    void on(const AgentEvent::DelegateStarted &e) {
        append(AgentDelegateActivity{e.id, e.role, e.task, 0, {}, false, std::nullopt, ""});
        record(draft(AgentStepKind::note, std::string(agents::DelegateTool::name),
                     std::string(agents::title(e.role)) + " sub-agent started: " + e.task));
    }

    void on(const AgentEvent::DelegateEvent &e) { handleDelegate(e.id, e.event); }

    void on(const AgentEvent::DelegateFinished &e) {
        // Having a status is what marks the card as ended: finish() sets cards that still lack one
        // to stopped.
        updateDelegate(e.id, [&](AgentDelegateActivity &card) {
            card.status = e.status;
            card.report = e.report;
            card.waitingForApproval = false;
        });
        const bool completed = e.status.as<agents::AgentRunStatus::Completed>() != nullptr;
        record(draft(completed ? AgentStepKind::note : AgentStepKind::error,
                     std::string(agents::DelegateTool::name),
                     std::string(agents::title(e.role)) + " sub-agent: " + e.status.label() +
                         "\n" + e.report));
    }

    void on(const AgentEvent::RunFinished &e) { finish(e.status, e.finalText); }

    // ---- Sub-agents ----

    std::string delegateLabel(const std::string &id) const {
        for (std::size_t i = items.size(); i-- > 0;) {
            const auto *card = std::get_if<AgentDelegateActivity>(&items[i].content);
            if (card != nullptr && card->id == id) {
                return std::string(agents::title(card->role));
            }
        }
        return "Sub-agent";
    }

    // Applies a sub-agent's event to its one card instead of adding timeline items, and writes its
    // calls and approvals to the same trail under the sub-agent's label. Kinds not named here,
    // such as text and usage, leave no trace. The approval flag and the run's stored status are
    // shared with the main run.
    void handleDelegate(const std::string &id, const AgentEvent &event) {
        const std::string who = delegateLabel(id);
        if (const auto *started = event.as<AgentEvent::StepStarted>()) {
            updateDelegate(id, [&](AgentDelegateActivity &card) { card.step = started->step; });
        } else if (const auto *requested = event.as<AgentEvent::ToolRequested>()) {
            fields.toolCalls += 1;
            updateDelegate(id, [&](AgentDelegateActivity &card) {
                card.tools.push_back({requested->call.name, std::nullopt});
            });
            // No step is written yet. The same recordMade() and recordResult() as for the run's
            // own calls do that later, which is why the label is kept with the call.
            askedCalls[requested->call.id] =
                AskedCall{requested->call.name, who + " sub-agent", requested->call.arguments};
        } else if (const auto *began = event.as<AgentEvent::ToolStarted>()) {
            recordMade(began->callID);
        } else if (const auto *asked = event.as<AgentEvent::ApprovalRequested>()) {
            fields.waitingForApproval = true;
            updateDelegate(id, [](AgentDelegateActivity &card) { card.waitingForApproval = true; });
            if (auto step = record(draft(AgentStepKind::approvalRequest, asked->request.toolName,
                                         who + " sub-agent: " + asked->request.summary +
                                             warningsLine(asked->request),
                                         asked->request.arguments))) {
                approvalSteps[asked->request.id] = std::move(*step);
            }
            setRunStatus(StoredStatus::awaitingApproval);
        } else if (const auto *resolved = event.as<AgentEvent::ApprovalResolved>()) {
            fields.waitingForApproval = false;
            updateDelegate(id,
                           [](AgentDelegateActivity &card) { card.waitingForApproval = false; });
            const StoredDecision stored = storedDecision(resolved->decision);
            completeStep(approvalSteps, resolved->callID, std::nullopt, stored);
            record(draft(AgentStepKind::approvalDecision, std::nullopt,
                         who + " sub-agent: " + label(resolved->decision), std::nullopt, stored));
            setRunStatus(StoredStatus::running);
        } else if (const auto *finished = event.as<AgentEvent::ToolFinished>()) {
            updateDelegate(id, [&](AgentDelegateActivity &card) {
                // The card's tools are matched by name, from the newest back, and `failed` without
                // a value means no result yet. Entries that already have a result are passed over,
                // so each result marks one entry.
                for (auto tool = card.tools.rbegin(); tool != card.tools.rend(); ++tool) {
                    if (tool->name == finished->name && !tool->failed) {
                        tool->failed = finished->isError;
                        return;
                    }
                }
            });
            recordResult(finished->callID, core::JSONValue::Object{{"text", finished->output},
                                                                   {"isError", finished->isError}});
        } else if (const auto *nested = event.as<AgentEvent::DelegateEvent>()) {
            // A sub-agent of a sub-agent is handled under its own id, to any depth.
            handleDelegate(nested->id, nested->event);
        }
    }

    // ---- The end ----

    // `text` by value: the flush below clears what may be its source.
    void finish(const agents::AgentRunStatus &status, std::string text) {
        if (fields.outcome) {
            return;
        }
        flushModelMessage();
        // A call only asked for was never made: the run's count is of the calls it made.
        fields.toolCalls -= static_cast<std::int64_t>(askedCalls.size());
        askedCalls.clear();
        fields.finishedAt = core::now();
        fields.finalText = text;
        fields.waitingForApproval = false;
        // No further event will reach these cards, so tools still requested, waiting or running
        // become interrupted, and sub-agents without a status become stopped. Otherwise they would
        // look active for good.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (const auto *tool = std::get_if<AgentToolActivity>(&items[i].content);
                tool != nullptr && tool->state != AgentToolActivity::State::finished) {
                AgentToolActivity copy = *tool;
                copy.state = AgentToolActivity::State::interrupted;
                replace(i, std::move(copy));
            } else if (const auto *card = std::get_if<AgentDelegateActivity>(&items[i].content);
                       card != nullptr && !card->status) {
                AgentDelegateActivity copy = *card;
                copy.status = agents::AgentRunStatus::stopped();
                replace(i, std::move(copy));
            }
        }
        const bool completed = status.as<agents::AgentRunStatus::Completed>() != nullptr;
        const bool stopped = status.as<agents::AgentRunStatus::Stopped>() != nullptr;
        // The closing answer has usually been streamed as the last text item too. When both are
        // the same, the item goes, as finalText already holds that text; a different or earlier
        // text stays in the timeline.
        if (completed && !items.empty()) {
            const auto *last = std::get_if<AgentTimelineItem::Text>(&items.back().content);
            if (last != nullptr && last->text == text) {
                items.pop_back();
                // After pop_back, size() equals the index the item had: removing the last of 5
                // items leaves size 4, and index 4 is what apply() erases.
                out->moves.push_back(
                    {{AgentItemChange::Kind::removed, items.size()}, std::nullopt});
            }
        }
        // Set after the early return at the top has been passed, and from here on handle() ignores
        // events. `finished` tells apply() to call the finish action.
        fields.outcome = status;
        out->finished = true;

        std::optional<double> cost;
        // A cost whose basis is unavailable is stored as no cost at all, so its amount is not
        // mistaken for a real one.
        if (fields.cost && fields.cost->basis != core::CostEstimate::Basis::unavailable) {
            cost = fields.cost->amountUSD;
        }
        AgentStepDraft closing =
            draft(completed ? AgentStepKind::final
                            : (stopped ? AgentStepKind::note : AgentStepKind::error),
                  std::nullopt, status.label());
        closing.costUSD = cost;
        record(closing);

        // A completed run stores its text even if empty. The others store text only when there is
        // some, and an error only when the run was not stopped, since a stop is no failure.
        if (completed) {
            setRunStatus(StoredStatus::completed, text);
        } else {
            StoredStatus stored = StoredStatus::failed;
            if (stopped) {
                stored = StoredStatus::cancelled;
            } else if (status.as<agents::AgentRunStatus::BudgetExceeded>() != nullptr) {
                stored = StoredStatus::budgetExceeded;
            }
            setRunStatus(stored, text.empty() ? std::nullopt : std::optional(text),
                         stopped ? std::nullopt : std::optional(status.label()));
        }
        // These writes are separate attempts, so a failure in one still lets the checkpoint be
        // removed. That comes last, after the final status has been written.
        attempt([&](const persistence::ZorvaStore &s) {
            persistence::recordAgentRunUsage(s, recordID, core::now());
        });
        attempt([&](const persistence::ZorvaStore &s) {
            persistence::removeSetting(s, checkpointKey(recordID));
        });
    }

    // Applies one event and gives what the GUI thread is to take over.
    Update step(const std::function<void()> &body) {
        Update update;
        out = &update;
        body();
        out = nullptr;
        update.fields = fields;
        return update;
    }
};

std::string AgentRunSession::checkpointKey(std::string_view recordID) {
    return std::string(persistence::ZorvaStore::agentCheckpointPrefix) + std::string(recordID);
}

AgentRunSession::AgentRunSession(agents::AgentProfile profile, std::string goal,
                                 std::string recordID,
                                 std::shared_ptr<persistence::ZorvaStore> store, Runner &runner,
                                 std::optional<agents::AgentCheckpoint> resumedFrom)
    : m_profile(std::move(profile))
    , m_goal(std::move(goal))
    , m_recordID(std::move(recordID))
    , m_isResumed(resumedFrom.has_value())
    , m_elapsedBefore(resumedFrom ? resumedFrom->elapsed : 0)
    , m_store(std::move(store))
    , m_work(std::make_shared<Work>(m_profile, m_recordID, m_store))
    , m_pump(std::make_unique<RunnerScope>(*this, runner)) {
    m_state.startedAt = core::now();
    if (resumedFrom) {
        m_state.step = resumedFrom->step;
        m_state.toolCalls = resumedFrom->toolCalls;
        // Progress made before the restart goes into the state at once, so the GUI shows it before
        // the first event arrives.
        m_state.usage = resumedFrom->usage;
        m_state.plan = resumedFrom->plan;
        m_state.hasUsageReport = resumedFrom->step > 0;
        // A checkpoint from before the first step has no usage or cost worth showing, so cost
        // stays empty and hasUsageReport stays false.
        if (resumedFrom->step >= 1) {
            m_state.cost = resumedFrom->cost.total();
        }
        m_work->lastUsage = resumedFrom->usage;
        m_work->planEchoExpected = resumedFrom->plan.has_value();
    }
    // Must come last. apply() takes over whatever differs in the working fields, so if they lacked
    // the resumed values, the first event would set step, usage and plan back to empty.
    m_work->fields = m_state;
}

// Defined where RunnerScope is a complete type, which the unique_ptr needs in order to delete it.
AgentRunSession::~AgentRunSession() = default;

// Puts the session in a waiting state before begin(). Until then stop() calls `onStop`; begin()
// replaces it with the run's own cancel. A second call swaps the callback without signalling
// again.
void AgentRunSession::awaitFiles(std::function<void()> onStop) {
    m_cancel = std::move(onStop);
    if (!m_state.awaitingFiles) {
        m_state.awaitingFiles = true;
        Q_EMIT changed(Change::awaitingFiles, {});
    }
}

void AgentRunSession::begin(agents::AgentRun run, FinishAction onFinish) {
    // Copies the run's cancel function, which may be empty, so that stop() can call m_cancel
    // without knowing.
    m_cancel = [cancel = run.onCancel] {
        if (cancel) {
            cancel();
        }
    };
    m_onFinish = std::move(onFinish);
    Changes changes;
    if (std::exchange(m_state.awaitingFiles, false)) {
        changes |= Change::awaitingFiles;
    }
    // The clock starts again here, so time spent waiting for files before this point is not part
    // of elapsed().
    const core::Date startedAt = core::now();
    if (startedAt != m_state.startedAt) {
        m_state.startedAt = startedAt;
        changes |= Change::startedAt;
    }
    if (changes) {
        Q_EMIT changed(changes, {});
    }
    auto events = std::make_shared<core::AsyncStream<AgentEvent>>(std::move(run.events));
    // The pump holds its own share of Work and does not touch m_state: `this` is used only inside
    // the posted calls, where apply() changes the state.
    m_pump->launchStream([this, work = m_work, events, scope = m_pump.get()](std::stop_token stop) {
        // The stream ends here, on this thread: dropping it stops a run still going.
        core::AsyncStream<AgentEvent> stream = std::move(*events);
        work->stop = stop;
        for (;;) {
            std::optional<AgentEvent> event;
            try {
                event = stream.next(stop);
            } catch (...) {
                // An error from the stream ends the loop just like its normal end. The check after
                // the loop then gives the run an outcome if it has none.
                break;
            }
            if (!event) {
                break;
            }
            Update update = work->step([&] { work->handle(*event); });
            scope->post([this, update = std::move(update)]() mutable { apply(std::move(update)); });
        }
        // Covers a stream that ends without RunFinished: the run is closed as failed, with the
        // unfinished message as its text. After a stop request nothing is made up or posted.
        if (!stop.stop_requested() && !work->fields.outcome) {
            Update update = work->step([&] {
                work->finish(agents::AgentRunStatus::failed("The run ended without a final status."),
                             work->pendingText);
            });
            scope->post([this, update = std::move(update)]() mutable { apply(std::move(update)); });
        }
    });
}

void AgentRunSession::apply(Update update) {
    Changes changes;
    std::vector<AgentItemChange> moves;
    // The moves must be replayed in order, since each index refers to the list as the moves before
    // it left it.
    for (Update::Move &move : update.moves) {
        switch (move.change.kind) {
        case AgentItemChange::Kind::appended:
            m_state.items.push_back(std::move(*move.item));
            break;
        case AgentItemChange::Kind::replaced:
            m_state.items[move.change.index] = std::move(*move.item);
            break;
        case AgentItemChange::Kind::removed:
            m_state.items.erase(m_state.items.begin() +
                                static_cast<std::ptrdiff_t>(move.change.index));
            break;
        }
        moves.push_back(move.change);
    }
    if (!moves.empty()) {
        changes |= Change::items;
    }
    // Fields not taken over below belong to this side: startedAt, awaitingFiles and stopRequested
    // are set by the session itself, and items come through the moves. Taking them from the
    // working copy would undo those changes. A new field that the pump writes needs its own line
    // here to reach the GUI.
    AgentRunSessionState &next = update.fields;
    const auto take = [&](auto &mine, auto &theirs, Change change) {
        if (!(mine == theirs)) {
            mine = std::move(theirs);
            changes |= change;
        }
    };
    take(m_state.plan, next.plan, Change::plan);
    take(m_state.step, next.step, Change::step);
    take(m_state.toolCalls, next.toolCalls, Change::toolCalls);
    take(m_state.usage, next.usage, Change::usage);
    take(m_state.cost, next.cost, Change::cost);
    take(m_state.hasUsageReport, next.hasUsageReport, Change::hasUsageReport);
    take(m_state.outcome, next.outcome, Change::outcome);
    take(m_state.finalText, next.finalText, Change::finalText);
    take(m_state.offeredTools, next.offeredTools, Change::offeredTools);
    take(m_state.waitingForApproval, next.waitingForApproval, Change::waitingForApproval);
    take(m_state.finishedAt, next.finishedAt, Change::finishedAt);
    take(m_state.auditError, next.auditError, Change::auditError);
    if (changes) {
        // Signalled once for the whole event, after every field is in place, so a listener sees a
        // consistent state. The finish action runs later still, when the outcome is already
        // visible.
        Q_EMIT changed(changes, moves);
    }
    for (const std::string &text : update.announcements) {
        Q_EMIT announced(QString::fromStdString(text));
    }
    if (update.finished && m_onFinish) {
        // Emptied before the call, so the action runs at most once and m_onFinish no longer holds
        // it while it runs.
        FinishAction onFinish = std::exchange(m_onFinish, nullptr);
        onFinish(*this);
    }
}

// Asks the run to stop but sets no outcome; that comes later through the run's events. The flag is
// signalled once, while a repeated call still passes the cancel on. With an outcome already set,
// it does nothing.
void AgentRunSession::stop() {
    if (m_state.outcome) {
        return;
    }
    if (!m_state.stopRequested) {
        m_state.stopRequested = true;
        Q_EMIT changed(Change::stopRequested, {});
    }
    if (m_cancel) {
        m_cancel();
    }
}

double AgentRunSession::elapsed() const {
    // Adds the time from before a resume to the time of this session. With 40 seconds in the
    // checkpoint and 15 since startedAt the result is 55; it stands still once finishedAt is set.
    return m_elapsedBefore +
           core::dates::secondsBetween(m_state.startedAt, m_state.finishedAt.value_or(core::now()));
}

std::string AgentRunSession::planText(const agents::AgentPlan &plan) {
    std::string text;
    for (const agents::AgentPlan::Step &step : plan.steps) {
        std::string_view status;
        switch (step.status) {
        case agents::AgentPlan::Status::pending:
            status = "To do";
            break;
        case agents::AgentPlan::Status::inProgress:
            status = "In progress";
            break;
        case agents::AgentPlan::Status::done:
            status = "Done";
            break;
        case agents::AgentPlan::Status::skipped:
            status = "Skipped";
            break;
        case agents::AgentPlan::Status::failed:
            status = "Failed";
            break;
        }
        if (!text.empty()) {
            text += '\n';
        }
        // Step 2, done, titled "Write tests" becomes "2. [Done] Write tests". Steps are parted by
        // line breaks with none at the end, and an empty plan gives an empty text.
        text += std::to_string(step.id) + ". [" + std::string(status) + "] " + step.title;
    }
    return text;
}

// The usage between two totals, count by count. Cost follows the same rule as countBetween():
// missing if the newer total has none, otherwise not below zero, so 0.75 after 0.50 gives 0.25.
core::TokenUsage AgentRunSession::difference(const core::TokenUsage &newer,
                                             const core::TokenUsage &older) {
    std::optional<double> cost;
    if (newer.reportedCostUSD) {
        cost = std::max(0.0, *newer.reportedCostUSD - older.reportedCostUSD.value_or(0));
    }
    return core::TokenUsage(countBetween(newer.inputTokens, older.inputTokens),
                            countBetween(newer.outputTokens, older.outputTokens),
                            countBetween(newer.cachedInputTokens, older.cachedInputTokens),
                            countBetween(newer.cacheWriteTokens, older.cacheWriteTokens),
                            countBetween(newer.reasoningTokens, older.reasoningTokens), cost);
}

} // namespace zorva::ui
