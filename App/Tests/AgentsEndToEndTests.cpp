// The agents tab end to end, under scripts/with-keyring and scripts/with-xvfb: after onboarding,
// one start of the program on the fresh folder whose model is a Chat Completions server on
// 127.0.0.1 that lists one model with tools and answers with scripted tool calls.
//   1. The agents tab lists the four starters.
//   2. "Writing helper": Edit, a tool switched off and the steps raised, Save: the toast shows,
//      the card's badges follow and the store holds the change.
//   3. A run of it proposes a file: its approval sheet shows over the home, "Allow once", the
//      save dialog writes into a folder of the test (bytes checked); at the run's end the active
//      card goes and "Recent runs" shows the run.
//   4. A second run's approval left with Escape is denied, and the run goes on to its answer.
#include "EndToEndSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/Agents/AgentApprovalBroker.hpp"
#include "ZorvaUI/Agents/AgentAuditController.hpp"
#include "ZorvaUI/Agents/AgentFileDialogs.hpp"
#include "ZorvaUI/Agents/AgentRunPresentations.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentStarters.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsHome.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Shell/MainView.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zorva::apptests {
namespace {
namespace agentsEndToEndTests {

namespace fs = std::filesystem;
using testsupport::WireReply;
using ui::AgentsController;
using ui::AgentsScreen;
using ui::MainView;
using ui::MainWindow;

// The scripted write_file calls of both runs carry this name and text, and the first run's checks
// compare the save dialog's proposal and the written bytes with them.
const std::string draftName = "draft.md";
const std::string draft = "# A draft\n\nWritten by the loopback model.\n";
// Each answer closes its own run, so a matching result shows that the run got past its approval.
// The texts are fixed in advance, so secondAnswer by itself does not prove a denial; that is read
// from the stored steps.
const std::string firstAnswer = "The draft is saved.";
const std::string secondAnswer = "You chose not to save it.";

// The agents tab's screen, once its home shows its content.
AgentsScreen *agentsScreen(MainWindow &window, MainView &main, Checks &check) {
    if (!chooseTab(window, main, "agents", check)) {
        return nullptr;
    }
    auto *screen = widgetNamed<AgentsScreen>(main, QStringLiteral("agents-screen"), check);
    // The null test stands first because the lambda dereferences screen each time it is asked.
    if (screen == nullptr || !check(waitFor([&] {
                                        return screen->home()->shownState() ==
                                               ui::AgentsHome::PageState::content;
                                    }),
                                    "the agents home shows its content")) {
        return nullptr;
    }
    return screen;
}

// The visible profile card's open button of the agent named `name`.
QAbstractButton *profileButton(const AgentsScreen &screen, const QString &name) {
    // The object name is built from the agent's name with the same slug function that AgentsHome
    // offers, so a test can name an agent the way a user sees it.
    auto *open = screen.home()->findChild<QAbstractButton *>(QStringLiteral("agent-profile-") +
                                                             ui::AgentsHome::slug(name));
    // A missing card and a hidden one both give null, so callers that poll need only one test.
    return open != nullptr && open->isVisible() ? open : nullptr;
}

// Looks the agent up by its exact name in the controller's current state and returns a copy of the
// first match, or nullopt when there is none. The copy stays usable after the state changes, but
// it does not follow later edits, so polling code has to call this again.
std::optional<agents::AgentProfile> storedProfile(const AgentsController &agents,
                                                  const std::string &name) {
    for (const auto &profile : agents.state().profiles) {
        if (profile.name == name) {
            return profile;
        }
    }
    return std::nullopt;
}

void listsTheStarters(const AgentsScreen &screen, Checks &check) {
    // The fourth name comes from AgentStarters as UTF-8 data with an explicit length, so the
    // conversion does not depend on a terminating null.
    const QString names[] = {
        QStringLiteral("Research assistant"), QStringLiteral("Analyst"),
        QStringLiteral("Writing helper"),
        QString::fromUtf8(ui::AgentStarters::researcherName.data(),
                          qsizetype(ui::AgentStarters::researcherName.size()))};
    check(waitFor([&] {
              return std::ranges::all_of(names, [&](const QString &name) {
                  return profileButton(screen, name) != nullptr;
              });
          }),
          "the four starters are listed");
    // The names above show that no starter is missing; the exact count shows that nothing else was
    // stored beside them.
    check(screen.agents().state().profiles.size() == 4, "the store holds four agents");
}

// Edit from the card's menu, "Text statistics" off and two more steps, Save.
void editTheWritingHelper(AgentsScreen &screen, Checks &check) {
    ui::AgentsHome &home = *screen.home();
    QToolButton *menuButton = nullptr;
    // The cards' menu buttons share one object name, so the accessible name, which includes the
    // agent's name, picks the right card.
    for (auto *button : home.findChildren<QToolButton *>(QStringLiteral("agent-profile-menu"))) {
        if (button->isVisible() &&
            button->accessibleName() == QStringLiteral("Actions for Writing helper")) {
            menuButton = button;
        }
    }
    if (!check(menuButton != nullptr && menuButton->menu() != nullptr,
               "the writing helper's card has its menu")) {
        return;
    }
    // The list is kept in a local because QWidget::actions() returns by value: the iterator found
    // below and the end() it is compared with must come from the same list.
    const auto actions = menuButton->menu()->actions();
    const auto edit = std::ranges::find_if(
        actions, [](const QAction *action) { return action->text() == QStringLiteral("Edit"); });
    if (!check(edit != actions.end(), "the menu has Edit")) {
        return;
    }
    (*edit)->trigger();
    auto *editor = widgetNamed<QWidget>(screen, QStringLiteral("agent-editor-form"), check);
    // One entry in the path means that the editor lies directly on the home. Saving has to bring
    // the path back to empty, which is checked further down.
    if (editor == nullptr || !check(screen.path().size() == 1, "the editor is pushed")) {
        return;
    }
    auto *textStats =
        widgetNamed<QCheckBox>(*editor, QStringLiteral("agent-tool-text_stats"), check);
    auto *steps = widgetNamed<QSpinBox>(*editor, QStringLiteral("agent-budget-steps"), check);
    auto *save = widgetNamed<QAbstractButton>(screen, QStringLiteral("agent-save"), check);
    // Pins the starting point of the edit. The later expectations are counted from it: a ticked
    // tool that gets switched off, and 10 steps that become 12. If a starter's defaults change,
    // this check fails first.
    if (textStats == nullptr || steps == nullptr || save == nullptr ||
        !check(textStats->isChecked() && steps->value() == 10, "the starter's tool and limit")) {
        return;
    }
    click(textStats, check);
    // The spin box is changed through its own key handling rather than setValue(), as a user would
    // do it. Each Up adds one step: 10, 11, 12.
    steps->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(steps, Qt::Key_Up);
    QTest::keyClick(steps, Qt::Key_Up);
    // Confirms that the form took both edits before Save is clicked, so a later mismatch in the
    // store points at saving and not at the input.
    if (!check(!textStats->isChecked() && steps->value() == 12, "the edits show") ||
        !check(save->isEnabled(), "the edited agent can be saved")) {
        return;
    }
    click(save, check);
    toastShows(screen.app(), QStringLiteral("Agent saved"), check);
    check(waitFor([&] { return screen.path().empty(); }), "Save goes back to the home");

    // The profile is fetched anew on each try, since storedProfile returns a copy. Testing that
    // text_stats is absent and also that three tools remain catches a save that drops the wrong
    // tool or more than one.
    check(waitFor([&] {
              const auto stored = storedProfile(screen.agents(), "Writing helper");
              return stored && stored->budgets.maxSteps == 12 &&
                     std::ranges::find(stored->allowedTools, "text_stats") ==
                         stored->allowedTools.end() &&
                     stored->allowedTools.size() == 3;
          }),
          "the store holds the edited tools and limit");
    // The button is looked up again on each try instead of being held, so the check still works if
    // the home replaces its cards after the save.
    check(waitFor([&] {
              const QAbstractButton *open = profileButton(screen, QStringLiteral("Writing helper"));
              return open != nullptr &&
                     open->accessibleName().contains(QStringLiteral("3 tools")) &&
                     open->accessibleName().contains(QStringLiteral("Writes a file"));
          }),
          "the card's badges say three tools, the riskiest writing a file");
}

// The run's pending approval sheet, once it shows over the home.
ui::ZorvaSheet *approvalOverTheHome(AgentsScreen &screen, Checks &check) {
    ui::ZorvaSheet *sheet = nullptr;
    // The visible sheet and the pending approval are awaited together. The second matters for the
    // code below, which dereferences the optional without testing it again.
    if (!check(waitFor([&] {
                   sheet = screen.presentations().approvalSheet();
                   return sheet != nullptr && sheet->isVisible() &&
                          screen.agents().approvals().state().pending.has_value();
               }),
               "the approval sheet shows")) {
        return nullptr;
    }
    // From here on a failed check is recorded but the sheet is still returned, so the caller can
    // answer it and the run can go on.
    check(screen.path().empty() && screen.home()->isVisible(), "the sheet is over the home");
    check(sheet->parentWidget() != nullptr && sheet->parentWidget()->window() == screen.window(),
          "the sheet belongs to the window");
    const auto &pending = *screen.agents().approvals().state().pending;
    check(pending.toolName == "write_file", "the write_file call asks");
    check(waitFor([&] {
              const auto *status = screen.home()->activeStatus();
              return status != nullptr &&
                     status->text() == QStringLiteral("Waiting for your approval");
          }),
          "the active card says it waits for the user");
    return sheet;
}

// True once no session is active and the list holds exactly `runs` entries with a finished one in
// front. Pass at least 1: the size comparison is what keeps front() from being called on an empty
// list. The second run passes 2, so it also requires that the first is still listed.
bool runEnded(const AgentsController &agents, std::size_t runs) {
    const auto &recent = agents.state().recentRuns;
    return agents.activeSession() == nullptr && recent.size() == runs &&
           persistence::isFinished(recent.front().status);
}

// Drives the first run from start to finish and uses up the first two scripted chat replies. It
// has to come before deniesWithEscape, which counts on one run being listed already.
void savesADraft(AgentsScreen &screen, const agents::AgentProfile &profile, Checks &check) {
    AgentsController &agents = screen.agents();
    auto started = agents.start(profile, "Write me a short draft.");
    // result() is read only after isFinished() holds. It tells whether the run started, not how it
    // ended; the run itself then stops at the approval.
    if (!check(waitFor([&] { return started.isFinished(); }) && started.result(),
               "the run starts")) {
        return;
    }
    check(waitFor([&] {
              return screen.home()->findChild<QWidget *>(QStringLiteral("agent-active-run")) !=
                     nullptr;
          }),
          "the active card shows");
    ui::ZorvaSheet *sheet = approvalOverTheHome(screen, check);
    if (sheet == nullptr) {
        return;
    }
    auto *allow =
        widgetNamed<QAbstractButton>(*sheet, QStringLiteral("approval-allow-once"), check);
    if (allow == nullptr ||
        !check(allow->text() == QStringLiteral("Allow once"), "the button says Allow once")) {
        return;
    }
    click(allow, check);

    QFileDialog *dialog = nullptr;
    if (!check(waitFor([&] {
                   dialog = screen.presentations().exporter().shown();
                   return dialog != nullptr && dialog->isVisible();
               }),
               "the save dialog shows")) {
        return;
    }
    check(dialog->objectName() == QStringLiteral("agent-save-dialog"),
          "it is the agents' save dialog");
    // selectedFiles() gives absolute paths, so only the end is compared with the proposed name.
    check(dialog->selectedFiles().size() == 1 &&
              dialog->selectedFiles().front().endsWith(QString::fromStdString(draftName)),
          "the dialog proposes the model's file name");
    const fs::path folder = testRoot() / "saved";
    fs::create_directory(folder);
    chooseFile(*dialog, folder / draftName, check);
    // A file that exists may still be incomplete, so its bytes are compared only after the wait
    // for the run's end.
    check(waitFor([&] { return fs::exists(folder / draftName); }), "the file is written");
    check(waitFor([&] { return runEnded(agents, 1); }), "the run ends");
    check(readAll(folder / draftName) == draft, "the file holds the proposed bytes");

    const auto &run = agents.state().recentRuns.front();
    check(run.status == persistence::AgentRunStatus::completed && run.result == firstAnswer,
          "the run completed with the model's answer");
    // The active card may be removed or merely hidden, and either counts as gone. Exactly one
    // visible row must name the agent, so a run listed twice fails as well.
    check(waitFor([&] {
              const auto *active =
                  screen.home()->findChild<QWidget *>(QStringLiteral("agent-active-run"));
              const auto rows = screen.home()->findChildren<QAbstractButton *>(
                  QStringLiteral("agent-recent-run"));
              return (active == nullptr || !active->isVisible()) &&
                     std::ranges::count_if(rows, [](const QAbstractButton *row) {
                         return row->isVisible() &&
                                row->accessibleName().contains(QStringLiteral("Writing helper"));
                     }) == 1;
          }),
          "the active card is gone and Recent runs shows the run");
}

// Runs the same agent again with the other pair of scripted replies and leaves the approval
// unanswered by any button. The denial is then shown from three sides: no save dialog, a completed
// run, and a denied decision among the stored steps.
void deniesWithEscape(AgentsScreen &screen, const agents::AgentProfile &profile, Checks &check) {
    AgentsController &agents = screen.agents();
    agents.clearFinishedSession();
    auto started = agents.start(profile, "Write another draft.");
    if (!check(waitFor([&] { return started.isFinished(); }) && started.result(),
               "the second run starts")) {
        return;
    }
    ui::ZorvaSheet *sheet = approvalOverTheHome(screen, check);
    if (sheet == nullptr) {
        return;
    }
    // If closing the sheet left the approval pending, the run would keep waiting and the next
    // check would fail.
    QTest::keyClick(sheet, Qt::Key_Escape);
    check(waitFor([&] { return runEnded(agents, 2); }), "the second run ends");
    // Looked at after the run has ended, when a dialog opened by the write_file call would already
    // have had its chance to appear.
    check(screen.presentations().exporter().shown() == nullptr, "no save dialog shows");
    const auto run = agents.state().recentRuns.front();
    check(run.status == persistence::AgentRunStatus::completed && run.result == secondAnswer,
          "the run went on to the model's answer");
    // The stored steps as the audit page reads them.
    ui::AgentAuditController audit(agents, run.id);
    auto loaded = audit.load();
    // A finished load may still have failed, so the error in the audit state is tested too before
    // the steps are read.
    if (!check(waitFor([&] { return loaded.isFinished(); }) && !audit.state().error,
               "the run's steps are read")) {
        return;
    }
    // The run stores other steps as well, so kind and decision must match on the same record.
    check(std::ranges::any_of(audit.state().steps,
                              [](const persistence::AgentStepRecord &step) {
                                  return step.kind ==
                                             persistence::AgentStepKind::approvalDecision &&
                                         step.approval == persistence::ApprovalDecision::denied;
                              }),
          "the store records the denial");
}

// The answers of the two runs: each asks to save the draft, then ends.
void script(testsupport::WireServer &server) {
    server.on("GET", "/v1/models", {WireReply::json(toolModelListing("e2e-agent"))});
    const core::JSONValue arguments =
        core::JSONValue::object({{"file_name", draftName}, {"content", draft}});
    // The order of the replies is the order of the turns: a run's first request gets the tool
    // call, and the request after the approval gets the answer. The first run takes replies one
    // and two, the second takes three and four, so an extra request in the first would shift
    // everything after it.
    server.on("POST", "/v1/chat/completions",
              {WireReply::events(chatToolCallTurn("call_1", "write_file", arguments)),
               WireReply::events(chatAnswerTurn(firstAnswer)),
               WireReply::events(chatToolCallTurn("call_2", "write_file", arguments)),
               WireReply::events(chatAnswerTurn(secondAnswer))});
    server.start();
}

void agentsTab(MainWindow &window, Checks &check) {
    MainView *main = mainViewShowing(window, MainView::Content::working, check);
    if (main == nullptr) {
        return;
    }
    // The server is a local of this function, so it lives through both runs and can still be asked
    // for its requests at the end.
    testsupport::WireServer server;
    script(server);
    if (!saveLoopbackEndpoint(*window.model(), server.url("/v1"), "e2e-agent", "", check)) {
        return;
    }
    AgentsScreen *screen = agentsScreen(window, *main, check);
    if (screen == nullptr) {
        return;
    }
    listsTheStarters(*screen, check);
    editTheWritingHelper(*screen, check);
    // Fetched after the edit, so both runs start with the stored agent as it is now. A copy taken
    // earlier would still carry the starter's tools and step limit.
    const auto profile = storedProfile(screen->agents(), "Writing helper");
    if (!check(profile.has_value(), "the writing helper is stored")) {
        return;
    }
    savesADraft(*screen, *profile, check);
    deniesWithEscape(*screen, *profile, check);
    const auto received = server.received();
    // Two runs of two turns each make 4 POST requests. The model listing is a GET and is left out
    // of the count; a repeated or missing turn changes it.
    check(std::ranges::count_if(received,
                                [](const auto &request) { return request.method == "POST"; }) == 4,
          "the four turns reached the server");
    grabScreen(window, "agents", check);
}

TEST(AgentsEndToEnd, AStarterIsEditedRunAndItsFileSavedOrDenied) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/with-keyring";
    const EndToEndFolder folder;
    // Both steps work on the same folder, and their order matters: "agents.tab" expects a main
    // view that already shows its working content.
    for (const char *step : {"fresh", "agents.tab"}) {
        folder.run(step);
    }
}

} // namespace agentsEndToEndTests
} // namespace

// The name here must equal the string that the test passes to folder.run(). The step function
// itself sits in an unnamed namespace, so this table is how code outside reaches it.
Steps agentSteps() {
    return {{"agents.tab", agentsEndToEndTests::agentsTab}};
}

} // namespace zorva::apptests
