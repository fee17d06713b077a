// The data controls page in a window mapped on a virtual X server: a delete row's confirmation
// opens window-modal, Escape closes it and Return, on its default Cancel, deletes nothing.
#include "AppModelFixture.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataControlsController.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataControlsView.hpp"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zorva::ui {
namespace {
namespace dataControlsWindowTests {

// Runs the event loop until the condition holds, for at most ten seconds, and returns false on
// timeout, so callers must check the result.
bool soon(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 10'000);
}

class DataControlsWindow : public testing::AppModelFixture {
protected:
    // Stores one usage record before the page exists, so a wrong deletion would show as a count of
    // 0 instead of 1. The page must be exposed and active before a test begins, as the clicks and
    // keys go through its real window.
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        persistence::recordUsage(
            *store, persistence::UsageRecord(
                        "U", core::now(), core::ModelRef(core::ProviderKind::openAI, "m"),
                        std::nullopt, std::nullopt, persistence::UsageOrigin::other, std::nullopt));
        page = std::make_unique<DataControlsView>(*model);
        page->resize(700, 1300);
        page->move(0, 0);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    }
    // The page was built on the fixture's model, so it goes before the fixture's own members do.
    void TearDown() override { page.reset(); }

    [[nodiscard]] std::size_t usageRows() const {
        return persistence::usageRecords(*store, std::nullopt, std::nullopt, std::nullopt).size();
    }

    // Clicks the usage row and waits for its confirmation to take the keys.
    QPointer<QMessageBox> ask() {
        // Found by object name, so the row's visible text can change without breaking the test.
        auto *row = page->findChild<QAbstractButton *>(QStringLiteral("data-delete-usage"));
        EXPECT_NE(row, nullptr);
        // On a second call the confirmation closed before may have left the page inactive, so it
        // is activated again before the click.
        page->activateWindow();
        EXPECT_TRUE(soon([&] { return page->isActiveWindow(); }));
        // The click is sent to the native window, not the button, so its position is mapped from
        // the row to the page, and Qt finds the widget under it as for a real click.
        QTest::mouseClick(page->windowHandle(), Qt::LeftButton, {},
                          row->mapTo(page.get(), row->rect().center()));
        EXPECT_TRUE(soon([&] { return page->confirmation() != nullptr; }));
        // A guarded pointer, since the box may be deleted once closed; it then reads as null
        // instead of dangling.
        QPointer<QMessageBox> box = page->confirmation();
        if (box) {
            EXPECT_EQ(box->windowModality(), Qt::WindowModal);
            // Keys sent before the box is active could miss it.
            EXPECT_TRUE(soon([&] { return box->isActiveWindow(); }));
        }
        return box;
    }

    std::unique_ptr<DataControlsView> page;
};

// Asks twice, once for each key. The pending request must be gone after Escape before the row is
// clicked again, so that the second confirmation is a fresh one. The record count at the end
// covers both rounds.
TEST_F(DataControlsWindow, EscapeClosesTheConfirmationAndReturnDeletesNothing) {
    QPointer<QMessageBox> box = ask();
    ASSERT_TRUE(box);
    QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
    // Hidden or already deleted both count as closed.
    EXPECT_TRUE(soon([&] { return box.isNull() || !box->isVisible(); }));
    EXPECT_TRUE(soon([&] { return !page->controller().state().pending; }));

    box = ask();
    ASSERT_TRUE(box);
    QTest::keyClick(box->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(soon([&] { return box.isNull() || !box->isVisible(); }));
    EXPECT_TRUE(soon([&] { return !page->controller().state().pending; }));
    // Gives work queued by the closing box a turn, so a deletion started that way would show in
    // the checks below.
    QTest::qWait(0);
    EXPECT_FALSE(page->controller().state().working);
    EXPECT_FALSE(page->controller().state().report);
    EXPECT_EQ(usageRows(), 1U);
}

} // namespace dataControlsWindowTests
} // namespace
} // namespace zorva::ui
