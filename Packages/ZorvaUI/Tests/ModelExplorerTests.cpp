/*
 * Shows a real ModelExplorerView over an app model whose lists the tests set by hand, and reads
 * the page back through the object names of its child widgets. A test usually seeds a provider or
 * the on-device state first, calls open(), waits until the expected section appears, then steers
 * through the page's controller or mouse clicks. The fixture takes over address opening for https,
 * http and file, so a clicked link ends up in the catcher instead of starting a browser.
 */
#include "AppModelFixture.hpp"
#include "LocalStateProbe.hpp"
#include "UrlCatcher.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/Lab/ModelExplorer/ModelExplorerController.hpp"
#include "ZorvaUI/Lab/ModelExplorer/ModelExplorerView.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zorva::ui::testing {
namespace {
namespace modelExplorerTests {

using core::Capability;
using core::ProviderKind;

// Keeps the event loop running while it polls, so queued work of the page can finish. It returns
// as soon as the condition holds and false after 30 seconds, so the long limit costs time only on
// a failure.
bool waitUntil(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

// The capabilities and parameters chosen here decide the probe rows: tools, temperature and stop
// are the three that read "Accepted". Only the reference, the display name built from it and the
// price source differ between calls, so a difference on the page between two models comes from
// those.
core::ModelInfo described(ProviderKind kind, const std::string &id,
                          std::optional<std::string> priceSource) {
    core::Pricing prices{3, 15, 0.3, std::nullopt, "2026-02-01", std::move(priceSource)};
    return core::ModelInfo{.ref = core::ModelRef(kind, id),
                           .displayName = "Model " + id,
                           .contextLength = 200'000,
                           .capabilities = {Capability::text, Capability::tools},
                           .source = core::MetadataSource::documentation(
                               "2026-02-01", "https://docs.example.com/models"),
                           .pricing = prices,
                           .supportedParameters = std::set<std::string>{"temperature", "stop"}};
}

class ModelExplorerTest : public AppModelFixture {
protected:
    // URL handlers are global to the process. The slot is named by a string, so renaming
    // UrlCatcher's open() would still compile here but no address would reach the catcher.
    void SetUp() override {
        for (const char *scheme : {"https", "http", "file"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
        }
    }
    // The handlers point at the catcher, a member of this fixture. They have to go before it is
    // destroyed, or a later openUrl() in the same process would call into a dead object.
    void TearDown() override {
        for (const char *scheme : {"https", "http", "file"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }

    // Replaces key state and models in the library directly, with no request. Called again while
    // the page is open, it plays a refresh that brought a different list. The callback uses the
    // arguments by reference and moves the models out, so it has to run once and before this call
    // returns.
    void list(ProviderKind kind, std::vector<core::ModelInfo> models, bool hasKey = true) {
        LibraryAccess::updateProvider(model->library(), kind, [&](ProviderState &state) {
            state.hasKey = hasKey;
            state.models = std::move(models);
        });
    }

    // The page must really be shown: shown() tests isVisible(), which is false for every child of
    // a hidden window.
    void open() {
        page = std::make_unique<ModelExplorerView>(*model);
        page->resize(700, 3000);
        page->show();
    }

    // Null stands for three things: no such name, a widget of another class than W, or a hidden
    // widget. Checks for null therefore say only that the user can't see it. open() must have run,
    // since page is dereferenced without a test.
    template <class W = QWidget>
    [[nodiscard]] W *shown(const char *name) const {
        auto *widget = page->findChild<W *>(QString::fromUtf8(name));
        return widget != nullptr && widget->isVisible() ? widget : nullptr;
    }
    // The spoken lines of the probe rows.
    [[nodiscard]] std::vector<std::string> probe() const {
        std::vector<std::string> rows;
        for (auto *row : page->findChildren<QWidget *>(QStringLiteral("explorer-probe-row"))) {
            if (row->isVisible()) {
                rows.push_back(row->accessibleName().toStdString());
            }
        }
        return rows;
    }

    // Declared before page, so it is destroyed after it. The page in turn goes before the model it
    // refers to, because members of this class are destroyed ahead of the base fixture.
    UrlCatcher catcher;
    std::unique_ptr<ModelExplorerView> page;
};

TEST_F(ModelExplorerTest, WithoutAnyModelItOffersTheModelsTab) {
    open();
    auto *empty = shown("explorer-empty");
    ASSERT_NE(empty, nullptr);
    // The notice and the sections exclude each other; the same pair is checked from the other side
    // when a model is shown.
    EXPECT_EQ(shown("explorer-sections"), nullptr);
    auto *openModels = shown<QAbstractButton>("explorer-open-models");
    ASSERT_NE(openModels, nullptr);
    QTest::mouseClick(openModels, Qt::LeftButton);
    EXPECT_EQ(model->tab(), AppTab::models);
}

TEST_F(ModelExplorerTest, TheDefaultModelShowsItsFactsAndOnlyAnHttpsPriceSourceOpens) {
    // The three models differ in the scheme of their price source. The https one comes first
    // because the default is expected to be the first of the list, which lets the test check
    // default and link together.
    list(ProviderKind::openAI, {described(ProviderKind::openAI, "first", "https://example.com/p"),
                                described(ProviderKind::openAI, "second", "http://example.com/p"),
                                described(ProviderKind::openAI, "third", "file:///etc/passwd")});
    list(ProviderKind::anthropic, {described(ProviderKind::anthropic, "keyless", std::nullopt)},
         false);
    open();
    // The default choice may arrive only after the page is shown, so the test waits for the
    // sections before it reads any state.
    ASSERT_TRUE(waitUntil([&] { return shown("explorer-sections") != nullptr; }));
    ASSERT_EQ(page->controller().state().model, core::ModelRef(ProviderKind::openAI, "first"));
    EXPECT_EQ(shown<design::ZorvaBadge>("explorer-availability")->text(),
              QStringLiteral("Usable now"));
    EXPECT_EQ(shown<design::ZorvaBadge>("explorer-source-badge")->text(),
              QStringLiteral("Docs, 2026-02-01"));
    EXPECT_EQ(shown<QLabel>("explorer-source")->text(),
              QStringLiteral("Curated from the provider's documentation on 2026-02-01: "
                             "https://docs.example.com/models"));
    // Plain text keeps markup in a source line from being interpreted; the address in it stays
    // mere text.
    EXPECT_EQ(shown<QLabel>("explorer-source")->textFormat(), Qt::PlainText);
    // The comparison covers the order of the rows as well as their verdicts. Of the nine, only the
    // three that described() supports are accepted.
    EXPECT_EQ(probe(), (std::vector<std::string>{
                           "Tools (function calling), Accepted", "Images in the prompt, Dropped",
                           "Temperature, Accepted", "Top-p, Dropped", "Seed, Dropped",
                           "Stop sequences, Accepted", "Reasoning effort, Dropped",
                           "Structured output, Dropped", "Prompt caching, Dropped"}));
    EXPECT_NE(shown("explorer-compatibility"), nullptr);
    EXPECT_EQ(shown("explorer-local"), nullptr);

    auto *source = shown<QAbstractButton>("explorer-price-source");
    ASSERT_NE(source, nullptr);
    QTest::mouseClick(source, Qt::LeftButton);
    // The opening is awaited, as it need not have happened by the time the click returns.
    ASSERT_TRUE(waitUntil([&] { return !catcher.opened.empty(); }));
    EXPECT_EQ(catcher.opened.back(), QUrl(QStringLiteral("https://example.com/p")));

    // An http or file address is no link.
    for (const char *id : {"second", "third"}) {
        page->controller().choose(core::ModelRef(ProviderKind::openAI, id));
        // The pricing section is required first. Otherwise a missing section would also make the
        // link null and the next check would pass for the wrong reason.
        ASSERT_NE(shown("explorer-pricing"), nullptr) << id;
        EXPECT_EQ(shown("explorer-price-source"), nullptr) << id;
    }
    // Still the one address from the click on the first model.
    EXPECT_EQ(catcher.opened.size(), 1U);

    // A provider without a key: its title on the availability badge, the rest as usual.
    page->controller().choose(core::ModelRef(ProviderKind::anthropic, "keyless"));
    EXPECT_EQ(shown<design::ZorvaBadge>("explorer-availability")->tone(),
              design::ZorvaBadge::Tone::danger);
    EXPECT_EQ(shown<design::ZorvaBadge>("explorer-availability")->text(),
              QStringLiteral("No API key"));
    EXPECT_NE(shown("explorer-pricing"), nullptr);
}

TEST_F(ModelExplorerTest, AModelThatLeavesItsListTurnsIntoTheNotice) {
    list(ProviderKind::openAI, {described(ProviderKind::openAI, "gpt-gone-9", std::nullopt),
                                described(ProviderKind::openAI, "stays", std::nullopt)});
    open();
    ASSERT_TRUE(waitUntil([&] { return shown("explorer-sections") != nullptr; }));
    // The page is expected to follow the change at once, without a wait. "stays" is still listed,
    // so the test also shows that the page doesn't slip over to another model.
    list(ProviderKind::openAI, {described(ProviderKind::openAI, "stays", std::nullopt)});
    EXPECT_NE(shown("explorer-no-metadata"), nullptr);
    EXPECT_EQ(shown("explorer-sections"), nullptr);
    EXPECT_EQ(page->controller().state().model, core::ModelRef(ProviderKind::openAI, "gpt-gone-9"));
    EXPECT_TRUE(shown<QAbstractButton>("explorer-model")->isVisible());
}

TEST_F(ModelExplorerTest, ThePickerSetsTheModelAndTheDefaultNeverReplacesIt) {
    list(ProviderKind::openAI, {described(ProviderKind::openAI, "first", std::nullopt),
                                described(ProviderKind::openAI, "second", std::nullopt)});
    open();
    ASSERT_TRUE(waitUntil([&] { return shown("explorer-sections") != nullptr; }));
    QTest::mouseClick(shown<QAbstractButton>("explorer-model"), Qt::LeftButton);
    ASSERT_TRUE(page->picker().isPresented());
    EXPECT_TRUE(page->controller().state().showPicker);
    // The flag and the sheet follow each other in both directions: the click set the flag, and
    // clearing the flag closes the sheet.
    page->controller().setShowPicker(false);
    EXPECT_FALSE(page->picker().isPresented());

    page->controller().choose(core::ModelRef(ProviderKind::openAI, "second"));
    // Showing the page again gives it a second chance to pick a default; "first" must not come
    // back over the choice.
    page->hide();
    page->show();
    EXPECT_EQ(page->controller().state().model, core::ModelRef(ProviderKind::openAI, "second"));
    // Looking at a model in the explorer doesn't count as using it.
    EXPECT_TRUE(model->library().recents().empty());
}

TEST_F(ModelExplorerTest, AnOnDeviceModelShowsItsCardAndFit) {
    local::LocalModelCard card;
    card.id = "tiny-explorer";
    card.displayName = "Tiny Explorer";
    card.publisher = "Zorva Labs";
    card.repo = "zorva/tiny-explorer";
    card.revision = "0123456789abcdef0123456789abcdef01234567";
    card.architecture = "llama";
    card.quantization = "4-bit";
    card.licenseID = "apache-2.0";
    card.totalBytes = 1'000'000;
    card.estimatedRuntimeMemoryBytes = 4'000'000;
    card.contextLength = 2048;
    // The installed size of 2,500,000 bytes deliberately differs from the card's 1,000,000, so the
    // "2 MB" expected below shows that the row reads the installed model and not the card.
    const std::vector<local::InstalledModel> installed{
        local::InstalledModel{card, data / "Models" / card.id, 2'500'000, std::nullopt, true}};
    LocalStateProbe::setInstalled(model->local(), installed);
    LocalStateProbe::setRegistry(model->local(),
                                 local::ModelRegistry(model->local().catalog(), installed));
    // The reference carries the card's identifier; that shared identifier ties the library entry
    // to the installed model and its card.
    core::ModelInfo info{.ref = core::ModelRef(ProviderKind::mlx, card.id),
                         .displayName = card.displayName,
                         .source = core::MetadataSource::runtime()};
    // A price without a source: there are prices to show but no address, hence no link below.
    info.pricing = core::Pricing{1, 1, std::nullopt, std::nullopt, "2026-01-01", std::nullopt};
    model->library().setLocalModels({info});
    open();
    ASSERT_TRUE(waitUntil([&] { return shown("explorer-local") != nullptr; }));
    EXPECT_EQ(page->controller().state().model, info.ref);
    EXPECT_EQ(shown("explorer-price-source"), nullptr);
    const QString fit =
        page->findChild<design::ZorvaText *>(QStringLiteral("explorer-fit"))->text();
    EXPECT_FALSE(fit.isEmpty());
    // The engine's sentence for this card, read against the memory of the moment.
    EXPECT_EQ(fit.section(QLatin1Char(':'), 0, 0),
              page->controller().fitExplanation(card).section(QLatin1Char(':'), 0, 0));
    // Stays false when no row has this name, so a missing row fails the test just as a wrong size
    // does.
    bool sized = false;
    for (auto *row : page->findChildren<FactRow *>()) {
        if (row->accessibleName() == QStringLiteral("Size on disk")) {
            sized = row->valueLabel()->text() == QStringLiteral("2 MB");
        }
    }
    EXPECT_TRUE(sized);
}

} // namespace modelExplorerTests
} // namespace
} // namespace zorva::ui::testing
