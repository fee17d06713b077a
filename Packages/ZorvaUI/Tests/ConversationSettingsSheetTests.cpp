// The conversation settings sheet on the real application model, a store file in a private
// data folder and the real chat controller, offscreen: stored conversations on cloud,
// OpenRouter, on-device and unknown models, edited through the controls by object name and
// read back from the store.
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "ZorvaCore/Domain/Capability.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/BranchEditing.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/ConversationSettingsSheet/ConversationSettingsSheet.hpp"
#include "ZorvaUI/Chat/ConversationSettingsSheet/StepSlider.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/QueuedCall.hpp"
#include "ZorvaUI/Shared/ShareSheet.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

namespace zorva::ui {
namespace {
namespace conversationSettingsSheetTests {

namespace fs = std::filesystem;
using core::ModelRef;
using core::ProviderKind;
using persistence::ConversationRecord;
using testing::await;

// The fixture's constructor lists `cloud`, `router` and `device` in the model library. The three
// refs after them are left unlisted, so with those the sheet must fall back to assumed limits. The
// id `nobody-knows` is used with two providers because the assumed window depends on the provider:
// 32000 for `unknown`, 4096 for `unknownDevice`.
const ModelRef cloud(ProviderKind::openAI, "known-cloud");
const ModelRef router(ProviderKind::openRouter, "vendor/known-router");
const ModelRef device(ProviderKind::mlx, "known-device");
const ModelRef unknown(ProviderKind::anthropic, "nobody-knows");
const ModelRef unknownDevice(ProviderKind::mlx, "nobody-knows");
const ModelRef apple(ProviderKind::appleFoundation, "system");

// Moves the slider as a user would, so that it signals even where it already stood.
void moveTo(StepSlider &slider, int index) {
    // A Qt slider signals a change, not a repeated value, so it is first sent to another position:
    // 1 when the target is 0, otherwise 0. This needs a slider with at least two positions.
    slider.setValue(index == 0 ? 1 : 0);
    slider.setValue(index);
}

// A file that can't be opened gives an empty string rather than an error. A test that expects some
// text to be absent should therefore also expect other text to be present.
std::string read(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The tests share one path: `stored` writes a conversation and reads it back, `show` opens it in
// the model and builds a sheet on it, `control` reaches the widgets, and `done` saves and returns
// the stored result. Most tests then compare that result with the record they began with.
class SettingsSheetTest : public testing::AppModelFixture {
protected:
    SettingsSheetTest() {
        ModelLibrary &library = model->library();
        core::ModelInfo known = testing::model(ProviderKind::openAI, cloud.modelID);
        // The window of 6000 lies under the 8192 that larger models open with, so the cap starts
        // at 6000. The answer limit of 100 lies under the smallest maximum expected of the answer
        // slider, which still ends at 256.
        known.contextLength = 6000;
        known.maxOutputTokens = 100;
        // The bounds test expects the reasoning control for this model and for none of its other
        // cases.
        known.capabilities = {core::Capability::text, core::Capability::reasoning};
        LibraryAccess::updateProvider(library, ProviderKind::openAI,
                                      [&](ProviderState &state) { state.models = {known}; });
        core::ModelInfo routed = testing::model(ProviderKind::openRouter, router.modelID);
        // A window of 1000 is smaller than the cap slider's lowest value of 1024. The slider is
        // still expected to run from 1024 to 2048, while the window label shows the real 1000.
        routed.contextLength = 1000;
        // Far above what the answer slider offers, so this model tests the upper limit of 16384.
        routed.maxOutputTokens = 128000;
        // `temperature` is missing on purpose: the sheet then shows the unsupported notice instead
        // of the switch, and saving removes a stored temperature.
        routed.supportedParameters = std::set<std::string>{"max_tokens", "top_p"};
        LibraryAccess::updateProvider(library, ProviderKind::openRouter,
                                      [&](ProviderState &state) { state.models = {routed}; });
        core::ModelInfo local = testing::model(ProviderKind::mlx, device.modelID);
        // The window is larger than the default budget. The cap slider reaches 65536, but an
        // untouched sheet opens with a cap of 8192.
        local.contextLength = 65536;
        local.supportedParameters = std::set<std::string>{"temperature"};
        library.setLocalModels({local});
    }
    // The sheet was built on the chat and the model that the base fixture provides, so it has to
    // be gone before they are.
    ~SettingsSheetTest() override { sheet.reset(); }

    // Returns what the store holds, not what was passed in. Later comparisons are then between two
    // records that have both been through the store, and a difference comes from the sheet rather
    // than from storing.
    ConversationRecord stored(const ModelRef &ref,
                              const std::function<void(ConversationRecord &)> &edit = {}) {
        ConversationRecord record = persistence::createConversation(
            *store, "Plans", ref, "", {}, std::nullopt, core::TruncationStrategy::dropOldest, true,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, core::now());
        // Calling an empty `std::function` throws, so a case written with `{}` skips the update
        // and keeps the record as created.
        if (edit) {
            record = persistence::updateConversation(*store, record.id, persistence::Touch::no,
                                                     core::now(), edit);
        }
        return *persistence::conversation(*store, record.id);
    }

    // A fresh sheet over the conversation opened in the model, shown and loaded.
    ConversationSettingsSheet &show(const ConversationRecord &record) {
        // The old sheet goes first because opening another conversation changes the active chat it
        // was built on.
        sheet.reset();
        await(open(*model, record));
        sheet = std::make_unique<ConversationSettingsSheet>(*model->activeChat(), *model);
        sheet->resize(620, 680);
        // Loading starts before the sheet is shown and is awaited afterwards, so the caller gets a
        // sheet whose lists have arrived. The returned reference is good until the next `show`.
        const QFuture<void> loading = sheet->load();
        sheet->show();
        await(loading);
        return *sheet;
    }

public:
    // Public because the edit functions in the case tables reach it through a plain
    // `SettingsSheetTest &`, which C++ doesn't allow for protected members, even from a test
    // derived from this class.
    template <class W>
    W &control(const char *name) const {
        auto *widget = sheet->findChild<W *>(QString::fromLatin1(name));
        // The exception ends the test at the missing control, where carrying on would dereference
        // null. A control of another type than `W` counts as missing too; asking for `QWidget`
        // accepts any type.
        if (widget == nullptr) {
            ADD_FAILURE() << "no control " << name;
            throw std::runtime_error(name);
        }
        return *widget;
    }
    // Opens the preset menu with the keyboard and reads its entries while it is open; then
    // picks the entry at `pick` with arrow keys and Return, or closes the menu with Escape.
    QStringList openPresets(int pick = -1) {
        auto &button = control<QToolButton>("conversation-presets");
        button.setFocus();
        QStringList entries;
        bool opened = false;
        // The menu holds up the key press below until it closes, so the work on the open menu has
        // to be queued beforehand. The zero timer fires inside the menu's own event loop.
        QTimer::singleShot(0, sheet.get(), [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            // Without an open popup `opened` stays false, and the check after the key press
            // reports it instead of returning an empty list that looks valid.
            if (menu == nullptr) {
                return;
            }
            opened = true;
            for (const QAction *action : menu->actions()) {
                entries.push_back(action->text());
            }
            // The first Down selects the first entry, so entry `pick` takes `pick + 1` presses:
            // two for `pick` 1. With the default of -1 the loop doesn't run and Escape closes the
            // menu.
            for (int i = 0; i <= pick; ++i) {
                QTest::keyClick(menu, Qt::Key_Down);
            }
            QTest::keyClick(menu, pick < 0 ? Qt::Key_Escape : Qt::Key_Return);
        });
        // Returns after the menu has closed, so by then the lambda has filled `entries` and
        // `opened`, which it captures by reference.
        QTest::keyClick(&button, Qt::Key_Space);
        EXPECT_TRUE(opened);
        return entries;
    }
    [[nodiscard]] bool shown(const char *name) const {
        // Asks whether the control would be visible if the sheet were. The answer reflects what
        // the sheet hides or shows by itself, whether or not the sheet is on screen.
        return control<QWidget>(name).isVisibleTo(sheet.get());
    }
    [[nodiscard]] std::string textOf(const char *name) const {
        return control<design::ZorvaText>(name).text().toStdString();
    }

protected:
    // Presses Done and waits for the sheet to close.
    ConversationRecord done() {
        control<QPushButton>("conversation-settings-done").click();
        // Saving finishes after the click returns, so the store can't be read until the sheet has
        // closed. A save that fails leaves the sheet open and shows up here as a timeout.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, 10'000));
        // The id comes from the active chat, so this reads the conversation last opened with
        // `show`.
        return *persistence::conversation(*store, model->activeChat()->conversation().id);
    }

    // Order matters: the environment entry below needs this folder's path, and the sheet is
    // declared last so that it is destroyed before both. Exports are expected in a folder directly
    // under this one.
    persistence::testing::TemporaryDirectory runtime;
    persistence::testing::ScopedEnvironment runtimeEnvironment{
        {"XDG_RUNTIME_DIR", runtime.path().string()}};
    std::unique_ptr<ConversationSettingsSheet> sheet;
};

// Every row of the table read into the sheet and written back, per model kind.
TEST_F(SettingsSheetTest, LoadsAndSavesEachStoredField) {
    // Fills the record with values that a sheet could lose, including some without a check on the
    // sheet below, such as `topP`, `stop` and `pinned`. Comparing whole records afterwards shows
    // whether they survive a save.
    const auto everything = [](ConversationRecord &r) {
        r.systemPrompt = "Be brief.";
        r.parameters.temperature = 0.35;
        // Lies between two positions of the answer slider, which starts at 64 and has 256 at index
        // 3, so steps of 64 give 192 and 256. A save that took the value from the slider would
        // change it.
        r.parameters.maxOutputTokens = 200;
        r.parameters.reasoning = core::ReasoningEffort::high;
        r.parameters.topK = 12;
        r.parameters.repetitionPenalty = 1.3;
        r.parameters.seed = 77;
        r.parameters.topP = 0.9;
        r.parameters.stop = {"END"};
        r.parameters.contextLength = 4096;
        // Above the router model's slider maximum of 2048. It must come back as 3072 there too, so
        // neither loading nor saving may clamp a stored cap.
        r.contextWindowCap = 3072;
        r.truncationStrategy = core::TruncationStrategy::keepFirstAndRecent;
        r.memoryEnabled = false;
        r.routing = core::RoutingPreferences{.providerOrder = {"upstream"},
                                             .allowFallbacks = false,
                                             .denyDataCollection = true,
                                             .fallbackModels = {"spare"}};
        r.routingMode = core::RoutingMode::balanced;
        r.summarizeOlderTurns = false;
        r.presetID = "preset-1";
        r.pinned = true;
    };
    struct Case {
        const char *name;
        ModelRef ref;
        // What a save without edits leaves in the record.
        std::function<void(ConversationRecord &)> expected;
    };
    const std::vector<Case> cases{
        {"cloud keeps routing and sampling", cloud, [](ConversationRecord &) {}},
        {"OpenRouter drops the provider order and fallback models", router,
         [](ConversationRecord &r) {
             // No temperature is accepted by this model.
             r.parameters.temperature.reset();
             // The two lists are dropped on save, while the fallback and data collection switches
             // keep their stored values. Those differ from the defaults, so the routing
             // preferences as a whole remain.
             r.routing->providerOrder.clear();
             r.routing->fallbackModels.clear();
         }},
        {"MLX writes its sampling", device, [](ConversationRecord &) {}},
        {"unknown model", unknown, [](ConversationRecord &) {}},
    };
    // The records refer to this preset by id, so it is stored before the first of them is written.
    persistence::savePreset(
        *store, persistence::PresetRecord("preset-1", "Stored", "", {}, core::now(), {}),
        core::now());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ConversationRecord before = stored(c.ref, everything);
        show(before);
        const ConversationSettings &s = sheet->settings();
        EXPECT_EQ(s.system, "Be brief.");
        EXPECT_TRUE(s.useTemperature);
        // Compared exactly: the setting is the stored number itself, not one rebuilt from a slider
        // position.
        EXPECT_EQ(s.temperature, 0.35);
        EXPECT_TRUE(s.useMaxTokens);
        EXPECT_EQ(s.maxTokens, 200);
        EXPECT_EQ(s.reasoning, core::ReasoningEffort::high);
        EXPECT_TRUE(s.useCap);
        EXPECT_EQ(s.cap, 3072);
        EXPECT_EQ(s.strategy, core::TruncationStrategy::keepFirstAndRecent);
        EXPECT_FALSE(s.memory);
        EXPECT_TRUE(s.denyDataCollection);
        EXPECT_FALSE(s.allowFallbacks);
        EXPECT_EQ(s.routingMode, core::RoutingMode::balanced);
        EXPECT_FALSE(s.summarize);
        // Expected for each case, including the models whose sampling section is hidden. The sheet
        // carries the values even where it doesn't offer them for editing.
        EXPECT_TRUE(s.useTopK && s.useRepetition && s.useSeed);
        EXPECT_EQ(s.topK, 12);
        EXPECT_EQ(s.repetition, 1.3);
        EXPECT_EQ(s.seed, 77);
        // The controls show the copy.
        EXPECT_EQ(control<QPlainTextEdit>("conversation-system").toPlainText(),
                  QStringLiteral("Be brief."));
        EXPECT_TRUE(control<QCheckBox>("cap-switch").isChecked());
        EXPECT_EQ(control<QComboBox>("routing-mode").currentText(), QStringLiteral("Balanced"));

        // Starting from the original record means a case names just the fields that a save
        // changes; the comparison holds all others to their old values.
        ConversationRecord expected = before;
        c.expected(expected);
        const ConversationRecord after = done();
        EXPECT_EQ(after, expected);
        // Saving settings must not make the conversation look recently used.
        EXPECT_EQ(after.updatedAt, before.updatedAt);
    }
}

TEST_F(SettingsSheetTest, EmptyRecordsOpenWithTheDefaultsAndSaveNothingNew) {
    struct Case {
        ModelRef ref;
        double budget;
    };
    // The budgets match the smaller of the model's window and 8192: 6000 and 1000 stay as they
    // are, 65536 and the assumed 32000 become 8192, and the assumed 4096 stays. The router's 1000
    // is kept although the cap slider starts at 1024.
    for (const Case &c : {Case{cloud, 6000}, Case{router, 1000}, Case{device, 8192},
                          Case{unknown, 8192}, Case{unknownDevice, 4096}}) {
        SCOPED_TRACE(c.ref.modelID);
        const ConversationRecord before = stored(c.ref);
        show(before);
        ConversationSettings defaults;
        // The cap is the one default that depends on the model. All other settings must equal
        // those of a fresh `ConversationSettings`.
        defaults.cap = c.budget;
        EXPECT_EQ(sheet->settings(), defaults);
        EXPECT_FALSE(control<QCheckBox>("cap-switch").isChecked());
        const ConversationRecord after = done();
        // The budget is shown while the cap switch is off, so it must not be written as a cap.
        // Opening and pressing Done leaves the record as it was.
        EXPECT_EQ(after, before);
    }
}

TEST_F(SettingsSheetTest, EditsReachTheStoreByKind) {
    // `stored` prepares the record, `edit` works the controls, and `expected` applies to a copy of
    // the prepared record what the save should have changed. An empty `edit` tests what saving
    // does without any input.
    struct Case {
        const char *name;
        ModelRef ref;
        std::function<void(ConversationRecord &)> stored;
        std::function<void(SettingsSheetTest &)> edit;
        std::function<void(ConversationRecord &)> expected;
    };
    const std::vector<Case> cases{
        {"switches on, values moved",
         unknown,
         {},
         [](SettingsSheetTest &t) {
             t.control<QPlainTextEdit>("conversation-system")
                 .setPlainText(QStringLiteral("Answer in French."));
             t.control<QCheckBox>("temperature-switch").setChecked(true);
             // Sliders are set by position, not by value. Position 40 in steps of 0.05 is 2.0, the
             // top of the range.
             t.control<StepSlider>("temperature-slider").setValue(40);
             t.control<QCheckBox>("max-tokens-switch").setChecked(true);
             // Position 3 counts from the minimum of 64 in steps of 64: 64 + 3 * 64 = 256.
             t.control<StepSlider>("max-tokens-slider").setValue(3);
             t.control<QCheckBox>("cap-switch").setChecked(true);
             // Position 2 counts from 1024 in steps of 512: 1024 + 2 * 512 = 2048.
             t.control<StepSlider>("cap-slider").setValue(2);
             // The combo boxes are set by row, so these tests depend on the order of the entries:
             // row 2 is `strict` here, and row 5 of the routing modes is `performanceOptimized`.
             t.control<QComboBox>("truncation-strategy").setCurrentIndex(2);
             t.control<QComboBox>("routing-mode").setCurrentIndex(5);
             t.control<QCheckBox>("conversation-memory").setChecked(false);
         },
         [](ConversationRecord &r) {
             r.systemPrompt = "Answer in French.";
             r.parameters.temperature = 2.0;
             r.parameters.maxOutputTokens = 256;
             r.contextWindowCap = 2048;
             r.truncationStrategy = core::TruncationStrategy::strict;
             r.routingMode = core::RoutingMode::performanceOptimized;
             r.memoryEnabled = false;
         }},
        {"off and manual are stored as none", cloud,
         [](ConversationRecord &r) {
             r.parameters.reasoning = core::ReasoningEffort::low;
             r.routingMode = core::RoutingMode::costOptimized;
             r.parameters.maxOutputTokens = 512;
         },
         [](SettingsSheetTest &t) {
             // The first row of both lists stands for no choice. It must clear the stored field
             // rather than store a value that means off.
             t.control<QComboBox>("reasoning-effort").setCurrentIndex(0);
             t.control<QComboBox>("routing-mode").setCurrentIndex(0);
             t.control<QCheckBox>("max-tokens-switch").setChecked(false);
         },
         [](ConversationRecord &r) {
             r.parameters.reasoning.reset();
             r.routingMode.reset();
             r.parameters.maxOutputTokens.reset();
         }},
        {"a temperature the model does not take is removed", router,
         [](ConversationRecord &r) { r.parameters.temperature = 0.5; }, [](SettingsSheetTest &) {},
         [](ConversationRecord &r) { r.parameters.temperature.reset(); }},
        {"OpenRouter defaults store no preferences", router,
         [](ConversationRecord &r) {
             // After the provider order is dropped, what is left equals the defaults: fallbacks
             // allowed and data collection not denied. The save then removes the preferences as a
             // whole instead of keeping an object that says nothing.
             r.routing = core::RoutingPreferences{.providerOrder = {"a"},
                                                  .allowFallbacks = true,
                                                  .denyDataCollection = false,
                                                  .fallbackModels = {}};
         },
         [](SettingsSheetTest &) {}, [](ConversationRecord &r) { r.routing.reset(); }},
        {"OpenRouter switch changed",
         router,
         {},
         [](SettingsSheetTest &t) {
             // The record has no routing preferences yet, so the first value that differs from the
             // defaults has to create them.
             t.control<QCheckBox>("openrouter-deny-data").setChecked(true);
         },
         [](ConversationRecord &r) {
             r.routing = core::RoutingPreferences{.providerOrder = {},
                                                  .allowFallbacks = true,
                                                  .denyDataCollection = true,
                                                  .fallbackModels = {}};
         }},
        {"other kinds never touch routing preferences", cloud,
         [](ConversationRecord &r) {
             r.routing = core::RoutingPreferences{.providerOrder = {"a"},
                                                  .allowFallbacks = true,
                                                  .denyDataCollection = false,
                                                  .fallbackModels = {}};
         },
         [](SettingsSheetTest &t) {
             // The section is hidden for this model, but its switch exists and can be found by
             // name. Even a changed switch must not reach the record, and the stored provider
             // order must survive.
             t.control<QCheckBox>("openrouter-deny-data").setChecked(true);
         },
         [](ConversationRecord &) {}},
        {"MLX: values that open switched off are removed", device,
         [](ConversationRecord &r) {
             // Zero and a penalty of 1.0 open with their switches off. The edit below turns top-k
             // on again, so in this case the penalty is what shows the removal of such a value.
             r.parameters.topK = 0;
             r.parameters.repetitionPenalty = 1.0;
         },
         [](SettingsSheetTest &t) {
             t.control<QToolButton>("advanced-sampling-toggle").click();
             t.control<QCheckBox>("sampling-seed").setChecked(true);
             t.control<QSpinBox>("seed-stepper").setValue(42);
             t.control<QCheckBox>("sampling-topk").setChecked(true);
             // Position 199 is the value 200, as the slider counts from 1.
             t.control<StepSlider>("topk-slider").setValue(199);
         },
         [](ConversationRecord &r) {
             r.parameters.topK = 200;
             r.parameters.repetitionPenalty.reset();
             r.parameters.seed = 42;
         }},
        {"not MLX: those values stay", cloud,
         [](ConversationRecord &r) {
             // The same two values as in the case before, on a model without a sampling section. A
             // save must not clear fields the user had no way to see.
             r.parameters.topK = 0;
             r.parameters.repetitionPenalty = 1.0;
         },
         [](SettingsSheetTest &) {}, [](ConversationRecord &) {}},
        {"a switch turned off keeps the value in the sheet only", device,
         [](ConversationRecord &r) { r.parameters.repetitionPenalty = 1.5; },
         [](SettingsSheetTest &t) {
             // Off and on again must bring back 1.50 rather than a default. The final switch off
             // then decides what is saved: no penalty at all.
             t.control<QCheckBox>("sampling-repetition").setChecked(false);
             t.control<QCheckBox>("sampling-repetition").setChecked(true);
             EXPECT_EQ(t.textOf("repetition-value"), "1.50");
             t.control<QCheckBox>("sampling-repetition").setChecked(false);
         },
         [](ConversationRecord &r) { r.parameters.repetitionPenalty.reset(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ConversationRecord before = stored(c.ref, c.stored);
        show(before);
        c.edit(*this);
        ConversationRecord expected = before;
        c.expected(expected);
        EXPECT_EQ(done(), expected);
    }
}

TEST_F(SettingsSheetTest, ProjectsPresetsAndCancel) {
    // One project with instructions and one without. The conversation starts in the first, so both
    // moving it and clearing it are real changes.
    const auto alpha = persistence::createProject(*store, "Alpha", "Alpha instructions", "folder",
                                                  std::nullopt, std::nullopt, core::now());
    const auto beta = persistence::createProject(*store, "Beta", "", "folder", std::nullopt,
                                                 std::nullopt, core::now());
    persistence::savePreset(*store,
                            persistence::PresetRecord("p1", "Terse", "Be terse.",
                                                      {.temperature = 0.1}, core::now(), {}),
                            core::now());
    const ConversationRecord before =
        stored(cloud, [&](ConversationRecord &r) { r.projectID = alpha.id; });
    show(before);
    auto &project = control<QComboBox>("conversation-project");
    EXPECT_TRUE(shown("conversation-project-section"));
    // The two projects and the leading entry for no project.
    EXPECT_EQ(project.count(), 3);
    EXPECT_EQ(project.itemText(0), QStringLiteral("None"));
    EXPECT_EQ(project.currentData().toString().toStdString(), alpha.id);
    // Rows are found by project id, so the test doesn't depend on how the projects are sorted.
    // This move is never saved: it is one of the edits that Cancel must drop.
    project.setCurrentIndex(project.findData(QString::fromStdString(beta.id)));

    // A preset replaces the instructions and nothing else.
    EXPECT_TRUE(shown("conversation-presets"));
    EXPECT_EQ(openPresets(0), QStringList{QStringLiteral("Terse")});
    EXPECT_EQ(sheet->settings().system, "Be terse.");
    // The preset carries a temperature of 0.1, so a sheet that applied the whole preset would have
    // this switch on.
    EXPECT_FALSE(sheet->settings().useTemperature);

    // Cancel drops every edit.
    control<QPushButton>("conversation-settings-cancel").click();
    // No waiting here, unlike after Done: Cancel has nothing to store and closes within the click.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(*persistence::conversation(*store, before.id), before);

    // A new sheet on the same record, because the cancelled one still holds the edited copy.
    show(before);
    control<QComboBox>("conversation-project").setCurrentIndex(0);
    ConversationRecord expected = before;
    expected.projectID.reset();
    EXPECT_EQ(done(), expected);
    // The open chat has to follow the store; otherwise it would still hold the old project.
    EXPECT_EQ(model->activeChat()->project(), std::nullopt);
}

// The store of a new test has no presets and no projects, and a menu or list without entries is
// not offered.
TEST_F(SettingsSheetTest, NoListsHideTheirControls) {
    show(stored(cloud));
    EXPECT_FALSE(shown("conversation-presets"));
    EXPECT_FALSE(shown("conversation-project-section"));
}

TEST_F(SettingsSheetTest, BoundsStepsAndVisibilityFollowTheModel) {
    // Counts are grouped in the user's locale.
    const auto tokens = [](std::int64_t count) { return formattedTokens(count).toStdString(); };
    // The wording for a model without a listed window. The sheet then shows the length it assumes.
    const auto assumed = [](std::int64_t count) {
        return "Unknown, assuming " + formattedInteger(count).toStdString();
    };
    // The answer maximum follows the model's own limit but stays within 256 and 16384: 100 becomes
    // 256 and 128000 becomes 16384. Models without a stated limit get 8192. The cap maximum
    // follows the window, with 2048 as the lowest, as the router's window of 1000 shows.
    struct Case {
        ModelRef ref;
        double answerMaximum;
        double capMaximum;
        std::string window;
        bool temperature;
        bool reasoning;
        bool sampling;
        bool openRouter;
    };
    const std::vector<Case> cases{
        {cloud, 256, 6000, tokens(6000), true, true, false, false},
        {router, 16384, 2048, tokens(1000), false, false, false, true},
        {device, 8192, 65536, tokens(65536), true, false, true, false},
        {unknown, 8192, 32000, assumed(32000), true, false, false, false},
        {unknownDevice, 8192, 4096, assumed(4096), true, false, true, false},
        {apple, 8192, 4096, assumed(4096), true, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ref.modelID + " " + std::string(core::rawValue(c.ref.provider)));
        show(stored(c.ref));
        control<QCheckBox>("max-tokens-switch").setChecked(true);
        control<QCheckBox>("cap-switch").setChecked(true);
        auto &answer = control<StepSlider>("max-tokens-slider");
        EXPECT_EQ(answer.minimumValue(), 64);
        EXPECT_EQ(answer.maximumValue(), c.answerMaximum);
        // A plain `setValue` could meet a slider that already stands there and send no signal, and
        // the setting would keep its old number.
        moveTo(answer, answer.maximum());
        EXPECT_EQ(sheet->settings().maxTokens, c.answerMaximum);
        auto &cap = control<StepSlider>("cap-slider");
        EXPECT_EQ(cap.minimumValue(), 1024);
        EXPECT_EQ(cap.maximumValue(), c.capMaximum);
        // The router's default cap of 1000 lies below the slider's first value. Moving away and
        // back makes the sheet take over 1024.
        moveTo(cap, 0);
        EXPECT_EQ(sheet->settings().cap, 1024);
        EXPECT_EQ(textOf("cap-value"), tokens(1024));
        EXPECT_EQ(textOf("model-window"), c.window);
        EXPECT_EQ(shown("temperature-switch"), c.temperature);
        // Exactly one of the two is shown: the switch, or the notice that the model takes no
        // temperature.
        EXPECT_EQ(shown("temperature-unsupported"), !c.temperature);
        EXPECT_EQ(shown("reasoning-effort"), c.reasoning);
        EXPECT_EQ(shown("advanced-sampling"), c.sampling);
        EXPECT_EQ(shown("openrouter-section"), c.openRouter);
    }

    // The rest uses the on-device model because it offers both the temperature and the sampling
    // section.
    show(stored(device));
    // Temperature: both ends reachable, nothing beyond, two decimals.
    EXPECT_FALSE(shown("temperature-slider"));
    control<QCheckBox>("temperature-switch").setChecked(true);
    auto &temperature = control<StepSlider>("temperature-slider");
    EXPECT_TRUE(shown("temperature-slider"));
    EXPECT_EQ(textOf("temperature-value"), "0.70");
    // A position past the end has to stop at the last one.
    temperature.setValue(temperature.maximum() + 5);
    EXPECT_EQ(sheet->settings().temperature, 2.0);
    EXPECT_EQ(textOf("temperature-value"), "2.00");
    temperature.setValue(temperature.minimum());
    EXPECT_EQ(sheet->settings().temperature, 0.0);
    temperature.setValue(7);
    // In doubles 7 * 0.05 is 0.35000000000000003, so this exact comparison fails if the sheet
    // keeps the bare product of position and step.
    EXPECT_EQ(sheet->settings().temperature, 0.35);
    // Sampling is closed until opened; the penalty starts at 1.01.
    EXPECT_FALSE(shown("sampling-topk"));
    control<QToolButton>("advanced-sampling-toggle").click();
    EXPECT_TRUE(shown("sampling-topk"));
    control<QCheckBox>("sampling-repetition").setChecked(true);
    auto &penalty = control<StepSlider>("repetition-slider");
    // Position 0 can't be 1.0, since a penalty of 1.0 opens switched off.
    penalty.setValue(0);
    EXPECT_EQ(textOf("repetition-value"), "1.01");
    penalty.setValue(penalty.maximum());
    EXPECT_EQ(sheet->settings().repetition, 2.0);
    control<QCheckBox>("sampling-seed").setChecked(true);
    EXPECT_EQ(control<QSpinBox>("seed-stepper").maximum(), 9999);
    // The text includes the box's prefix, so this checks the label and the starting value
    // together.
    EXPECT_EQ(control<QSpinBox>("seed-stepper").text(), QStringLiteral("Seed 0"));
    // Never truncating hides the summary switch, which keeps its value.
    control<QCheckBox>("summarize-older-turns").setChecked(false);
    // Row 2 is `strict`, as in the table of edits. With nothing dropped from the conversation
    // there are no older turns to summarize.
    control<QComboBox>("truncation-strategy").setCurrentIndex(2);
    EXPECT_FALSE(shown("summarize-older-turns"));
    control<QComboBox>("truncation-strategy").setCurrentIndex(1);
    EXPECT_TRUE(shown("summarize-older-turns"));
    EXPECT_FALSE(control<QCheckBox>("summarize-older-turns").isChecked());
    // The routing footer follows the mode.
    EXPECT_EQ(textOf("routing-footer").rfind("Other modes", 0), 0U);
    // Row 1 is the local mode, as the summary text shows. Both the summary and the footer must
    // change with it.
    control<QComboBox>("routing-mode").setCurrentIndex(1);
    EXPECT_EQ(textOf("routing-mode-summary"),
              "Uses models on this computer only. Nothing is sent to a cloud model, ever.");
    EXPECT_NE(textOf("routing-footer").find("on this computer to a cloud model"),
              std::string::npos);
    EXPECT_EQ(textOf("context-in-use"), "≈ 0%");
}

TEST_F(SettingsSheetTest, PercentRoundsHalvesAwayFromZero) {
    // 12.5 must become 13; rounding halves to the even neighbour would give 12.
    EXPECT_EQ(percent(0.125), 13);
    EXPECT_EQ(percent(0), 0);
    EXPECT_EQ(percent(1), 100);
    EXPECT_EQ(percent(0.004), 0);
    // Converting NaN or infinity to an integer is undefined in C++, so such input has to be
    // answered before any conversion.
    EXPECT_EQ(percent(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(percent(std::numeric_limits<double>::infinity()), 0);
}

// Counts the closes and hides a widget is sent.
class Closings final : public QObject {
public:
    explicit Closings(QWidget &widget) { widget.installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        // Each comparison adds 0 or 1. Closing a visible widget normally sends both events and
        // counts twice, so the count is good for telling zero from more, not for counting
        // closings.
        count += event->type() == QEvent::Close || event->type() == QEvent::Hide;
        // Returning false passes the event on, so watching doesn't change how the sheet behaves.
        return false;
    }
};

TEST_F(SettingsSheetTest, AFailedSaveShowsAnErrorAndStaysOpen) {
    const ConversationRecord before = stored(cloud);
    show(before);
    control<QPlainTextEdit>("conversation-system").setPlainText(QStringLiteral("Lost?"));
    (void)persistence::deleteConversation(*store, before.id);
    // The spy must exist before the click, or a toast shown early would be missed. The close
    // counter below is also created here, so it starts at zero with the sheet already on screen.
    QSignalSpy toasts(model.get(), &AppModel::toastChanged);
    const Closings closings(*sheet);
    control<QPushButton>("conversation-settings-done").click();
    ASSERT_TRUE(toasts.wait(10'000));
    ASSERT_TRUE(model->toast());
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
    EXPECT_FALSE(model->toast()->text.isEmpty());
    // The press is answered once a step queued after the toast has run: a close it queued runs
    // before that step.
    bool answered = false;
    postTo(*sheet, [&] { answered = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10'000));
    // Together these checks hold that the sheet was never hidden, not even briefly, and that the
    // text that couldn't be stored is still there.
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(closings.count, 0);
    EXPECT_EQ(sheet->settings().system, "Lost?");
}

TEST_F(SettingsSheetTest, UpdateReportsAFailedWrite) {
    const ConversationRecord before = stored(cloud);
    await(open(*model, before));
    ChatController &chat = *model->activeChat();
    // An empty result means the write succeeded. The chat's own copy carries the new title
    // afterwards.
    EXPECT_EQ(await(chat.update([](ConversationRecord &r) { r.title = "kept"; })), std::nullopt);
    EXPECT_EQ(chat.conversation().title, "kept");
    (void)persistence::deleteConversation(*store, before.id);
    const std::optional<core::ZorvaError> failure =
        await(chat.update([](ConversationRecord &r) { r.title = "lost"; }));
    ASSERT_TRUE(failure);
    // The failed edit must not show in the open chat: its copy keeps the last title that reached
    // the store.
    EXPECT_EQ(chat.conversation().title, "kept");
}

TEST_F(SettingsSheetTest, LoadFillsEveryFieldBeforeTheListsArrive) {
    // Names run against the order of creation: `p0` is "Preset 1999" and `p999` is "Preset 1000".
    // All numbers have four digits, so sorting by text and by number agree, and a list left in
    // creation order is noticed.
    for (int i = 0; i < 1000; ++i) {
        persistence::savePreset(
            *store,
            persistence::PresetRecord("p" + std::to_string(i), "Preset " + std::to_string(1999 - i),
                                      "system " + std::to_string(i), {}, core::now(), {}),
            core::now());
    }
    for (int i = 0; i < 20; ++i) {
        (void)persistence::createProject(*store, "Project " + std::to_string(i), "", "folder",
                                         std::nullopt, std::nullopt, core::now());
    }
    const ConversationRecord before = stored(device, [](ConversationRecord &r) {
        r.systemPrompt = "Stored.";
        r.routingMode = core::RoutingMode::localOnly;
        r.parameters.seed = 5;
    });
    await(open(*model, before));
    // Built by hand instead of with `show`, which waits for the lists. The point here is the time
    // between the call to `load` and their arrival.
    sheet = std::make_unique<ConversationSettingsSheet>(*model->activeChat(), *model);
    QFuture<void> loading = sheet->load();
    // Every field is there at once; edits made while the lists load stay.
    EXPECT_EQ(sheet->settings().system, "Stored.");
    EXPECT_EQ(sheet->settings().routingMode, core::RoutingMode::localOnly);
    EXPECT_TRUE(sheet->settings().useSeed);
    control<QPlainTextEdit>("conversation-system").setPlainText(QStringLiteral("Edited."));
    // Row 3 is `balanced`. Both this and the text are changed before the lists have been awaited,
    // so a late second filling of the fields would undo them.
    control<QComboBox>("routing-mode").setCurrentIndex(3);
    await(loading);
    EXPECT_EQ(sheet->settings().system, "Edited.");
    EXPECT_EQ(sheet->settings().routingMode, core::RoutingMode::balanced);
    // Asserted rather than expected, because `front` on an empty list is undefined.
    ASSERT_EQ(sheet->presets().size(), 1000U);
    EXPECT_EQ(sheet->presets().front().name, "Preset 1000");
    EXPECT_EQ(sheet->projects().size(), 20U);
    // The 20 projects and the entry for none.
    EXPECT_EQ(control<QComboBox>("conversation-project").count(), 21);
    // A second load changes nothing.
    await(sheet->load());
    EXPECT_EQ(sheet->settings().system, "Edited.");

    // The menu lists every preset when it opens; Escape picks nothing, and a second opening
    // shows the same list.
    sheet->show();
    const QStringList presetEntries = openPresets();
    ASSERT_EQ(presetEntries.size(), 1000);
    EXPECT_EQ(presetEntries.front(), QStringLiteral("Preset 1000"));
    EXPECT_EQ(sheet->settings().system, "Edited.");
    // Entry 1 is the second name in order, "Preset 1001". That is the preset with i = 998, since
    // 1999 - 998 = 1001, so its instructions are "system 998".
    EXPECT_EQ(openPresets(1), presetEntries);
    EXPECT_EQ(sheet->settings().system, "system 998");
}

TEST_F(SettingsSheetTest, ExportsUnderThePrivateBaseAndOpensTheShareSheet) {
    const ConversationRecord before = stored(cloud);
    // Editing this message below leaves two versions of the question in the store. The JSON export
    // must contain both, the Markdown export just the edited one.
    const auto first = persistence::appendUserMessage(*store, before.id, "first question", {},
                                                      std::nullopt, core::now());
    (void)persistence::editAndResend(*store, first.id, "edited question", {},
                                     persistence::KeepAttachments::no, core::now());
    show(before);

    // Starts an export and waits for its document. The last document has to be cleared before the
    // next call, or the wait would end at once and return the old file.
    const auto exported = [&](persistence::ExportFormat format) {
        QSignalSpy changed(sheet.get(), &ConversationSettingsSheet::exportDocumentChanged);
        sheet->exportConversation(format);
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->exportDocument().has_value(); }, 10'000));
        return *sheet->exportDocument();
    };
    const ExportedFile json = exported(persistence::ExportFormat::json);
    EXPECT_EQ(json.url().filename(), "Plans.json");
    // The file sits in a folder of its own directly under the runtime folder set by the fixture.
    EXPECT_EQ(json.url().parent_path().parent_path(), runtime.path());
    struct stat info {};
    ASSERT_EQ(::stat(json.url().parent_path().c_str(), &info), 0);
    // The mask drops the file type and keeps the permission and special bits. Others must not be
    // able to enter the folder (0700) or read the file in it (0600).
    EXPECT_EQ(info.st_mode & 07777, 0700U);
    ASSERT_EQ(::stat(json.url().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    const std::string document = read(json.url());
    EXPECT_NE(document.find("first question"), std::string::npos);
    EXPECT_NE(document.find("edited question"), std::string::npos);
    ASSERT_NE(sheet->shareSheet(), nullptr);
    EXPECT_EQ(sheet->shareSheet()->urls().size(), 1);

    // Closing the share sheet clears the document and sweeps its folder.
    sheet->shareSheet()->findChild<QPushButton *>(QStringLiteral("export-done"))->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet->exportDocument(); }, 10'000));
    // `json` is a copy, so its path can still be checked after the sheet has dropped its own
    // document.
    EXPECT_FALSE(fs::exists(json.url().parent_path()));

    const ExportedFile markdown = exported(persistence::ExportFormat::markdown);
    EXPECT_EQ(markdown.url().filename(), "Plans.md");
    const std::string text = read(markdown.url());
    EXPECT_EQ(text.find("first question"), std::string::npos);
    // Also shows that the file was read at all: with an empty text the check before it would pass
    // for nothing.
    EXPECT_NE(text.find("edited question"), std::string::npos);
}

TEST_F(SettingsSheetTest, ExportNamesAndFailures) {
    const ConversationRecord untitled =
        stored(cloud, [](ConversationRecord &r) { r.title.clear(); });
    show(untitled);
    sheet->exportConversation(persistence::ExportFormat::markdown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->exportDocument().has_value(); }, 10'000));
    // Two different fallbacks are tested here: an empty title gives `conversation`, while a title
    // left with no usable character, such as the one below, gives `export`.
    EXPECT_EQ(sheet->exportDocument()->url().filename(), "conversation.md");

    const ConversationRecord symbols =
        stored(cloud, [](ConversationRecord &r) { r.title = "ü/:ü"; });
    show(symbols);
    sheet->exportConversation(persistence::ExportFormat::json);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->exportDocument().has_value(); }, 10'000));
    EXPECT_EQ(sheet->exportDocument()->url().filename(), "export.json");

    // A conversation gone from the store: one error toast, no document.
    const ConversationRecord gone = stored(cloud);
    show(gone);
    (void)persistence::deleteConversation(*store, gone.id);
    // Created after the deletion and before the export, so the toast that ends the wait belongs to
    // this export.
    QSignalSpy toasts(model.get(), &AppModel::toastChanged);
    sheet->exportConversation(persistence::ExportFormat::json);
    ASSERT_TRUE(toasts.wait(10'000));
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
    EXPECT_FALSE(sheet->exportDocument());
}

// The transcript names the model and where it runs as the model picker does: a custom
// endpoint by the name the user gave it.
TEST_F(SettingsSheetTest, TheTranscriptNamesAnEndpointAsThePickerDoes) {
    // Endpoint, listed model and conversation are tied together by the id `ep-home`. The first two
    // are set before the sheet opens and the export looks up the names.
    LibraryAccess::setEndpoints(model->library(),
                                {core::EndpointProfile{.id = "ep-home",
                                                       .name = "Home server",
                                                       .baseURL = "http://127.0.0.1:9/v1",
                                                       .allowInsecureHTTP = true,
                                                       .extraHeaders = {},
                                                       .createdAt = {}}});
    core::ModelInfo listed = testing::model(ProviderKind::custom, "llama-3", "ep-home");
    // Differs from the model id, so the transcript line shows which of the two was used.
    listed.displayName = "Llama at home";
    LibraryAccess::setEndpointModels(model->library(), {{"ep-home", {listed}}});
    show(stored(ModelRef(ProviderKind::custom, "llama-3", "ep-home")));
    sheet->exportConversation(persistence::ExportFormat::markdown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->exportDocument().has_value(); }, 10'000));
    const std::string text = read(sheet->exportDocument()->url());
    // The search includes the line break, so nothing may follow the endpoint's name. On failure
    // the whole transcript is printed.
    EXPECT_NE(text.find("- Model: Llama at home (Home server)\n"), std::string::npos) << text;
}

TEST_F(SettingsSheetTest, TheChatScreenPresentsAFreshSheetEachTime) {
    const ConversationRecord before = stored(cloud);
    await(open(*model, before));
    ChatScreen screen(*model, *model->activeChat());
    screen.resize(800, 700);
    screen.show();
    // Two rounds, because the second shows that closing the first sheet leaves the screen able to
    // present another one.
    for (const char *instructions : {"First.", "Second."}) {
        screen.settingsButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen.settingsSheet() != nullptr; }, 10'000));
        // The screen hands out the frame around the sheet. The settings sheet is its content, and
        // the cast gives null if something else is inside.
        auto *content =
            qobject_cast<ConversationSettingsSheet *>(screen.settingsSheet()->content());
        ASSERT_NE(content, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return content->loaded(); }, 10'000));
        auto *system = content->findChild<QPlainTextEdit *>(QStringLiteral("conversation-system"));
        system->setPlainText(QString::fromLatin1(instructions));
        content->findChild<QPushButton *>(QStringLiteral("conversation-settings-done"))->click();
        // The screen lets go of the sheet some time after the click. From here on `content` and
        // `system` must not be used.
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen.settingsSheet() == nullptr; }, 10'000));
        EXPECT_FALSE(screen.state().showSettings);
        // Read from the store, so each round proves that its own text was saved: the second finds
        // "Second." and not what the first left behind.
        EXPECT_EQ(persistence::conversation(*store, before.id)->systemPrompt, instructions);
    }
}

} // namespace conversationSettingsSheetTests
} // namespace
} // namespace zorva::ui
