/*
 * Draws the benchmarks page in a series of fixed scenes and compares each picture with a stored
 * reference. A scene pairs a set-up, which fills the catalogue, the store and the provider state
 * before the page exists, with an optional act, which changes the page once its records have
 * loaded. The parameterised test finds its scene by index, builds the page in a bare frame, fits
 * the frame to the page's whole content and renders it. Device facts, dates, speeds and animation
 * time are constants, so a picture does not depend on the machine or the hour.
 */
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "LabRunProbe.hpp"
#include "LocalModelsTestSupport.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Motion/Timeline.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkNotes.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabView.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksPageController.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/LocalBenchmarkController.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zorva::ui {

// Puts a run's state as a running or failed run would.
struct LocalBenchmarkProbe {
    static void put(LocalBenchmarkController &local, LocalBenchmarkState state) {
        local.m_state = std::move(state);
        // Inverting an empty flag set marks every kind of change, so a listener that looks at
        // single flags refreshes too. The state is stored first because directly connected slots
        // run inside this emit and read it.
        Q_EMIT local.changed(~LocalBenchmarkChanges());
    }
};

namespace testing {
namespace {
namespace benchmarksPageShotsTests {

// history() saves its runs under this same modelIdentifier, and one under "Other-CPU-4" to stand
// for another machine. Change the two places together.
local::DeviceFacts shotComputer() {
    local::DeviceFacts device;
    device.platform = local::DeviceFacts::Platform::linux;
    device.modelIdentifier = "Test-CPU-8";
    device.osVersion = "6.1.0";
    // 16 GiB, or 17,179,869,184 bytes. The LL suffix matters, as the shift would overflow a 32-bit
    // int.
    device.physicalMemoryBytes = 16LL << 30;
    return device;
}

local::VerifiedRecord verified(double speed) {
    local::VerifiedRecord record;
    record.date = "2026-01-05";
    record.machine = "Reference desktop, 64 GB";
    record.platform = "linux";
    record.osVersion = "6.1.0";
    record.tokensPerSecond = speed;
    record.timeToFirstToken = 0.31;
    record.peakMemoryBytes = 1'610'612'736;
    return record;
}

struct ShotCatalogue {
    local::testing::TempFolder folder;
    ModelServer server;
    [[nodiscard]] LocalModelsOptions options() const {
        return serverOptions(server, folder.path() / "Models", folder.path() / "bundled.json");
    }
};

// ShotCatalogue comes first in the base list because bases are constructed in that order: its
// folder and server must exist when options() builds the fixture's argument from them. Destruction
// runs the other way, so the fixture goes before the folder and server it was given.
class BenchmarksPageShots : public ShotCatalogue,
                            public AppModelFixture,
                            public ::testing::WithParamInterface<::zorva::testing::SceneShot> {
public:
    BenchmarksPageShots()
        : AppModelFixture(local::ModelSourcePolicy::mirrorThenHub, ShotCatalogue::options(),
                          std::make_shared<core::InMemoryCredentialStore>(), nullptr,
                          shotComputer()) {}

    // Changes the provider's entry in the library alone. No credential is stored, so a provider
    // can be shown as keyed while a real request still finds no key.
    void offer(core::ProviderKind provider, const std::function<void(ProviderState &)> &change) {
        LibraryAccess::updateProvider(model->library(), provider, change);
    }
    // A finished probe saves its record, stamped with the time it was saved: refused here, so
    // the picture holds no clock.
    void refuseRecords() const {
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        // The trigger is part of the schema in the file, so it also stops inserts made through the
        // application's own connection. It needs the benchmark table to exist already, and ABORT
        // undoes the insert and hands the saver an error. After this, save() would be refused as
        // well.
        other.execute("CREATE TRIGGER refuseRecords BEFORE INSERT ON benchmark "
                      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    }

    // `installed` of the cards are installed; the rest are catalogue entries only.
    [[nodiscard]] std::filesystem::path scratch() const { return folder.path(); }

    // Puts the model files and the catalogue on disk before the local models start. Installed
    // cards are appended to the listed ones, so one installed and two listed models give a
    // catalogue of three.
    void startFor(std::vector<ServedModel> installed, std::vector<local::LocalModelCard> listed) {
        for (const auto &served : installed) {
            installServed(folder.path() / "Models", served);
            listed.push_back(served.card);
        }
        writeText(folder.path() / "bundled.json", local::testing::catalogFileText(listed));
        await(model->local().start(model->library()));
    }

    void save(const std::string &id, core::ModelRef ref, std::string device, bool cold,
              std::optional<double> speed, std::int64_t seconds, std::string notes) {
        // The cold flag picks four values together: a cold record gets 1.84, two empty values and
        // 1'288'490'188, a warm one 0.21, 42, 128 and 1'181'116'006. The spelled-out optional in
        // one branch gives each conditional a type that the plain number in the other can convert
        // to.
        persistence::saveBenchmark(
            *store, persistence::BenchmarkRecord(
                        id, std::move(ref), std::move(device), "6.1.0", std::string(40, 'c'), cold,
                        cold ? 1.84 : 0.21, speed, cold ? std::optional<std::int64_t>() : 42,
                        cold ? std::optional<std::int64_t>() : 128,
                        cold ? std::optional<std::int64_t>(1'288'490'188) : 1'181'116'006,
                        "nominal", core::Date(std::chrono::seconds(seconds)), std::move(notes)));
    }
};

ServedModel named(const std::string &id, const std::string &name, const std::filesystem::path &at,
                  std::optional<double> speed = std::nullopt) {
    auto served = scriptedCard(id, at);
    served.card.displayName = name;
    // Without a speed the card keeps whatever verified record scriptedCard() gave it.
    if (speed) {
        served.card.verified = verified(*speed);
    }
    return served;
}

// Index 3 gives "listed-3", "Listed model 3" and a speed of 30. Speeds differ from row to row, so
// an order by speed has no ties. Index 0 would still get a verified record, with speed 0, because
// the optional is filled.
ServedModel listedModel(const std::filesystem::path &at, int index) {
    return named("listed-" + std::to_string(index), "Listed model " + std::to_string(index), at,
                 10.0 * index);
}

// setUp runs before the page is built and act after its records have loaded. act may be null,
// which the test checks before calling it.
struct Scene {
    const char *name;
    std::function<void(BenchmarksPageShots &)> setUp;
    std::function<void(BenchmarksLabView &)> act;
};

// Runs here (a chart of three bars), a cloud probe and a run of another machine.
void history(BenchmarksPageShots &shots) {
    shots.startFor({named("tiny", "Tiny Chat 0.5B", shots.scratch()),
                    named("coder", "Small Coder 1.5B", shots.scratch())},
                   {});
    BenchmarkNotes notes;
    notes.summary = "Median of 4 warm prompts of the general set.";
    notes.promptSet = "general";
    notes.loadTime = 0.62;
    notes.prefillTokensPerSecond = 412.5;
    notes.totalTime = 9.84;
    notes.tokensGenerated = 512;
    notes.contextLength = 32768;
    notes.thermalBefore = "nominal";
    notes.thermalAfter = "fair";
    notes.quantization = "4-bit";
    notes.platform = "linux";
    // Encoded before the summary changes below, so the warm text keeps its own sentence. The cold
    // text shares every other value with it.
    const std::string warmNotes = notes.encoded();
    notes.summary = "Cold start, prompt \u201cgreeting\u201d of the general set.";
    const std::string coldNotes = notes.encoded();
    const core::ModelRef tiny(core::ProviderKind::mlx, "tiny");
    // Only h1, h2 and h3 have both this machine's identifier and a speed, which makes the three
    // bars; o1 has no speed and o2 another device. The times fall from record to record, so the
    // order by date is fixed.
    shots.save("h1", tiny, "Test-CPU-8", false, 61.37, 1'767'600'000, warmNotes);
    shots.save("h2", tiny, "Test-CPU-8", true, 48.9, 1'767'599'999, coldNotes);
    shots.save("h3", core::ModelRef(core::ProviderKind::mlx, "coder"), "Test-CPU-8", false, 23.05,
               1'767'500'000, warmNotes);
    shots.save("o1", core::ModelRef(core::ProviderKind::openAI, "gpt-4o-mini"), "Test-CPU-8", false,
               std::nullopt, 1'767'400'000, "Cloud latency probe. Headers 0.42 s. Total 1.30 s.");
    shots.save("o2", tiny, "Other-CPU-4", false, 12.5, 1'767'300'000, warmNotes);
}

// A cloud model to probe, keyed in the library; the probe's run made by a first probe (which
// fails here: no key is stored) and then shown as `state`.
void probing(BenchmarksPageShots &shots) {
    shots.startFor({named("tiny", "Tiny Chat 0.5B", shots.scratch())}, {});
    shots.refuseRecords();
    shots.offer(core::ProviderKind::openAI, [](ProviderState &state) {
        state.hasKey = true;
        state.models = {
            core::ModelInfo{.ref = core::ModelRef(core::ProviderKind::openAI, "gpt-probe"),
                            .displayName = "GPT Probe",
                            .contextLength = 128'000,
                            .maxOutputTokens = std::nullopt,
                            .source = core::MetadataSource::unknown(),
                            .pricing = std::nullopt}};
    });
}

void showProbe(BenchmarksLabView &page, LabRunState state) {
    auto &controller = page.controller();
    controller.setProbeModel(core::ModelRef(core::ProviderKind::openAI, "gpt-probe"));
    controller.runProbe();
    // A failed assertion leaves only this function. The test body then goes on and still compares
    // the picture.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return controller.probe() != nullptr &&
                   controller.probe()->state().phase == LabRunPhase::failed;
        },
        30'000));
    // Put only after the real run has ended, as a run still under way could write its own state
    // over this one.
    LabRunProbe::put(*controller.probe(), std::move(state));
}

// A running probe has just its phase, model and start time; the answer, usage, timing and status
// are filled for a finished one. The times keep their natural order: headers at 0.31, first token
// at 0.42, end at 1.3.
LabRunState probeState(LabRunPhase phase) {
    LabRunState state;
    state.phase = phase;
    state.model = core::ModelRef(core::ProviderKind::openAI, "gpt-probe");
    if (phase == LabRunPhase::done) {
        state.text = "OK";
        state.start = core::MessageStart{
            .responseID = "r", .reportedModel = "gpt-probe-2026-01-01", .servedBy = std::nullopt};
        state.usage = core::TokenUsage(14, 2);
        state.timing =
            core::GenerationTiming{.startedAt = core::Date(std::chrono::seconds(1'767'600'000)),
                                   .timeToFirstToken = 0.42,
                                   .totalTime = 1.3};
        state.stopReason = core::StopReason::endOfTurn;
        state.timeToHeaders = 0.31;
        state.httpStatus = 200;
    }
    state.startedAt = core::Date(std::chrono::seconds(1'767'600'000));
    return state;
}

// Built on first use and kept for the whole program. Shots refer to a scene by its index here, so
// the order must not change during a run.
const std::vector<Scene> &scenes() {
    static const std::vector<Scene> all = {
        {"benchmarks-empty", [](BenchmarksPageShots &shots) { shots.startFor({}, {}); }, nullptr},
        {"benchmarks-idle",
         [](BenchmarksPageShots &shots) {
             shots.startFor({named("tiny", "Tiny Chat 0.5B", shots.scratch())}, {});
         },
         nullptr},
        {"benchmarks-running",
         [](BenchmarksPageShots &shots) {
             shots.startFor({named("tiny", "Tiny Chat 0.5B", shots.scratch())}, {});
         },
         [](BenchmarksLabView &page) {
             // Starts from the page's present state and replaces only the run's fields, so the
             // chosen model stays as the page set it. The bar stands at 2 of 4 prompts.
             LocalBenchmarkState state = page.controller().local().state();
             state.isRunning = true;
             state.progress = 2;
             state.promptCount = 4;
             LocalBenchmarkProbe::put(page.controller().local(), std::move(state));
         }},
        {"benchmarks-failed",
         [](BenchmarksPageShots &shots) {
             shots.startFor({named("tiny", "Tiny Chat 0.5B", shots.scratch())}, {});
         },
         [](BenchmarksLabView &page) {
             LocalBenchmarkState state = page.controller().local().state();
             state.error = core::ZorvaError::local("The model could not be loaded.");
             LocalBenchmarkProbe::put(page.controller().local(), std::move(state));
         }},
        {"benchmarks-history", history, nullptr},
        {"benchmarks-probe-running", probing,
         [](BenchmarksLabView &page) { showProbe(page, probeState(LabRunPhase::running)); }},
        {"benchmarks-probe-done", probing,
         [](BenchmarksLabView &page) { showProbe(page, probeState(LabRunPhase::done)); }},
        {"benchmarks-catalogue-short",
         [](BenchmarksPageShots &shots) {
             std::vector<ServedModel> listed;
             for (int i = 1; i <= 7; ++i) {
                 listed.push_back(listedModel(shots.scratch(), i));
             }
             shots.startFor(listed, {});
         },
         nullptr},
        {"benchmarks-catalogue-full",
         [](BenchmarksPageShots &shots) {
             std::vector<ServedModel> listed;
             // The same seven models as in the short scene; only the click below makes the two
             // pictures differ.
             for (int i = 1; i <= 7; ++i) {
                 listed.push_back(listedModel(shots.scratch(), i));
             }
             shots.startFor(listed, {});
         },
         [](BenchmarksLabView &page) {
             page.findChild<QAbstractButton *>(QStringLiteral("benchmark-catalogue-all"))->click();
         }},
    };
    return all;
}

TEST_P(BenchmarksPageShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    design::Timeline::setFrozenTime(0.0);
    const auto shot = GetParam();
    const Scene &scene = scenes()[shot.scene];
    scene.setUp(*this);
    QWidget frame;
    const testing::ApplicationScheme shownScheme(
        shot.dark ? design::ColorScheme::dark : design::ColorScheme::light, true);
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new BenchmarksLabView(*model, &frame);
    layout->addWidget(page);
    constexpr int width = 640;
    // The width is final from the start because the height measured below depends on it. 4000 is
    // only a first height.
    frame.resize(width, 4000);
    frame.show();
    // An empty list counts as loaded too, so the scene without records passes this wait.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->controller().state().records.has_value(); }, 30'000));
    if (scene.act) {
        scene.act(*page);
    }
    // Handling one event can queue another, such as a layout request, so one pass might leave the
    // page half laid out.
    for (int i = 0; i < 6; ++i) {
        QApplication::processEvents();
    }
    // The whole column, without scrolling.
    QWidget *content = page->scrollArea()->widget();
    // heightForWidth() is negative for a widget whose height does not depend on its width, and the
    // size hint is used then. The content's own width is asked for, as it may be narrower than the
    // frame. An answer of 1830 gives a frame of 640 by 1830.
    frame.resize(width, content->heightForWidth(content->width()) > 0
                            ? content->heightForWidth(content->width())
                            : content->sizeHint().height());
    for (int i = 0; i < 6; ++i) {
        QApplication::processEvents();
    }
    // An expectation rather than an assertion, so that a picture that differs still lets the test
    // reach the line that releases the frozen time.
    EXPECT_TRUE(::zorva::testing::matchesReference(::zorva::testing::renderWidget(frame, 1),
                                                   QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
    design::Timeline::setFrozenTime(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Pages, BenchmarksPageShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(scenes())),
                         ::zorva::testing::sceneShotName);

} // namespace benchmarksPageShotsTests
} // namespace
} // namespace testing
} // namespace zorva::ui
