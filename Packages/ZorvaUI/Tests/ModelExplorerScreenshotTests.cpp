/*
 * Draws the model explorer and the device page in fixed scenes and compares each picture with a
 * stored reference. A test fills the application model or the controller with the scene's figures,
 * places the page in a Frame, lets the layout settle and renders it. The explorer's scene is
 * filled in before its page is built; the device page is built first, stopped, and then given its
 * state, so that its own readings do not end up in the picture. The scene lists supply both the
 * test parameters and the data, with the scene number in each shot as the index.
 */
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "LocalStateProbe.hpp"
#include "Screenshot.hpp"
#include "ZorvaUI/Lab/ModelExplorer/DeviceLabView.hpp"
#include "ZorvaUI/Lab/ModelExplorer/ModelExplorerView.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"

#include <QApplication>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <utility>
#include <vector>

namespace zorva::ui {

// Puts a state as the page's reads would.
struct DeviceLabProbe {
    // Assigning the state tells nobody, so the signal is emitted by hand. The complement of an
    // empty change set marks each part as changed, and listeners that refresh by part then update
    // in full.
    static void put(DeviceLabController &device, DeviceLabState state) {
        device.m_state = std::move(state);
        Q_EMIT device.changed(~DeviceChanges());
    }
};

namespace testing {
namespace {
namespace modelExplorerScreenshotTests {

using core::Capability;
using core::ProviderKind;
using local::ThermalLevel;

// Being 64 bits wide, it carries products such as 16 * GiB, which would overflow an int.
constexpr std::int64_t GiB = std::int64_t{1} << 30;

// Invented, constant facts, so that the pictures do not depend on the machine that draws them.
local::DeviceFacts shotDevice() {
    local::DeviceFacts device;
    device.modelIdentifier = "Test-CPU-9000";
    device.osVersion = "6.1.0";
    device.physicalMemoryBytes = 16 * GiB;
    return device;
}

LocalModelsOptions shotOptions() {
    LocalModelsOptions options;
    // Replaces the engine's memory source with a constant reading of 16 GiB in total and 8 GiB
    // available, which would otherwise vary from run to run.
    options.engineEnvironment.memory = [] {
        return local::MemoryReading{16 * GiB, 8 * GiB, 200 * 1024 * 1024};
    };
    return options;
}

class Frame {
public:
    explicit Frame(bool dark)
        : scheme(testing::ApplicationScheme::of(dark), true) {
        // Makes the frame paint its background from the palette of the current scheme, behind the
        // page.
        frame.setAutoFillBackground(true);
        // The frame is the layout's parent and deletes it, so the raw pointer needs no cleanup.
        layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    // The application in the frame's scheme while the frame stands.
    testing::ApplicationScheme scheme;
    // Declared after the scheme on purpose: the widget is created once the scheme is in force and
    // destroyed before it is taken back. Swapping the two members would break that.
    QWidget frame;
    QVBoxLayout *layout;
};

class ShotFixture : public AppModelFixture {
protected:
    ShotFixture()
        : AppModelFixture(local::ModelSourcePolicy::mirrorOnly, shotOptions(),
                          std::make_shared<core::InMemoryCredentialStore>(), nullptr,
                          shotDevice()) {}

    // Every layout request settled, the page grown to its content so nothing scrolls.
    static void settle(Frame &shown, LabPage &page, int width) {
        // Repeated because a new size can rewrap text and so change the height the content needs;
        // each pass measures again after the previous resize has taken effect.
        for (int pass = 0; pass < 3; ++pass) {
            // Handling an event can post further ones, so a single turn may leave layout work
            // undone.
            for (int i = 0; i < 4; ++i) {
                QApplication::processEvents();
            }
            QWidget *content = page.scrollArea()->widget();
            // heightForWidth gives -1 for content whose height does not depend on its width; the
            // size hint is used then.
            const int height = content->heightForWidth(width) > 0 ? content->heightForWidth(width)
                                                                  : content->sizeHint().height();
            shown.frame.resize(width, height + 4);
        }
        // The last pass ends with a resize, whose events still have to be handled before the
        // picture is taken.
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
        }
    }
};

// ---- the model explorer ----

core::ModelInfo cloud(std::optional<std::set<std::string>> listed, bool priced,
                      core::MetadataSource source) {
    // The scenes vary the parameter list, the prices and the source; the remaining fields are
    // constant, so differences between the cloud pictures come from those three.
    core::ModelInfo model{.ref = core::ModelRef(ProviderKind::openAI, "gpt-shot"),
                          .displayName = "GPT Shot",
                          .summary = "A general model for text and tools.",
                          .contextLength = 128'000,
                          .maxOutputTokens = 16'384,
                          .capabilities = {Capability::text, Capability::vision, Capability::tools,
                                           Capability::structuredOutput},
                          .source = std::move(source),
                          .supportedParameters = std::move(listed),
                          .vendor = "OpenAI"};
    if (priced) {
        model.pricing =
            core::Pricing{2.5, 10, 0.25, std::nullopt, "2026-02-01", "https://example.com/pricing"};
    }
    return model;
}

// The fill function works on the application model alone and runs before the page exists.
struct ExplorerScene {
    const char *name;
    std::function<void(AppModel &)> fill;
};

const std::vector<ExplorerScene> &explorerScenes() {
    // Built once and kept until the program ends, so references into it stay valid. Shots refer to
    // a scene by its position here.
    static const std::vector<ExplorerScene> scenes{
        {"explorer-empty", [](AppModel &) {}},
        {"explorer-cloud-listed",
         [](AppModel &app) {
             LibraryAccess::updateProvider(
                 app.library(), ProviderKind::openAI, [](ProviderState &state) {
                     state.hasKey = true;
                     state.models = {cloud(
                         std::set<std::string>{"temperature", "stop", "max_tokens", "seed"}, true,
                         core::MetadataSource::documentation("2026-02-01",
                                                             "https://docs.example.com/models"))};
                 });
         }},
        {"explorer-cloud-unlisted",
         [](AppModel &app) {
             LibraryAccess::updateProvider(
                 app.library(), ProviderKind::openAI, [](ProviderState &state) {
                     state.hasKey = true;
                     // No list, no price and an unknown source together, so one picture covers the
                     // fallback text of several sections.
                     state.models = {cloud(std::nullopt, false, core::MetadataSource::unknown())};
                 });
         }},
        {"explorer-on-device",
         [](AppModel &app) {
             local::LocalModelCard card;
             card.id = "tiny-shot";
             card.displayName = "Tiny Shot";
             card.publisher = "Zorva Labs";
             card.repo = "zorva/tiny-shot";
             card.revision = "0123456789abcdef0123456789abcdef01234567";
             card.architecture = "llama";
             card.quantization = "4-bit";
             card.parameterCount = 135'000'000;
             card.licenseID = "apache-2.0";
             card.totalBytes = 90'000'000;
             card.estimatedRuntimeMemoryBytes = 300'000'000;
             card.contextLength = 2048;
             card.verified =
                 local::VerifiedRecord{"2026-01-02", "Test machine", "linux", "6.1.0", 42.25};
             // The install is only described, not made: the folder does not exist, and the state
             // is set through the probe. The size on disk, 92,500,000 bytes, differs from the
             // card's 90,000,000 so that the two can be told apart in the picture.
             const std::vector<local::InstalledModel> installed{local::InstalledModel{
                 card, "/nonexistent/tiny-shot", 92'500'000, std::nullopt, true}};
             LocalStateProbe::setInstalled(app.local(), installed);
             // The registry is built from the same installed list, which keeps it in agreement
             // with the state set just before.
             LocalStateProbe::setRegistry(app.local(),
                                          local::ModelRegistry(app.local().catalog(), installed));
             // The library entry uses the card's id as its model reference, so that the entry and
             // the installed card describe one model.
             app.library().setLocalModels(
                 {core::ModelInfo{.ref = core::ModelRef(ProviderKind::mlx, card.id),
                                  .displayName = card.displayName,
                                  .contextLength = 2048,
                                  .capabilities = {Capability::text},
                                  .source = core::MetadataSource::runtime()}});
         }},
    };
    return scenes;
}

class ExplorerShots : public ShotFixture,
                      public ::testing::WithParamInterface<::zorva::testing::SceneShot> {};

TEST_P(ExplorerShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    const auto shot = GetParam();
    // Has to come before the page is constructed, so that the page starts out with the scene's
    // models.
    explorerScenes()[shot.scene].fill(*model);
    Frame shown(shot.dark);
    // Adding the page to the layout makes the frame its parent, and the frame then deletes it.
    auto *page = new ModelExplorerView(*model);
    shown.layout->addWidget(page);
    // Only a starting size: settling keeps the width of 560 and replaces the height with what the
    // content needs.
    shown.frame.resize(560, 900);
    shown.frame.show();
    settle(shown, *page, 560);
    const QImage image = ::zorva::testing::renderWidget(shown.frame, 1);
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
}

INSTANTIATE_TEST_SUITE_P(Explorer, ExplorerShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(explorerScenes())),
                         ::zorva::testing::sceneShotName);

// ---- the device page ----

struct DeviceScene {
    const char *name;
    ThermalLevel thermal;
    bool loaded;
};

// Covers four thermal levels, with models loaded in the middle two. The critical scene also turns
// on low power, which the test derives from the level.
const std::vector<DeviceScene> &deviceScenes() {
    static const std::vector<DeviceScene> scenes{
        {"device-nominal", ThermalLevel::nominal, false},
        {"device-fair-loaded", ThermalLevel::fair, true},
        {"device-serious-loaded", ThermalLevel::serious, true},
        {"device-critical", ThermalLevel::critical, false},
    };
    return scenes;
}

class DeviceShots : public ShotFixture,
                    public ::testing::WithParamInterface<::zorva::testing::SceneShot> {};

TEST_P(DeviceShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    const auto shot = GetParam();
    const DeviceScene &scene = deviceScenes()[shot.scene];
    Frame shown(shot.dark);
    auto *page = new DeviceLabView(*model);
    shown.layout->addWidget(page);
    shown.frame.resize(560, 900);
    shown.frame.show();
    // The page's reads settle, then stop, and the scene's figures stand in for this machine's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->controller().isLive(); }, 30'000));
    // A controller that went on reading could replace the state put below with this machine's
    // figures.
    page->controller().disappear();
    DeviceLabState state;
    // The available amount is 6 GiB plus 512 MiB, that is 6.5 GiB, which makes the picture show a
    // fractional figure.
    state.reading = local::MemoryReading{16 * GiB, 6 * GiB + 512 * 1024 * 1024, 310 * 1024 * 1024};
    state.mlx = scene.loaded ? local::MLXMemoryFigures{180 * 1024 * 1024, 24 * 1024 * 1024,
                                                       200 * 1024 * 1024}
                             : local::MLXMemoryFigures{};
    state.thermal = scene.thermal;
    state.lowPower = scene.thermal == ThermalLevel::critical;
    state.storage = StorageInfo{4'096'000, 1'250'000, scene.loaded ? 12 : 1};
    DeviceLabProbe::put(page->controller(), state);
    LocalStateProbe::setTotalBytes(model->local(), scene.loaded ? 185'000'000 : 0);
    // Set for both kinds of scene, since the free space of the machine running the test would
    // differ from the reference.
    LocalStateProbe::setFreeBytes(model->local(), 250'000'000'000);
    // Without loaded models the engine's snapshot is left as the fixture made it.
    if (scene.loaded) {
        local::LocalEngine::Snapshot snapshot{};
        local::LoadedModelInfo first;
        first.modelID = "tiny-a";
        first.weightsMemoryBytes = 90 * 1024 * 1024;
        // The second model gets no weight figure, so the picture holds one entry with a given size
        // and one with the default.
        local::LoadedModelInfo second;
        second.modelID = "tiny-b";
        snapshot.loaded = {first, second};
        LocalStateProbe::setSnapshot(model->local(), snapshot);
    }
    // Done after the last change of state, because loaded models and warnings can alter the height
    // of the page.
    settle(shown, *page, 560);
    const QImage image = ::zorva::testing::renderWidget(shown.frame, 1);
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
}

INSTANTIATE_TEST_SUITE_P(Device, DeviceShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(deviceScenes())),
                         ::zorva::testing::sceneShotName);

} // namespace modelExplorerScreenshotTests
} // namespace
} // namespace testing
} // namespace zorva::ui
