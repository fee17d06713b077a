#include "AppModelFixture.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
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
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace promptStudioScreenshotTests {

using namespace std::chrono_literals;

// 5 January 2026, 15:04 UTC.
const core::Date studioDay = core::Date{} + std::chrono::seconds(1'767'625'440);

struct StudioScene {
    const char *name;
    QSize size;
    // Fills the store, then makes what is shown; returns once it has settled.
    std::function<QWidget *(AppModel &, persistence::ZorvaStore &)> make;
};

bool settled(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

std::string storedBrief(persistence::ZorvaStore &store) {
    const auto first = persistence::saveTemplate(
        store, std::nullopt, "Release notes", "You are a {{role}} writing for {{audience}}.",
        "Summarize {{changes}} in {{count}} bullet points for {{audience}}.", {},
        std::string("Created"), studioDay);
    core::GenerationParameters parameters;
    parameters.temperature = 0.4;
    persistence::saveTemplate(store, first.id, "Release notes", first.system, first.userTemplate,
                              parameters, std::string("Cooler temperature"), studioDay + 1h);
    return first.id;
}

const std::vector<StudioScene> &studioScenes() {
    static const std::vector<StudioScene> scenes{
        {"prompt-studio-empty",
         {560, 560},
         [](AppModel &app, persistence::ZorvaStore &) -> QWidget * {
             auto *page = new PromptStudioView(app, [](const std::string &) {});
             return page;
         }},
        {"prompt-studio-templates",
         {560, 640},
         [](AppModel &app, persistence::ZorvaStore &store) -> QWidget * {
             storedBrief(store);
             persistence::saveTemplate(store, std::nullopt, "", "", "", {}, std::string("Created"),
                                       studioDay);
             return new PromptStudioView(app, [](const std::string &) {});
         }},
        {"prompt-studio-presets",
         {560, 560},
         [](AppModel &app, persistence::ZorvaStore &store) -> QWidget * {
             persistence::PresetRecord preset;
             preset.id = "P-1";
             preset.name = "Careful reviewer";
             preset.system = "Point out every risk before anything else.";
             preset.parameters.temperature = 0.7;
             preset.parameters.maxOutputTokens = 4096;
             preset.parameters.reasoning = core::ReasoningEffort::medium;
             persistence::savePreset(store, preset, studioDay);
             preset.id = "P-2";
             preset.name = "";
             preset.system = "";
             preset.parameters = {};
             persistence::savePreset(store, preset, studioDay);
             auto *page = new PromptStudioView(app, [](const std::string &) {});
             page->controller().setTab(PromptStudioState::Tab::presets);
             return page;
         }},
        {"template-editor-dirty",
         {600, 1500},
         [](AppModel &app, persistence::ZorvaStore &store) -> QWidget * {
             auto *page = new TemplateEditorView(app, storedBrief(store));
             return page;
         }},
        {"template-versions-open",
         {560, 680},
         [](AppModel &app, persistence::ZorvaStore &store) -> QWidget * {
             const auto id = storedBrief(store);
             auto *sheet = new TemplateVersionsSheet(
                 app, id, 2, [](const persistence::PromptTemplateRecord &) {});
             return sheet;
         }},
        {"preset-sheet",
         {560, 680},
         [](AppModel &app, persistence::ZorvaStore &) -> QWidget * {
             auto draft = newPresetDraft(studioDay);
             draft.name = "Terse";
             draft.system = "Answer in one sentence.";
             draft.parameters.temperature = 0.3;
             return new PresetEditorSheet(app, draft);
         }},
    };
    return scenes;
}

class StudioFrame {
public:
    explicit StudioFrame(bool dark) {
        auto *appearance = new design::ZorvaAppearance(&frame);
        appearance->setSchemeOverride(dark ? design::ColorScheme::dark
                                           : design::ColorScheme::light);
        appearance->setReduceMotionOverride(true);
        appearance->install(&frame);
        frame.setAutoFillBackground(true);
        layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    QWidget frame;
    QVBoxLayout *layout;
};

class PromptStudioShots : public AppModelFixture,
                          public ::testing::WithParamInterface<::zorva::testing::SceneShot> {};

TEST_P(PromptStudioShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const auto shot = GetParam();
    const StudioScene &scene = studioScenes()[shot.scene];
    StudioFrame shown(shot.dark);
    QWidget *content = scene.make(*model, *store);
    shown.layout->addWidget(content);
    shown.frame.resize(scene.size);
    shown.frame.show();
    if (auto *studio = qobject_cast<PromptStudioView *>(content)) {
        ASSERT_TRUE(settled([&] {
            return studio->controller().state().templates && studio->controller().state().presets;
        }));
    } else if (auto *editor = qobject_cast<TemplateEditorView *>(content)) {
        ASSERT_TRUE(settled([&] { return editor->controller().state().record.has_value(); }));
        editor->controller().setName("Release notes, short");
        editor->controller().setValue("role", "technical writer");
    } else if (auto *history = qobject_cast<TemplateVersionsSheet *>(content)) {
        ASSERT_TRUE(settled([&] { return history->controller().state().versions.has_value(); }));
        history->controller().toggle(history->controller().state().versions->back().id);
    }
    QApplication::processEvents();
    // No caret, whose blinking would make the image depend on the moment.
    if (QWidget *focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    QApplication::processEvents();
    const QImage image = ::zorva::testing::renderWidget(shown.frame, 1);
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
}

INSTANTIATE_TEST_SUITE_P(Studio, PromptStudioShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(studioScenes())),
                         ::zorva::testing::sceneShotName);

} // namespace promptStudioScreenshotTests
} // namespace
} // namespace zorva::ui::testing
