// The onboarding on the application model booted in a private data folder: its pages,
// controls and texts, every way out, a settings write the store refuses, and the next start.
#include "AppTestSupport.hpp"
#include "LibraryTestSupport.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Onboarding/OnboardingView.hpp"
#include "ZorvaUI/Onboarding/PageIndicator.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"
#include "ZorvaUI/Tests/LocalStateProbe.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace onboardingViewTests {

using local::AppleFoundationAvailability;

// Drives OnboardingView with mouse clicks on a booted application model and checks the pages as
// well as what outlives them: the done flag, the selected tab and the stored setting. A test boots
// the model, shows a view on it, clicks its way along and then polls, because finishing and
// storing complete through the event loop. The view is built on the model, so the model must
// outlive it. This limit, in milliseconds, is a ceiling for those waits and costs nothing when the
// condition holds sooner.
constexpr int deadline = 20000;

class Onboarding : public testing::AppFolder {
protected:
    // The caller owns the view. Tests declare it after the model, so it is destroyed first.
    std::unique_ptr<OnboardingView> show(AppModel &app) {
        auto view = std::make_unique<OnboardingView>(app);
        view->resize(900, 700);
        view->show();
        return view;
    }
    // A null or hidden button is reported before any mouse event is sent. The assertions leave
    // this helper, not the calling test, which runs on with the failure recorded.
    static void click(QAbstractButton *button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Searches the whole widget tree, hidden widgets included, so a text found here exists in the
    // view but need not be on screen.
    static std::vector<std::string> texts(const QWidget &view) {
        std::vector<std::string> all;
        for (const auto *text : view.findChildren<design::ZorvaText *>())
            all.push_back(text->text().toStdString());
        return all;
    }
    // Compares whole texts: a part of a sentence does not match.
    static bool shows(const QWidget &view, const std::string &text) {
        const auto all = texts(view);
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // An empty result means that the setting was never stored, which is different from a stored
    // false; the refused write below depends on telling them apart.
    static std::optional<bool> storedDone(const AppModel &app) {
        return persistence::setting<bool>(app.store(), "onboarding.done");
    }
};

TEST_F(Onboarding, PagesMoveForwardWithTheirControlsIndicatorAndTexts) {
    auto app = booted();
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->onboardingDone());
    auto view = show(*app);

    // Welcome: Continue and Skip, the first capsule wide.
    EXPECT_EQ(view->page(), 0);
    EXPECT_EQ(view->continueButton()->objectName(), QStringLiteral("onboarding-continue"));
    EXPECT_EQ(view->continueButton()->text(), QStringLiteral("Continue"));
    EXPECT_EQ(view->skipButton()->objectName(), QStringLiteral("onboarding-skip"));
    EXPECT_TRUE(view->skipButton()->isVisible());
    EXPECT_GE(view->skipButton()->height(), 44);
    EXPECT_EQ(view->indicator()->accessibleName(), QStringLiteral("Page 1 of 3"));
    // The wide capsule, 22 against 7, marks the current page, so it stands first here and last on
    // the third page.
    EXPECT_EQ(view->indicator()->widths(), (std::vector<double>{22, 7, 7}));
    // The button for on-device models belongs to the last page and is null until that page is
    // reached.
    EXPECT_EQ(view->localButton(), nullptr);
    EXPECT_TRUE(shows(*view, "Models that run on your computer and the cloud models you already "
                             "use, in one native studio."));

    // Privacy: the keys point names the keyring of this system.
    click(view->continueButton());
    EXPECT_EQ(view->page(), 1);
    EXPECT_EQ(view->indicator()->accessibleName(), QStringLiteral("Page 2 of 3"));
    EXPECT_TRUE(view->skipButton()->isVisible());
    EXPECT_TRUE(shows(*view, "Cloud models use API keys you provide. They are kept in the Linux "
                             "keyring and sent only to their own provider."));
    EXPECT_TRUE(shows(*view, "Chats, files, prompts and settings are stored on this computer. "
                             "There is no account and no TEVK server in between."));

    // First model: no Skip, the start button, no line on a system model this build never has,
    // ten marks.
    click(view->continueButton());
    EXPECT_EQ(view->page(), 2);
    EXPECT_EQ(view->indicator()->accessibleName(), QStringLiteral("Page 3 of 3"));
    EXPECT_FALSE(view->skipButton()->isVisible());
    EXPECT_EQ(view->continueButton()->text(), QStringLiteral("Start using TEVK Zorva"));
    ASSERT_NE(view->localButton(), nullptr);
    EXPECT_EQ(view->localButton()->objectName(), QStringLiteral("onboarding-local"));
    EXPECT_TRUE(shows(*view, "On this computer"));
    EXPECT_TRUE(shows(*view, "Download an open model (from about 0.3 GB) and run it offline on "
                             "this computer. Sizes and memory needs are shown before anything "
                             "downloads."));
    // Null until an availability is set further down; the loop then makes sure that no other text
    // mentions the system model either. The search is case-sensitive and matches parts of words.
    EXPECT_EQ(view->systemModelLine(), nullptr);
    for (const std::string &text : texts(*view)) {
        EXPECT_EQ(text.find("Apple"), std::string::npos) << text;
        EXPECT_EQ(text.find("MLX"), std::string::npos) << text;
    }
    EXPECT_TRUE(shows(*view, "Connect 10 providers (OpenAI, Anthropic, Google Gemini, xAI and "
                             "others) with your own key, or add your own compatible server."));
    ASSERT_NE(view->providerMarks(), nullptr);
    EXPECT_EQ(view->providerMarks()->count(), 10);
    // The layout's count and a search of the whole view must both give ten, so a logo outside the
    // layout would show up here.
    EXPECT_EQ(view->findChildren<ProviderLogo *>().size(), 10);
    for (const std::string &text : texts(*view))
        EXPECT_EQ(text.find("Mac"), std::string::npos) << text;
    // The indicator's widths are compared only after the page change has come to rest, since they
    // may still be moving before that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isAnimating(); }, deadline));
    EXPECT_EQ(view->indicator()->widths(), (std::vector<double>{7, 7, 22}));

    // The availability is observed.
    LocalStateProbe::setAppleAvailability(app->local(), AppleFoundationAvailability::available);
    // The line is expected straight after the change, with no turn of the event loop in between.
    // The next change must likewise replace its text at once.
    ASSERT_NE(view->systemModelLine(), nullptr);
    EXPECT_EQ(view->systemModelLine()->text(),
              QStringLiteral("Apple Intelligence is ready: you can chat right now with no "
                             "download."));
    LocalStateProbe::setAppleAvailability(app->local(),
                                          AppleFoundationAvailability::appleIntelligenceOff);
    EXPECT_EQ(view->systemModelLine()->text(),
              QStringLiteral("Apple Intelligence: Apple Intelligence is turned off. Turn it on in "
                             "Settings \u203A Apple Intelligence & Siri."));
    // Reaching the last page does not count as finishing; that takes one of the exits.
    EXPECT_FALSE(app->onboardingDone());
}

TEST_F(Onboarding, NarrowMarksWrapIntoRowsEightApart) {
    auto app = booted();
    ASSERT_TRUE(app);
    auto view = show(*app);
    click(view->continueButton());
    click(view->continueButton());
    // Narrow enough to force a wrap: taking the marks as 30 wide, ten of them with nine gaps of 8
    // would need 372 in one row.
    view->resize(300, 900);
    // Lets the layout apply the new width before positions are read.
    QApplication::processEvents();
    const auto logos = view->findChildren<ProviderLogo *>();
    ASSERT_EQ(logos.size(), 10);
    // Collects the distinct vertical positions, one for each row of marks.
    std::vector<int> rows;
    for (const ProviderLogo *logo : logos)
        if (std::find(rows.begin(), rows.end(), logo->y()) == rows.end())
            rows.push_back(logo->y());
    ASSERT_GE(rows.size(), 2U);
    // The logos come in tree order, which need not follow their position, so the rows are sorted
    // before neighbours are compared.
    std::sort(rows.begin(), rows.end());
    // A mark 30 high plus the gap of 8 puts the second row 38 below the first.
    EXPECT_EQ(rows[1] - rows[0], 30 + 8);
}

TEST_F(Onboarding, PageChangesFollowReduceMotion) {
    auto app = booted();
    ASSERT_TRUE(app);
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduced" : "full");
        auto view = show(*app);
        // The appearance is a child of the view and goes with it, so each pass starts with a fresh
        // override. It is installed before the click because the motion is checked for the page
        // change which that click starts.
        auto *appearance = new design::ZorvaAppearance(view.get());
        appearance->setReduceMotionOverride(reduce);
        appearance->install(view.get());
        click(view->continueButton());
        // With full motion the page and the indicator move differently, hero against standard;
        // with reduced motion both fall back to the same short one.
        EXPECT_EQ(view->pageMotion(),
                  reduce ? design::ZorvaMotion::reduced() : design::ZorvaMotion::hero());
        EXPECT_EQ(view->indicator()->motion(),
                  reduce ? design::ZorvaMotion::reduced() : design::ZorvaMotion::standard());
        // The controls do not wait for it.
        EXPECT_EQ(view->continueButton()->text(), QStringLiteral("Continue"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isAnimating(); }, deadline));
    }
    EXPECT_EQ(design::ZorvaMotion::reduced().durationMs(), 150);
}

// One way out of the onboarding and the tab it must lead to. `presses` doubles as the index of the
// page on which the exit is taken, since each press of Continue moves one page on.
struct Exit {
    const char *name;
    int presses; // of Continue before the exit
    enum class Control { skip, start, local } control;
    AppTab tab; // after
};

TEST_F(Onboarding, EveryExitFinishesAndStoresTheSetting) {
    const std::vector<Exit> exits{
        {"Skip on the welcome page", 0, Exit::Control::skip, AppTab::chat},
        {"Skip on the privacy page", 1, Exit::Control::skip, AppTab::chat},
        {"Start using on the last page", 2, Exit::Control::start, AppTab::chat},
        {"Browse on-device models", 2, Exit::Control::local, AppTab::models},
    };
    auto app = booted();
    ASSERT_TRUE(app);
    for (const Exit &exit : exits) {
        SCOPED_TRACE(exit.name);
        // The four exits share one model, so the flag, the tab and the stored value are put back
        // first. Otherwise the checks for a later exit could pass on what an earlier one left
        // behind.
        app->setOnboardingDone(false);
        app->setTab(AppTab::chat);
        persistence::setSetting(app->store(), "onboarding.done", false);
        auto view = show(*app);
        for (int press = 0; press < exit.presses; ++press)
            click(view->continueButton());
        switch (exit.control) {
        case Exit::Control::skip:
            click(view->skipButton());
            break;
        case Exit::Control::start:
            // On the last page the continue button is the start button, so this exit is a third
            // press of the same control.
            click(view->continueButton());
            break;
        case Exit::Control::local:
            click(view->localButton());
            break;
        }
        // The exit itself must not turn the page: after two presses and an exit the view is still
        // on page 2.
        EXPECT_EQ(view->page(), exit.presses);
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->onboardingDone(); }, deadline));
        EXPECT_EQ(app->tab(), exit.tab);
        // The stored value is awaited separately, as the flag may be set before the write has
        // landed. An empty result does not equal true, so a missing setting keeps the wait going.
        ASSERT_TRUE(QTest::qWaitFor([&] { return storedDone(*app) == true; }, deadline));
    }
}

TEST_F(Onboarding, ARefusedWriteEndsItNowAndItReturnsAfterARestart) {
    {
        // The enclosing block destroys this model at its end, and the next boot then stands for a
        // restart on the same data folder.
        auto app = booted();
        ASSERT_TRUE(app);
        // With its table renamed, a write to the settings fails while the store itself stays open
        // and usable.
        app->store().write([](persistence::Database &db) {
            db.execute("ALTER TABLE setting RENAME TO setting_elsewhere");
        });
        auto view = show(*app);
        click(view->skipButton());
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->onboardingDone(); }, deadline));
        // The write has been tried and refused; the flag stays for this run.
        (void)testing::await(finishOnboarding(*app));
        EXPECT_TRUE(app->onboardingDone());
        // The table has to be back under its own name before the setting can be read, and before
        // the next boot needs it. The empty result below then proves that nothing was stored.
        app->store().write([](persistence::Database &db) {
            db.execute("ALTER TABLE setting_elsewhere RENAME TO setting");
        });
        EXPECT_EQ(storedDone(*app), std::nullopt);
    }
    {
        // Shown again, from its first page; this time it is stored.
        auto app = booted();
        ASSERT_TRUE(app);
        EXPECT_FALSE(app->onboardingDone());
        auto view = show(*app);
        EXPECT_EQ(view->page(), 0);
        // Two presses lead from page 0 to page 2, and the third finishes.
        click(view->continueButton());
        click(view->continueButton());
        click(view->continueButton());
        // Waits for the stored value, not just the flag, because the next boot has nothing else to
        // learn it from.
        ASSERT_TRUE(QTest::qWaitFor([&] { return storedDone(*app) == true; }, deadline));
    }
    auto app = booted();
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->onboardingDone());
}

} // namespace onboardingViewTests
} // namespace
} // namespace zorva::ui
