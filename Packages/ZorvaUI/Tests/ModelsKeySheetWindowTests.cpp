// A real window on a virtual X server: the Models tab's screen in a main window opens the key
// sheet window-modal with the keyboard focus in the key field, and Escape closes it.
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/ProviderKeySheet.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace zorva::ui {
namespace {
namespace modelsKeySheetWindowTests {

using core::ProviderKind;

class KeySheetWindow : public testing::AppModelFixture {};

TEST_F(KeySheetWindow, OpensWindowModalWithTheFocusInTheKeyFieldAndEscapeCloses) {
    QMainWindow window;
    auto *scroll = new QScrollArea(&window);
    scroll->setWidgetResizable(true);
    auto *screen = new ModelsScreen(*model);
    scroll->setWidget(screen);
    window.setCentralWidget(scroll);
    window.resize(900, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    auto *row = screen->findChild<QAbstractButton *>(QStringLiteral("provider-openAI"));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    auto *sheet = screen->findChild<ZorvaSheet *>(QStringLiteral("key-sheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("key-field"));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 10'000));
    EXPECT_TRUE(field->hasFocus());
    // The main window takes no input meanwhile.
    EXPECT_EQ(QApplication::activeModalWidget(), sheet);

    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return screen->findChild<ZorvaSheet *>(QStringLiteral("key-sheet")) == nullptr; },
        10'000));
    EXPECT_FALSE(screen->keyEditor());
}

} // namespace modelsKeySheetWindowTests
} // namespace
} // namespace zorva::ui
