// The Lab tab of the main view in a window mapped on a virtual X server, on the application
// model and a store file, driven by clicks and keys: every index row opens its page, the back
// control and Alt+Left return, the settings page's rows open theirs, and another tab and back
// starts at the index again.
#include "AppModelFixture.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/Lab/SettingsLab/SettingsLabView.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shell/MainView.hpp"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScrollArea>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace zorva::ui {
namespace {
namespace labWindowTests {

class LabWindow : public testing::AppModelFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        model->setOnboardingDone(true);
        window = std::make_unique<QMainWindow>();
        toolbar = new QToolBar(window.get());
        window->addToolBar(toolbar);
        view = new MainView(*model, *toolbar, window.get());
        window->setCentralWidget(view);
        window->resize(1100, 900);
        window->move(0, 0);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        model->setTab(AppTab::lab);
    }
    void TearDown() override { window.reset(); }

    [[nodiscard]] LabScreen *lab() const { return qobject_cast<LabScreen *>(view->screen()); }

    // Clicks through the window system at the middle of `widget`.
    void click(QWidget *widget) {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return widget->isVisible(); }, 10'000));
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          widget->mapTo(window.get(), widget->rect().center()));
    }
    void altLeft() { QTest::keyClick(window->windowHandle(), Qt::Key_Left, Qt::AltModifier); }

    std::unique_ptr<QMainWindow> window;
    QToolBar *toolbar = nullptr;
    MainView *view = nullptr;
};

TEST_F(LabWindow, EveryRowOpensItsPageAndBackAndAltLeftReturn) {
    LabScreen *screen = lab();
    ASSERT_NE(screen, nullptr);
    bool byKey = false;
    for (const auto &group : LabScreen::groups()) {
        for (const LabSection section : group.sections) {
            const auto name = QString::fromStdString(labSectionIdentifier(section));
            click(screen->findChild<QAbstractButton *>(name));
            ASSERT_TRUE(QTest::qWaitFor([&] { return screen->stack().depth() == 1; }, 10'000))
                << name.toStdString();
            EXPECT_EQ(screen->path(), std::vector{LabRoute::section(section)});
            // One way back by the control, the next by the keys.
            if (byKey) {
                screen->stack().top()->setFocus();
                altLeft();
            } else {
                click(screen->stack().backButton());
            }
            byKey = !byKey;
            ASSERT_TRUE(QTest::qWaitFor([&] { return screen->stack().depth() == 0; }, 10'000))
                << name.toStdString();
            EXPECT_TRUE(screen->path().empty());
        }
    }
}

TEST_F(LabWindow, SettingsRowsOpenTheirPagesAndComeBackToSettings) {
    LabScreen *screen = lab();
    ASSERT_NE(screen, nullptr);
    click(screen->findChild<QAbstractButton *>(QStringLiteral("lab-settings")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->stack().depth() == 1; }, 10'000));
    for (const auto &[row, route] : {std::pair{"settings-data", LabRoute::data()},
                                     std::pair{"settings-about", LabRoute::about()}}) {
        auto *settings = dynamic_cast<SettingsLabView *>(screen->stack().top());
        ASSERT_NE(settings, nullptr);
        // The rows stand at the foot of a page taller than the window, where the page's reads
        // (on the serial lane) and the layouts they start have moved them.
        bool read = false;
        model->jobs().runSerially<bool>([](std::stop_token) { return true; },
                                        [&](JobResult<bool> &) { read = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, 10'000));
        for (int level = 0; level < 12; ++level) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        auto *link = settings->findChild<QAbstractButton *>(QString::fromUtf8(row));
        ASSERT_NE(link, nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                settings->scrollArea()->ensureWidgetVisible(link);
                return link->visibleRegion().boundingRect() == link->rect();
            },
            10'000))
            << row;
        click(link);
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->stack().depth() == 2; }, 10'000)) << row;
        EXPECT_EQ(screen->path().back(), route) << row;
        click(screen->stack().backButton());
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->stack().depth() == 1; }, 10'000)) << row;
        EXPECT_NE(dynamic_cast<SettingsLabView *>(screen->stack().top()), nullptr) << row;
    }
}

TEST_F(LabWindow, AnotherTabAndBackShowsTheIndexLoadingUntilItsFirstRead) {
    LabScreen *screen = lab();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->total().has_value(); }, 10'000));
    screen->push(LabRoute::section(LabSection::device));
    model->setTab(AppTab::models);
    model->setTab(AppTab::lab);
    screen = lab();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->stack().depth(), 0);
    auto *loading = screen->findChild<QWidget *>(QStringLiteral("lab-summary-loading"));
    ASSERT_NE(loading, nullptr);
    EXPECT_FALSE(screen->total().has_value());
    EXPECT_TRUE(loading->isVisibleTo(screen));
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->total().has_value(); }, 10'000));
    EXPECT_FALSE(loading->isVisibleTo(screen));
}

} // namespace labWindowTests
} // namespace
} // namespace zorva::ui
