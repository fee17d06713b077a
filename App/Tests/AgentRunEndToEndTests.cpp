// An agent's run page end to end, under scripts/with-keyring and scripts/with-xvfb: after
// onboarding, one start of the program whose model is a Chat Completions server on 127.0.0.1
// that reads the shared file with read_file, then answers.
//   1. "Writing helper" opens its run page; a file is shared through the importer, a goal typed,
//      Start.
//   2. The read_file approval, "Allow once"; the timeline, the status line and the meter follow
//      the run to its answer; Copy puts the answer on the clipboard.
//   3. Audit trail, "Export as Markdown", the share sheet's Save into a folder of the test: the
//      file is the Markdown of the stored run and steps.
//   4. Back, New run: the goal is filled in again.
#include "EndToEndSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/Agents/AgentApprovalBroker.hpp"
#include "ZorvaUI/Agents/AgentAuditController.hpp"
#include "ZorvaUI/Agents/AgentAuditScreen.hpp"
#include "ZorvaUI/Agents/AgentBudgetMeter.hpp"
#include "ZorvaUI/Agents/AgentFileAccess.hpp"
#include "ZorvaUI/Agents/AgentMeterTile.hpp"
#include "ZorvaUI/Agents/AgentRunPresentations.hpp"
#include "ZorvaUI/Agents/AgentRunScreen.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentTimelineRow.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsHome.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Shared/ShareSheet.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Shell/MainView.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

namespace zorva::apptests {
namespace {
namespace agentRunEndToEndTests {

namespace fs = std::filesystem;
using testsupport::WireReply;
using ui::AgentRunScreen;
using ui::AgentsController;
using ui::AgentsScreen;
using ui::MainView;
using ui::MainWindow;

// The file's text and the answer differ in their first word, so a search for one cannot be
// satisfied by the other. The goal contains neither, which makes a match for the notes proof that
// the file was read.
const std::string notes = "The notes say violet.";
const std::string goal = "Tell me what my notes say.";
const std::string answer = "Your notes say violet.";

// Finds the page by type and object name and waits until it is visible, since a page pushed on the
// stack may not exist yet when the click returns. Returns null, with the check failed, when none
// shows up.
template <class Page>
Page *topPage(const AgentsScreen &screen, const QString &name, Checks &check) {
    Page *page = nullptr;
    check(waitFor([&] {
              // Pages lower in the stack can stay alive while hidden, so existing is not enough: a
              // candidate counts when it is visible.
              for (auto *candidate : screen.findChildren<Page *>(name)) {
                  if (candidate->isVisible()) {
                      page = candidate;
                  }
              }
              return page != nullptr;
          }),
          "\"" + name.toStdString() + "\" is on top");
    return page;
}

// The writing helper's run page, opened from its card.
AgentRunScreen *openRunPage(MainWindow &window, MainView &main, Checks &check) {
    // Each step needs the one before it, so a failure returns null and runPage stops there.
    if (!chooseTab(window, main, "agents", check)) {
        return nullptr;
    }
    auto *screen = widgetNamed<AgentsScreen>(main, QStringLiteral("agents-screen"), check);
    QAbstractButton *open = nullptr;
    // The button is looked up again on every try, because the cards may be built after the screen
    // itself is there.
    if (screen == nullptr || !check(waitFor([&] {
                                        open = screen->home()->findChild<QAbstractButton *>(
                                            QStringLiteral("agent-profile-writing-helper"));
                                        return open != nullptr && open->isVisible();
                                    }),
                                    "the writing helper is listed")) {
        return nullptr;
    }
    click(open, check);
    auto *page = topPage<AgentRunScreen>(*screen, QStringLiteral("agent-run-screen"), check);
    // One entry on the path means the run page lies directly on the home page. newRunKeepsTheGoal
    // relies on the same count after going back.
    check(screen->path().size() == 1, "the run page is pushed");
    return page;
}

// The importer's open dialog shares the file with the page's runs.
void shareAFile(AgentRunScreen &page, AgentsController &agents, const fs::path &file,
                Checks &check) {
    auto *share = widgetNamed<QAbstractButton>(page, QStringLiteral("agent-share-files"), check);
    if (share == nullptr) {
        return;
    }
    click(share, check);
    // The dialog is searched for under the page, and its visibility is waited for separately: a
    // dialog object can exist before it is shown.
    auto *dialog = widgetNamed<QFileDialog>(page, QStringLiteral("agent-share-dialog"), check);
    if (dialog == nullptr ||
        !check(waitFor([&] { return dialog->isVisible(); }), "the importer shows")) {
        return;
    }
    chooseFile(*dialog, file, check);
    // Looks at the model first and the card afterwards, so a failure tells whether the grant or
    // its display went wrong. The count of one also means that nothing was shared before.
    check(waitFor([&] { return agents.files().state().granted.size() == 1; }),
          "the file is shared");
    check(waitFor([&] {
              const auto rows = page.findChildren<QWidget *>(QStringLiteral("agent-shared-file"));
              // Hidden rows are left out of the count, so what is tested is what the user sees.
              return std::ranges::count_if(
                         rows, [](const QWidget *row) { return row->isVisible(); }) == 1;
          }),
          "the files card lists it");
}

// Gives an empty text both when the label is missing and when it is hidden, so callers can use
// isEmpty to mean that no live status shows.
QString liveStatus(const AgentRunScreen &page) {
    const auto *text =
        page.findChild<design::ZorvaText *>(QStringLiteral("agent-live-status-text"));
    return text != nullptr && text->isVisible() ? text->text() : QString();
}

// Start, the approval allowed once, the page followed to the answer.
void runToTheAnswer(AgentsScreen &screen, AgentRunScreen &page, Checks &check) {
    AgentsController &agents = screen.agents();
    // The goal is typed as key events into the focused editor, so the page reacts as it does to a
    // user. Waiting for Start to be enabled then shows that the page has taken the text in.
    page.goalEditor()->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(page.goalEditor(), QString::fromStdString(goal));
    auto *start = widgetNamed<QAbstractButton>(page, QStringLiteral("agent-start"), check);
    if (start == nullptr ||
        !check(waitFor([&] { return start->isEnabled(); }), "Start is enabled")) {
        return;
    }
    click(start, check);
    ui::ZorvaSheet *sheet = nullptr;
    // The sheet appears after the first model turn has come back with its tool call, so it has to
    // be waited for. The pointer is fetched anew on each try.
    if (!check(waitFor([&] {
                   sheet = screen.presentations().approvalSheet();
                   return sheet != nullptr && sheet->isVisible();
               }),
               "the approval sheet shows over the run page")) {
        return;
    }
    // Read while the sheet is open and the call is still undecided. `pending` refers to live
    // state, so it is not used after the click on Allow once.
    const auto &pending = agents.approvals().state().pending;
    check(pending && pending->toolName == "read_file", "the read_file call asks");
    // The run cannot go on before the decision, so this text stays in place long enough to be
    // seen.
    check(waitFor([&] { return liveStatus(page) == QStringLiteral("Waiting for your approval"); }),
          "the status says the run waits for the user");
    auto *allow =
        widgetNamed<QAbstractButton>(*sheet, QStringLiteral("approval-allow-once"), check);
    if (allow == nullptr) {
        return;
    }
    click(allow, check);

    // The page's own session is followed to its outcome. Without a session or an outcome the
    // checks below would have nothing to read, so the function returns.
    ui::AgentRunSession *session = page.session();
    if (!check(session != nullptr, "the page shows the run") ||
        !check(waitFor([&] { return session->state().outcome.has_value(); }), "the run ends")) {
        return;
    }
    const ui::AgentRunSessionState &state = session->state();
    // An outcome alone could also be a failure or a stop; this asks for completion and for the
    // exact text the server sent.
    check(state.outcome->as<agents::AgentRunStatus::Completed>() != nullptr &&
              state.finalText == answer,
          "the run completed with the answer");
    // The session's state can change before the widgets follow it, so the page is waited for even
    // though the run has ended.
    check(waitFor([&] {
              const auto *status = page.findChild<QWidget *>(QStringLiteral("agent-run-status"));
              const auto *text = page.findChild<QWidget *>(QStringLiteral("agent-answer-text"));
              return status != nullptr && status->isVisible() && text != nullptr &&
                     text->isVisible() && liveStatus(page).isEmpty();
          }),
          "the outcome and the answer replace the live status");

    // The timeline shows every item of the run in order, the allowed read among them.
    const auto &rows = page.timelineRows();
    // Compares row by row with the session's items, so a missing, doubled or misplaced row fails.
    check(rows.size() == state.items.size() &&
              std::ranges::equal(
                  rows, state.items,
                  [](const ui::AgentTimelineRow *row, const ui::AgentTimelineItem &item) {
                      return row->item() == item;
                  }),
          "the timeline rows are the run's items");
    check(std::ranges::any_of(
              state.items,
              [](const ui::AgentTimelineItem &item) {
                  // An item's content is a variant, and get_if gives null for items that are not
                  // tool calls. The match needs the tool's name, the AllowOnce decision and the
                  // file's text in a single item, so separate items cannot satisfy it together.
                  const auto *tool = std::get_if<ui::AgentToolActivity>(&item.content);
                  return tool != nullptr && tool->name == "read_file" && tool->approval &&
                         tool->approval->as<agents::ApprovalDecision::AllowOnce>() != nullptr &&
                         tool->output && tool->output->find(notes) != std::string::npos;
              }),
          "the timeline holds the allowed read with the file's text");

    // The meter shows the run's last figures: two turns of 120 tokens each.
    auto *meter = page.findChild<ui::AgentBudgetMeter *>(QStringLiteral("agent-budget"));
    if (check(meter != nullptr && meter->isVisible(), "the meter shows")) {
        // The expected tiles come from the same function the meter offers for its figures, so this
        // compares the display with the state. The fixed numbers below check the state itself.
        const auto expected = ui::AgentBudgetMeter::tiles(state, session->profile().budgets);
        check(waitFor([&] {
                  return std::ranges::equal(meter->tileViews(), expected,
                                            [](const ui::AgentMeterTile *tile,
                                               const ui::AgentMeterTile::Content &content) {
                                                return tile->content() == content;
                                            });
              }),
              "the meter's tiles show the run's figures");
        // 200 input and 40 output tokens make 240, the two turns of 120. The single tool call is
        // the read_file of the first turn.
        check(state.usage.inputTokens == 200 && state.usage.outputTokens == 40 &&
                  state.toolCalls == 1,
              "the run counted both turns and the call");
    }

    auto *copy = widgetNamed<QAbstractButton>(page, QStringLiteral("agent-answer-copy"), check);
    if (copy != nullptr) {
        // Cleared first, so that text left from before cannot pass for the copied answer.
        QGuiApplication::clipboard()->clear();
        click(copy, check);
        toastShows(screen.app(), QStringLiteral("Copied"), check);
        check(QGuiApplication::clipboard()->text() == QString::fromStdString(answer),
              "Copy puts the answer on the clipboard");
    }
}

// The audit page's export saved through the share sheet equals the stored run's Markdown.
void exportTheAudit(AgentsScreen &screen, AgentRunScreen &page, Checks &check) {
    auto *auditButton =
        widgetNamed<QAbstractButton>(page, QStringLiteral("agent-open-audit"), check);
    // Leaving early skips the export and nothing else: runPage still goes on to its next step,
    // which then reports its own failed checks.
    if (auditButton == nullptr) {
        return;
    }
    click(auditButton, check);
    auto *audit =
        topPage<ui::AgentAuditScreen>(screen, QStringLiteral("agent-audit-screen"), check);
    // Waits for a loaded run that is no longer active, so the export covers the finished run with
    // its answer and not a state halfway through.
    if (audit == nullptr || !check(waitFor([&] {
                                       const auto &state = audit->controller().state();
                                       return !state.isLoading && state.run && !state.isActive;
                                   }),
                                   "the audit trail loads the ended run")) {
        return;
    }
    // The menu's action is found and triggered directly, so no popup menu has to be opened and
    // clicked.
    auto *exportAction = audit->findChild<QAction *>(QStringLiteral("agent-audit-export"));
    if (!check(exportAction != nullptr && exportAction->isEnabled() &&
                   exportAction->text() == QStringLiteral("Export as Markdown"),
               "the audit menu offers Export as Markdown")) {
        return;
    }
    exportAction->trigger();
    // A guarded pointer, because the sheet may be deleted while the test still waits on it. It
    // then turns null, and the later steps test for that before using it.
    QPointer<ui::ShareSheet> sheet;
    if (!check(waitFor([&] {
                   // Searches under every top-level window, so the test does not depend on which
                   // window the sheet is parented to.
                   for (QWidget *top : QApplication::topLevelWidgets()) {
                       for (auto *found : top->findChildren<ui::ShareSheet *>()) {
                           if (found->isVisible()) {
                               sheet = found;
                           }
                       }
                   }
                   return sheet != nullptr;
               }),
               "the share sheet shows") ||
        !check(sheet->urls().size() == 1, "it shares one file")) {
        return;
    }
    // Taken while the sheet is known to exist; its file name is used for the copy saved below.
    const fs::path exported = fs::path(sheet->urls().front().toLocalFile().toStdString());
    auto *save = widgetNamed<QAbstractButton>(*sheet, QStringLiteral("export-save"), check);
    if (save == nullptr) {
        return;
    }
    click(save, check);
    if (!check(waitFor([&] { return sheet->panel() != nullptr && sheet->panel()->isVisible(); }),
               "the save panel shows")) {
        return;
    }
    // A folder of its own keeps the saved copy apart from the file the sheet shares, so the
    // comparison below reads what the save wrote.
    const fs::path folder = testRoot() / "exported";
    fs::create_directory(folder);
    const fs::path target = folder / exported.filename();
    chooseFile(*sheet->panel(), target, check);
    // The wait ends on either outcome: the sheet is gone, or it has a message. The conditions
    // after it then accept only a live sheet whose message reports a save, and the null test comes
    // first so that a deleted sheet is never read.
    if (!check(waitFor([&] { return sheet.isNull() || sheet->message().has_value(); }) &&
                   !sheet.isNull() && sheet->message()->startsWith(QStringLiteral("Saved to")),
               "the sheet says the file is saved")) {
        return;
    }

    // The stored records, read again as a fresh audit page reads them.
    ui::AgentAuditController stored(screen.agents(), audit->runID());
    auto loaded = stored.load();
    // A finished load may still have found no run, so both are checked before the value is taken.
    if (check(waitFor([&] { return loaded.isFinished(); }) && stored.state().run.has_value(),
              "the stored run is read")) {
        const std::string expected = ui::AgentAuditScreen::markdown(
            *stored.state().run, screen.app().library(), stored.state().steps);
        // The whole file must match, so text cut short or changed on the way to disk fails.
        check(readAll(target) == expected, "the saved file is the stored run's Markdown");
        // Two equal texts could both lack the content; this makes sure that the expected Markdown
        // really has the run in it.
        check(expected.find(goal) != std::string::npos &&
                  expected.find(answer) != std::string::npos,
              "the Markdown holds the goal and the answer");
    }
    if (auto *done =
            sheet ? sheet->findChild<QAbstractButton *>(QStringLiteral("export-done")) : nullptr) {
        click(done, check);
    }
    // A sheet that was deleted and one that is merely hidden both count as closed.
    check(waitFor([&] { return sheet.isNull() || !sheet->isVisible(); }),
          "Done closes the share sheet");
}

// Starts with the audit page on top, as exportTheAudit leaves it, and ends on an empty compose
// form.
void newRunKeepsTheGoal(AgentsScreen &screen, AgentRunScreen &page, Checks &check) {
    auto *back = widgetNamed<QAbstractButton>(screen, QStringLiteral("stack-back"), check);
    if (back == nullptr) {
        return;
    }
    click(back, check);
    // With the audit page open the path has two entries; Back takes it to one, and the run page
    // that was there before must be the visible one.
    if (!check(waitFor([&] { return screen.path().size() == 1 && page.isVisible(); }),
               "Back shows the run page again")) {
        return;
    }
    auto *again = widgetNamed<QAbstractButton>(page, QStringLiteral("agent-new-run"), check);
    if (again == nullptr || !check(again->isVisible(), "New run shows")) {
        return;
    }
    click(again, check);
    // The compose card and its editor must both be visible: the editor could hold the right text
    // while the ended run still covers it.
    check(waitFor([&] {
              const auto *compose = page.findChild<QWidget *>(QStringLiteral("agent-compose"));
              return compose != nullptr && compose->isVisible() && page.goalEditor()->isVisible() &&
                     page.goalEditor()->toPlainText() == QString::fromStdString(goal);
          }),
          "New run fills the goal in again");
    // Checked in both places, because the controller and the page each keep track of a session.
    check(screen.agents().activeSession() == nullptr && page.session() == nullptr,
          "the ended run leaves the page");
}

// The step that the test runs by name. It sets up the file and the model server, then takes the
// helpers in an order they depend on: the file must be shared before the run can read it, the run
// must have ended before its audit is exported, and New run needs the page of that ended run.
void runPage(MainWindow &window, Checks &check) {
    MainView *main = mainViewShowing(window, MainView::Content::working, check);
    if (main == nullptr) {
        return;
    }
    const fs::path files = testRoot() / "files";
    fs::create_directories(files);
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before anything shares it.
    std::ofstream(files / "notes.txt") << notes;

    testsupport::WireServer server;
    server.on("GET", "/v1/models", {WireReply::json(toolModelListing("e2e-agent"))});
    // The two replies follow the two turns of the run: first a call of read_file for notes.txt,
    // then the answer once the tool's result has been sent back.
    server.on("POST", "/v1/chat/completions",
              {WireReply::events(chatToolCallTurn(
                   "call_1", "read_file", core::JSONValue::object({{"item", "notes.txt"}}))),
               WireReply::events(chatAnswerTurn(answer))});
    server.start();
    // The server must already be running here, as its address is what the endpoint is saved with.
    if (!saveLoopbackEndpoint(*window.model(), server.url("/v1"), "e2e-agent", "", check)) {
        return;
    }
    AgentRunScreen *page = openRunPage(window, *main, check);
    // openRunPage hands back just the page, while the helpers below also need the screen around it
    // for its path, its sheets and its controller.
    auto *screen = main->findChild<AgentsScreen *>(QStringLiteral("agents-screen"));
    if (page == nullptr || screen == nullptr) {
        return;
    }
    shareAFile(*page, screen->agents(), files / "notes.txt", check);
    runToTheAnswer(*screen, *page, check);
    const auto received = server.received();
    // The notes exist in the file and not in the goal, so a POST body that holds them must have
    // carried the tool's result.
    check(std::ranges::any_of(received,
                              [](const testsupport::WireRequest &request) {
                                  return request.method == "POST" &&
                                         request.body.find(notes) != std::string::npos;
                              }),
          "the file's text reached the model with the tool's result");
    exportTheAudit(*screen, *page, check);
    newRunKeepsTheGoal(*screen, *page, check);
    grabScreen(window, "agent-run", check);
}

TEST(AgentRunEndToEnd, ASharedFileIsReadTheAnswerCopiedAndTheAuditExported) {
    // A missing display or session bus would show up later as an obscure failure; stopping here
    // names the script to use.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/with-keyring";
    const EndToEndFolder folder;
    // The order matters: "fresh" comes first so that the run page step finds a program that is
    // already set up. Both use the same folder, which carries the state from one to the next.
    for (const char *step : {"fresh", "agents.runPage"}) {
        folder.run(step);
    }
}

} // namespace agentRunEndToEndTests
} // namespace

Steps agentRunSteps() {
    // The name must equal the one in the test's list above, since that text is what links the test
    // to this function.
    return {{"agents.runPage", agentRunEndToEndTests::runPage}};
}

} // namespace zorva::apptests
