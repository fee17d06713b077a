/*
 * Renders the prompt studio's pages and sheets in fixed states and compares each image with a
 * stored reference. A scene fills the store and makes a widget, the widget goes into a frame of
 * the scene's size and colour scheme, and a settle step brings it to the state to be shown.
 * Loading and saving states are kept still by holding the application's background work, and trial
 * runs by replacing the run's state with fixed values. Whatever depends on the moment, such as
 * timings, locale and caret, is fixed before the picture is taken.
 */
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "HeldRunner.hpp"
#include "LabRunProbe.hpp"
#include "PromptStudioTestSupport.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaUI/Lab/PromptStudio/PresetEditorSheet.hpp"
#include "ZorvaUI/Lab/PromptStudio/PromptStudioView.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorView.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateVersionsSheet.hpp"

#include <QApplication>
#include <QLocale>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace promptStudioScreenshotTests {

using namespace std::chrono_literals;

// 5 January 2026, 15:04 UTC.
const core::Date studioDay = core::Date{} + std::chrono::seconds(1'767'625'440);

// What a scene works with; `held`, once made, keeps every read from starting.
struct StudioShot {
    // The three references are borrowed from the test fixture, which outlives the scene.
    AppModel &app;
    persistence::ZorvaStore &store;
    StudioWire &wire;
    std::unique_ptr<HeldRunner> held;

    void hold() { held = std::make_unique<HeldRunner>(); }
    // Opens a connection of its own for the statement, so it changes the database from outside the
    // application's store. The error scenes use it to take a table away.
    void execute(const std::string &sql) const {
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        other.execute(sql);
    }
};

// `name` and `size` describe the picture, and the two functions split the work around showing the
// frame: `make` runs before it is shown, `settle` after. An empty `settle` selects
// settleFirstRead.
struct StudioScene {
    const char *name;
    QSize size;
    // Fills the store, then makes what is shown.
    std::function<QWidget *(StudioShot &)> make;
    // Brings what was made to the state shown; by default, its first read settled.
    std::function<void(StudioShot &, QWidget *)> settle = {};
};

// Keeps the event loop running while it waits, which lets results posted to the interface arrive.
// It gives up after 30 seconds and returns false, so callers must assert the result.
bool settled(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

// Stores one template with two versions an hour apart and returns its id. Fixed times keep the
// dates in the pictures the same on every run, and callers that open the history pass 2 as the
// current version.
std::string storedBrief(persistence::ZorvaStore &store) {
    const auto first = persistence::saveTemplate(
        store, std::nullopt, "Release notes", "You are a {{role}} writing for {{audience}}.",
        "Summarize {{changes}} in {{count}} bullet points for {{audience}}.", {},
        std::string("Created"), studioDay);
    core::GenerationParameters parameters;
    // Only the parameters differ between the versions; the texts are taken from the first record
    // so that they stay equal.
    parameters.temperature = 0.4;
    persistence::saveTemplate(store, first.id, "Release notes", first.system, first.userTemplate,
                              parameters, std::string("Cooler temperature"), studioDay + 1h);
    return first.id;
}

// Opening a template does nothing here, since a scene shows only the studio page. The frame's
// layout takes ownership of the returned widget.
PromptStudioView *studio(StudioShot &s) {
    return new PromptStudioView(s.app, [](const std::string &) {});
}

// The editor on the stored brief with the trial-run models offered and its variables filled but
// one, once its model is chosen.
TemplateEditorView *trialEditor(StudioShot &s) {
    // The models are offered before the editor is made, so they are already there when it chooses
    // one.
    offerStudioModels(s.app, true);
    return new TemplateEditorView(s.app, storedBrief(s.store));
}

void readyToRun(TemplateEditorView &editor) {
    // Both the record and the model must have arrived, since a run needs both. A failed assertion
    // leaves only this function, and the test checks for that after the settle step.
    ASSERT_TRUE(settled(
        [&] { return editor.controller().state().record && editor.controller().state().model; }));
    editor.controller().setValue("role", "technical writer");
    editor.controller().setValue("audience", "operators");
    editor.controller().setValue("changes", "the new export");
    editor.controller().setValue("count", "3");
}

// A run's state fixed for the picture: what the run reached, without its clock.
LabRunState trialState(LabRunPhase phase) {
    LabRunState state;
    state.phase = phase;
    state.model = core::ModelRef(core::ProviderKind::openAI, "first");
    // A running answer stops in the middle of a line, as text does while it is still arriving. The
    // finished one is set in full below.
    state.text = phase == LabRunPhase::running ? "- Exports now keep" : "";
    if (phase == LabRunPhase::done) {
        state.text = "- Exports now keep every attachment.\n- The file names are stable.\n"
                     "- A failed export says why.";
        state.start = core::MessageStart{
            .responseID = "r", .reportedModel = "first", .servedBy = std::nullopt};
        core::TokenUsage usage;
        usage.inputTokens = 48;
        usage.outputTokens = 27;
        state.usage = usage;
        // The start is the clock's epoch and the durations are constants, so the timing shown is
        // the same in every picture.
        state.timing = core::GenerationTiming{
            .startedAt = core::Date{}, .timeToFirstToken = 0.38, .totalTime = 1.6};
        state.stopReason = core::StopReason::endOfTurn;
    }
    return state;
}

// Starts a real run on the page's button, waits for `reached`, then fixes its state.
void runTo(TemplateEditorView &editor, StudioWire &wire, LabRunPhase reached) {
    readyToRun(editor);
    // The wire has to be set before the click, because the provider copies `hold` and `failure`
    // once, when its stream begins. The lock is needed as that copy is taken under the same mutex.
    if (reached == LabRunPhase::running) {
        const std::lock_guard lock(wire.mutex);
        wire.hold = true;
    } else if (reached == LabRunPhase::failed) {
        const std::lock_guard lock(wire.mutex);
        wire.failure = core::ZorvaError::overloaded();
    }
    editor.runButton()->click();
    // The click must create the run synchronously, since the next line takes a reference to it.
    ASSERT_NE(editor.controller().run(), nullptr);
    LabRunController &run = *editor.controller().run();
    // The running case waits for the provider to be parked and not merely for the phase, so the
    // answer cannot go on by itself while the picture is prepared.
    if (reached == LabRunPhase::running) {
        ASSERT_TRUE(settled([&] { return wire.isHeld(); }));
    } else {
        ASSERT_TRUE(settled([&] { return run.state().phase == reached; }));
    }
    // The failed state keeps what the real run reported, its error included, and only its measured
    // times are replaced. The other phases are replaced as a whole.
    if (reached == LabRunPhase::failed) {
        LabRunState failed = run.state();
        failed.timing = core::GenerationTiming{
            .startedAt = core::Date{}, .timeToFirstToken = 0.21, .totalTime = 0.35};
        LabRunProbe::put(run, std::move(failed));
    } else {
        LabRunProbe::put(run, trialState(reached));
    }
}

// The table is built once and its order is significant: a test parameter refers to its scene by
// index. The scene's name identifies the picture, so renaming one changes which reference it is
// compared with.
const std::vector<StudioScene> &studioScenes() {
    static const std::vector<StudioScene> scenes{
        {"prompt-studio-empty", {560, 560}, [](StudioShot &s) -> QWidget * { return studio(s); }},
        {"prompt-studio-templates",
         {560, 640},
         [](StudioShot &s) -> QWidget * {
             // Two rows: a full template with two versions, and one with an empty name and empty
             // texts, which shows how a row looks without content.
             storedBrief(s.store);
             persistence::saveTemplate(s.store, std::nullopt, "", "", "", {},
                                       std::string("Created"), studioDay);
             return studio(s);
         }},
        {"prompt-studio-presets",
         {560, 560},
         [](StudioShot &s) -> QWidget * {
             persistence::PresetRecord preset;
             preset.id = "P-1";
             preset.name = "Careful reviewer";
             preset.system = "Point out every risk before anything else.";
             preset.parameters.temperature = 0.7;
             preset.parameters.maxOutputTokens = 4096;
             preset.parameters.reasoning = core::ReasoningEffort::medium;
             persistence::savePreset(s.store, preset, studioDay);
             // The same record is stored twice under different ids, the second time emptied, to
             // show a full and a bare preset together.
             preset.id = "P-2";
             preset.name = "";
             preset.system = "";
             preset.parameters = {};
             persistence::savePreset(s.store, preset, studioDay);
             auto *page = studio(s);
             // The tab is chosen before the page is shown; the default settle step then waits for
             // both lists.
             page->controller().setTab(PromptStudioState::Tab::presets);
             return page;
         }},
        {"prompt-studio-loading",
         {560, 400},
         [](StudioShot &s) -> QWidget * {
             // The hold comes before the page is made, so its first read stays queued and the page
             // remains in its loading state. The empty settle function keeps the default step from
             // waiting for a read that cannot end.
             s.hold();
             return studio(s);
         },
         [](StudioShot &, QWidget *) {}},
        {"prompt-studio-error",
         {560, 640},
         [](StudioShot &s) -> QWidget * {
             storedBrief(s.store);
             return studio(s);
         },
         [](StudioShot &s, QWidget *content) {
             auto &controller = static_cast<PromptStudioView *>(content)->controller();
             // The first read has to succeed before the table is renamed, otherwise there would be
             // no list to show under the error.
             ASSERT_TRUE(settled([&] { return controller.state().templates.has_value(); }));
             // The list read once stays under the failure of a later read.
             s.execute("ALTER TABLE promptTemplate RENAME TO promptTemplate_elsewhere");
             controller.load();
             ASSERT_TRUE(settled([&] { return controller.state().error.has_value(); }));
         }},
        {"template-editor-dirty",
         {600, 1500},
         [](StudioShot &s) -> QWidget * {
             // No settle step is given, so settleFirstRead renames the template and fills one
             // value. That edit is what makes this scene differ from the unedited one below.
             return new TemplateEditorView(s.app, storedBrief(s.store));
         }},
        {"template-editor-loading",
         {600, 400},
         [](StudioShot &s) -> QWidget * {
             // The template is written before the hold, which leaves only the editor's own read
             // waiting.
             const std::string id = storedBrief(s.store);
             s.hold();
             return new TemplateEditorView(s.app, id);
         },
         [](StudioShot &, QWidget *) {}},
        {"template-editor-missing",
         {600, 400},
         [](StudioShot &s) -> QWidget * {
             return new TemplateEditorView(s.app, "no-such-template");
         },
         [](StudioShot &, QWidget *content) {
             auto &editor = static_cast<TemplateEditorView *>(content)->controller();
             ASSERT_TRUE(settled([&] { return editor.state().missing; }));
         }},
        {"template-editor-clean",
         {600, 1500},
         [](StudioShot &s) -> QWidget * {
             return new TemplateEditorView(s.app, storedBrief(s.store));
         },
         [](StudioShot &, QWidget *content) {
             auto &editor = static_cast<TemplateEditorView *>(content)->controller();
             // Waits for the record and edits nothing, so the save row has no reason to appear.
             ASSERT_TRUE(settled([&] { return editor.state().record.has_value(); }));
         }},
        {"template-editor-saving",
         {600, 1500},
         [](StudioShot &s) -> QWidget * {
             return new TemplateEditorView(s.app, storedBrief(s.store));
         },
         [](StudioShot &s, QWidget *content) {
             auto &editor = static_cast<TemplateEditorView *>(content)->controller();
             // The record must be loaded before the hold, because a read started after it would
             // wait as well.
             ASSERT_TRUE(settled([&] { return editor.state().record.has_value(); }));
             editor.setName("Release notes, short");
             editor.setNote("Shorter name");
             // The write waits behind the held pool until the picture is taken.
             s.hold();
             editor.save();
             // isSaving has to be set by the call itself, as the held write cannot report anything
             // back.
             ASSERT_TRUE(editor.state().isSaving);
         }},
        {"template-trial-unfilled",
         {600, 1500},
         [](StudioShot &s) -> QWidget * { return trialEditor(s); },
         [](StudioShot &, QWidget *content) {
             auto &editor = static_cast<TemplateEditorView *>(content)->controller();
             ASSERT_TRUE(settled([&] { return editor.state().model.has_value(); }));
             // Fills one of the brief's four variables, leaving audience, changes and count for
             // the warning about unfilled names.
             editor.setValue("role", "technical writer");
         }},
        {"template-trial-running",
         {600, 1600},
         [](StudioShot &s) -> QWidget * { return trialEditor(s); },
         [](StudioShot &s, QWidget *content) {
             runTo(*static_cast<TemplateEditorView *>(content), s.wire, LabRunPhase::running);
         }},
        {"template-trial-done",
         {600, 1750},
         [](StudioShot &s) -> QWidget * { return trialEditor(s); },
         [](StudioShot &s, QWidget *content) {
             runTo(*static_cast<TemplateEditorView *>(content), s.wire, LabRunPhase::done);
         }},
        {"template-trial-failed",
         {600, 1700},
         [](StudioShot &s) -> QWidget * { return trialEditor(s); },
         [](StudioShot &s, QWidget *content) {
             runTo(*static_cast<TemplateEditorView *>(content), s.wire, LabRunPhase::failed);
         }},
        {"template-versions-open",
         {560, 680},
         [](StudioShot &s) -> QWidget * {
             // 2 is the current version of the stored brief. The default settle step opens the
             // last version in the list, so an older one is shown unfolded.
             const auto id = storedBrief(s.store);
             return new TemplateVersionsSheet(s.app, id, 2,
                                              [](const persistence::PromptTemplateRecord &) {});
         }},
        {"template-versions-loading",
         {560, 400},
         [](StudioShot &s) -> QWidget * {
             // Store first, then hold, then make the sheet: the history exists but its read does
             // not start.
             const auto id = storedBrief(s.store);
             s.hold();
             return new TemplateVersionsSheet(s.app, id, 2,
                                              [](const persistence::PromptTemplateRecord &) {});
         },
         [](StudioShot &, QWidget *) {}},
        {"template-versions-error",
         {560, 400},
         [](StudioShot &s) -> QWidget * {
             const auto id = storedBrief(s.store);
             // The table is renamed before the sheet is made, so the sheet's very first read fails
             // and there is no earlier list beneath the error.
             s.execute(
                 "ALTER TABLE promptTemplateVersion RENAME TO promptTemplateVersion_elsewhere");
             return new TemplateVersionsSheet(s.app, id, 2,
                                              [](const persistence::PromptTemplateRecord &) {});
         },
         [](StudioShot &, QWidget *content) {
             auto &history = static_cast<TemplateVersionsSheet *>(content)->controller();
             ASSERT_TRUE(settled([&] { return history.state().error.has_value(); }));
         }},
        {"preset-sheet",
         {560, 680},
         [](StudioShot &s) -> QWidget * {
             // The sheet works on the draft it is given and has no first read to wait for, so
             // settleFirstRead matches none of its branches and leaves it as made.
             auto draft = newPresetDraft(studioDay);
             draft.name = "Terse";
             draft.system = "Answer in one sentence.";
             draft.parameters.temperature = 0.3;
             return new PresetEditorSheet(s.app, draft);
         }},
    };
    return scenes;
}

// Holds the shown widget in a plain window without margins, so the content fills the scene's size
// exactly. `scheme` is declared before `frame`: it is in force when the frame is made and is
// undone only after the frame has been destroyed.
class StudioFrame {
public:
    explicit StudioFrame(bool dark)
        : scheme(testing::ApplicationScheme::of(dark), true) {
        // A plain widget does not paint its palette's background by itself unless it is a window,
        // so the fill is asked for explicitly.
        frame.setAutoFillBackground(true);
        layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    // The application in the frame's scheme while the frame stands.
    testing::ApplicationScheme scheme;
    QWidget frame;
    QVBoxLayout *layout;
};

// The wire holder comes first among the bases because bases are initialised in that order, and the
// fixture's constructor is given a resolver that copies `wire`. The parameter carries the scene's
// index and the scheme.
class PromptStudioShots : protected StudioWireHolder,
                          public AppModelFixture,
                          public ::testing::WithParamInterface<::zorva::testing::SceneShot> {
protected:
    PromptStudioShots()
        : AppModelFixture(studioResolve()) {}
};

// The first read of what was made settled, as most scenes are shown.
void settleFirstRead(QWidget *content) {
    // The casts tell which kind of content was made; a widget of another kind is left alone. Both
    // of the studio's lists must have been read, even though a scene shows one tab.
    if (auto *page = qobject_cast<PromptStudioView *>(content)) {
        ASSERT_TRUE(settled([&] {
            return page->controller().state().templates && page->controller().state().presets;
        }));
    } else if (auto *editor = qobject_cast<TemplateEditorView *>(content)) {
        ASSERT_TRUE(settled([&] { return editor->controller().state().record.has_value(); }));
        // These edits make the editor dirty and leave other variables unfilled, so the save row
        // and the warning both show.
        editor->controller().setName("Release notes, short");
        editor->controller().setValue("role", "technical writer");
    } else if (auto *history = qobject_cast<TemplateVersionsSheet *>(content)) {
        ASSERT_TRUE(settled([&] { return history->controller().state().versions.has_value(); }));
        // Unfolds the last entry of the history, which is the first version of the brief.
        history->controller().toggle(history->controller().state().versions->back().id);
    }
}

TEST_P(PromptStudioShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    // Dates and numbers are formatted by the default locale, so it is fixed to keep the pictures
    // independent of the machine.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const auto shot = GetParam();
    const StudioScene &scene = studioScenes()[shot.scene];
    // Declared before `shown`, it is destroyed after it. Leaving the scope would therefore close
    // the pages first and release the hold later, which is why the hold is reset by hand further
    // down.
    StudioShot context{*model, *store, *wire, nullptr};
    StudioFrame shown(shot.dark);
    QWidget *content = scene.make(context);
    shown.layout->addWidget(content);
    shown.frame.resize(scene.size);
    shown.frame.show();
    // The frame is shown before the settle step, since some content starts work or lays itself out
    // only when visible.
    if (scene.settle) {
        scene.settle(context, content);
    } else {
        settleFirstRead(content);
    }
    // An assertion in a settle helper returns from that helper alone. This check ends the test
    // too, before a half-settled page is compared.
    ASSERT_FALSE(HasFatalFailure());
    QApplication::processEvents();
    // No caret, whose blinking would make the image depend on the moment.
    if (QWidget *focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    // A page's new content settles one posted layout request per level.
    for (int i = 0; i < 4; ++i) {
        QApplication::processEvents();
    }
    // The picture is taken while the hold still stands; letting go earlier would allow a loading
    // or saving page to move on.
    const QImage image = ::zorva::testing::renderWidget(shown.frame, 1);
    // Let the held reads go before the pages that wait for them are closed.
    context.held.reset();
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
}

// Makes the tests from the scene table, so a new entry there is tested without any change here,
// but it needs reference pictures of its own.
INSTANTIATE_TEST_SUITE_P(Studio, PromptStudioShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(studioScenes())),
                         ::zorva::testing::sceneShotName);

} // namespace promptStudioScreenshotTests
} // namespace
} // namespace zorva::ui::testing
