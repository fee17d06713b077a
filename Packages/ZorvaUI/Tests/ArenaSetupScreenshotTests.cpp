/*
 * Renders the arena setup form and the template sheet in a table of named scenes and compares each
 * picture with a stored reference. A scene is a pair of callbacks around the moment the widget is
 * shown: one seeds the store or the shared workspace and builds the widget, the other waits for
 * its asynchronous state and picks what to shoot. The single parameterized test looks a scene up
 * by index, so the table and the list of test parameters must come from the same vector. Provider
 * state, settings and draft are put in place before the widget that reads them is built.
 */
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "ArenaTestSupport.hpp"
#include "Screenshot.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/Arena/ArenaSetupView.hpp"
#include "ZorvaUI/Arena/ArenaTemplateSheet.hpp"
#include "ZorvaUI/Arena/ArenaWorkspace.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace arenaSetupScreenshotTests {

// The input price stays at 1, so scenes steer a model's price through its output rate alone. The
// date is a constant, so nothing drawn from it depends on the day of the run.
core::Pricing setupPrices(double outputPerMTok) {
    core::Pricing prices;
    prices.inputPerMTok = 1;
    prices.outputPerMTok = outputPerMTok;
    prices.asOf = "2026-01-01";
    return prices;
}

core::ModelRef openAI(const std::string &id) {
    return core::ModelRef(core::ProviderKind::openAI, id);
}

// A scene: what it puts in the store and the form, and when it is ready to be shot.
struct SetupScene {
    const char *name;
    // True makes the test give the openAI provider a key and four models before make runs; false
    // leaves the library as the fixture set it up.
    bool keyed;
    // Returns a widget without a parent; the test's layout hands it over to the frame, which then
    // owns it.
    std::function<QWidget *(AppModel &, persistence::ZorvaStore &, QWidget &frame)> make;
    // Run once the widget is shown; returns the widget to shoot (the frame when null).
    std::function<QWidget *(QWidget &made)> ready;
};

ArenaDraft setupDraft(std::vector<core::ModelRef> competitors, std::string prompt) {
    ArenaDraft draft;
    draft.competitors = std::move(competitors);
    draft.prompt = std::move(prompt);
    return draft;
}

// The workspace is looked up by app, so a draft a scene sets through ArenaWorkspace::shared(app)
// beforehand is the one this form shows. Both callbacks are stubs, an empty future and a no-op, so
// drawing the form launches nothing through them.
QWidget *form(AppModel &app, QWidget &) {
    return new ArenaSetupView(
        app, ArenaWorkspace::shared(app), [] { return QFuture<void>(); }, [] {});
}

// Spins the event loop until the budget is loaded and gives false after 30 seconds. The cast is
// unchecked, so only scenes whose make returns an ArenaSetupView may call it.
bool loaded(QWidget &made) {
    auto &setup = static_cast<ArenaSetupView &>(made);
    return QTest::qWaitFor([&] { return setup.viewState().budgetLoaded; }, 30'000);
}

// Waits for one exact state: a sheet that settles in another one, say failed instead of empty,
// uses up the full 30 seconds and gives false. Only for scenes that build an ArenaTemplateSheet.
bool templateShown(QWidget &made, ArenaTemplateSheet::Shown shown) {
    auto &sheet = static_cast<ArenaTemplateSheet &>(made);
    return QTest::qWaitFor([&] { return sheet.shown() == shown; }, 30'000);
}

// Built on the first call, so it is ready whenever test registration asks for it, and unchanged
// afterwards, so indexes and references into it stay valid.
const std::vector<SetupScene> &setupScenes() {
    static const std::vector<SetupScene> all = {
        {"arena-setup-no-model", false,
         [](AppModel &app, persistence::ZorvaStore &, QWidget &frame) { return form(app, frame); },
         [](QWidget &made) -> QWidget * { return loaded(made) ? nullptr : &made; }},
        // Notes, a fit warning, an unavailable contender, a budget the bound exceeds.
        {"arena-setup-contenders", true,
         [](AppModel &app, persistence::ZorvaStore &store, QWidget &frame) {
             // Must stay below the cost of the run: with the draft's default of 1024 output
             // tokens, alpha at 50 per million tokens can cost 0.0512 in output alone, about five
             // times this budget.
             persistence::setSetting(store, ArenaWorkspace::runBudgetKey, 0.01);
             std::string prompt;
             // Thirty copies of a 46-character sentence make 1380 characters, far more than the 16
             // given to tiny-window can hold, which brings up the fit warning.
             for (int i = 0; i < 30; ++i) {
                 prompt += "Summarise the water cycle for a ten-year-old. ";
             }
             // The test sets up models for openAI only, so the anthropic reference matches none of
             // them and plays the unavailable contender.
             auto draft = setupDraft({openAI("alpha"), openAI("tiny-window"),
                                      core::ModelRef(core::ProviderKind::anthropic, "keyless")},
                                     prompt);
             draft.parameters.reasoning = core::ReasoningEffort::high;
             ArenaWorkspace::shared(app).setDraft(draft);
             return form(app, frame);
         },
         [](QWidget &made) -> QWidget * { return loaded(made) ? nullptr : &made; }},
        // Within the budget, the on-device notice, a template's badge and system text.
        {"arena-setup-within", true,
         [](AppModel &app, persistence::ZorvaStore &store, QWidget &frame) {
             // Leaves ample room: 1024 output tokens cost 0.0512 on alpha and about 0.002 on beta.
             persistence::setSetting(store, ArenaWorkspace::runBudgetKey, 5.0);
             auto draft = setupDraft({openAI("alpha"), openAI("beta")}, "Name three rivers.");
             draft.system = "Answer in one line.";
             draft.templateID = "T";
             draft.templateName = "Geography";
             ArenaWorkspace::shared(app).setDraft(draft);
             // The on-device models are added through the finished view, not through the draft.
             // The cast holds because form() creates an ArenaSetupView.
             auto *setup = static_cast<ArenaSetupView *>(form(app, frame));
             setup->add(core::ModelRef(core::ProviderKind::mlx, "tiny-a"));
             setup->add(core::ModelRef(core::ProviderKind::mlx, "tiny-b"));
             return setup;
         },
         [](QWidget &made) -> QWidget * { return loaded(made) ? nullptr : &made; }},
        // A budget that holds none.
        {"arena-setup-invalid-budget", true,
         [](AppModel &app, persistence::ZorvaStore &, QWidget &frame) {
             ArenaWorkspace::shared(app).setDraft(
                 setupDraft({openAI("alpha"), openAI("beta")}, "Hi"));
             return form(app, frame);
         },
         [](QWidget &made) -> QWidget * {
             if (!loaded(made)) {
                 return &made;
             }
             // The object names here must match those the view sets, since findChild gives null
             // for a name it does not find and both results are used at once.
             made.findChild<QCheckBox *>(QStringLiteral("arena-budget-toggle"))->click();
             auto *field = made.findChild<QLineEdit *>(QStringLiteral("arena-budget-field"));
             // The dollar sign is what spoils the entry; the digit alone would be read as a valid
             // budget.
             QTest::keyClicks(field, QStringLiteral("$1"));
             return nullptr;
         }},
        {"arena-setup-confirmation", true,
         [](AppModel &app, persistence::ZorvaStore &store, QWidget &frame) {
             // The known part, about 0.0512 for alpha, fits this budget. The question comes up
             // because gamma has no price, so swapping gamma for a priced model would leave no box
             // to shoot.
             persistence::setSetting(store, ArenaWorkspace::runBudgetKey, 0.1);
             ArenaWorkspace::shared(app).setDraft(
                 setupDraft({openAI("alpha"), openAI("gamma")}, "Hi"));
             return form(app, frame);
         },
         [](QWidget &made) -> QWidget * {
             if (!loaded(made)) {
                 return &made;
             }
             auto &setup = static_cast<ArenaSetupView &>(made);
             // Has to run before confirmation() is read, because the box is used right away
             // without a null check.
             setup.runDecision();
             QMessageBox *box = setup.confirmation();
             // The box is a window of its own, outside the frame's layout, so nothing else here
             // gives it a size. Returning it makes the test shoot the box instead of the frame.
             box->resize(box->sizeHint());
             return box;
         }},
        {"arena-template-empty", false,
         [](AppModel &app, persistence::ZorvaStore &, QWidget &) -> QWidget * {
             return new ArenaTemplateSheet(app, {});
         },
         [](QWidget &made) -> QWidget * {
             return templateShown(made, ArenaTemplateSheet::Shown::empty) ? nullptr : &made;
         }},
        {"arena-template-failure", false,
         [](AppModel &app, persistence::ZorvaStore &store, QWidget &) -> QWidget * {
             // Renaming the table makes a query by its old name fail. It has to happen before the
             // sheet is built, or the templates could already be loaded.
             store.write([](persistence::Database &db) {
                 db.execute("ALTER TABLE promptTemplate RENAME TO promptTemplateAway");
                 return 0;
             });
             return new ArenaTemplateSheet(app, {});
         },
         [](QWidget &made) -> QWidget * {
             return templateShown(made, ArenaTemplateSheet::Shown::failed) ? nullptr : &made;
         }},
        {"arena-template-list", false,
         [](AppModel &app, persistence::ZorvaStore &store, QWidget &) -> QWidget * {
             // Both templates carry the same fixed instant, so no date in the list can change with
             // the time of the run.
             const auto at = core::dates::fromSecondsSinceReferenceDate(0);
             (void)persistence::saveTemplate(store, std::nullopt, "Explain simply", "",
                                             "Explain {{topic}} to {{audience}}.", {}, std::nullopt,
                                             at);
             (void)persistence::saveTemplate(store, std::nullopt, "", "Be brief.",
                                             "Write a haiku about the sea.", {}, std::nullopt, at);
             return new ArenaTemplateSheet(app, {});
         },
         [](QWidget &made) -> QWidget * {
             return templateShown(made, ArenaTemplateSheet::Shown::listing) ? nullptr : &made;
         }},
        {"arena-template-form", false,
         [](AppModel &app, persistence::ZorvaStore &, QWidget &) -> QWidget * {
             return new ArenaTemplateSheet(app, {});
         },
         [](QWidget &made) -> QWidget * {
             auto &sheet = static_cast<ArenaTemplateSheet &>(made);
             if (!templateShown(made, ArenaTemplateSheet::Shown::empty)) {
                 return &made;
             }
             // This record is never saved. The sheet first settles as empty, then gets the record
             // directly through choose(), so the scene does not depend on a list row.
             persistence::PromptTemplateRecord record;
             record.id = "T";
             record.name = "Explain simply";
             record.system = "You teach {{audience}}.";
             record.userTemplate = "Explain {{topic}} to {{audience}}.";
             sheet.choose(record);
             const auto fields =
                 sheet.findChildren<QWidget *>(QStringLiteral("arena-template-value"));
             // The record has two distinct variables, audience and topic, and at(1) needs both
             // fields to exist. Typing into the second only shows a filled and an unfilled field
             // together.
             QTest::keyClicks(fields.at(1), QStringLiteral("tides"));
             return nullptr;
         }},
    };
    return all;
}

class ArenaSetupShots : public AppModelFixture,
                        public ::testing::WithParamInterface<::zorva::testing::SceneShot> {};

TEST_P(ArenaSetupShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    const auto shot = GetParam();
    const SetupScene &scene = setupScenes()[shot.scene];
    // Comes before make, so the widget finds the key and the models as soon as it is built.
    if (scene.keyed) {
        LibraryAccess::updateProvider(
            model->library(), core::ProviderKind::openAI, [](ProviderState &state) {
                state.hasKey = true;
                // Scenes rely on these differences: gamma has no price, tiny-window is far smaller
                // than the rest, and alpha's output rate is 25 times beta's. Changing one can
                // alter which warnings or questions appear.
                state.models = {
                    arenaModel(core::ProviderKind::openAI, "alpha", 128'000, setupPrices(50)),
                    arenaModel(core::ProviderKind::openAI, "beta", 128'000, setupPrices(2)),
                    arenaModel(core::ProviderKind::openAI, "gamma", 128'000),
                    arenaModel(core::ProviderKind::openAI, "tiny-window", 16, setupPrices(1)),
                };
            });
    }
    QWidget frame;
    // A named object, so it lasts until the test ends; a temporary would be gone before anything
    // is drawn. It is created ahead of the scene's widgets so they are built under the chosen
    // scheme.
    const testing::ApplicationScheme shownScheme(
        shot.dark ? design::ColorScheme::dark : design::ColorScheme::light, true);
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget *made = scene.make(*model, *store, frame);
    // Reparents the widget to the frame, which deletes it when the test returns, also after a
    // failed assertion.
    layout->addWidget(made);
    const bool isForm = qobject_cast<ArenaSetupView *>(made) != nullptr;
    // Fixed sizes keep the picture's dimensions constant; the form gets a taller frame than the
    // sheet.
    frame.resize(560, isForm ? 1800 : 520);
    frame.show();
    QWidget *target = scene.ready(*made);
    // Stops here on a timeout, so a half-loaded widget is never compared with the reference.
    ASSERT_NE(target, made) << "the scene never became ready";
    // Lets updates queued by the last clicks and keystrokes take effect before the picture is
    // taken.
    QApplication::processEvents();
    QWidget &shotWidget = target != nullptr ? *target : frame;
    const QImage image = ::zorva::testing::renderWidget(shotWidget, 1);
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
}

INSTANTIATE_TEST_SUITE_P(Setup, ArenaSetupShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(setupScenes())),
                         ::zorva::testing::sceneShotName);

} // namespace arenaSetupScreenshotTests
} // namespace
} // namespace zorva::ui::testing
