// The wheel over value controls inside a scrolled page, delivered as the window system does:
// it scrolls the page until the user gives the control focus by a click or Tab, and only then
// changes the value.
#include "WheelEvents.hpp"
#include "ZorvaDesign/Components/ValueControlWheel.hpp"

#include <QComboBox>
#include <QDial>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorva::design {
namespace {
namespace valueControlWheelTests {

using testsupport::turnWheel;

struct Kind {
    const char *name;
    std::function<QWidget *()> make;
    // The control's value as text, to compare before and after.
    std::function<std::string(QWidget &)> value;
};

std::string sliderValue(QWidget &w) {
    return std::to_string(static_cast<QAbstractSlider &>(w).value());
}

QComboBox *picker(bool editable) {
    auto *box = new QComboBox;
    box->addItems({QStringLiteral("Manual"), QStringLiteral("Fastest"), QStringLiteral("Best"),
                   QStringLiteral("Cheapest")});
    box->setCurrentIndex(1);
    box->setEditable(editable);
    return box;
}

const std::vector<Kind> &kinds() {
    static const std::vector<Kind> all{
        {"spin box",
         [] {
             auto *box = new QSpinBox;
             box->setRange(0, 100);
             box->setValue(50);
             return box;
         },
         [](QWidget &w) { return static_cast<QSpinBox &>(w).text().toStdString(); }},
        {"double spin box",
         [] {
             auto *box = new QDoubleSpinBox;
             box->setRange(0, 2);
             box->setSingleStep(0.05);
             box->setValue(1);
             return box;
         },
         [](QWidget &w) { return static_cast<QDoubleSpinBox &>(w).text().toStdString(); }},
        {"picker", [] { return picker(false); },
         [](QWidget &w) { return static_cast<QComboBox &>(w).currentText().toStdString(); }},
        {"editable picker", [] { return picker(true); },
         [](QWidget &w) { return static_cast<QComboBox &>(w).currentText().toStdString(); }},
        {"slider",
         [] {
             auto *slider = new QSlider(Qt::Horizontal);
             slider->setRange(0, 100);
             slider->setValue(50);
             return slider;
         },
         sliderValue},
        {"dial",
         [] {
             auto *dial = new QDial;
             dial->setRange(0, 100);
             dial->setValue(50);
             return dial;
         },
         sliderValue},
    };
    return all;
}

// A page taller than its window: a field, the control, and room below to scroll into.
struct Page {
    explicit Page(const Kind &kind) {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        field = new QLineEdit(content);
        control = kind.make();
        control->setParent(content);
        column->addWidget(field);
        column->addWidget(control);
        column->addSpacing(2000);
        area.setWidget(content);
        area.setWidgetResizable(true);
        area.resize(320, 240);
        area.show();
    }

    [[nodiscard]] QPoint overControl() const {
        return control->mapTo(&area, control->rect().center());
    }
    [[nodiscard]] int scrolled() const { return area.verticalScrollBar()->value(); }

    QScrollArea area;
    QLineEdit *field = nullptr;
    QWidget *control = nullptr;
};

TEST(ValueControlWheel, ScrollsThePageUntilAClickOrTabGivesTheControlFocus) {
    for (const Kind &kind : kinds()) {
        SCOPED_TRACE(kind.name);
        Page page(kind);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.area));
        page.area.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page.area));
        EXPECT_TRUE(ValueControlWheel::isGuarded(*page.control));
        EXPECT_NE(page.control->focusPolicy(), Qt::WheelFocus);
        const std::string before = kind.value(*page.control);

        // Unfocused, and focused by the program rather than the user: the page scrolls.
        for (const bool byProgram : {false, true}) {
            SCOPED_TRACE(byProgram ? "focused by the program" : "unfocused");
            page.area.verticalScrollBar()->setValue(0);
            if (byProgram) {
                page.control->setFocus();
            }
            turnWheel(page.area, page.overControl(), -1);
            EXPECT_EQ(kind.value(*page.control), before);
            EXPECT_GT(page.scrolled(), 0);
            EXPECT_EQ(page.control->hasFocus(), byProgram);
        }

        // Tab from the field: the control takes the wheel and the page stays.
        page.area.verticalScrollBar()->setValue(0);
        page.field->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(page.field, Qt::Key_Tab);
        ASSERT_TRUE(page.control->hasFocus());
        turnWheel(page.area, page.overControl(), -1);
        EXPECT_NE(kind.value(*page.control), before);
        EXPECT_EQ(page.scrolled(), 0);

        // Focus gone to the field by a click: the page scrolls again.
        QTest::mouseClick(page.field, Qt::LeftButton);
        ASSERT_FALSE(page.control->hasFocus());
        const std::string tabbed = kind.value(*page.control);
        turnWheel(page.area, page.overControl(), -1);
        EXPECT_EQ(kind.value(*page.control), tabbed);
        EXPECT_GT(page.scrolled(), 0);
    }
}

TEST(ValueControlWheel, AClickGivesTheWheelToTheControlAndNotTheWheelItself) {
    Page page(kinds().front());
    auto *spin = static_cast<QSpinBox *>(page.control);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.area));
    page.area.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page.area));

    // Repeated turns never give the control focus.
    for (int turn = 0; turn < 3; ++turn) {
        turnWheel(page.area, page.overControl(), 1);
    }
    EXPECT_FALSE(spin->hasFocus());
    EXPECT_EQ(spin->value(), 50);

    // The editing field is where a click lands: focus from the mouse.
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(8, spin->height() / 2));
    ASSERT_TRUE(spin->hasFocus());
    turnWheel(page.area, page.overControl(), 1);
    EXPECT_EQ(spin->value(), 51);
    EXPECT_EQ(page.scrolled(), 0);
}

TEST(ValueControlWheel, ScrollBarsAndOtherWidgetsAreLeftAlone) {
    QScrollBar bar(Qt::Vertical);
    QLineEdit field;
    for (QWidget *widget : {static_cast<QWidget *>(&bar), static_cast<QWidget *>(&field)}) {
        ValueControlWheel::guard(*widget);
        EXPECT_FALSE(ValueControlWheel::isValueControl(*widget));
        EXPECT_FALSE(ValueControlWheel::isGuarded(*widget));
        EXPECT_TRUE(ValueControlWheel::takesWheel(*widget));
    }
}

} // namespace valueControlWheelTests
} // namespace
} // namespace zorva::design
