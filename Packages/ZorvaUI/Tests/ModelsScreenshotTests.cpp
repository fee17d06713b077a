// The model picker, the filter sheet, the provider models list, the Models tab and the advisor
// against reference PNGs in both schemes: empty and with content, outside texts of awkward
// shapes, fake data only, on fixed device facts and memory readings.
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "LibraryTestSupport.hpp"
#include "LocalModelsTestSupport.hpp"
#include "ModelsTestSupport.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Models/Advisor/ModelAdvisorController.hpp"
#include "ZorvaUI/Models/Advisor/ModelAdvisorScreen.hpp"
#include "ZorvaUI/Models/ModelFilterSheet.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Models/ModelsBrowser/ModelsBrowser.hpp"
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"
#include "ZorvaUI/Models/ProviderModelsList.hpp"
#include "ZorvaUI/Tests/LocalStateProbe.hpp"

#include <QApplication>
#include <QLocale>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>

namespace zorva::ui {
namespace {
namespace modelsScreenshotTests {

using core::ModelInfo;
using core::ModelRef;
using core::ProviderKind;
using design::ColorScheme;

// Renders widgets in the light and the dark scheme and compares each picture with the PNG whose
// name joins scene and scheme. The fixtures build in layers: a temporary folder and server, then
// an application model on fixed device facts and readings, then, for the tab and advisor, a
// bundled catalogue and fixed storage figures. A test builds its page, puts it into a known state,
// lets events settle and only then takes the picture. Whatever could differ between runs, such as
// memory, heat, locale or disk space, has to be pinned before that, or the comparison depends on
// the host.
QString shotName(const char *scene, bool dark) {
    return QStringLiteral("%1-%2").arg(QString::fromLatin1(scene),
                                       dark ? QStringLiteral("dark") : QStringLiteral("light"));
}

// The 64-bit type carries into every product: 16 * gib is 17,179,869,184, which a 32-bit int
// cannot hold.
constexpr std::int64_t gib = std::int64_t{1} << 30;

// One machine for every image: 16 GiB, 10 of them free, cool.
local::DeviceFacts fixedDevice() {
    local::DeviceFacts facts;
    facts.platform = local::DeviceFacts::Platform::linux;
    facts.modelIdentifier = "Test-CPU-8";
    facts.osVersion = "6.1.0";
    facts.physicalMemoryBytes = 16 * gib;
    return facts;
}

// Used both as the engine's memory hook and by direct calls for the reports and the advisor, so
// all of them see the same 10 GiB free.
local::MemoryReading fixedMemory() {
    return local::MemoryReading{16 * gib, 10 * gib, std::nullopt};
}

// The server and the folder go first: the application model's on-device state uses them.
struct ServedCatalogue {
    local::testing::TempFolder folder;
    testing::ModelServer server;
    [[nodiscard]] LocalModelsOptions options() const {
        // Only the path of bundled.json is handed over here; nothing is written to it yet.
        // TabShots writes the file before it starts the on-device state.
        LocalModelsOptions out = testing::serverOptions(server, folder.path() / "Models",
                                                        folder.path() / "bundled.json");
        // These three hooks replace readings of the host, which would otherwise change with its
        // load, heat or battery.
        out.engineEnvironment.memory = fixedMemory;
        out.engineEnvironment.thermal = [] { return local::ThermalLevel::nominal; };
        out.engineEnvironment.lowPowerMode = [] { return false; };
        return out;
    }
};

// The order of the bases matters. ServedCatalogue is constructed first because the application
// model's initialiser calls its options(), and it is destroyed last, so the folder and the server
// outlive the model that uses them.
class ModelsScreenshots : public ServedCatalogue, public testing::AppModelFixture {
protected:
    ModelsScreenshots()
        : AppModelFixture(local::ModelSourcePolicy::mirrorThenHub, ServedCatalogue::options(),
                          std::make_shared<core::InMemoryCredentialStore>(), nullptr,
                          fixedDevice()) {
        ::zorva::testing::pinScreenshotEnvironment();
        // This sets the default for the whole process: a QLocale made without arguments from here
        // on formats numbers and dates the en_US way, whatever the host's language. It has to run
        // before a test builds its widgets.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }

    // Gives the library one on-device model and 45 models of a provider with a key. There is no
    // way back to an empty library, so tests take their empty pictures before they call this.
    void fill() {
        ModelLibrary &library = model->library();
        ModelInfo tiny = testing::model(ProviderKind::mlx, "tiny-chat-1b");
        tiny.displayName = "Tiny Chat 1B";
        tiny.contextLength = 32768;
        library.setLocalModels({tiny});
        std::vector<ModelInfo> openAI;
        for (int i = 0; i < 45; ++i) {
            ModelInfo info = testing::model(ProviderKind::openAI, "gpt-test-" + std::to_string(i));
            info.contextLength = 128000;
            info.pricing = core::Pricing{.inputPerMTok = 2.5, .outputPerMTok = 10};
            info.capabilities = {core::Capability::vision, core::Capability::tools};
            info.source = core::MetadataSource::runtime();
            openAI.push_back(info);
        }
        // The tags show whether a name is drawn as plain text or read as markup, and 300 letters
        // without a space leave no word boundary to wrap or shorten at.
        openAI[1].displayName = "<b>Bold?</b> " + std::string(300, 'W');
        // Hebrew letters put a right-to-left name among left-to-right ones.
        openAI[2].displayName = "\u05de\u05d5\u05d3\u05dc \u05e2\u05d1\u05e8\u05d9";
        LibraryAccess::updateProvider(library, ProviderKind::openAI, [&](ProviderState &state) {
            state.hasKey = true;
            state.maskedKey = "sk-••••0000";
            // Copied rather than moved, because openAI[0].ref is still read after the update to
            // mark the favourite.
            state.models = openAI;
            // A fixed instant instead of the current time, so the fetch time is the same in each
            // run.
            state.modelsFetchedAt = core::dates::fromSecondsSinceReferenceDate(800'000'000);
        });
        toggleFavorite(library, openAI[0].ref);
    }

    // Handling one event can post another, such as a layout request after a resize, hence several
    // passes. This does not wait for time to pass, so a running animation may still be under way
    // afterwards; settleMotions() covers that case.
    static void settle() {
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
        }
    }

    // The widget arrives already built, so its picture depends on it following the scheme that is
    // applied here. present() works the other way round and sets the scheme before the page
    // exists. A mismatch is recorded without ending the test, so the remaining scenes are still
    // compared.
    void check(QWidget &widget, bool dark, const char *scene, QSize size) {
        // Has to stay in scope until the comparison is done, because the widget is painted only
        // when it is rendered below.
        const testing::ApplicationScheme shownScheme(dark ? ColorScheme::dark : ColorScheme::light);
        widget.setAutoFillBackground(true);
        widget.resize(size);
        widget.show();
        settle();
        EXPECT_TRUE(::zorva::testing::matchesReference(::zorva::testing::renderWidget(widget, 1),
                                                       QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                       shotName(scene, dark)));
    }

    // Must be declared before the environment, which reads this path while it is initialised; on
    // teardown the directory then goes after the environment. Both are members, so they are set up
    // after the base classes and thus after the application model.
    persistence::testing::TemporaryDirectory runtime;
    persistence::testing::ScopedEnvironment runtimeEnvironment{
        {"XDG_RUNTIME_DIR", runtime.path().string()}};
};

TEST_F(ModelsScreenshots, PickerEmptyAndWithContent) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ModelPickerSheet empty(*model, std::nullopt, QStringLiteral("New chat with"), {});
        check(empty, dark, "picker-empty", QSize(620, 680));
    }
    // Both schemes of the empty picker are done by now. Filling inside a single loop would leave
    // the dark pass without an empty library.
    fill();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The reference matches the on-device model that fill() adds, so the picker opens with a
        // current model that is really in its list.
        ModelPickerSheet picker(*model, ModelRef(ProviderKind::mlx, "tiny-chat-1b"),
                                QStringLiteral("Model for this chat"), {});
        check(picker, dark, "picker-content", QSize(620, 680));
    }
}

TEST_F(ModelsScreenshots, FilterSheetClearAndSet) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Made anew for each scheme, so that the dark pass does not start with the filters the
        // light pass has set.
        ModelsBrowser browser;
        const auto &all = BackedCapability::all();
        ModelFilterSheet clear(browser, {all.begin(), all.end()});
        check(clear, dark, "filters-clear", QSize(620, 680));
        browser.setCapabilities({"reasoning", "vision"});
        browser.setFitsOnly(true);
        browser.setStatus(ModelStatusFilter::verified);
        browser.setSource(ModelSourceFilter::mirror);
        // A second sheet is built on the changed browser, so this picture shows a sheet that opens
        // with filters already set, not one that follows a change.
        ModelFilterSheet set(browser, {all.begin(), all.end()});
        check(set, dark, "filters-set", QSize(620, 680));
    }
}

TEST_F(ModelsScreenshots, ProviderListEmptyAndWithContent) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ProviderModelsList empty(*model, ProviderKind::anthropic);
        check(empty, dark, "provider-list-empty", QSize(620, 680));
    }
    fill();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ProviderModelsList page(*model, ProviderKind::openAI);
        // The fetch time is a fixed instant, but its written form depends on the zone, so that is
        // pinned too, before the picture.
        page.setTimeZone("UTC");
        check(page, dark, "provider-list-content", QSize(620, 680));
    }
}

// ---- the Models tab and the advisor, on a catalogue served on 127.0.0.1 ----

local::LocalModelCard shotCard(const std::string &id, const std::string &name,
                               std::int64_t weightBytes, std::int64_t parameters,
                               std::vector<std::string> tags) {
    local::LocalModelCard card = local::testing::validCard(id, weightBytes);
    card.displayName = name;
    // The family is the text before the first space: "Tiny Chat 1B" gives "Tiny". Without a space,
    // find() returns npos and substr() takes the whole name.
    card.family = name.substr(0, name.find(' '));
    card.parameterCount = parameters;
    card.tags = std::move(tags);
    card.contextLength = 32768;
    // The division is between integers and drops the fraction before 2 is added: 700 MiB gives 0 +
    // 2 = 2, 5 GiB gives 7 and 20 GiB gives 22, which is more than the 16 GiB machine has.
    card.minimumDeviceMemoryGB = static_cast<double>(weightBytes / gib) + 2;
    return card;
}

// Small to larger than the machine (within the catalogue's 24 GiB file limit), a vision model
// that is experimental, and a name too long for its line.
std::vector<local::LocalModelCard> shotCatalogue() {
    std::vector<local::LocalModelCard> out;
    out.push_back(shotCard("tiny-chat", "Tiny Chat 1B", 700 << 20, 1'000'000'000, {"lightweight"}));
    out.back().capabilities.push_back(core::Capability::tools);
    out.push_back(shotCard("reasoner", "Reasoner 8B", 5 * gib, 8'000'000'000, {"reasoning"}));
    out.back().capabilities.push_back(core::Capability::reasoning);
    out.push_back(shotCard("coder", "Coder 14B", 9 * gib, 14'000'000'000, {"coding"}));
    out.push_back(shotCard("vision", "Vision 7B", 4 * gib, 7'000'000'000, {"vision"}));
    out.back().capabilities.push_back(core::Capability::vision);
    // This is the only card with the vision capability, and the advisor's "nothing suits" scene
    // rests on that. Another vision card in this list could change its outcome.
    out.back().status = local::ModelStatus::experimental;
    out.push_back(shotCard("giant", "Giant " + std::string(60, 'X') + " 70B", 20 * gib,
                           70'000'000'000, {"reasoning"}));
    return out;
}

// Drops the results a controller's worker posts back while it lives, so the controller stays
// working for a picture.
class HeldResults final : public QObject {
public:
    // The filter works from construction on, so the guard must exist before the run whose results
    // it is to hold back.
    explicit HeldResults(QObject &controller)
        : m_controller(controller) {
        m_controller.installEventFilter(this);
    }
    ~HeldResults() override { m_controller.removeEventFilter(this); }
    HeldResults(const HeldResults &) = delete;
    HeldResults &operator=(const HeldResults &) = delete;

protected:
    bool eventFilter(QObject * /*watched*/, QEvent *event) override {
        // Returning true stops the event before it reaches the controller. Qt delivers queued
        // signals and queued invocations as MetaCall events, so all of these are lost for the
        // controller, not just delayed; after the guard is gone a new run is needed to get a
        // result.
        return event->type() == QEvent::MetaCall;
    }

private:
    // Not owned. The controller must outlive the guard, whose destructor still calls it.
    QObject &m_controller;
};

class TabShots : public ModelsScreenshots {
protected:
    TabShots() {
        // The catalogue is fresh: showing the tab fetches nothing.
        testing::writeText(folder.path() / "bundled.json",
                           local::testing::catalogFileText(shotCatalogue()));
        // Runs to its end before the probes below, so that what start() stores cannot overwrite
        // the values they set.
        testing::await(model->local().start(model->library()));
        LocalModels &local = model->local();
        LocalStateProbe::setLastCatalogRefresh(local, core::now());
        LocalStateProbe::setSnapshot(local, std::nullopt);
        LocalStateProbe::setTotalBytes(local, 0);
        // Together with the two lines above, this replaces figures that would depend on the test
        // machine's disk.
        LocalStateProbe::setFreeBytes(local, 120 * gib);
    }

    // The reports as this machine would give them on the fixed device.
    void fixReports() {
        // Starts from the real context and overrides three fields, so a field that is not named
        // here keeps the host's value.
        local::ModelRegistry::DeviceContext context =
            local::ModelRegistry::DeviceContext::current();
        context.device = fixedDevice();
        context.memory = fixedMemory();
        context.thermal = local::ThermalLevel::nominal;
        model->local().refreshReports(context);
    }

    // Runs the loop until no motion runs under the widget.
    static void settleMotions(QWidget &widget) {
        const auto moving = [&] {
            // The children are searched again at each poll, because motions can be created or
            // deleted while the loop runs.
            for (auto *motion : widget.findChildren<design::MotionAnimation *>()) {
                if (motion->state() == QAbstractAnimation::Running) {
                    return true;
                }
            }
            return false;
        };
        // The assertion leaves only this function. After 20 seconds without rest the failure is
        // recorded, yet shot() still goes on to compare the picture.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !moving(); }, 20'000));
        settle();
    }

    // The page is made inside a host dressed for the scheme beforehand, as the main view holds
    // its tabs, and shown before its state is set.
    template <class Page, class... Args>
    Page &present(bool dark, QSize size, Args &&...args) {
        // The old page goes before its scheme does, so it is not restyled on its way out.
        // References returned by an earlier call dangle from here on.
        host.reset();
        scheme.reset();
        scheme.emplace(testing::ApplicationScheme::of(dark));
        host = std::make_unique<QWidget>();
        host->setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The host is passed as the last constructor argument and becomes the parent, so it owns
        // the page. The returned reference is good until the next present() or the end of the
        // fixture.
        auto *page = new Page(std::forward<Args>(args)..., host.get());
        layout->addWidget(page);
        host->resize(size);
        host->show();
        settle();
        return *page;
    }

    // Unlike check(), this neither sizes the widget nor sets a scheme; both come from present(),
    // which has to be called first.
    void shot(QWidget &widget, bool dark, const char *scene) {
        settleMotions(widget);
        EXPECT_TRUE(::zorva::testing::matchesReference(::zorva::testing::renderWidget(widget, 1),
                                                       QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                       shotName(scene, dark)));
    }

    ModelAdvisorController::Inputs advisorInputs() const {
        ModelAdvisorController::Inputs inputs = ModelAdvisorController::Inputs::of(model->local());
        inputs.memory = fixedMemory();
        inputs.thermal = local::ThermalLevel::nominal;
        return inputs;
    }

    // Declared before the host so that it is destroyed after it: the page never outlives the
    // scheme it was built under.
    std::optional<testing::ApplicationScheme> scheme;
    std::unique_ptr<QWidget> host;
};

TEST_F(TabShots, TheTabWithCardsAndTheAdvisorsStates) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ModelsScreen &tab = present<ModelsScreen>(dark, QSize(760, 2060), *model);
        fixReports();
        tab.browser().select(ModelCategory::all);
        // Comes last, once the reports and the category that the cards are built from are in
        // place.
        tab.rebuildNow();
        shot(*host, dark, "models-tab");

        // This destroys the previous host and the tab with it, so `tab` must not be used below.
        ModelAdvisorScreen &advisor = present<ModelAdvisorScreen>(
            dark, QSize(620, 1300), *model, std::function<void(const std::string &)>());
        shot(*host, dark, "advisor-intro");
        // Too few pixels for the image to tell: the sentence keeps all its lines.
        auto *explanation = host->findChild<QWidget *>(QStringLiteral("advisor-explanation"));
        ASSERT_TRUE(explanation);
        for (auto *sentence : explanation->findChildren<design::ZorvaText *>()) {
            EXPECT_GE(sentence->height(), sentence->heightForWidth(sentence->width()));
            // Proves that the sentence really wraps at this width. If it fitted on one line, the
            // height check above would pass without testing anything.
            EXPECT_GT(sentence->heightForWidth(sentence->width()), sentence->sizeHint().height());
        }
        {
            // The first run computing: the progress row, its indicator held still.
            const testing::FrozenTime frozen;
            const HeldResults held(advisor.controller());
            advisor.controller().choose(local::AdvisorGoal::advancedReasoning, advisorInputs());
            // The intro card goes as it would when the loop turns.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            shot(*host, dark, "advisor-working");
            // Checked after the picture, since settling runs the event loop: still working means
            // that no result slipped past the guard in the meantime.
            EXPECT_TRUE(advisor.controller().isWorking());
        }
        // The first run's result was dropped, not kept, so the same goal is chosen again to get
        // one.
        advisor.controller().choose(local::AdvisorGoal::advancedReasoning, advisorInputs());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !advisor.controller().isWorking(); }, 20'000));
        ASSERT_TRUE(advisor.controller().recommendation());
        ASSERT_TRUE(advisor.controller().recommendation()->primary);
        shot(*host, dark, "advisor-result");
        {
            // A newer run computing: the result stays, "Updating…" beside its title.
            const HeldResults held(advisor.controller());
            advisor.controller().choose(local::AdvisorGoal::imageAnalysis, advisorInputs());
            // Deferred deletions wait for a return to the event loop, which processEvents() does
            // not stand for here, so widgets the page has discarded are removed by hand before the
            // picture.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            shot(*host, dark, "advisor-updating");
            EXPECT_TRUE(advisor.controller().isWorking());
        }
        // The one vision model is refused by the runtime: nothing suits.
        advisor.controller().choose(local::AdvisorGoal::imageAnalysis, advisorInputs());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !advisor.controller().isWorking(); }, 20'000));
        ASSERT_TRUE(advisor.controller().recommendation());
        // Finding nothing is still a finished recommendation; it just has no primary model. That
        // is why the recommendation itself is asserted first.
        EXPECT_FALSE(advisor.controller().recommendation()->primary);
        shot(*host, dark, "advisor-nothing");
    }
}

// The catalogue's failure shows as its note above the shipped cards; a registry without an
// entry shows the empty catalogue.
TEST_F(TabShots, TheTabWithACatalogueNoteAndWithAnEmptyCatalogue) {
    LocalModels &local = model->local();
    // A copy taken before the loop, because each pass ends with an empty registry and the dark
    // pass needs the full one back.
    const local::ModelRegistry full = local.registry();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        LocalStateProbe::setRegistry(local, full);
        LocalStateProbe::setCatalogNote(local, "Showing the catalogue shipped with the app. The "
                                               "catalogue server could not be reached.");
        ModelsScreen &tab = present<ModelsScreen>(dark, QSize(760, 2060), *model);
        fixReports();
        tab.browser().select(ModelCategory::all);
        tab.rebuildNow();
        ASSERT_TRUE(host->findChild<design::NoticeCard *>());
        shot(*host, dark, "models-tab-catalogue-note");

        LocalStateProbe::setCatalogNote(local, std::nullopt);
        LocalStateProbe::setRegistry(local, local::ModelRegistry{});
        // The same page is rebuilt rather than presented anew, so this also covers the change from
        // cards and a note to the empty state.
        tab.rebuildNow();
        ASSERT_TRUE(host->findChild<QWidget *>(QStringLiteral("models-catalogue-empty")));
        shot(*host, dark, "models-tab-empty");
    }
}

} // namespace modelsScreenshotTests
} // namespace
} // namespace zorva::ui
