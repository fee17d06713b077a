// The keyboard rules the application's style gives every control of a kind: Return and Enter
// press a focused button as Space does, except where a dialog keeps Return for its default
// button; a scroll area, a tool button and a flat push button show a ring while the keyboard
// has led the focus to them, and none after a click.
#include "ZorvaDesign/Components/ButtonReturnKey.hpp"
#include "ZorvaDesign/Components/FocusRingOverlay.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zorva::design {
namespace {
namespace keyboardRulesTests {

struct ButtonCase {
    const char *name;
    std::function<QAbstractButton *()> make;
    bool pressesOnReturn;
};

TEST(ButtonReturnKey, ReturnAndEnterPressAFocusedButtonButNotAFormsOwnControls) {
    const std::vector<ButtonCase> cases{
        {"design button",
         [] { return new ZorvaButton(QStringLiteral("Open"), ZorvaPrimaryButtonStyle{}); }, true},
        {"tool button", [] { return new QToolButton; }, true},
        {"push button", [] { return new QPushButton(QStringLiteral("OK")); }, false},
        {"check box", [] { return new QCheckBox(QStringLiteral("On")); }, false},
        {"radio button", [] { return new QRadioButton(QStringLiteral("One")); }, false},
    };
    for (const ButtonCase &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        QAbstractButton *button = c.make();
        column->addWidget(button);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        EXPECT_EQ(ButtonReturnKey::pressesOnReturn(*button), c.pressesOnReturn);
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Return);
        QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(clicks.size(), c.pressesOnReturn ? 2 : 0);
        // With a modifier it is another key; turned off, nothing.
        QTest::keyClick(button, Qt::Key_Return, Qt::ShiftModifier);
        button->setEnabled(false);
        QTest::keyClick(&window, Qt::Key_Return);
        EXPECT_EQ(clicks.size(), c.pressesOnReturn ? 2 : 0);
    }
}

TEST(FocusRingOverlay, ShowsWhileTheKeyboardLedTheFocusThereAndNotAfterAClick) {
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    auto *area = new QScrollArea(&window);
    area->setWidget(new QLabel(QStringLiteral("A page")));
    area->setFocusPolicy(Qt::StrongFocus);
    auto *tool = new QToolButton(&window);
    tool->setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
    auto *link = new QPushButton(QStringLiteral("A link"), &window);
    link->setFlat(true);
    auto *plain = new QPushButton(QStringLiteral("Plain"), &window);
    for (QWidget *widget :
         {static_cast<QWidget *>(field), static_cast<QWidget *>(area), static_cast<QWidget *>(tool),
          static_cast<QWidget *>(link), static_cast<QWidget *>(plain)}) {
        column->addWidget(widget);
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    field->setFocus(Qt::MouseFocusReason);
    for (const auto &[control, rings] : {std::pair{static_cast<QWidget *>(area), true},
                                         std::pair{static_cast<QWidget *>(tool), true},
                                         std::pair{static_cast<QWidget *>(link), true},
                                         std::pair{static_cast<QWidget *>(plain), false}}) {
        SCOPED_TRACE(control->metaObject()->className());
        QTest::keyClick(&window, Qt::Key_Tab);
        ASSERT_TRUE(control->hasFocus());
        EXPECT_EQ(FocusRingOverlay::shows(*control), rings);
    }
    QTest::keyClick(&window, Qt::Key_Tab);
    EXPECT_FALSE(FocusRingOverlay::shows(*area));
    EXPECT_FALSE(FocusRingOverlay::shows(*tool));

    // Focus from a click, or handed on by the program, shows none.
    window.setAttribute(Qt::WA_KeyboardFocusChange, false);
    QTest::mouseClick(tool, Qt::LeftButton);
    EXPECT_FALSE(FocusRingOverlay::shows(*tool));
    area->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(FocusRingOverlay::shows(*area));
}

} // namespace keyboardRulesTests
} // namespace
} // namespace zorva::design
