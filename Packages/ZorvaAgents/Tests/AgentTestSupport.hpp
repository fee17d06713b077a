/*
 * Lets tests run an agent against a model whose answers are written out beforehand. Turns become
 * lists of stream steps, a ScriptedModel queues them by session, and its provider takes the next
 * list off the right queue at each stream call. runnerFor joins such a model with test tools and
 * an approval handler; drain reads the resulting events, and kinds, eventsOf and ending pick them
 * apart. Copies of a ScriptedModel and the providers made from it share one state, so a test can
 * still read the requests after handing the model on. Pace holds back text deltas and Release
 * holds back a tool, both worked from the test's side.
 */
#pragma once

#include "ScriptedProvider.hpp"
#include "ZorvaAgents/AgentModel/AgentEvent.hpp"
#include "ZorvaAgents/AgentModel/AgentProfile.hpp"
#include "ZorvaAgents/AgentRunner/AgentRunner.hpp"
#include "ZorvaAgents/AgentRunner/AgentSession.hpp"
#include "ZorvaAgents/Approvals/ApprovalHandler.hpp"
#include "ZorvaAgents/ToolRuntime/AgentTool.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/ToolRuntime/ToolRegistry.hpp"
#include "ZorvaCore/Provider/EventSink.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace zorva::agents::testing {

using core::JSONValue;
using core::StreamEvent;
using core::testing::Step;

inline const core::ModelRef testModel(core::ProviderKind::openAI, "agent-test");

inline AgentProfile profileWith(std::vector<std::string> tools = {},
                                AgentBudgets budgets = AgentBudgets()) {
    AgentProfile profile("profile-1", "Tester", "Do the task.", testModel, std::move(tools),
                         std::move(budgets));
    // Both settings are plain fields set after construction, so a test that needs planning or
    // another autonomy changes them on the copy it gets back.
    profile.planningEnabled = false;
    profile.autonomy = AutonomyProfile::advanced();
    return profile;
}

// Left out, the arguments are an empty object and not null, which fits the {"type": "object"}
// schema a TestTool has by default.
inline core::ToolCall call(std::string id, std::string name,
                           JSONValue arguments = JSONValue::object({})) {
    return core::ToolCall{std::move(id), std::move(name), std::move(arguments), std::nullopt};
}

// One model turn: its text, its calls, its usage and how it ended.
struct Turn {
    std::string text;
    std::vector<core::ToolCall> calls;
    std::optional<core::TokenUsage> usage;
    core::StopReason stop = core::StopReason::endOfTurn;

    // The steps keep a fixed order: text, calls, usage, and messageCompleted last. The text goes
    // out as a single delta, so a test that wants several paced pieces passes its own steps to
    // ScriptedModel.
    [[nodiscard]] std::vector<Step> script() const {
        std::vector<Step> steps;
        // An empty text adds no delta, so answer("") plays as messageCompleted alone.
        if (!text.empty()) {
            steps.emplace_back(StreamEvent::textDelta(text));
        }
        for (const auto &c : calls) {
            steps.emplace_back(StreamEvent::toolCallCompleted(c));
        }
        if (usage) {
            steps.emplace_back(StreamEvent::usage(*usage));
        }
        // A turn with calls that still has the default stop is reported as toolCalls: calling({c})
        // ends with toolCalls though its stop field says endOfTurn. Any other stop set by the test
        // is kept, with or without calls. A turn with calls therefore cannot be made to end with
        // endOfTurn through this struct.
        steps.emplace_back(StreamEvent::messageCompleted(
            calls.empty() || stop != core::StopReason::endOfTurn ? stop
                                                                 : core::StopReason::toolCalls));
        return steps;
    }
};

inline Turn answer(std::string text) {
    return Turn{std::move(text), {}, std::nullopt, core::StopReason::endOfTurn};
}
inline Turn calling(std::vector<core::ToolCall> calls, std::string text = {}) {
    return Turn{std::move(text), std::move(calls), std::nullopt, core::StopReason::endOfTurn};
}
inline core::TokenUsage tokens(std::int64_t input, std::int64_t output) {
    return core::TokenUsage(input, output);
}

// A pause before each text delta of a paced model: the delta waits until the test lets it
// through, so that a test sees a turn's text arrive piece by piece. A stopped stream goes on.
class Pace {
public:
    // Lets `count` more deltas go on.
    void letThrough(int count = 1) {
        {
            // Permits add up and are kept: letThrough(2) before any delta has arrived lets the
            // next two pass without a wait. The inner block gives the lock back before notify_all,
            // so a woken waiter does not run straight into a locked mutex.
            std::lock_guard lock(m_mutex);
            m_permits += count;
        }
        m_changed.notify_all();
    }
    // The deltas waiting now.
    [[nodiscard]] int held() {
        // A test can poll this to learn that the stream has reached its pause before it checks
        // what has arrived so far.
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    // Waits (up to a minute) for a delta to be let through; false when the stream stopped first.
    bool pass(const std::stop_token &stop) {
        std::unique_lock lock(m_mutex);
        ++m_held;
        // The wait ends on a permit, a stop request or the time-out, and returns what the
        // predicate says at that moment. A permit that is already there is therefore used even if
        // the stream has been stopped.
        const bool let = m_changed.wait_for(lock, stop, std::chrono::seconds(60),
                                            [this] { return m_permits > 0; });
        --m_held;
        if (!let) {
            // Being stopped is a normal way for a paced stream to end. Only running out of time
            // means that the test forgot a letThrough, so only that is reported.
            if (!stop.stop_requested()) {
                ADD_FAILURE() << "a paced delta was never let through";
            }
            return false;
        }
        // The lock is held from the predicate's last check to here, so one permit cannot be spent
        // twice: with m_permits at 1 and two deltas waiting, one goes on and the other keeps
        // waiting.
        --m_permits;
        return true;
    }

private:
    std::mutex m_mutex;
    // The _any variant is needed because std::condition_variable has no wait that takes a stop
    // token.
    std::condition_variable_any m_changed;
    int m_permits = 0;
    int m_held = 0;
};

// Model turns played in order, one queue per session: the top-level session's under "", a
// sub-agent's under its session suffix ("/call#1"). Every request is kept. A turn past the
// script fails the test.
class ScriptedModel {
public:
    using Scripts = std::map<std::string, std::vector<std::vector<Step>>>;

    explicit ScriptedModel(Scripts scripts)
        : m_state(std::make_shared<State>()) {
        m_state->scripts = std::move(scripts);
    }
    explicit ScriptedModel(std::vector<std::vector<Step>> turns)
        : ScriptedModel(Scripts{{"", std::move(turns)}}) {}
    explicit ScriptedModel(const std::vector<Turn> &turns)
        : ScriptedModel(scripts(turns)) {}

    // From now on every text delta of every turn waits at `pace` first.
    void pacedBy(std::shared_ptr<Pace> pace) const {
        // Each stream picks up the pace once, when it starts, so a turn already playing keeps the
        // one it began with. A null pace turns the pausing off for later turns.
        std::lock_guard lock(m_state->mutex);
        m_state->pace = std::move(pace);
    }

    [[nodiscard]] core::InferenceOrchestrator orchestrator() const {
        // Repeated calls give separate orchestrators that draw from the same queues, because each
        // provider made by resolve() points at the shared state. The function taking a double and
        // a stop token returns at once, so it adds no waiting to a test.
        return core::InferenceOrchestrator(
            0, [](double, std::stop_token) {}, resolve());
    }
    // Every model's provider plays this script.
    [[nodiscard]] core::InferenceOrchestrator::Resolve resolve() const {
        auto provider = std::make_shared<const Provider>(m_state);
        return [provider](const core::ModelRef &,
                          std::stop_token) -> std::shared_ptr<const core::ChatProvider> {
            return provider;
        };
    }
    [[nodiscard]] std::vector<core::GenerationRequest> requests() const {
        // The log has its own mutex, apart from the one in State. Copying under it gives the test
        // a snapshot that a stream still running cannot change.
        std::lock_guard lock(m_state->log->mutex);
        return m_state->log->requests;
    }
    // Hands out the live log, not a copy. A reader that may overlap with a running stream has to
    // take the log's mutex, as requests() does.
    [[nodiscard]] const std::shared_ptr<core::testing::ProviderLog> &log() const {
        return m_state->log;
    }

    // Static because the constructor taking turns calls it before any member has been set up.
    static std::vector<std::vector<Step>> scripts(const std::vector<Turn> &turns) {
        std::vector<std::vector<Step>> out;
        for (const auto &turn : turns) {
            out.push_back(turn.script());
        }
        return out;
    }

private:
    // The mutex guards scripts, next and pace. The log pointer is set once and stays the same;
    // what it points to is guarded by the log's own mutex.
    struct State {
        std::mutex mutex;
        Scripts scripts;
        // The index of each session's next turn. A session seen for the first time gets 0 from
        // operator[].
        std::map<std::string, std::size_t> next;
        std::shared_ptr<Pace> pace;
        std::shared_ptr<core::testing::ProviderLog> log =
            std::make_shared<core::testing::ProviderLog>();
    };

    // Plays the next script of the request's session through the scripted provider.
    class Provider final : public core::ChatProvider {
    public:
        explicit Provider(std::shared_ptr<State> state)
            : m_state(std::move(state)) {}
        core::ProviderKind kind() const override { return core::ProviderKind::openAI; }
        std::vector<core::ModelInfo> listModels(std::stop_token) const override { return {}; }
        core::ConnectionStatus verify(std::stop_token) const override {
            return core::ConnectionStatus{.ok = true, .detail = "ok", .checkedAt = core::now()};
        }
        void stream(const core::GenerationRequest &request, const core::EventSink &sink,
                    std::stop_token stop) const override {
            // "agent-" and the run id come first.
            const auto key = request.sessionKey.value_or("");
            // "agent-" takes 6 of the 42 characters and leaves 36 for the run id, the length of a
            // written UUID. A key of 49 characters ending in "/call#1" gives "/call#1"; a missing
            // key, or one of 42 characters or fewer, gives "", the top-level session.
            const auto session = key.size() > 42 ? key.substr(42) : std::string();
            std::vector<Step> script;
            std::shared_ptr<Pace> pace;
            {
                // The lock covers only the choice of the turn. Held during the replay, it would
                // let one paced stream block every other session and pacedBy as well.
                std::lock_guard lock(m_state->mutex);
                pace = m_state->pace;
                auto &turns = m_state->scripts[session];
                auto &next = m_state->next[session];
                if (next < turns.size()) {
                    // The position moves on as soon as a turn is picked, however its stream ends.
                    // A request that is sent again plays the following turn, so a failing turn and
                    // its repeat need two entries in the queue.
                    script = turns[next++];
                } else {
                    ADD_FAILURE() << "the model was asked for a turn too many in \"" << session
                                  << "\"";
                    // ADD_FAILURE only records the failure and carries on, so the stream still
                    // needs something to play: a single failing step.
                    script = {core::testing::fail(core::ZorvaError::internalFailure("no turn"))};
                }
            }
            if (!pace) {
                core::testing::ScriptedProvider(std::move(script), m_state->log)
                    .stream(request, sink, std::move(stop));
                return;
            }
            // The stop token is copied here because the original is moved into the replay below.
            // The sink is captured by reference, which relies on stream returning only when the
            // replay is over.
            const core::EventSink paced([&sink, pace, stop](StreamEvent event) {
                // The kind is tested first, so calls, usage and completion use up no permit. If
                // pass gives false, the delta never reaches the real sink and the replay gets
                // false as the answer.
                if (event.kind() == StreamEvent::Kind::textDelta && !pace->pass(stop)) {
                    return false;
                }
                return sink.yield(std::move(event));
            });
            core::testing::ScriptedProvider(std::move(script), m_state->log)
                .stream(request, paced, std::move(stop));
        }

    private:
        std::shared_ptr<State> m_state;
    };

    std::shared_ptr<State> m_state;
};

// A tool of the tests: its risk, level, idempotence and time-out as given, its work a function.
class TestTool final : public AgentTool {
public:
    using Body = std::function<ToolOutput(const JSONValue &, const ToolContext &, std::stop_token)>;

    TestTool(std::string name, ToolRisk risk, Body body)
        : m_name(std::move(name))
        , m_risk(risk)
        , m_body(std::move(body)) {}

    // A test sets these public fields before the tool is used: the overrides below read them
    // without a lock.
    std::optional<double> toolTimeout = 30;
    std::optional<bool> idempotent;
    std::optional<PermissionLevel> level;
    JSONValue schema = JSONValue::object({{"type", "object"}});
    std::function<std::optional<std::string>(const JSONValue &)> scope;
    // Mutable because run is const, and atomic because the tool may run on another thread than the
    // test that reads the count.
    mutable std::atomic<int> runs = 0;

    core::ToolDefinition definition() const override {
        return {m_name, "A tool of the tests.", schema};
    }
    ToolRisk risk() const override { return m_risk; }
    std::optional<double> timeout() const override { return toolTimeout; }
    // Left unset, the qualified call falls back to AgentTool's own rule; permission() does the
    // same for level.
    bool isIdempotent() const override { return idempotent.value_or(AgentTool::isIdempotent()); }
    PermissionLevel permission() const override { return level.value_or(AgentTool::permission()); }
    std::optional<std::string> approvalScope(const JSONValue &arguments) const override {
        // Calling an empty std::function would throw, so a tool without a scope function reports
        // no scope.
        return scope ? scope(arguments) : std::nullopt;
    }
    ToolOutput run(const JSONValue &arguments, const ToolContext &context,
                   std::stop_token stop) const override {
        // Counted before the body runs, so calls that throw or hang are included.
        ++runs;
        return m_body(arguments, context, std::move(stop));
    }

private:
    std::string m_name;
    ToolRisk m_risk;
    Body m_body;
};

inline std::shared_ptr<TestTool> echoTool(std::string name, ToolRisk risk = ToolRisk::safe,
                                          std::string output = "done") {
    // The text is captured by value and copied out at each run, so every call gives the same
    // output whatever its arguments are.
    return std::make_shared<TestTool>(
        std::move(name), risk, [output](const JSONValue &, const ToolContext &, std::stop_token) {
            return ToolOutput{output, false, false};
        });
}

// Something a hung tool waits on, ignoring its stop token. Copies share one state, so a copy
// held by the tool's thread outlives the test's; the test's own copy opens it when the test
// ends, so that thread ends too.
class Release {
public:
    Release() = default;
    // Copies are never owners. Storing a tool body in a std::function makes and destroys copies,
    // and without the flag the first one destroyed would open the release too early. Declaring
    // this constructor also leaves the class without a move, so a moved Release is a plain
    // non-owning copy.
    Release(const Release &other)
        : m_state(other.m_state)
        , m_owner(false) {}
    Release &operator=(const Release &) = delete;
    ~Release() {
        if (m_owner) {
            open();
        }
    }

    // Opening is final: nothing sets the flag back, and a second call, such as the destructor's
    // after a test has opened it by hand, changes nothing.
    void open() const {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->open = true;
        }
        m_state->changed.notify_all();
    }
    void wait() const {
        std::unique_lock lock(m_state->mutex);
        // The flag is checked before sleeping, so a tool that arrives after open() does not wait
        // for a notification that has already gone by.
        m_state->changed.wait(lock, [this] { return m_state->open; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    bool m_owner = true;
};

inline std::shared_ptr<ApprovalHandler>
approving(std::function<ApprovalDecision(const ApprovalRequest &)> answer) {
    // The stop token is not passed on, so an answer function that blocks is not woken when the run
    // is cancelled.
    return std::make_shared<ClosureApprovalHandler>(
        [answer = std::move(answer)](const ApprovalRequest &request, std::stop_token) {
            return answer(request);
        });
}

inline std::shared_ptr<ApprovalHandler> allowAll() {
    // allowOnce leaves no grant for the whole run behind, so a tool that writes is asked about
    // again at its next call.
    return approving([](const ApprovalRequest &) { return ApprovalDecision::allowOnce(); });
}

inline AgentRunner runnerFor(const ScriptedModel &model, std::vector<ToolRegistry::Tool> tools = {},
                             std::shared_ptr<ApprovalHandler> approvals = allowAll()) {
    return AgentRunner(model.orchestrator(), ToolRegistry(std::move(tools)), std::move(approvals));
}

// Every event of a run, to the end of its stream.
inline std::vector<AgentEvent> drain(core::AsyncStream<AgentEvent> &events) {
    std::vector<AgentEvent> out;
    // Ends only when next() comes back empty. A run held by a Pace or a Release has to be let go
    // beforehand or from another thread, or this waits with it.
    while (auto event = events.next()) {
        out.push_back(std::move(*event));
    }
    return out;
}
inline std::vector<AgentEvent> drain(core::AsyncStream<AgentEvent> &&events) {
    // The named parameter is an lvalue, so this picks the overload above and does not call itself.
    return drain(events);
}
// The name of a table case, for the test's name.
inline constexpr auto caseName = [](const auto &test) { return std::string(test.param.name); };

// The case names of the events, nested events as "delegateEvent".
inline std::vector<std::string> kinds(const std::vector<AgentEvent> &events) {
    // The order has to match AgentEvent's index(): 0 is runStarted and 16 is runFinished. A new
    // event case needs its name at the same position, since operator[] checks no bounds.
    static constexpr std::array<std::string_view, 17> names{"runStarted",       "stepStarted",
                                                            "modelTextDelta",   "planUpdated",
                                                            "toolRequested",    "approvalRequested",
                                                            "approvalResolved", "toolStarted",
                                                            "toolFinished",     "usage",
                                                            "budgetWarning",    "checkpointSaved",
                                                            "toolRetried",      "delegateStarted",
                                                            "delegateEvent",    "delegateFinished",
                                                            "runFinished"};
    std::vector<std::string> out;
    for (const auto &event : events) {
        out.emplace_back(names[event.index()]);
    }
    return out;
}

template <class Case>
std::vector<Case> eventsOf(const std::vector<AgentEvent> &events) {
    // The results are copies in stream order, so they stay valid after the event list is gone.
    std::vector<Case> out;
    for (const auto &event : events) {
        if (const auto *c = event.as<Case>()) {
            out.push_back(*c);
        }
    }
    return out;
}

inline AgentEvent::RunFinished ending(const std::vector<AgentEvent> &events) {
    const auto finished = eventsOf<AgentEvent::RunFinished>(events);
    EXPECT_EQ(finished.size(), 1u);
    // The empty check comes first because back() needs at least one element.
    EXPECT_FALSE(events.empty() || !events.back().as<AgentEvent::RunFinished>())
        << "runFinished is the last event";
    // The expectations above do not leave the function, so a run without an ending still needs a
    // value here; the placeholder has the status failed("none").
    return finished.empty() ? AgentEvent::RunFinished{AgentRunStatus::failed("none"), {}}
                            : finished.front();
}

// A session outside a run, for the operations that work on one directly.
inline AgentSession sessionFor(AgentProfile profile, std::vector<AgentEvent> *events = nullptr,
                               std::vector<ToolRegistry::Tool> tools = {},
                               std::shared_ptr<ApprovalHandler> approvals = allowAll()) {
    // With no turns queued, any request to the model fails the test. The type is spelled out to
    // choose between the constructors. The local model may go away because the runner's provider
    // holds the shared state.
    const ScriptedModel model(std::vector<std::vector<Step>>{});
    return AgentSession::fresh(runnerFor(model, std::move(tools), std::move(approvals)),
                               std::move(profile), "the goal", {}, std::nullopt,
                               std::make_shared<RunControl>(), [events](const AgentEvent &event) {
                                   // The list is captured as a bare pointer, so it has to outlive
                                   // the session. Without one the events are dropped.
                                   if (events) {
                                       events->push_back(event);
                                   }
                               });
}

} // namespace zorva::agents::testing
