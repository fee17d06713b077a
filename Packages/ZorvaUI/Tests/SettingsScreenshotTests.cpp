// The conversation settings sheet per model kind and the share sheet before and after a save,
// against the reference PNGs in screenshots/, in both schemes.
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "LibraryTestSupport.hpp"
#include "Screenshot.hpp"
#include "UrlCatcher.hpp"
#include "ZorvaCore/Domain/Capability.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ConversationSettingsSheet/ConversationSettingsSheet.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"
#include "ZorvaUI/Shared/ShareSheet.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zorva::ui {
namespace {
namespace settingsScreenshotTests {

using core::ModelRef;
using core::ProviderKind;
using design::ColorScheme;

// Ties a model to the part of its screenshot's file name that follows "settings-". Renaming an
// entry makes the test look for a different reference PNG.
struct Kind {
    const char *name;
    ModelRef ref;
};

// The first three refs match models the fixture puts in the library. "nobody-knows" is registered
// nowhere in the fixture, so that conversation names a model the library was not given.
const Kind kinds[] = {
    {"cloud", ModelRef(ProviderKind::openAI, "known-cloud")},
    {"openrouter", ModelRef(ProviderKind::openRouter, "vendor/known-router")},
    {"device", ModelRef(ProviderKind::mlx, "known-device")},
    {"unknown", ModelRef(ProviderKind::anthropic, "nobody-knows")},
};

// Fills the model library with fixed entries, so a sheet shows the same facts on each run. runtime
// is declared before runtimeEnvironment because the variable's value is taken from its path, and
// members are destroyed in reverse, so the folder outlives the setting.
class SettingsScreenshots : public testing::AppModelFixture {
protected:
    SettingsScreenshots() {
        ::zorva::testing::pinScreenshotEnvironment();
        core::ModelInfo known = testing::model(ProviderKind::openAI, "known-cloud");
        known.contextLength = 128000;
        known.maxOutputTokens = 16384;
        known.capabilities = {core::Capability::text, core::Capability::reasoning};
        LibraryAccess::updateProvider(model->library(), ProviderKind::openAI,
                                      [&](ProviderState &state) { state.models = {known}; });
        // This entry lists max_tokens as its one supported parameter, while the conversation
        // opened on it also sets a temperature of 0.7. That gives the sheet a setting the model
        // does not list.
        core::ModelInfo routed = testing::model(ProviderKind::openRouter, "vendor/known-router");
        routed.contextLength = 32768;
        routed.supportedParameters = std::set<std::string>{"max_tokens"};
        LibraryAccess::updateProvider(model->library(), ProviderKind::openRouter,
                                      [&](ProviderState &state) { state.models = {routed}; });
        model->library().setLocalModels({testing::model(ProviderKind::mlx, "known-device")});
        // A save in the share sheet may end by opening a folder. Routing file URLs to the catcher
        // keeps the desktop's own applications out of the run.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    }
    // Qt keeps a plain pointer to the handler object, so the handler is removed here, before
    // opener is destroyed with the other members.
    ~SettingsScreenshots() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    // Handling one round of events can post more, such as layout and paint requests, so several
    // rounds run before a picture is taken. The count is fixed; no condition is checked.
    static void settle() {
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
        }
    }

    persistence::testing::TemporaryDirectory runtime;
    persistence::testing::TemporaryDirectory saved;
    persistence::testing::ScopedEnvironment runtimeEnvironment{
        {"XDG_RUNTIME_DIR", runtime.path().string()}};
    testing::UrlCatcher opener;
};

// "settings-cloud" with dark set gives "settings-cloud-dark", the name handed to matchesReference.
QString shotName(const char *scene, bool dark) {
    return QStringLiteral("%1-%2").arg(QString::fromLatin1(scene),
                                       dark ? QStringLiteral("dark") : QStringLiteral("light"));
}

TEST_F(SettingsScreenshots, SettingsSheetPerModelKind) {
    for (const Kind &kind : kinds) {
        const auto record = persistence::createConversation(
            *store, "Plans", kind.ref, "Answer briefly and cite sources.",
            {.temperature = 0.7, .maxOutputTokens = 2048}, std::nullopt,
            core::TruncationStrategy::dropOldest, true, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, core::now());
        // The open has to finish first, since activeChat() is dereferenced below and must be this
        // kind's conversation.
        testing::await(open(*model, record));
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (dark ? " dark" : " light"));
            ConversationSettingsSheet sheet(*model->activeChat(), *model);
            // Declared after the sheet, so the scheme object is destroyed before it, and each pass
            // sets its own scheme.
            const testing::ApplicationScheme shownScheme(dark ? ColorScheme::dark
                                                              : ColorScheme::light);
            sheet.setAutoFillBackground(true);
            const QFuture<void> loading = sheet.load();
            sheet.resize(620, 1250);
            sheet.show();
            // Loading began before the sheet was shown; waiting for it here keeps a half-loaded
            // sheet out of the picture.
            testing::await(loading);
            settle();
            const QImage image = ::zorva::testing::renderWidget(sheet, 1);
            EXPECT_TRUE(::zorva::testing::matchesReference(
                image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                shotName((std::string("settings-") + kind.name).c_str(), dark)));
        }
    }
}

TEST_F(SettingsScreenshots, ShareSheetBeforeAndAfterASave) {
    // The saved message names the target folder, so a fixed "Exports" keeps the temporary
    // directory's changing name out of the image. Both passes use this folder, so the dark pass
    // saves onto the Plans.md left by the light one.
    std::filesystem::create_directory(saved / "Exports");
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const ExportedFile file = ExportedFile::write("# Plans", "Plans", "md");
        ShareSheet sheet({QVariant::fromValue(
            QUrl::fromLocalFile(QString::fromStdString(file.url().string())))});
        const testing::ApplicationScheme shownScheme(dark ? ColorScheme::dark : ColorScheme::light);
        sheet.setAutoFillBackground(true);
        sheet.show();
        sheet.resize(ShareSheet::sheetWidth, sheet.sizeHint().height());
        settle();
        EXPECT_TRUE(::zorva::testing::matchesReference(::zorva::testing::renderWidget(sheet, 1),
                                                       QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                       shotName("share-sheet", dark)));
        sheet.saveFile(saved / "Exports" / "Plans.md");
        // Without a message the second picture would show the unsaved state, so the test stops
        // here.
        ASSERT_TRUE(sheet.message());
        // The message changes what the sheet has to fit, so its height is measured again before
        // the second render.
        sheet.resize(ShareSheet::sheetWidth, sheet.sizeHint().height());
        settle();
        EXPECT_TRUE(::zorva::testing::matchesReference(::zorva::testing::renderWidget(sheet, 1),
                                                       QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                       shotName("share-sheet-saved", dark)));
    }
}

} // namespace settingsScreenshotTests
} // namespace
} // namespace zorva::ui
