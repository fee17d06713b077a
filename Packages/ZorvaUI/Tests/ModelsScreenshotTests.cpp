// The model picker, the filter sheet and the provider models list against reference PNGs in
// both schemes: empty and with content, outside texts of awkward shapes, fake data only.
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Models/ModelFilterSheet.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Models/ModelsBrowser/ModelsBrowser.hpp"
#include "ZorvaUI/Models/ProviderModelsList.hpp"

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <string>

namespace zorva::ui {
namespace {

using core::ModelInfo;
using core::ModelRef;
using core::ProviderKind;
using design::ColorScheme;

QString shotName(const char *scene, bool dark) {
    return QStringLiteral("%1-%2").arg(QString::fromLatin1(scene),
                                       dark ? QStringLiteral("dark") : QStringLiteral("light"));
}

class ModelsScreenshots : public testing::AppModelFixture {
protected:
    ModelsScreenshots() {
        ::zorva::testing::pinScreenshotEnvironment();
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }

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
        openAI[1].displayName = "<b>Bold?</b> " + std::string(300, 'W');
        openAI[2].displayName = "\u05de\u05d5\u05d3\u05dc \u05e2\u05d1\u05e8\u05d9";
        LibraryAccess::updateProvider(library, ProviderKind::openAI, [&](ProviderState &state) {
            state.hasKey = true;
            state.maskedKey = "sk-••••0000";
            state.models = openAI;
            state.modelsFetchedAt = core::dates::fromSecondsSinceReferenceDate(800'000'000);
        });
        toggleFavorite(library, openAI[0].ref);
    }

    static void settle() {
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
        }
    }

    void check(QWidget &widget, bool dark, const char *scene, QSize size) {
        design::ZorvaAppearance appearance;
        appearance.setSchemeOverride(dark ? ColorScheme::dark : ColorScheme::light);
        appearance.install(&widget);
        widget.setAutoFillBackground(true);
        widget.resize(size);
        widget.show();
        settle();
        EXPECT_TRUE(::zorva::testing::matchesReference(::zorva::testing::renderWidget(widget, 1),
                                                       QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                       shotName(scene, dark)));
    }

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
    fill();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ModelPickerSheet picker(*model, ModelRef(ProviderKind::mlx, "tiny-chat-1b"),
                                QStringLiteral("Model for this chat"), {});
        check(picker, dark, "picker-content", QSize(620, 680));
    }
}

TEST_F(ModelsScreenshots, FilterSheetClearAndSet) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ModelsBrowser browser;
        const auto &all = BackedCapability::all();
        ModelFilterSheet clear(browser, {all.begin(), all.end()});
        check(clear, dark, "filters-clear", QSize(620, 680));
        browser.setCapabilities({"reasoning", "vision"});
        browser.setFitsOnly(true);
        browser.setStatus(ModelStatusFilter::verified);
        browser.setSource(ModelSourceFilter::mirror);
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
        page.setTimeZone("UTC");
        check(page, dark, "provider-list-content", QSize(620, 680));
    }
}

} // namespace
} // namespace zorva::ui
