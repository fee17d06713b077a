// The agents tab offscreen over a real application model and its agents controller: the home's
// states and sections, the routes its controls push, the delete question, the interrupted runs
// and a live run's approval shown over every page, found by object and accessible names.
#include "AgentRunTestSupport.hpp"
#include "AgentsScreenFixture.hpp"
#include "ZorvaAgents/Tests/AgentTestSupport.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentApprovalBroker.hpp"
#include "ZorvaUI/Agents/AgentApprovalSheet.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/Agents/AgentRunPresentations.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsHome.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/Shared/ContentButton.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace zorva::ui {
namespace {
namespace agentsScreenTests {

using agents::testing::answer;
using agents::testing::calling;
using agents::testing::ScriptedModel;
using Page = AgentsHome::PageState;
using testing::await;

// The default script holds one turn, the answer "Done.". The second constructor lets a derived
// fixture pass a longer script.
class AgentsTab : public testing::AgentsScreenFixture {
protected:
    AgentsTab()
        : AgentsTab(ScriptedModel(std::vector<agents::testing::Turn>{answer("Done.")})) {}
    explicit AgentsTab(ScriptedModel scriptedModel)
        : testing::AgentsScreenFixture(std::move(scriptedModel)) {}

    // The open button of the card whose agent has `name`.
    static ContentButton *card(QWidget &root, const QString &name) {
        // The accessible name starts with the agent's name and a comma. Matching the comma too
        // keeps "web researcher" from finding the card of "web researcher copy", and the
        // case-sensitive match tells it from "Web researcher".
        for (auto *button : root.findChildren<ContentButton *>()) {
            if (button->objectName().startsWith(QStringLiteral("agent-profile-")) &&
                button->isVisibleTo(&root) &&
                button->accessibleName().startsWith(name + QStringLiteral(", "))) {
                return button;
            }
        }
        return nullptr;
    }
    // Looks for the menu button under the card's parent, because it is not inside the card itself.
    // The action is found by its text without opening the menu; null means that there is no menu
    // or no such entry.
    static QAction *menuItem(ContentButton &card, const QString &title) {
        auto *menu =
            card.parentWidget()->findChild<QToolButton *>(QStringLiteral("agent-profile-menu"));
        if (menu == nullptr || menu->menu() == nullptr) {
            return nullptr;
        }
        for (QAction *action : menu->menu()->actions()) {
            if (action->text() == title) {
                return action;
            }
        }
        return nullptr;
    }
    // The badges have no lookup of their own here: the accessible name lists them after the
    // agent's name, so tests compare how it ends.
    static QString badgesOf(ContentButton &card) { return card.accessibleName(); }
};

TEST_F(AgentsTab, HomeListsTheStartersAndItsControlsPushTheirRoutes) {
    // Without a usable model the "New agent" button only raises a toast, so the model must be
    // offered before that button is tried below.
    testing::offerAgentModel(*model);
    // Built by hand instead of through open(), which returns after the load has ended and would
    // miss the loading state checked next.
    auto screen = std::make_unique<AgentsScreen>(*model);
    screen->resize(900, 800);
    screen->show();
    // Loading until the first load ends; the toolbar works already.
    EXPECT_EQ(screen->home()->shownState(), Page::loading);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().state().isLoaded; }, 30'000));
    EXPECT_EQ(screen->home()->shownState(), Page::content);
    EXPECT_EQ(screen->stack()->title(), QStringLiteral("Agents"));
    for (const char *name : {"Analyst", "Research assistant", "Web researcher", "Writing helper"}) {
        EXPECT_NE(card(*screen, QString::fromUtf8(name)), nullptr) << name;
    }
    // No recent run yet: no "Recent runs" section.
    EXPECT_EQ(shown(*screen, QStringLiteral("agents-recent")), nullptr);
    EXPECT_NE(shown(*screen, QStringLiteral("agents-footer")), nullptr);

    // A copy, so the id stays usable for the routes below whatever happens to the controller's
    // list of profiles.
    const auto writer = *named("Writing helper");
    ContentButton *writing = card(*screen, QStringLiteral("Writing helper"));
    EXPECT_EQ(writing->objectName(), QStringLiteral("agent-profile-writing-helper"));
    QTest::mouseClick(writing, Qt::LeftButton);
    // The route carries the agent's id, while the page title shows its name.
    EXPECT_EQ(screen->path(), (std::vector<AgentRoute>{{AgentRoute::run{writer.id}}}));
    EXPECT_EQ(screen->stack()->title(), QStringLiteral("Writing helper"));
    EXPECT_FALSE(screen->home()->toolbarTrailing()->isVisible());

    // A route equal to the top one pushes a second page; the back control removes one.
    QWidget *first = screen->stack()->top();
    screen->push(AgentRoute{AgentRoute::run{writer.id}});
    // Depth counts pushed pages and not the home: two pushes give 2, and the path holds one route
    // for each.
    EXPECT_EQ(screen->stack()->depth(), 2);
    EXPECT_NE(screen->stack()->top(), first);
    QTest::mouseClick(screen->stack()->backButton(), Qt::LeftButton);
    EXPECT_EQ(screen->path().size(), 1U);
    EXPECT_EQ(screen->stack()->top(), first);
    // Alt+Left is the second way back. It is sent to the page on top, and takes the path from one
    // route to none.
    QTest::keyClick(screen->stack()->top(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_TRUE(screen->path().empty());

    struct Push {
        QString button;
        AgentRoute route;
        QString title;
    };
    // Each entry names a button on the home, the route its click must push and the title the stack
    // must then show.
    const std::vector<Push> pushes{
        {QStringLiteral("agents-knowledge"),
         {AgentRoute::knowledge{}},
         QStringLiteral("Knowledge")},
        {QStringLiteral("agent-new"), {AgentRoute::create{}}, QStringLiteral("New agent")},
    };
    for (const Push &push : pushes) {
        auto *button = shown<QAbstractButton>(*screen, push.button);
        ASSERT_NE(button, nullptr) << push.button.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(screen->path(), std::vector<AgentRoute>{push.route});
        EXPECT_EQ(screen->stack()->title(), push.title);
        // Back to the home, so the next entry starts from an empty path. Otherwise the comparison
        // with a single route would see two.
        screen->pop();
    }

    struct Item {
        QString title;
        AgentRoute route;
        QString pageTitle;
    };
    // The same check for entries of a card's menu. The history of one agent is titled with the
    // agent's name, here "Writing helper".
    const std::vector<Item> items{
        {QStringLiteral("Edit"), {AgentRoute::edit{writer.id}}, QStringLiteral("Edit agent")},
        {QStringLiteral("Run history"),
         {AgentRoute::history{writer.id}},
         QStringLiteral("Writing helper")},
    };
    for (const Item &item : items) {
        // The card is looked up again in each pass, so no pointer to it has to survive the push
        // and pop in between.
        QAction *action = menuItem(*card(*screen, QStringLiteral("Writing helper")), item.title);
        ASSERT_NE(action, nullptr);
        action->trigger();
        EXPECT_EQ(screen->path(), std::vector<AgentRoute>{item.route});
        EXPECT_EQ(screen->stack()->title(), item.pageTitle);
        screen->pop();
    }
    // A history route without an id gets the general title instead of an agent's name.
    screen->push(AgentRoute{AgentRoute::history{}});
    EXPECT_EQ(screen->stack()->title(), QStringLiteral("Run history"));
    screen->pop();

    // The info sheet opens over the stack and closes with Escape, the path untouched.
    screen->push(AgentRoute{AgentRoute::knowledge{}});
    screen->pop();
    QTest::mouseClick(shown<QAbstractButton>(*screen, QStringLiteral("agents-info")),
                      Qt::LeftButton);
    // Two controls open this sheet and two ways close it: the toolbar button is paired with
    // Escape, the link with the Done button. The path is checked once at the end, as neither pair
    // may push a page.
    ASSERT_NE(screen->infoSheet(), nullptr);
    EXPECT_TRUE(screen->showInfo());
    EXPECT_NE(screen->infoSheet()->findChild<QWidget *>(QStringLiteral("agents-info-done")),
              nullptr);
    QTest::keyClick(screen->infoSheet(), Qt::Key_Escape);
    EXPECT_FALSE(screen->showInfo());
    QTest::mouseClick(shown<QAbstractButton>(*screen, QStringLiteral("agents-info-link")),
                      Qt::LeftButton);
    ASSERT_TRUE(screen->showInfo());
    QTest::mouseClick(
        screen->infoSheet()->findChild<QAbstractButton *>(QStringLiteral("agents-info-done")),
        Qt::LeftButton);
    EXPECT_FALSE(screen->showInfo());
    EXPECT_TRUE(screen->path().empty());
}

TEST_F(AgentsTab, CardsShowTheirBadgesAndTheMenuDuplicatesAndDeletesAfterAsking) {
    testing::offerAgentModel(*model);
    auto screen = open();
    // Two agents whose names make one slug; one on a model nobody offers.
    agents::AgentProfile draft = *controller().newProfileDraft();
    // The slug is lower case with the colon and space folded into one hyphen, so "Web: Researcher"
    // and "web researcher" both become "web-researcher".
    draft.name = "Web: Researcher";
    // Four entries, one of them a made-up tool name. The badge still counts it and reads "4
    // tools".
    draft.allowedTools = {"read_file", "web_fetch", "write_file", "unknown_tool"};
    draft.model = core::ModelRef(core::ProviderKind::anthropic, "nobody-offers-it");
    await(controller().save(draft));
    agents::AgentProfile empty = *controller().newProfileDraft();
    empty.name = "web researcher";
    // An empty list must give the badge "0 tools" and not leave the count out.
    empty.allowedTools = {};
    await(controller().save(empty));
    // The saves have ended, but the home still needs the event loop to take them in before its
    // cards are looked up.
    QApplication::processEvents();

    // The object names of these two cards are equal, so only the accessible name can tell them
    // apart.
    ContentButton *risky = card(*screen, QStringLiteral("Web: Researcher"));
    ContentButton *bare = card(*screen, QStringLiteral("web researcher"));
    ASSERT_NE(risky, nullptr);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(risky->objectName(), bare->objectName());
    EXPECT_EQ(risky->objectName(), QStringLiteral("agent-profile-web-researcher"));
    EXPECT_TRUE(badgesOf(*risky).endsWith(
        QStringLiteral("4 tools, Sends data to a website, Model unavailable")))
        << badgesOf(*risky).toStdString();
    // Checking the end of the name also shows that no further badge follows the count: this agent
    // sends nothing to a website and its model is available.
    EXPECT_TRUE(badgesOf(*bare).endsWith(QStringLiteral(", 0 tools")))
        << badgesOf(*bare).toStdString();
    auto *menu =
        risky->parentWidget()->findChild<QToolButton *>(QStringLiteral("agent-profile-menu"));
    EXPECT_EQ(menu->accessibleName(), QStringLiteral("Actions for Web: Researcher"));

    // Duplicate stores a copy and stays on the home.
    menuItem(*bare, QStringLiteral("Duplicate"))->trigger();
    // The copy is named after its source with " copy" added. The wait polls the controller, and
    // the events processed after it let the card appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return named("web researcher copy").has_value(); }, 30'000));
    QApplication::processEvents();
    EXPECT_NE(card(*screen, QStringLiteral("web researcher copy")), nullptr);
    EXPECT_TRUE(screen->path().empty());

    // Delete asks first; Cancel keeps the agent, "Delete agent" removes it.
    menuItem(*card(*screen, QStringLiteral("web researcher copy")), QStringLiteral("Delete"))
        ->trigger();
    // The question does not block: trigger() has returned while it is open, so the test can reach
    // its buttons by object name.
    QMessageBox *question = screen->home()->deleteConfirmation();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), QStringLiteral("Delete \u201Cweb researcher copy\u201D?"));
    EXPECT_EQ(question->informativeText(), QStringLiteral("Its past runs stay in the history."));
    QTest::mouseClick(question->findChild<QAbstractButton *>(QStringLiteral("agent-delete-cancel")),
                      Qt::LeftButton);
    // Cancel must clear both the question and the deleting state, or the home would go on as if a
    // delete were under way.
    EXPECT_EQ(screen->home()->deleteConfirmation(), nullptr);
    EXPECT_FALSE(screen->home()->deleting());
    EXPECT_TRUE(named("web researcher copy"));

    // A refused delete is an error toast and the card stays.
    store->write([](persistence::Database &db) {
        // The trigger makes the real delete statement fail inside SQLite. Its text "refused here"
        // is what the toast must carry, which shows that the store's own reason reaches the user.
        db.execute("CREATE TRIGGER refuse_deletes BEFORE DELETE ON agentProfile "
                   "BEGIN SELECT RAISE(ABORT, 'refused here'); END");
    });
    menuItem(*card(*screen, QStringLiteral("web researcher copy")), QStringLiteral("Delete"))
        ->trigger();
    QTest::mouseClick(screen->home()->deleteConfirmation()->findChild<QAbstractButton *>(
                          QStringLiteral("agent-delete-confirm")),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toastText().has_value(); }, 30'000));
    EXPECT_TRUE(toastText()->contains(QStringLiteral("refused here")))
        << toastText()->toStdString();
    EXPECT_TRUE(named("web researcher copy"));
    // With the trigger gone the same delete is tried again and must succeed, so a refusal may not
    // leave the home stuck.
    store->write([](persistence::Database &db) { db.execute("DROP TRIGGER refuse_deletes"); });

    menuItem(*card(*screen, QStringLiteral("web researcher copy")), QStringLiteral("Delete"))
        ->trigger();
    QTest::mouseClick(screen->home()->deleteConfirmation()->findChild<QAbstractButton *>(
                          QStringLiteral("agent-delete-confirm")),
                      Qt::LeftButton);
    // Waits for the agent to leave the controller first; its card is checked after the pending
    // events have run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !named("web researcher copy"); }, 30'000));
    QApplication::processEvents();
    EXPECT_EQ(card(*screen, QStringLiteral("web researcher copy")), nullptr);
}

TEST_F(AgentsTab, WithoutModelOrAgentsItSaysWhatToDoAndALoadFailureShowsInline) {
    auto screen = open();
    // Without any usable model a new agent is refused with a toast.
    QTest::mouseClick(shown<QAbstractButton>(*screen, QStringLiteral("agent-new")), Qt::LeftButton);
    // No model has been offered in this test so far, unlike in the others, so the click must leave
    // the path empty.
    EXPECT_EQ(toastText(), QStringLiteral("Add a model in Models before creating an agent."));
    EXPECT_TRUE(screen->path().empty());
    // Copied on purpose: every delete changes the controller's own list, which must not be
    // iterated meanwhile.
    const auto profiles = controller().state().profiles;
    for (const auto &profile : profiles) {
        await(controller().deleteProfile(profile));
    }
    QApplication::processEvents();
    // Now there is neither an agent nor a model. Offering a model below turns the page into
    // content although the list of agents is still empty.
    EXPECT_EQ(screen->home()->shownState(), Page::noModel);
    // Sets the starting tab, so that finding the models tab afterwards can only come from the
    // click.
    model->setTab(AppTab::agents);
    QTest::mouseClick(shown<QAbstractButton>(*screen, QStringLiteral("agents-open-models")),
                      Qt::LeftButton);
    EXPECT_EQ(model->tab(), AppTab::models);

    // A model makes it the content with the empty agents card.
    testing::offerAgentModel(*model);
    QApplication::processEvents();
    EXPECT_EQ(screen->home()->shownState(), Page::content);
    // This button belongs to the empty agents card and is a different one from "agent-new", though
    // both push the create route.
    auto *add = shown<QAbstractButton>(*screen, QStringLiteral("agent-new-empty"));
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(screen->path(), (std::vector<AgentRoute>{{AgentRoute::create{}}}));
    screen->pop();

    // A failed load shows its notice over the content; F5 never brings the loading back, and
    // "Try again" clears the notice once a load succeeds.
    store->write([](persistence::Database &db) {
        // Renaming the table makes the load fail but keeps its rows, so renaming it back restores
        // everything.
        db.execute("ALTER TABLE agentProfile RENAME TO agentProfile_elsewhere");
    });
    QTest::keyClick(screen->home(), Qt::Key_F5);
    // Checked straight after the key press, before the test waits, so a switch back to the loading
    // state would be seen here.
    EXPECT_EQ(screen->home()->shownState(), Page::content);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shown(*screen, QStringLiteral("agents-load-error")) != nullptr; }, 30'000));
    auto *notice = shown<design::NoticeCard>(*screen, QStringLiteral("agents-load-error"));
    // The notice repeats the controller's error word for word.
    EXPECT_EQ(notice->messageText()->text(),
              QString::fromStdString(*controller().state().loadError));
    // The table has to be back before the click, as the retry reads it again.
    store->write([](persistence::Database &db) {
        db.execute("ALTER TABLE agentProfile_elsewhere RENAME TO agentProfile");
    });
    QTest::mouseClick(static_cast<QAbstractButton *>(notice->actionButton()), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shown(*screen, QStringLiteral("agents-load-error")) == nullptr; }, 30'000));
}

TEST_F(AgentsTab, InterruptedRunsOfLiveAndDeletedAgentsOfferTheirButtons) {
    testing::offerAgentModel(*model);
    // No screen exists yet to start a load, so the test loads the controller itself; the starter
    // agent is needed for planting the runs.
    await(controller().load());
    const auto writer = *named("Writing helper");
    // Leaves the store as an interrupted run would: a run that was started and never finished,
    // plus its checkpoint saved as a setting. Returns the id of the stored run, which the card on
    // the home carries in its object name.
    const auto plant = [&](agents::AgentProfile profile, const std::string &goal) {
        auto run = persistence::startAgentRun(*store, storedProfileRecord(profile, core::now()),
                                              goal, core::now());
        agents::AgentCheckpoint checkpoint;
        // The checkpoint's own run id is random and differs from run.id. What ties the checkpoint
        // to the stored run is the setting's key, made from run.id.
        checkpoint.runID = core::UUID::random();
        checkpoint.profileID = profile.id;
        checkpoint.goal = goal;
        checkpoint.messages = {core::PromptMessage::user(goal)};
        // Shown on the card as "Saved after step 4".
        checkpoint.step = 4;
        const std::string encoded = checkpoint.encoded();
        persistence::setSetting(*store, AgentRunSession::checkpointKey(run.id),
                                std::vector<std::uint8_t>(encoded.begin(), encoded.end()));
        return run.id;
    };
    // The second run belongs to an agent that no stored profile matches. Its name was stored with
    // the run, so the card can still say "Old name".
    agents::AgentProfile gone = writer;
    gone.id = "deleted-agent";
    gone.name = "Old name";
    const std::string liveRun = plant(writer, "Draft the letter.");
    const std::string goneRun = plant(gone, "Finish the report.");
    auto screen = open();
    // The controller was already loaded before the runs were planted, so open() may return without
    // waiting for a load that sees them. This one is awaited and does.
    await(controller().load());
    QApplication::processEvents();

    QWidget *live =
        shown(*screen, QStringLiteral("agent-interrupted-") + QString::fromStdString(liveRun));
    QWidget *orphan =
        shown(*screen, QStringLiteral("agent-interrupted-") + QString::fromStdString(goneRun));
    ASSERT_NE(live, nullptr);
    ASSERT_NE(orphan, nullptr);
    // An existing agent's run can be resumed. A deleted agent's run shows a note in place of that
    // button.
    EXPECT_NE(shown(*live, QStringLiteral("agent-resume")), nullptr);
    EXPECT_EQ(shown(*live, QStringLiteral("agent-interrupted-deleted")), nullptr);
    EXPECT_EQ(shown(*orphan, QStringLiteral("agent-resume")), nullptr);
    EXPECT_NE(shown(*orphan, QStringLiteral("agent-interrupted-deleted")), nullptr);
    QStringList texts;
    for (auto *text : orphan->findChildren<design::ZorvaText *>()) {
        texts << text->text();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("Old name")));
    // Matched by its beginning, since what follows the separator is not fixed by the test. Exactly
    // one text may match.
    EXPECT_TRUE(texts.filter(QStringLiteral("Saved after step 4 \u00B7 ")).size() == 1);

    // A load that finds the same runs leaves the page standing: no card is made again.
    const QPointer<QWidget> kept = live;
    // The revision stands for the set of resumable runs. It must not move when a load finds the
    // same runs, as a new value would call for new cards.
    const auto revision = controller().state().resumableRevision;
    await(controller().load());
    QApplication::processEvents();
    EXPECT_EQ(controller().state().resumableRevision, revision);
    // A QPointer turns null when its widget is destroyed, so equality proves that the same card
    // still stands. A plain pointer could not show that.
    EXPECT_EQ(kept.data(), live);

    // Buttons stand in a row where they fit, else in a column.
    auto *strip = shown(*live, QStringLiteral("agent-resume-buttons"));
    auto *resume = shown(*live, QStringLiteral("agent-resume"));
    auto *discard = shown(*live, QStringLiteral("agent-discard"));
    // Equal y within the strip means one row. At a width of 300 the two no longer fit, and a
    // smaller y for Resume means that it stands above Discard.
    EXPECT_EQ(resume->y(), discard->y());
    screen->resize(300, 800);
    QApplication::processEvents();
    // Looked up again from the screen, so that nothing found before the resize is relied on.
    strip = shown(*screen, QStringLiteral("agent-interrupted-") + QString::fromStdString(liveRun))
                ->findChild<QWidget *>(QStringLiteral("agent-resume-buttons"));
    EXPECT_LT(strip->findChild<QWidget *>(QStringLiteral("agent-resume"))->y(),
              strip->findChild<QWidget *>(QStringLiteral("agent-discard"))->y());
    screen->resize(900, 800);
    QApplication::processEvents();

    // Audit trail opens the run's audit; Discard drops the card without asking.
    for (auto *button : orphan->findChildren<QAbstractButton *>()) {
        // Found by its visible text among the buttons of this card, so the click cannot hit the
        // other run's audit.
        if (button->text() == QStringLiteral("Audit trail")) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }
    EXPECT_EQ(screen->path(), (std::vector<AgentRoute>{{AgentRoute::audit{goneRun}}}));
    screen->pop();
    QTest::mouseClick(shown<QAbstractButton>(*orphan, QStringLiteral("agent-discard")),
                      Qt::LeftButton);
    // Two runs were planted, so one left means that the discard has reached the controller's
    // state.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return controller().state().resumable.size() == 1; }, 30'000));
    QApplication::processEvents();
    EXPECT_EQ(
        shown(*screen, QStringLiteral("agent-interrupted-") + QString::fromStdString(goneRun)),
        nullptr);
    EXPECT_EQ(screen->home()->deleteConfirmation(), nullptr);

    // Resume continues the run and opens its agent's page; the card goes with it.
    live = shown(*screen, QStringLiteral("agent-interrupted-") + QString::fromStdString(liveRun));
    ASSERT_NE(live, nullptr);
    QTest::mouseClick(shown<QAbstractButton>(*live, QStringLiteral("agent-resume")),
                      Qt::LeftButton);
    // Resuming does not push the page within the click, so the test waits for the path to fill.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->path().empty(); }, 30'000));
    // The route names the agent and not the resumed run.
    EXPECT_EQ(screen->path(), (std::vector<AgentRoute>{{AgentRoute::run{writer.id}}}));
    screen->pop();
    // One run was discarded and the other resumed, so the whole section has to go and not just its
    // last card.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return shown(*screen, QStringLiteral("agents-interrupted")) == nullptr; }, 30'000));
}

// Its script asks for approval twice, with the request ids m1 and m2. The model is offered in the
// constructor, so a run can start in the test's first lines.
class AgentsTabRun : public AgentsTab {
protected:
    AgentsTabRun()
        : AgentsTab(testing::rememberingTwice()) {
        testing::offerAgentModel(*model);
    }
    bool pendingIs(const std::string &id) { return testing::pendingIs(controller(), id); }
};

TEST_F(AgentsTabRun, ApprovalsShowOverEveryPageEscapeDeniesAndTheCardFollowsTheRun) {
    auto screen = open();
    model->setTab(AppTab::agents);
    // This profile is handed straight to start() without being saved. The finished run is later
    // listed under its name, Tester.
    auto profile = agents::testing::profileWith({"remember"});
    ASSERT_TRUE(await(controller().start(profile, "Remember my tea.")));
    // The run stands still at its first request until someone answers it, which gives the test
    // time to look at the sheet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pendingIs("m1"); }, 30'000));
    QApplication::processEvents();

    // The sheet over the home, and the active card says what the run waits for.
    ZorvaSheet *sheet = screen->presentations().approvalSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), QSize(620, 680));
    // Reads the request through the sheet's content, to show that the sheet asks for the same
    // request the controller has pending.
    EXPECT_EQ(static_cast<AgentApprovalSheet *>(sheet->content())->request().id, "m1");
    // This pointer and the status text below are kept to the end of the denial, where equal
    // pointers show that the card was updated in place.
    auto *activeCard = shown<QAbstractButton>(*screen, QStringLiteral("agent-active-run"));
    ASSERT_NE(activeCard, nullptr);
    design::ZorvaText *status = screen->home()->activeStatus();
    // The run's step and its approval reach the window as two changes.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return status->text() == QStringLiteral("Waiting for your approval"); }, 30'000))
        << status->text().toStdString();

    // A page pushed on top keeps the sheet; Escape denies the shown request.
    screen->push(AgentRoute{AgentRoute::knowledge{}});
    // The same sheet object, not a new one: the screen holds it apart from the page stack, so a
    // push leaves it alone.
    EXPECT_EQ(screen->presentations().approvalSheet(), sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    // Denying answers m1 without ending the run, which goes on to its second request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pendingIs("m2"); }, 30'000));
    QApplication::processEvents();
    // Fetched again, because the sheet for m1 has been answered and its pointer must not be used
    // any more.
    ASSERT_NE(screen->presentations().approvalSheet(), nullptr);
    EXPECT_EQ(static_cast<AgentApprovalSheet *>(screen->presentations().approvalSheet()->content())
                  ->request()
                  .id,
              "m2");
    // The step changed without remaking the card.
    screen->pop();
    EXPECT_EQ(shown<QAbstractButton>(*screen, QStringLiteral("agent-active-run")), activeCard);
    EXPECT_EQ(screen->home()->activeStatus(), status);

    // Leaving the tab and coming back shows the home with the request still asked.
    screen.reset();
    // The run belongs to the shared controller, so destroying the screen neither denies the
    // request nor stops the run.
    EXPECT_TRUE(pendingIs("m2"));
    screen = open();
    // The path belongs to the screen, so a new one starts at the home even though the controller
    // still has the run.
    EXPECT_TRUE(screen->path().empty());
    ASSERT_NE(screen->presentations().approvalSheet(), nullptr);
    auto *allow = screen->presentations().approvalSheet()->findChild<QAbstractButton *>(
        QStringLiteral("approval-allow-once"));
    ASSERT_NE(allow, nullptr);
    QTest::mouseClick(allow, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The session's outcome and the list of recent runs may change at different moments,
            // so both are awaited. The order matters: the session is tested before its state is
            // read, and the list for being empty before front() is called.
            return controller().state().session && controller().state().session->state().outcome &&
                   !controller().state().recentRuns.empty() &&
                   persistence::isFinished(controller().state().recentRuns.front().status);
        },
        30'000));
    QApplication::processEvents();
    // Nothing is pending after the last answer, so neither the sheet nor the active card may
    // remain.
    EXPECT_EQ(screen->presentations().approvalSheet(), nullptr);
    EXPECT_EQ(shown(*screen, QStringLiteral("agent-active-run")), nullptr);
    auto *recent = shown<QAbstractButton>(*screen, QStringLiteral("agent-recent-run"));
    ASSERT_NE(recent, nullptr);
    // The name gives status, agent and goal in that order. One denied request does not keep the
    // run from counting as completed.
    EXPECT_TRUE(
        recent->accessibleName().startsWith(QStringLiteral("Completed, Tester, Remember my tea.")))
        << recent->accessibleName().toStdString();
    QTest::mouseClick(recent, Qt::LeftButton);
    EXPECT_EQ(
        screen->path(),
        (std::vector<AgentRoute>{{AgentRoute::audit{controller().state().recentRuns.front().id}}}));
    screen->pop();
    QTest::mouseClick(shown<QAbstractButton>(*screen, QStringLiteral("agents-all-runs")),
                      Qt::LeftButton);
    EXPECT_EQ(screen->path(), (std::vector<AgentRoute>{{AgentRoute::history{}}}));
}

TEST_F(AgentsTab, ARefusedDuplicateOrDiscardKeepsThePageAndSaysWhy) {
    testing::offerAgentModel(*model);
    await(controller().load());
    const auto writer = *named("Writing helper");
    // Plants an interrupted run as the test above does, a started run and a checkpoint under its
    // key, so that the home has a card to discard.
    const auto run = persistence::startAgentRun(*store, storedProfileRecord(writer, core::now()),
                                                "Draft the letter.", core::now());
    agents::AgentCheckpoint checkpoint;
    checkpoint.runID = core::UUID::random();
    checkpoint.profileID = writer.id;
    checkpoint.goal = "Draft the letter.";
    checkpoint.messages = {core::PromptMessage::user(checkpoint.goal)};
    const std::string encoded = checkpoint.encoded();
    persistence::setSetting(*store, AgentRunSession::checkpointKey(run.id),
                            std::vector<std::uint8_t>(encoded.begin(), encoded.end()));
    auto screen = open();
    // As above, the controller was loaded before the run was planted, so another load has to find
    // it.
    await(controller().load());
    QApplication::processEvents();

    store->write([](persistence::Database &db) {
        // Duplicating inserts a row into agentProfile, and this trigger refuses it with a text the
        // toast must repeat.
        db.execute("CREATE TRIGGER refuse_copies BEFORE INSERT ON agentProfile "
                   "BEGIN SELECT RAISE(ABORT, 'no copies here'); END");
        // Discarding removes the checkpoint, which is stored as a setting, so refusing deletes on
        // that table makes it fail.
        db.execute("CREATE TRIGGER refuse_discards BEFORE DELETE ON setting "
                   "BEGIN SELECT RAISE(ABORT, 'no discards here'); END");
    });
    menuItem(*card(*screen, QStringLiteral("Writing helper")), QStringLiteral("Duplicate"))
        ->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return toastText().has_value(); }, 30'000));
    EXPECT_TRUE(toastText()->contains(QStringLiteral("no copies here")))
        << toastText()->toStdString();
    // The refused copy may appear neither in the controller's list nor as a pushed page.
    EXPECT_FALSE(named("Writing helper copy"));
    EXPECT_TRUE(screen->path().empty());

    // The next wait ends at any toast. Without clearing this one it would end at once, with the
    // text of the refused duplicate.
    model->setToast(std::nullopt);
    const QString cardName = QStringLiteral("agent-interrupted-") + QString::fromStdString(run.id);
    QWidget *interrupted = shown(*screen, cardName);
    ASSERT_NE(interrupted, nullptr);
    QTest::mouseClick(shown<QAbstractButton>(*interrupted, QStringLiteral("agent-discard")),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toastText().has_value(); }, 30'000));
    EXPECT_TRUE(toastText()->contains(QStringLiteral("no discards here")))
        << toastText()->toStdString();
    QApplication::processEvents();
    // The checkpoint is still stored, so the run stays resumable and its card stays for another
    // try.
    EXPECT_EQ(controller().state().resumable.size(), 1U);
    EXPECT_NE(shown(*screen, cardName), nullptr);
    // Lifts both refusals, so that whatever still uses this store after the checks can insert and
    // delete again.
    store->write([](persistence::Database &db) {
        db.execute("DROP TRIGGER refuse_copies");
        db.execute("DROP TRIGGER refuse_discards");
    });
}

} // namespace agentsScreenTests
} // namespace
} // namespace zorva::ui
