// The agents tab against the reference PNGs in screenshots/, in both schemes, on the real
// application model and its agents controller: the home loading, without a model, with no
// agent, and with content (the load failure, interrupted runs of a live and a deleted agent,
// cards with every badge the catalogue gives, recent runs of several statuses); the card of a
// run waiting for approval; the info sheet; a live run's approval sheet as the tab presents it;
// the agent editor new, with changes and errors in every section, and its two missing views.
#include "AgentRunTestSupport.hpp"
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "Screenshot.hpp"
#include "ZorvaAgents/Tests/AgentTestSupport.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentApprovalBroker.hpp"
#include "ZorvaUI/Agents/AgentAuditScreen.hpp"
#include "ZorvaUI/Agents/AgentEditorForm.hpp"
#include "ZorvaUI/Agents/AgentEditorScreen.hpp"
#include "ZorvaUI/Agents/AgentHistoryScreen.hpp"
#include "ZorvaUI/Agents/AgentInfoSheet.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/Agents/AgentRunPresentations.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zorva::ui {
namespace {
namespace agentsScreenshotTests {

using design::ColorScheme;
using persistence::AgentRunStatus;

// The scene table names the fixture in its callback signature before the class is complete. The
// callbacks take it by reference, so this declaration is enough.
class AgentShots;

// 2026-01-05 15:04 UTC, so that the dates shown never change.
const core::Date shotTime = core::Date(std::chrono::seconds(1'767'625'440));

// One row of the scene table. The height belongs to the frame, which is 760 wide. When `show`
// returns a sheet instead, the test resizes that sheet to the default sheet size, and the height
// only sizes the page behind it.
struct Scene {
    const char *name;
    int height;
    // Builds what is grabbed inside `frame`: the frame, or a sheet.
    std::function<QWidget *(AgentShots &, QWidget &frame)> show;
};

const std::vector<Scene> &scenes();

// The tool named here must also be among the tools of the profile that the active and approval
// scenes start. Both pass `profileWith({"remember"})`, and both then wait for this call to ask for
// approval.
core::ToolCall shotRememberCall() {
    return agents::testing::call("m1", "remember",
                                 core::JSONValue::object({{"text", "Likes green tea."}}));
}

// gtest builds a new fixture for each scene and scheme, so every test starts with its own script
// at the first turn. The helpers fall into two groups: those that fill the store or the
// controller, and those that put a page into the frame. A scene calls the first group before the
// second, because the pages load what is there when they open.
class AgentShots : public testing::AppModelFixture,
                   public ::testing::WithParamInterface<::zorva::testing::SceneShot> {
public:
    // Delegates instead of initialising the members itself: the base class needs the resolved
    // model, and bases are built before members, so the script has to exist as a parameter first.
    // Its first turn calls the tool and its second answers with text.
    AgentShots()
        : AgentShots(agents::testing::ScriptedModel(std::vector<agents::testing::Turn>{
              agents::testing::calling({shotRememberCall()}), agents::testing::answer("Saved.")})) {
    }
    // The base is initialised before `scripted`, so `resolve()` reads the parameter while it is
    // still whole, and the move empties it only afterwards.
    explicit AgentShots(agents::testing::ScriptedModel scriptedModel)
        : testing::AppModelFixture(scriptedModel.resolve())
        , scripted(std::move(scriptedModel)) {}

    AgentsController &controller() { return AgentsController::shared(*model); }
    void offer() { testing::offerAgentModel(*model); }
    // Puts the tab into the frame's layout and shows the frame. With `load` false it returns
    // straight away, without waiting for the controller, which is what the loading scene needs.
    AgentsScreen *screen(QWidget &frame, bool load = true) {
        auto *shown = new AgentsScreen(*model, &frame);
        frame.layout()->addWidget(shown);
        frame.show();
        // A scene may have loaded the controller already, in which case the wait can end at once
        // on the earlier state. The second, awaited load is certain to run after everything the
        // scene did to the store, so in the content scene it is sure to meet the renamed table.
        if (load) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return controller().state().isLoaded; }, 30'000));
            testing::await(controller().load());
        }
        return shown;
    }
    // Loads first because the list to delete is read from the controller's state, and the scenes
    // call this before any screen exists to load it.
    void deleteAll() {
        testing::await(controller().load());
        // A copy, not a reference: each deletion may change the state's own list while the loop is
        // still walking through it.
        const auto profiles = controller().state().profiles;
        for (const auto &profile : profiles) {
            testing::await(controller().deleteProfile(profile));
        }
    }
    // Writes a run straight into the store without any agent working, and returns its id. The
    // times derive from `at`: a start at 14:04 gives a checkpoint saved at 14:05 and a final
    // status set at 14:06.
    std::string plantRun(const agents::AgentProfile &profile, const std::string &goal,
                         AgentRunStatus status, core::Date at, bool checkpoint) {
        const auto run =
            persistence::startAgentRun(*store, storedProfileRecord(profile, at), goal, at);
        // A run asked for as running is left as `startAgentRun` made it. `fillRuns` relies on
        // this: it appends steps to such a run and sets the final status itself.
        if (status != AgentRunStatus::running) {
            persistence::setAgentRunStatus(*store, run.id, status, std::nullopt, std::nullopt,
                                           at + std::chrono::minutes(2));
        }
        if (checkpoint) {
            agents::AgentCheckpoint saved;
            saved.runID = core::UUID::random();
            saved.profileID = profile.id;
            saved.goal = goal;
            saved.messages = {core::PromptMessage::user(goal)};
            saved.step = 3;
            saved.savedAt = at + std::chrono::minutes(1);
            const std::string encoded = saved.encoded();
            // The setting's key carries the stored run's id, and that ties the checkpoint to its
            // run. The `runID` inside the checkpoint is a fresh random one and does not match it.
            persistence::setSetting(*store, AgentRunSession::checkpointKey(run.id),
                                    std::vector<std::uint8_t>(encoded.begin(), encoded.end()));
        }
        return run.id;
    }
    // The order matters: the model is offered and the starters loaded, then the extra agent is
    // saved, the runs are planted and all of it is loaded, and only then is the table renamed.
    // `newProfileDraft` must yield a draft here, since it is dereferenced directly.
    void fillContent() {
        testing::offerAgentModel(*model);
        testing::await(controller().load());
        agents::AgentProfile risky = *controller().newProfileDraft();
        risky.name = "Travel planner with a name long enough to wrap onto a second line";
        risky.allowedTools = {"read_file", "web_fetch", "write_file", "no_such_tool"};
        risky.model = core::ModelRef(core::ProviderKind::anthropic, "claude-nobody-keyed");
        testing::await(controller().save(risky));
        // Starts as a copy of the agent just saved, so the runs below still belong to a complete
        // profile should no starter be called "Writing helper".
        agents::AgentProfile writer = risky;
        for (const auto &profile : controller().state().profiles) {
            if (profile.name == "Writing helper") {
                writer = profile;
            }
        }
        // This profile is never saved through the controller. Its runs can still be planted
        // because `plantRun` makes the stored record from the object it is given, so they refer to
        // an agent that the list does not have.
        agents::AgentProfile gone = writer;
        gone.id = "deleted-agent";
        gone.name = "Archivist";
        // Counted back from 15:04 UTC, the four runs start at 14:04, 12:04, 10:04 and 09:04. Only
        // the two cancelled ones get a checkpoint.
        plantRun(writer, "Draft a polite reply to the landlord about the heating.",
                 AgentRunStatus::cancelled, shotTime - std::chrono::hours(1), true);
        plantRun(gone, "Sort last year's receipts by month.", AgentRunStatus::cancelled,
                 shotTime - std::chrono::hours(3), true);
        plantRun(writer, "Summarise the meeting notes.", AgentRunStatus::completed,
                 shotTime - std::chrono::hours(5), false);
        plantRun(writer, "Check the train times.", AgentRunStatus::budgetExceeded,
                 shotTime - std::chrono::hours(6), false);
        // Has to come before the rename: it brings the new agent and the planted runs into the
        // state that the later, failing load leaves on the page.
        testing::await(controller().load());
        // A later load that fails keeps what the page shows, under its notice.
        store->write([](persistence::Database &db) {
            // Renaming makes statements on `agentProfile` fail while its rows stay intact. Nothing
            // after this point in the scene may depend on reading that table.
            db.execute("ALTER TABLE agentProfile RENAME TO agentProfile_elsewhere");
        });
    }

    // The agents tab with the editor of `route` pushed; its form, or none for a missing view.
    AgentEditorForm *editor(QWidget &frame, AgentRoute route) {
        AgentsScreen *shown = screen(frame);
        shown->push(std::move(route));
        auto *page = qobject_cast<AgentEditorScreen *>(shown->stack()->top());
        // The cast gives null when the page on top is of another type, and callers treat that the
        // same as an editor page without a form.
        return page == nullptr ? nullptr : page->form();
    }
    // Searches only what the controller has loaded, so a load must have ended first. The first
    // match wins, and an unknown name gives an empty id.
    std::string idOf(const std::string &name) {
        for (const auto &profile : controller().state().profiles) {
            if (profile.name == name) {
                return profile.id;
            }
        }
        return {};
    }
    // Selecting everything first makes the typed text replace the old text. Key events also reach
    // the field as a user's typing does: `QLineEdit` emits `textEdited` for them but not for
    // `setText`.
    static void retype(QLineEdit *field, const QString &text) {
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    // Changes in every section of a starter's editor, two of them invalid, one host refused.
    static void change(AgentEditorForm &form) {
        // Every widget in this method is found by its object name, so renaming one in the form
        // means renaming it here too.
        retype(form.findChild<QLineEdit *>(QStringLiteral("agent-name")),
               QStringLiteral("Writing helper, edited"));
        for (const char *tool : {"web_search", "web_fetch", "read_file"}) {
            auto *box = form.findChild<QCheckBox *>(QStringLiteral("agent-tool-") +
                                                    QString::fromLatin1(tool));
            // A click toggles, so a tool the starter already allows would be switched off. With
            // this check all three end up ticked whatever the starter had.
            if (!box->isChecked()) {
                box->click();
            }
        }
        auto *host = form.findChild<QLineEdit *>(QStringLiteral("agent-host-field"));
        QTest::keyClicks(host, QStringLiteral("Docs.Example.org/guide"));
        QTest::keyClick(host, Qt::Key_Return);
        // Typed without clearing the field, so this relies on the first Return having emptied it.
        // Otherwise the two hosts would run together into one entry.
        QTest::keyClicks(host, QStringLiteral("http://example.net"));
        QTest::keyClick(host, Qt::Key_Return);
        auto *rule = form.findChild<QComboBox *>(QStringLiteral("agent-rule-sensitiveData"));
        // Emitted by hand because `QComboBox` sends `activated` only for a user's choice, not for
        // `setCurrentIndex`. The argument picks the first entry.
        Q_EMIT rule->activated(0);
        form.findChild<QToolButton *>(QStringLiteral("agent-rules-toggle"))->click();
        // Unlike the tool boxes, this box and the two budget toggles are clicked without looking
        // at their state, so the result depends on how the starter has them.
        form.findChild<QCheckBox *>(QStringLiteral("agent-delegation"))->click();
        form.findChild<QCheckBox *>(QStringLiteral("agent-budget-tokens-toggle"))->click();
        retype(form.findChild<QLineEdit *>(QStringLiteral("agent-budget-tokens")),
               QStringLiteral("999"));
        form.findChild<QCheckBox *>(QStringLiteral("agent-budget-cost-toggle"))->click();
        retype(form.findChild<QLineEdit *>(QStringLiteral("agent-budget-cost")),
               QStringLiteral("0"));
    }

    // Runs one statement on the store's file, as a second connection would.
    void execute(const std::string &statement) {
        store->write([&](persistence::Database &db) { db.execute(statement); });
    }
    // The tab with a history or audit page pushed, shown once its first load has ended.
    QWidget *page(QWidget &frame, AgentRoute route) {
        AgentsScreen *shown = screen(frame);
        shown->push(std::move(route));
        QWidget *top = shown->stack()->top();
        // The wait ends on any state other than loading, a failed load included, so the error
        // scenes use the same path. A page of neither type never satisfies it, and the expectation
        // fails after 30 seconds.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                if (auto *history = qobject_cast<AgentHistoryScreen *>(top)) {
                    return history->shown() != AgentHistoryScreen::Shown::loading;
                }
                auto *audit = qobject_cast<AgentAuditScreen *>(top);
                return audit != nullptr && audit->shown() != AgentAuditScreen::Shown::loading;
            },
            30'000));
        return &frame;
    }
    // A page before its first load: the frame is never shown, so the page never loads.
    template <class Page, class... Arguments>
    QWidget *unloaded(QWidget &frame, Arguments... arguments) {
        // The page's constructor wants an `AgentsScreen` as its last argument. This one serves
        // only for that: the frame owns it, but it is hidden and kept out of the layout so that it
        // does not appear in the picture.
        auto *path = new AgentsScreen(*model, &frame);
        path->hide();
        frame.layout()->addWidget(new Page(controller(), std::move(arguments)..., *path));
        return &frame;
    }
    // Runs of several statuses and agents, one with every kind of step the trail shows.
    std::string fillRuns() {
        testing::offerAgentModel(*model);
        testing::await(controller().load());
        // Both the load above and the starter's name are needed here, since the lookup's result is
        // dereferenced at once.
        agents::AgentProfile writer = *controller().profile(idOf("Writing helper"));
        agents::AgentProfile gone = writer;
        gone.id = "deleted-agent";
        gone.name = "Archivist";
        plantRun(gone, "Sort last year's receipts by month.", AgentRunStatus::cancelled,
                 shotTime - std::chrono::hours(3), false);
        plantRun(writer, "Check the train times.", AgentRunStatus::budgetExceeded,
                 shotTime - std::chrono::hours(6), false);
        plantRun(writer, "Find the warranty for the kettle.", AgentRunStatus::failed,
                 shotTime - std::chrono::hours(26), false);
        // Planted as running so that the steps can be appended before it is completed at the end
        // of this method.
        const std::string id =
            plantRun(writer, "Summarise the meeting notes in three bullet points for the team.",
                     AgentRunStatus::running, shotTime - std::chrono::hours(1), false);
        // Appends one step to that run. `second` counts from the run's start at 14:04:00 UTC, so
        // the eight steps are stamped 14:04:01 to 14:04:08, in the order they are written.
        const auto step = [&](persistence::AgentStepKind kind, std::optional<std::string> tool,
                              std::string text, std::optional<core::JSONValue> input,
                              std::optional<core::JSONValue> output,
                              std::optional<persistence::ApprovalDecision> approval, int second) {
            (void)persistence::appendAgentStep(
                *store, id,
                persistence::AgentStepDraft(
                    kind, std::move(tool), std::move(text), std::move(input), std::move(output),
                    approval, core::TokenUsage{}, std::nullopt,
                    shotTime - std::chrono::hours(1) + std::chrono::seconds(second), std::nullopt));
        };
        using Kind = persistence::AgentStepKind;
        step(Kind::note, std::nullopt, "Step 1", std::nullopt, std::nullopt, std::nullopt, 1);
        step(Kind::plan, std::nullopt, "1. [Done] Read the notes\n2. [Pending] Summarise",
             std::nullopt, std::nullopt, std::nullopt, 2);
        step(Kind::modelMessage, std::nullopt, "I will read **the notes** first.", std::nullopt,
             std::nullopt, std::nullopt, 3);
        step(Kind::approvalRequest, std::string("read_file"), "Read notes.md", std::nullopt,
             std::nullopt, std::nullopt, 4);
        step(Kind::approvalDecision, std::string("read_file"), "", std::nullopt, std::nullopt,
             persistence::ApprovalDecision::approved, 5);
        // One step holds both the arguments of the call and what the tool returned, so there is no
        // separate step for the result.
        step(Kind::toolCall, std::string("read_file"), "",
             core::JSONValue::object({{"path", "notes.md"}}),
             core::JSONValue::object(
                 {{"text", "Budget agreed. Launch moved to May."}, {"isError", false}}),
             std::nullopt, 6);
        step(Kind::note, std::nullopt, "Step 2", std::nullopt, std::nullopt, std::nullopt, 7);
        step(Kind::final, std::nullopt, "- Budget agreed\n- Launch in May", std::nullopt,
             std::nullopt, std::nullopt, 8);
        // Ends the run at 14:06 UTC, two minutes after its start and after its last step. The
        // result repeats the text of the final step.
        persistence::setAgentRunStatus(*store, id, AgentRunStatus::completed,
                                       std::string("- Budget agreed\n- Launch in May"),
                                       std::nullopt, shotTime - std::chrono::minutes(58));
        return id;
    }

    agents::testing::ScriptedModel scripted;
};

// Built on first use, so the table is ready whenever gtest expands the parameters. A shot refers
// to its scene by position in this table, and both the parameters and the test read the same one.
const std::vector<Scene> &scenes() {
    static const std::vector<Scene> all = {
        {"agents-loading", 600,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             (void)s.screen(frame, false);
             return &frame;
         }},
        {"agents-no-model", 600,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             s.deleteAll();
             (void)s.screen(frame);
             return &frame;
         }},
        {"agents-empty", 640,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             // This offer is all that separates the scene from the one without a model. Both
             // delete every agent before the screen opens.
             s.offer();
             s.deleteAll();
             (void)s.screen(frame);
             return &frame;
         }},
        {"agents-content", 1600,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             // Must run before the screen is built, because the load inside `screen` is the one
             // meant to fail.
             s.fillContent();
             (void)s.screen(frame);
             return &frame;
         }},
        {"agents-info", 680,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             AgentsScreen *shown = s.screen(frame);
             shown->setShowInfo(true);
             return shown->infoSheet();
         }},
        {"agents-active", 640,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             s.offer();
             (void)s.screen(frame);
             EXPECT_TRUE(testing::await(s.controller().start(
                 agents::testing::profileWith({"remember"}), "Remember my tea.")));
             // The card says so once the run itself has heard of the request.
             EXPECT_TRUE(QTest::qWaitFor(
                 [&] {
                     // The session is fetched again on every poll and may be null.
                     const AgentRunSession *run = s.controller().activeSession();
                     return run != nullptr && run->state().waitingForApproval;
                 },
                 30'000));
             return &frame;
         }},
        {"agents-approval", 680,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             s.offer();
             AgentsScreen *shown = s.screen(frame);
             EXPECT_TRUE(testing::await(s.controller().start(
                 agents::testing::profileWith({"remember"}), "Remember my tea.")));
             // Waits on the broker rather than on the run's own state, as the sheet presents the
             // broker's pending request. Asking for the sheet earlier could give none, and the
             // test asserts that it gets a widget.
             EXPECT_TRUE(QTest::qWaitFor(
                 [&] { return s.controller().approvals().state().pending.has_value(); }, 30'000));
             return shown->presentations().approvalSheet();
         }},
        {"agents-editor-new", 2300,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             s.offer();
             EXPECT_NE(s.editor(frame, AgentRoute{AgentRoute::create{}}), nullptr);
             return &frame;
         }},
        {"agents-editor-dirty", 3500,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             s.offer();
             // `idOf` is evaluated before `editor` opens the screen and loads, so without this
             // load it would search a state that is still empty and return an empty id.
             testing::await(s.controller().load());
             AgentEditorForm *form =
                 s.editor(frame, AgentRoute{AgentRoute::edit{s.idOf("Writing helper")}});
             // gtest's `ASSERT` macros need a function returning void, so the failure is only
             // recorded here and the check below keeps a null form from being dereferenced.
             EXPECT_NE(form, nullptr);
             if (form != nullptr) {
                 AgentShots::change(*form);
             }
             return &frame;
         }},
        {"agents-editor-gone", 600,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             s.offer();
             EXPECT_EQ(s.editor(frame, AgentRoute{AgentRoute::edit{"no-such-agent"}}), nullptr);
             return &frame;
         }},
        {"agents-history-loading", 600,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             // Spelled out as an optional because `unloaded` deduces its argument types: a bare
             // `std::nullopt` would be passed on with its own type.
             return s.unloaded<AgentHistoryScreen>(frame, std::optional<std::string>());
         }},
        {"agents-history-empty", 600,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             s.offer();
             return s.page(frame, AgentRoute{AgentRoute::history{std::nullopt}});
         }},
        {"agents-history-list", 700,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             (void)s.fillRuns();
             return s.page(frame, AgentRoute{AgentRoute::history{std::nullopt}});
         }},
        {"agents-history-error", 600,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             s.offer();
             // Done before the page is pushed, so that its first load already meets the missing
             // table.
             s.execute("ALTER TABLE agentRun RENAME TO agentRun_elsewhere");
             return s.page(frame, AgentRoute{AgentRoute::history{std::nullopt}});
         }},
        {"agents-audit-loading", 600,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             return s.unloaded<AgentAuditScreen>(frame, std::string("no-such-run"));
         }},
        {"agents-audit-loaded", 1700,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             const std::string id = s.fillRuns();
             return s.page(frame, AgentRoute{AgentRoute::audit{id}});
         }},
        {"agents-audit-error", 600,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             const std::string id = s.fillRuns();
             // Comes after `fillRuns`, which still has to write to this table.
             s.execute("ALTER TABLE agentRun RENAME TO agentRun_elsewhere");
             return s.page(frame, AgentRoute{AgentRoute::audit{id}});
         }},
        {"agents-audit-incomplete", 700,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             s.offer();
             testing::await(s.controller().load());
             const std::string id = s.plantRun(*s.controller().profile(s.idOf("Writing helper")),
                                               "Book a table for four on Friday.",
                                               AgentRunStatus::failed, shotTime, false);
             // `plantRun` passes neither a result nor an error to the store, so both are written
             // here directly, giving a failed run that also has partial text.
             s.execute("UPDATE agentRun SET error = 'The model stopped answering.', result "
                       "= 'I found two places with tables' WHERE id = '" +
                       id + "'");
             return s.page(frame, AgentRoute{AgentRoute::audit{id}});
         }},
        {"agents-editor-no-model", 600,
         [](AgentShots &s, QWidget &frame) -> QWidget * {
             // Nothing is offered beforehand, which is the difference from the scene of the new
             // editor: the same route then leads to no form.
             EXPECT_EQ(s.editor(frame, AgentRoute{AgentRoute::create{}}), nullptr);
             return &frame;
         }},
    };
    return all;
}

// Fixes the environment, builds the frame, lets the scene fill it, and compares the rendered
// widget with the reference PNG named after the shot. A scene may return the frame itself or a
// sheet.
TEST_P(AgentShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    // Set before any widget is built, so that numbers and dates are not formatted by the machine's
    // own locale.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const ::zorva::testing::SceneShot shot = GetParam();
    const Scene &scene = scenes()[shot.scene];
    // Sheets are windows of their own: they take the application's scheme, as the page does.
    const testing::ApplicationScheme shownScheme(testing::ApplicationScheme::of(shot.dark), true);
    // Declared after the scheme object and therefore destroyed before it, together with the pages
    // the scene made its children.
    QWidget frame;
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    frame.resize(760, scene.height);
    QWidget *grabbed = scene.show(*this, frame);
    ASSERT_NE(grabbed, nullptr);
    // Handles the events the scene left posted, such as layout requests, so that the picture shows
    // the settled page.
    QApplication::processEvents();
    if (grabbed != &frame) {
        // The new size needs its own round of events, or the sheet could be rendered with the
        // layout of its old size.
        grabbed->resize(ZorvaSheet::defaultWidth, ZorvaSheet::defaultHeight);
        QApplication::processEvents();
    }
    const QImage image = ::zorva::testing::renderWidget(*grabbed, 1);
    // An expectation rather than an assertion: after a mismatch the test must still go on to
    // answer the pending request below.
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
    // The run goes no further than its first request.
    if (const auto &pending = controller().approvals().state().pending) {
        // Only scenes that started a run have a request to answer. Denying it means the tool call
        // is not approved.
        controller().approvals().resolve(agents::ApprovalDecision::deny(), pending->id);
    }
}

// The parameters are made from the scene table, so a new row there needs its reference images but
// no change here.
INSTANTIATE_TEST_SUITE_P(Scenes, AgentShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(scenes())),
                         ::zorva::testing::sceneShotName);

} // namespace agentsScreenshotTests
} // namespace
} // namespace zorva::ui
