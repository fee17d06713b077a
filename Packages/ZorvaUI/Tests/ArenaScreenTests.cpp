/*
 * Drives the comparison setup form, the page stack around it and the template sheet with clicks,
 * keys and direct calls, while scripted answers replace the models' replies. The draft, the route
 * path and the running comparison sit in a workspace shared per application model, so tests
 * destroy a screen and build another to tell them from what the form alone holds. Scripts have to
 * be queued before the run that plays them. Store work finishes later than the click that asked
 * for it, so checks on it run the event loop first, and store failures are staged by renaming a
 * table.
 */
#include "AppModelFixture.hpp"
#include "ArenaTestSupport.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaHistoryView.hpp"
#include "ZorvaUI/Arena/ArenaScreen.hpp"
#include "ZorvaUI/Arena/ArenaSessionView.hpp"
#include "ZorvaUI/Arena/ArenaSetupView.hpp"
#include "ZorvaUI/Arena/ArenaTemplateSheet.hpp"
#include "ZorvaUI/Arena/ArenaWorkspace.hpp"
#include "ZorvaUI/Shared/LabTextArea.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace arenaScreenTests {

// The scripts exist before the application model, whose resolve plays them.
struct ScriptsFirst {
    // Held by shared pointer because the model's resolve and the test body use the same object: a
    // script added after the model was built is still found when the run starts.
    std::shared_ptr<ArenaScripts> scripts = std::make_shared<ArenaScripts>();
};

// Only the output price varies. Prices are per million tokens, so 1024 output tokens at 50 cost
// 1024 × 50 / 1,000,000 = 0.0512, and two such models 0.1024, just above the budget of 0.10 used
// further down.
core::Pricing pricing(double outputPerMTok) {
    core::Pricing prices;
    prices.inputPerMTok = 1;
    prices.outputPerMTok = outputPerMTok;
    prices.asOf = "2026-01-01";
    return prices;
}

class ArenaScreenTest : public ScriptsFirst, public AppModelFixture {
protected:
    // Bases are constructed in the order they are listed, so the scripts already exist when they
    // are passed to the model here. Swapping the two bases would hand over an unbuilt pointer.
    ArenaScreenTest()
        : AppModelFixture(playing(scripts)) {
        LibraryAccess::updateProvider(
            model->library(), core::ProviderKind::openAI, [](ProviderState &state) {
                // A model counts as selectable only while its provider has a key; a later test
                // clears this flag to empty the list.
                state.hasKey = true;
                // The differences matter to the tests: alpha and beta have a price and a wide
                // context, gamma has no price and so an unknown cost, and delta's context of 64 is
                // too small for a long prompt.
                state.models = {
                    arenaModel(core::ProviderKind::openAI, "alpha", 128'000, pricing(50)),
                    arenaModel(core::ProviderKind::openAI, "beta", 128'000, pricing(50)),
                    arenaModel(core::ProviderKind::openAI, "gamma", 128'000),
                    arenaModel(core::ProviderKind::openAI, "delta", 64),
                    arenaModel(core::ProviderKind::openAI, "epsilon"),
                };
            });
    }

    static core::ModelRef ref(const std::string &id) {
        return core::ModelRef(core::ProviderKind::openAI, id);
    }

    static bool waitFor(const std::function<bool()> &condition) {
        return QTest::qWaitFor(condition, 30'000);
    }

    // Looked up through the model on each call, so the tests reach the same workspace whether or
    // not a screen exists at that moment.
    ArenaWorkspace &workspace() { return ArenaWorkspace::shared(*model); }

    // The caller owns the screen, so a test can destroy it and make another on the same model, as
    // happens when the user leaves the tab and returns.
    std::unique_ptr<ArenaScreen> showScreen() {
        auto screen = std::make_unique<ArenaScreen>(*model);
        screen->resize(720, 900);
        screen->show();
        return screen;
    }

    // For widgets that must exist, even if hidden. A miss is reported by name and null is
    // returned, since a fatal assertion works only in a function returning void. Tests that expect
    // a widget to be absent call findChild themselves.
    template <class T = QWidget>
    static T *find(QWidget &in, const char *name) {
        auto *found = in.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Changes two fields of a copy and stores the whole draft again, so the system text, template
    // and parameters keep their values. It goes past the form's add, and with it past that
    // method's refusals and toasts.
    void setDraft(const std::vector<core::ModelRef> &competitors, const std::string &prompt) {
        ArenaDraft draft = workspace().draft();
        draft.competitors = competitors;
        draft.prompt = prompt;
        workspace().setDraft(draft);
    }

    // Reads the store and not the form, so it tells whether an edit was really saved; no value
    // means the setting is absent.
    std::optional<double> storedBudget() {
        return persistence::setting<double>(*store, ArenaWorkspace::runBudgetKey);
    }
};

TEST_F(ArenaScreenTest, RunsToTheLivePageThatOutlivesTheScreen) {
    const auto gate = std::make_shared<ArenaGate>();
    auto held = answer({"Hello", " there"});
    // Placed after the first step, the gate lets alpha begin but not finish until it is released.
    // This keeps the run alive while the test leaves the screen and comes back.
    held.insert(held.begin() + 1, gate);
    scripts->add("alpha", held);
    scripts->add("beta", answer({"Quick"}));

    auto screen = showScreen();
    ArenaSetupView &form = screen->setup();
    auto *run = find<QAbstractButton>(form, "arena-run");
    auto *blocker = find<design::ZorvaText>(form, "arena-run-blocker");
    EXPECT_FALSE(run->isEnabled());
    // The blocker names one obstacle at a time: too few models comes first, and the missing prompt
    // is mentioned only once there are two.
    EXPECT_EQ(blocker->text(), QStringLiteral("Choose at least two models."));
    form.add(ref("alpha"));
    form.add(ref("beta"));
    EXPECT_EQ(blocker->text(), QStringLiteral("Write the prompt to send."));
    auto *prompt = find<LabTextArea>(form, "arena-prompt");
    prompt->setFocus();
    QTest::keyClicks(prompt, QStringLiteral("  Compare these"));
    QTest::keyClick(prompt, Qt::Key_Return);
    // The draft keeps what was typed, with its leading spaces and the line break from Return.
    // Trimming happens only when the run starts, as the session's prompt shows below.
    EXPECT_EQ(workspace().draft().prompt, "  Compare these\n");
    ASSERT_TRUE(run->isEnabled());

    // Two quick presses start one run.
    run->click();
    // The flag is raised within the click itself, before any event is processed, which is what
    // stops a second press from getting through.
    EXPECT_TRUE(form.viewState().isStarting);
    EXPECT_FALSE(run->isEnabled());
    // These calls go round the disabled button, so the methods must refuse by themselves while a
    // start is under way. The single stored session below proves that they do.
    form.runDecision();
    form.start();
    ASSERT_TRUE(waitFor([&] { return screen->stack().depth() == 1; }));
    EXPECT_EQ(persistence::arenaSessions(*store, std::nullopt).size(), 1U);
    ASSERT_NE(workspace().live(), nullptr);
    // The raw pointer stays usable after the screen is destroyed because the workspace keeps the
    // controller of the live run.
    ArenaController *live = workspace().live().get();
    EXPECT_EQ(live->state().session->prompt, "Compare these");
    EXPECT_EQ(workspace().path(), std::vector<ArenaRoute>{ArenaRoute::live()});
    auto *page = qobject_cast<ArenaSessionView *>(screen->stack().top());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(&page->controller(), live);
    // The contenders are remembered in a write of their own, which may land after the page has
    // opened, so it is awaited.
    EXPECT_TRUE(waitFor([&] {
        return persistence::setting<std::vector<std::string>>(*store,
                                                              ArenaWorkspace::lastCompetitorsKey) ==
               std::vector<std::string>{ref("alpha").id(), ref("beta").id()};
    }));
    EXPECT_FALSE(form.viewState().isStarting);
    EXPECT_TRUE(live->isRunning());

    // Another tab and back: the same page, the form anew, the lane still going.
    screen->stack().popToRoot();
    EXPECT_TRUE(workspace().path().empty());
    // Popping the page leaves alpha and beta in the draft, so adding alpha again is a duplicate
    // and only raises the toast.
    form.add(ref("alpha"));
    EXPECT_EQ(model->toast()->text, QStringLiteral("That model is already in the comparison."));
    // Whether the system editor is open is kept by the form, not the workspace. It is opened here
    // so that the new form below can be seen to start with it closed.
    find<QAbstractButton>(form, "arena-add-system")->click();
    EXPECT_TRUE(form.viewState().showSystem);
    auto *liveCard = find<QAbstractButton>(form, "arena-open-live");
    // isVisibleTo asks whether the card would show if the form did, so the answer does not depend
    // on which page of the stack is in front.
    EXPECT_TRUE(liveCard->isVisibleTo(&form));
    EXPECT_TRUE(liveCard->accessibleName().startsWith(QStringLiteral("Comparison in progress")));
    liveCard->click();
    EXPECT_EQ(screen->stack().depth(), 1);
    // The old screen goes before the new one is made. The new one then has only the workspace to
    // work from, and must rebuild the live page from the path kept there.
    screen.reset();
    screen = showScreen();
    EXPECT_EQ(screen->stack().depth(), 1);
    ASSERT_NE(qobject_cast<ArenaSessionView *>(screen->stack().top()), nullptr);
    EXPECT_FALSE(screen->setup().viewState().showSystem);
    EXPECT_EQ(workspace().draft().competitors.size(), 2U);
    // Released only now, so the rest of the answer arrives after the screen that started the run
    // is gone. The lane must still join both parts into "Hello there".
    gate->release();
    ASSERT_TRUE(waitFor([&] { return !live->isRunning(); }));
    EXPECT_EQ(live->state().lanes.front().entry.text, "Hello there");

    // Back removes the route; a back control press on the root does nothing.
    screen->stack().backButton()->click();
    EXPECT_TRUE(workspace().path().empty());
    EXPECT_EQ(screen->stack().depth(), 0);
}

// Ctrl+Return (and Ctrl+Enter) from anywhere in the setup runs the comparison as the button
// does, and does nothing while the run is blocked; a plain Return still breaks the prompt's line.
TEST_F(ArenaScreenTest, ControlReturnRunsTheComparisonFromTheSetup) {
    scripts->add("alpha", answer({"One"}));
    scripts->add("beta", answer({"Two"}));
    // One contender leaves the run blocked, so the first Ctrl+Return below must do nothing.
    setDraft({ref("alpha")}, "Compare");
    auto screen = showScreen();
    // Keyboard focus belongs to the active window, so the window has to be active before focus is
    // given to the prompt and keys are sent.
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    ArenaSetupView &form = screen->setup();
    auto *prompt = find<LabTextArea>(form, "arena-prompt");
    prompt->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(prompt, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(form.viewState().isStarting);
    EXPECT_EQ(screen->stack().depth(), 0);

    form.add(ref("beta"));
    // Ctrl+End puts the cursor behind the text first; otherwise Return could break the line
    // somewhere inside "Compare".
    QTest::keyClick(prompt, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(prompt, Qt::Key_Return);
    EXPECT_EQ(workspace().draft().prompt, "Compare\n");
    // Qt reports the main key as Return and the one on the number pad as Enter, so each needs its
    // own pass.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Enter");
        // The second pass begins on the page opened by the first. Without going back, the depth
        // would already be 1 and the wait below would pass without a new run.
        screen->stack().popToRoot();
        // A start still under way swallows the next one, so the flag has to be down before the key
        // is sent.
        ASSERT_TRUE(waitFor([&] { return !form.viewState().isStarting; }));
        prompt->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(prompt, key, Qt::ControlModifier);
        ASSERT_TRUE(waitFor([&] { return screen->stack().depth() == 1; }));
        ASSERT_NE(workspace().live(), nullptr);
        EXPECT_EQ(workspace().live()->state().session->prompt, "Compare");
        // The draft is unchanged, which shows that Ctrl+Return did not also put a line break into
        // the prompt.
        EXPECT_EQ(workspace().draft().prompt, "Compare\n");
        // The run must have ended before new scripts are queued, so that they serve the next pass
        // and not the lanes still going.
        ASSERT_TRUE(waitFor([&] { return !workspace().live()->isRunning(); }));
        scripts->add("alpha", answer({"One"}));
        scripts->add("beta", answer({"Two"}));
    }
}

TEST_F(ArenaScreenTest, AFailedStartToastsAndKeepsThePage) {
    auto screen = showScreen();
    // The draft is complete, so nothing blocks the run and the store is the only thing that can
    // fail.
    setDraft({ref("alpha"), ref("beta")}, "Hi");
    // Without its table the session cannot be inserted. The start then has to lower its flag,
    // raise an error toast and leave neither a live run nor a route behind.
    store->write([](persistence::Database &db) {
        db.execute("ALTER TABLE arenaSession RENAME TO arenaSessionAway");
        return 0;
    });
    screen->setup().runDecision();
    ASSERT_TRUE(waitFor([&] { return !screen->setup().viewState().isStarting; }));
    ASSERT_TRUE(model->toast().has_value());
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
    EXPECT_EQ(workspace().live(), nullptr);
    EXPECT_TRUE(workspace().path().empty());
}

TEST_F(ArenaScreenTest, RestoresOnceTheUsableLastContenders) {
    // Stored before the screen is built, because the first visit reads it. Of the three entries
    // one is no valid reference and one names a model the library does not have, so only beta
    // comes back.
    persistence::setSetting(
        *store, ArenaWorkspace::lastCompetitorsKey,
        std::vector<std::string>{"not|a reference", ref("beta").id(),
                                 core::ModelRef(core::ProviderKind::mlx, "removed-model").id()});
    auto screen = showScreen();
    ASSERT_TRUE(waitFor([&] { return !workspace().draft().competitors.empty(); }));
    EXPECT_EQ(workspace().draft().competitors, std::vector<core::ModelRef>{ref("beta")});
    EXPECT_TRUE(workspace().restored());

    // A second visit reads nothing, even with the draft emptied.
    setDraft({}, "");
    // That the contenders were restored is remembered by the workspace and so survives the screen.
    // Without that, the new screen would bring beta back into a draft the user had emptied.
    screen.reset();
    screen = showScreen();
    EXPECT_TRUE(workspace().draft().competitors.empty());
}

TEST_F(ArenaScreenTest, ReuseRefillsTheDraftAndPopsToTheForm) {
    auto screen = showScreen();
    // Routes are pushed on the workspace, not on the screen; the stack follows at once, with one
    // page for each route.
    workspace().push(ArenaRoute::history());
    workspace().push(ArenaRoute::session("S"));
    EXPECT_EQ(screen->stack().depth(), 2);
    EXPECT_NE(qobject_cast<ArenaStoredSessionView *>(screen->stack().top()), nullptr);
    persistence::ArenaSessionRecord record;
    record.prompt = "Again";
    record.system = " sys ";
    record.blind = true;
    record.templateID = "T";
    ArenaDraft before = workspace().draft();
    // A template name left from earlier work. The record brings only a template's identifier, so
    // reuse must clear this name and not pair it with the new identifier.
    before.templateName = "Named";
    workspace().setDraft(before);
    // The middle contender belongs to a provider that has not been set up, so it is dropped. The
    // others keep the order of the call, beta before alpha, and not the library's order.
    screen->reuse(record, {ref("beta"), core::ModelRef(core::ProviderKind::anthropic, "nokey"),
                           ref("alpha")});
    EXPECT_EQ(screen->stack().depth(), 0);
    const ArenaDraft &draft = workspace().draft();
    EXPECT_EQ(draft.prompt, "Again");
    EXPECT_EQ(draft.system, " sys ");
    EXPECT_TRUE(draft.blind);
    EXPECT_EQ(draft.parameters.maxOutputTokens, 1024);
    EXPECT_EQ(draft.templateID, "T");
    EXPECT_EQ(draft.templateName, std::nullopt);
    EXPECT_EQ(draft.competitors, (std::vector<core::ModelRef>{ref("beta"), ref("alpha")}));
    // The system text came in without the editor opened: the editor shows.
    EXPECT_TRUE(find(screen->setup(), "arena-system")->isVisibleTo(&screen->setup()));
    EXPECT_FALSE(find(screen->setup(), "arena-add-system")->isVisibleTo(&screen->setup()));
}

TEST_F(ArenaScreenTest, AddRefusesDuplicatesAFullListAndASecondOnDeviceModel) {
    auto screen = showScreen();
    ArenaSetupView &form = screen->setup();
    auto *addRow = find<QAbstractButton>(form, "arena-add-model");
    EXPECT_EQ(addRow->accessibleName(), QStringLiteral("Add a model"));
    const auto mlxA = core::ModelRef(core::ProviderKind::mlx, "tiny-a");
    const auto mlxB = core::ModelRef(core::ProviderKind::mlx, "tiny-b");
    form.add(mlxA);
    form.add(mlxB);
    // One on-device model is already in, so the second is refused with this notice and not with a
    // toast.
    auto *notice = find(form, "arena-local-notice");
    EXPECT_TRUE(form.viewState().localNotice);
    EXPECT_TRUE(notice->isVisibleTo(&form));
    form.add(ref("alpha"));
    // With tiny-b refused and tiny-a removed below, the four contenders are alpha, this one, beta
    // and gamma. The count therefore also shows that this model was accepted beside tiny-a.
    form.add(core::ModelRef(core::ProviderKind::appleFoundation, "system"));
    form.remove(mlxA);
    // Removing the model that caused the notice does not take it away; the notice's own button
    // does, further down.
    EXPECT_TRUE(notice->isVisibleTo(&form));
    form.add(ref("beta"));
    form.add(ref("gamma"));
    EXPECT_EQ(workspace().draft().competitors.size(), 4U);
    EXPECT_FALSE(addRow->isEnabled());
    EXPECT_EQ(addRow->accessibleName(), QStringLiteral("Add another model"));
    form.add(ref("delta"));
    EXPECT_EQ(workspace().draft().competitors.size(), 4U);
    // Clears what earlier calls may have left, so the toast checked next can only come from this
    // add. The list is full as well, and being a duplicate must win over being full.
    model->setToast(std::nullopt);
    form.add(ref("beta"));
    ASSERT_TRUE(model->toast().has_value());
    EXPECT_EQ(model->toast()->text, QStringLiteral("That model is already in the comparison."));
    notice->findChild<QAbstractButton *>(QStringLiteral("notice-action"))->click();
    EXPECT_FALSE(notice->isVisibleTo(&form));

    // A contender the library does not know keeps a row named by its identifier.
    setDraft({ref("alpha"), core::ModelRef(core::ProviderKind::openAI, "unknown-model")}, "x");
    QList<QAbstractButton *> removes;
    for (auto *button :
         form.findChildren<QAbstractButton *>(QStringLiteral("arena-remove-competitor"))) {
        // findChildren also returns hidden buttons, so only those the form would show are counted.
        if (button->isVisibleTo(&form)) {
            removes.push_back(button);
        }
    }
    // Stops the test if the count is wrong, since the next lines index the second button.
    ASSERT_EQ(removes.size(), 2);
    EXPECT_EQ(removes[1]->accessibleName(), QStringLiteral("Remove unknown-model"));
    removes[1]->click();
    EXPECT_EQ(workspace().draft().competitors, std::vector<core::ModelRef>{ref("alpha")});

    // Every selectable model gone: the empty state replaces the list.
    LibraryAccess::updateProvider(model->library(), core::ProviderKind::openAI,
                                  [](ProviderState &state) { state.hasKey = false; });
    EXPECT_TRUE(find(form, "arena-no-model")->isVisibleTo(&form));
    EXPECT_FALSE(find(form, "arena-competitors")->isVisibleTo(&form));
    // Having no usable model outranks the other obstacles, even though the draft still holds alpha
    // and a prompt.
    EXPECT_EQ(find<design::ZorvaText>(form, "arena-run-blocker")->text(),
              QStringLiteral("Add a model in the Models tab first."));
    find<QAbstractButton>(form, "arena-open-models")->click();
    EXPECT_EQ(model->tab(), AppTab::models);
}

TEST_F(ArenaScreenTest, FitWarningAndClear) {
    auto screen = showScreen();
    ArenaSetupView &form = screen->setup();
    // Six hundred letters are far too much for delta's 64 tokens but little for alpha's 128,000,
    // so exactly one row may warn.
    setDraft({ref("alpha"), ref("delta")}, std::string(600, 'a'));
    QList<QWidget *> warnings;
    for (auto *warning : form.findChildren<QWidget *>(QStringLiteral("arena-fit-warning"))) {
        if (warning->isVisibleTo(&form)) {
            warnings.push_back(warning);
        }
    }
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.front()->accessibleName().contains(QStringLiteral("estimated at 1")));
    // The figure must be written without a thousands separator, so no comma may appear in the text
    // at all.
    EXPECT_FALSE(warnings.front()->accessibleName().contains(QLatin1Char(',')));

    persistence::PromptTemplateRecord record;
    record.id = "T";
    record.name = "Letters";
    // Brings system text along, so the form must open the system editor as well as fill the
    // prompt.
    form.useTemplate(record, {.system = "Be kind", .user = "Rendered"});
    EXPECT_TRUE(form.viewState().showSystem);
    EXPECT_NE(form.findChild<QWidget *>(QStringLiteral("arena-template-badge")), nullptr);
    EXPECT_EQ(find<LabTextArea>(form, "arena-prompt")->toPlainText(), QStringLiteral("Rendered"));
    // Clears the prompt, the system text and the link to the template together, but leaves the
    // chosen models alone.
    find<QAbstractButton>(form, "arena-clear-prompt")->click();
    const ArenaDraft &draft = workspace().draft();
    EXPECT_EQ(draft.prompt, "");
    EXPECT_EQ(draft.system, "");
    EXPECT_EQ(draft.templateID, std::nullopt);
    EXPECT_EQ(draft.templateName, std::nullopt);
    EXPECT_EQ(draft.competitors.size(), 2U);
    EXPECT_FALSE(form.viewState().showSystem);
    // Looked up directly because null is the expected result: the badge must be gone from the form
    // as soon as the click returns, not just hidden.
    EXPECT_EQ(form.findChild<QWidget *>(QStringLiteral("arena-template-badge")), nullptr);
    EXPECT_FALSE(find(form, "arena-clear-prompt")->isVisibleTo(&form));
    // The clear button goes by the raw text, so a prompt of nothing but white space can still be
    // cleared. The draft's own list can be passed in because setDraft edits a copy and writes it
    // back last.
    setDraft(draft.competitors, " \n ");
    EXPECT_TRUE(find(form, "arena-clear-prompt")->isVisibleTo(&form));
}

TEST_F(ArenaScreenTest, TheTemplateSheetsStatesAndResults) {
    std::vector<std::pair<std::string, ArenaTemplateSheet::Rendered>> used;
    const auto onUse = [&](const persistence::PromptTemplateRecord &record,
                           const ArenaTemplateSheet::Rendered &rendered) {
        used.emplace_back(record.id, rendered);
    };
    {
        ArenaTemplateSheet sheet(*model, onUse);
        // Building the sheet starts its read, but the result needs the event loop, so the loading
        // state can be seen here without a race.
        EXPECT_EQ(sheet.shown(), ArenaTemplateSheet::Shown::loading);
        ASSERT_TRUE(waitFor([&] { return sheet.shown() != ArenaTemplateSheet::Shown::loading; }));
        EXPECT_EQ(sheet.shown(), ArenaTemplateSheet::Shown::empty);
        sheet.findChild<QAbstractButton *>(QStringLiteral("arena-template-open-lab"))->click();
        EXPECT_EQ(model->tab(), AppTab::lab);
    }
    const auto at = core::now();
    const auto plain = persistence::saveTemplate(*store, std::nullopt, "", "Sys", "Plain text", {},
                                                 std::nullopt, at);
    // The tone placeholder stands in both texts and topic only in the second, once with inner
    // spaces. The sheet must offer one field per name, in order of first appearance with the
    // system text first: tone, then topic.
    const auto filled =
        persistence::saveTemplate(*store, std::nullopt, "Fill", "Tone {{tone}}",
                                  "Tell {{ topic }} {{tone}}", {}, std::nullopt, at);
    ArenaTemplateSheet sheet(*model, onUse);
    ASSERT_TRUE(waitFor([&] { return sheet.shown() == ArenaTemplateSheet::Shown::listing; }));
    sheet.choose(filled);
    EXPECT_EQ(sheet.shown(), ArenaTemplateSheet::Shown::filling);
    auto *preview = sheet.findChild<QLabel *>(QStringLiteral("arena-template-preview"));
    ASSERT_NE(preview, nullptr);
    // The preview shows only the prompt, not the system text, and leaves placeholders without a
    // value as they were written.
    EXPECT_EQ(preview->text(), QStringLiteral("Tell {{ topic }} {{tone}}"));
    EXPECT_NE(sheet.findChild<QWidget *>(QStringLiteral("arena-template-unfilled")), nullptr);
    const auto fields = sheet.findChildren<LabTextArea *>(QStringLiteral("arena-template-value"));
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0]->accessibleName(), QStringLiteral("Value of tone"));
    QTest::keyClicks(fields[0], QStringLiteral("warm"));
    QTest::keyClicks(fields[1], QStringLiteral("tides"));
    EXPECT_EQ(preview->text(), QStringLiteral("Tell tides warm"));
    // Gives the event loop one turn before the notice must be gone, since a widget released with
    // deleteLater disappears only then.
    QTest::qWait(0);
    EXPECT_EQ(sheet.findChild<QWidget *>(QStringLiteral("arena-template-unfilled")), nullptr);
    fields[1]->clear();
    // An emptied field drops its entry and does not keep an empty string. That is why the
    // placeholder returns in the preview where a gap would otherwise be.
    EXPECT_EQ(sheet.values().count("topic"), 0U);
    EXPECT_EQ(preview->text(), QStringLiteral("Tell {{ topic }} warm"));
    // A template may be used with values missing: tone is filled in both texts, while the topic
    // placeholder goes into the prompt as it stands.
    sheet.findChild<QAbstractButton *>(QStringLiteral("arena-template-use"))->click();
    ASSERT_EQ(used.size(), 1U);
    EXPECT_EQ(used[0].first, filled.id);
    EXPECT_EQ(used[0].second, (ArenaTemplateSheet::Rendered{"Tone warm", "Tell {{ topic }} warm"}));

    ArenaTemplateSheet again(*model, onUse);
    ASSERT_TRUE(waitFor([&] { return again.shown() == ArenaTemplateSheet::Shown::listing; }));
    // With no placeholders there is nothing to fill in, so choosing the template hands it over at
    // once, without the filling state or a press on the use button.
    again.choose(plain);
    ASSERT_EQ(used.size(), 2U);
    EXPECT_EQ(used[1].second, (ArenaTemplateSheet::Rendered{"Sys", "Plain text"}));

    store->write([](persistence::Database &db) {
        db.execute("ALTER TABLE promptTemplate RENAME TO promptTemplateAway");
        return 0;
    });
    ArenaTemplateSheet failing(*model, onUse);
    ASSERT_TRUE(waitFor([&] { return failing.shown() == ArenaTemplateSheet::Shown::failed; }));
    // The table comes back before the retry, so the second read can succeed. Retry must return the
    // sheet to loading within the click, and then to the list.
    store->write([](persistence::Database &db) {
        db.execute("ALTER TABLE promptTemplateAway RENAME TO promptTemplate");
        return 0;
    });
    failing.findChild<QAbstractButton *>(QStringLiteral("arena-template-retry"))->click();
    EXPECT_EQ(failing.shown(), ArenaTemplateSheet::Shown::loading);
    ASSERT_TRUE(waitFor([&] { return failing.shown() == ArenaTemplateSheet::Shown::listing; }));
    EXPECT_EQ(used.size(), 2U);
}

// A stored budget and what the form shows and stores of it.
struct StoredBudgetCase {
    // Becomes the last part of the test's name, so it must be unique here and hold only letters,
    // digits or underscores, as GoogleTest demands.
    const char *name;
    // Without a value the setting is not written at all, which is a different case from a stored
    // zero.
    std::optional<double> stored;
    bool on;
    const char *text;
};

class ArenaStoredBudget : public ArenaScreenTest,
                          public ::testing::WithParamInterface<StoredBudgetCase> {};

TEST_P(ArenaStoredBudget, LoadsWithoutRewriting) {
    const auto &c = GetParam();
    if (c.stored) {
        persistence::setSetting(*store, ArenaWorkspace::runBudgetKey, *c.stored);
    }
    auto screen = showScreen();
    ArenaSetupView &form = screen->setup();
    // The budget is read in the background; until this flag is up, the toggle and the field do not
    // yet reflect the store.
    ASSERT_TRUE(waitFor([&] { return form.viewState().budgetLoaded; }));
    EXPECT_EQ(form.viewState().budgetOn, c.on);
    EXPECT_EQ(find<QLineEdit>(form, "arena-budget-field")->text(), QString::fromLatin1(c.text));
    // Only the user's edits store: whatever was stored stays exactly as it was.
    bool drained = false;
    // A marker job queued behind whatever the form has queued. Once it reports back, any write
    // made while loading has run too, so an unwanted one would show in the store.
    model->jobs().runSerially<bool>([](std::stop_token) { return true; },
                                    [&](JobResult<bool> &) { drained = true; });
    ASSERT_TRUE(waitFor([&] { return drained; }));
    EXPECT_EQ(storedBudget(), c.stored);
}

// The field shows six significant digits, so 0.1234567 reads 0.123457 while the store must keep
// all seven. Zero and negative amounts load as no budget, with the toggle off and the field empty,
// yet their stored values stay too.
INSTANTIATE_TEST_SUITE_P(Cases, ArenaStoredBudget,
                         ::testing::Values(StoredBudgetCase{"quarter", 0.25, true, "0.25"},
                                           StoredBudgetCase{"sevenDigits", 0.1234567, true,
                                                            "0.123457"},
                                           StoredBudgetCase{"zero", 0.0, false, ""},
                                           StoredBudgetCase{"negative", -2.0, false, ""},
                                           StoredBudgetCase{"none", std::nullopt, false, ""}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(ArenaScreenTest, BudgetEditsSaveAndGuardTheRun) {
    auto screen = showScreen();
    ArenaSetupView &form = screen->setup();
    ASSERT_TRUE(waitFor([&] { return form.viewState().budgetLoaded; }));
    auto *toggle = find<QCheckBox>(form, "arena-budget-toggle");
    auto *field = find<QLineEdit>(form, "arena-budget-field");
    auto *status = find<design::ZorvaText>(form, "arena-budget-status");
    // Turning the budget on with an empty field gives no amount to save, so the form asks for one.
    toggle->click();
    EXPECT_EQ(status->text(), QStringLiteral("Enter an amount greater than zero."));
    field->setFocus();
    // The comma is taken as a decimal separator, so this is saved as 0.10.
    QTest::keyClicks(field, QStringLiteral("0,10"));
    EXPECT_TRUE(waitFor([&] { return storedBudget() == 0.10; }));
    EXPECT_EQ(status->isVisibleTo(&form), false) << "no rows, no status";

    // Two priced contenders whose bound is about 0.104.
    setDraft({ref("alpha"), ref("beta")}, "Hi");
    EXPECT_EQ(status->text(),
              QStringLiteral("The estimate is above your budget: you will be asked to confirm."));
    find<QAbstractButton>(form, "arena-run")->click();
    QMessageBox *box = form.confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(form.viewState().confirmRun);
    EXPECT_EQ(box->text(), QStringLiteral("This run could exceed your budget"));
    // Only the start of the amount is compared, so the last digits of the estimate may change with
    // the token count without breaking the test.
    EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("Estimated upper bound: $0.10")))
        << box->informativeText().toStdString();
    EXPECT_TRUE(box->informativeText().endsWith(QStringLiteral("Your budget per run: $0.100.")));
    auto *confirm = box->findChild<QPushButton *>(QStringLiteral("arena-run-confirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_NE(box->buttonRole(confirm), QMessageBox::DestructiveRole);
    // Cancel is both the default and the escape button, so neither Enter nor Escape can start a
    // run that costs more than the budget.
    EXPECT_EQ(box->defaultButton(),
              box->findChild<QPushButton *>(QStringLiteral("arena-run-cancel")));
    EXPECT_EQ(box->escapeButton(), box->defaultButton());
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !form.viewState().confirmRun; }));
    EXPECT_FALSE(form.viewState().isStarting);

    // A leading space or a currency sign holds no budget: no question, the setting removed.
    field->setFocus();
    // Selecting everything makes the typed text replace the old amount; otherwise it would be
    // added to "0,10".
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("$1"));
    // Text that is no amount removes the saved budget and does not leave the old 0.10 in force
    // behind a field that shows something else.
    EXPECT_TRUE(waitFor([&] { return !storedBudget().has_value(); }));
    EXPECT_EQ(status->text(), QStringLiteral("Enter an amount greater than zero."));
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("5"));
    EXPECT_TRUE(waitFor([&] { return storedBudget() == 5.0; }));
    EXPECT_EQ(status->text(), QStringLiteral("The estimate is within your budget."));
    // Turning the budget off removes the setting but leaves the 5 in the field, so turning it on
    // again saves 5.0 without any typing.
    toggle->click();
    EXPECT_TRUE(waitFor([&] { return !storedBudget().has_value(); }));
    toggle->click();
    EXPECT_TRUE(waitFor([&] { return storedBudget() == 5.0; }));

    // One contender without a price: within the budget, yet the run asks.
    setDraft({ref("alpha"), ref("gamma")}, "Hi");
    // Alpha's cost is far below the budget of 5, but gamma has no price and its share cannot be
    // bounded. The run therefore asks, under a different heading from the one for exceeding the
    // budget.
    form.runDecision();
    ASSERT_NE(form.confirmation(), nullptr);
    EXPECT_EQ(form.confirmation()->text(), QStringLiteral("Part of the cost is unknown"));
    EXPECT_TRUE(form.confirmation()->informativeText().endsWith(
        QStringLiteral("1 model has no known price and cannot be checked against the budget.")));
    form.confirmation()->findChild<QPushButton *>(QStringLiteral("arena-run-cancel"))->click();
    ASSERT_TRUE(waitFor([&] { return !form.viewState().confirmRun; }));
}

} // namespace arenaScreenTests
} // namespace
} // namespace zorva::ui::testing
