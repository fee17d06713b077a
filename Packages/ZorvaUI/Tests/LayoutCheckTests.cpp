// The layout check on small windows built to fit or to fail: texts cut by their widget, an
// ancestor or the painter's clip, elided with and without the full text exposed, overlapping,
// scrolled out of view, in fields that scroll their text.
#include "LayoutCheck.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace zorva::ui {
namespace {
namespace layoutCheckTests {

using zorva::testing::LayoutFault;
using Kind = LayoutFault::Kind;

// Too long for one line in the 60 to 120 pixel wide widgets below, so the same text serves the
// clipped, wrapped and elided cases, and the geometry and way of drawing decide which fault is
// due.
const QString sentence = QStringLiteral("Every template keeps the text you fill in each time.");

// A row that paints its text elided to its width, as item delegates do.
class ElidingRow final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The sentence is shortened to the current width before it is drawn, so what reaches the
    // painter fits and ends in an ellipsis. The widget has no text property, so the full sentence
    // is known outside this call only if a case exposes it.
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(sentence, Qt::ElideRight, width()));
    }
};

// The rectangle is in the parent's coordinates, and no layout corrects it, so a label can be made
// smaller than its text needs. The parent owns the label.
QLabel *placed(QWidget *parent, const QString &text, QRect at) {
    auto *label = new QLabel(text, parent);
    label->setGeometry(at);
    return label;
}

// `build` fills an empty window that is not shown yet. What it creates must end up a child of that
// window, which deletes it when the test ends.
struct CheckCase {
    const char *name;
    std::function<void(QWidget &)> build;
    // The faults expected, by kind, in the order the check reports them.
    std::vector<Kind> faults;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the parameter as raw bytes.
void PrintTo(const CheckCase &c, std::ostream *os) {
    *os << c.name;
}

// Passing the window to the layout's constructor installs the layout there, so the case can reach
// it through `window.layout()`.
QWidget *column(QWidget &window) {
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(8, 8, 8, 8);
    return &window;
}

// Built on the first call and kept until the program ends, so the list does not depend on the
// order in which static objects are initialised.
const std::vector<CheckCase> &checkCases() {
    static const std::vector<CheckCase> cases{
        {"laidOutColumn",
         [](QWidget &window) {
             column(window);
             window.layout()->addWidget(new QLabel(QStringLiteral("Tokens"), &window));
             auto *wrapped = new QLabel(sentence + QLatin1Char(' ') + sentence, &window);
             wrapped->setWordWrap(true);
             window.layout()->addWidget(wrapped);
             window.layout()->addWidget(new QPushButton(QStringLiteral("Save"), &window));
             window.layout()->addWidget(new design::ZorvaText(
                 sentence, design::ZorvaFont::body(), design::ZorvaColor::textPrimary, &window));
         },
         {}},
        {"labelNarrowerThanItsText",
         [](QWidget &window) { placed(&window, sentence, QRect(4, 4, 60, 30)); },
         {Kind::clipped}},
        {"wrappedLabelShorterThanItsLines",
         [](QWidget &window) {
             // Wrapped at 120 pixels the sentence needs several lines, but the height has room for
             // about one.
             placed(&window, sentence, QRect(4, 4, 120, 16))->setWordWrap(true);
         },
         {Kind::clipped}},
        {"descendersBelowTheWidget",
         [](QWidget &window) {
             auto *label = placed(&window, QStringLiteral("Every typing"), QRect(4, 4, 200, 10));
             // Top alignment puts all the missing height at the lower edge, where the tails of y,
             // p and g are; the default centring would split it between both edges.
             label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
         },
         {Kind::clipped}},
        {"labelCutByItsParent",
         [](QWidget &window) {
             auto *box = new QWidget(&window);
             box->setGeometry(4, 4, 80, 40);
             // The label is 400 pixels wide, but its parent ends after 80, so the cut comes from
             // the ancestor and not from the label's own rectangle.
             placed(box, sentence, QRect(0, 0, 400, 30));
         },
         {Kind::clipped}},
        {"buttonNarrowerThanItsText",
         [](QWidget &window) { (new QPushButton(sentence, &window))->setGeometry(4, 4, 90, 30); },
         {Kind::clipped}},
        {"textWidgetShorterThanItsLines",
         [](QWidget &window) {
             auto *text = new design::ZorvaText(sentence, design::ZorvaFont::body(),
                                                design::ZorvaColor::textPrimary, &window);
             text->setGeometry(4, 4, 120, 20);
         },
         {Kind::clipped}},
        {"oneLineTextElidedOnPurpose",
         [](QWidget &window) {
             auto *text = new design::ZorvaText(sentence, design::ZorvaFont::body(),
                                                design::ZorvaColor::textPrimary, &window);
             text->setMaxLines(1);
             text->setGeometry(4, 4, 120, 30);
         },
         {}},
        {"paintedElidedWithoutTheFullText",
         [](QWidget &window) { (new ElidingRow(&window))->setGeometry(4, 4, 120, 30); },
         {Kind::elided}},
        {"paintedElidedWithTheFullTextInItsAccessibleName",
         [](QWidget &window) {
             auto *row = new ElidingRow(&window);
             row->setGeometry(4, 4, 120, 30);
             // The accessible name is the one difference from the case before, and it is enough to
             // drop the fault.
             row->setAccessibleName(sentence);
         },
         {}},
        {"labelElidedWithTheFullTextInItsTooltip",
         [](QWidget &window) {
             auto *label = placed(&window, QString(), QRect(4, 4, 120, 30));
             // The label exists before its text because its own font does the measuring. Eliding
             // to 110 in a 120 pixel label leaves a margin, so the shortened text is not clipped
             // as well.
             label->setText(label->fontMetrics().elidedText(sentence, Qt::ElideRight, 110));
             label->setToolTip(sentence);
         },
         {}},
        {"ellipsisWrittenInTheText",
         [](QWidget &window) { placed(&window, QStringLiteral("Loading…"), QRect(4, 4, 200, 30)); },
         {}},
        {"twoLabelsOverEachOther",
         [](QWidget &window) {
             placed(&window, QStringLiteral("By provider"), QRect(4, 4, 200, 30));
             // The rectangles share x 30 to 203 and y 10 to 33. One fault is expected for the
             // pair, not one for each label.
             placed(&window, QStringLiteral("$unknown"), QRect(30, 10, 200, 30));
         },
         {Kind::overlapping}},
        {"labelsSideBySide",
         [](QWidget &window) {
             placed(&window, QStringLiteral("Model"), QRect(4, 4, 60, 20));
             // The first label covers x 4 to 63 and this one starts at 64; the third starts at y
             // 24, where the first has ended. Touching edges are no overlap.
             placed(&window, QStringLiteral("Started"), QRect(64, 4, 80, 20));
             placed(&window, QStringLiteral("Ended"), QRect(4, 24, 60, 20));
         },
         {}},
        {"scrolledOutOfView",
         [](QWidget &window) {
             auto *area = new QScrollArea(&window);
             area->setGeometry(0, 0, 240, 100);
             auto *content = new QWidget;
             content->resize(200, 600);
             placed(content, QStringLiteral("Far below"), QRect(4, 500, 150, 30));
             // The viewport is at most 100 pixels high, so this label, from 85 to 115, is partly
             // visible and the one at 500 not at all. Scrolling can reveal both, so neither is a
             // fault.
             placed(content, QStringLiteral("Half shown"), QRect(4, 85, 150, 30));
             area->setWidget(content);
             // Beside the viewport, where a text scrolled out of it would be drawn.
             placed(&window, QStringLiteral("Below the list"), QRect(4, 120, 200, 30));
         },
         {}},
        {"widerThanAViewportThatCannotScrollSideways",
         [](QWidget &window) {
             auto *area = new QScrollArea(&window);
             area->setGeometry(0, 0, 120, 100);
             // With this bar off, nothing offers the user the part of the 600 pixel content beyond
             // the right edge, so it counts as cut.
             area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
             auto *content = new QWidget;
             content->resize(600, 100);
             placed(content, sentence, QRect(4, 4, 590, 30));
             area->setWidget(content);
         },
         {Kind::clipped}},
        {"fieldScrollingItsText",
         [](QWidget &window) { (new QLineEdit(sentence, &window))->setGeometry(4, 4, 80, 30); },
         {}},
    };
    return cases;
}

class LayoutCheck : public ::testing::TestWithParam<CheckCase> {};

// Each case gets a fresh window, and the kinds of fault found must equal the expected list in
// number and order.
TEST_P(LayoutCheck, ReportsWhatIsCutElidedOrOverlapping) {
    QWidget window;
    window.resize(300, 200);
    // The children are made before `show()`, which then shows them too; a child added to a visible
    // window stays hidden until shown itself.
    GetParam().build(window);
    window.show();
    QApplication::processEvents();
    const std::vector<LayoutFault> faults = zorva::testing::layoutFaults(window);
    std::vector<Kind> kinds;
    for (const LayoutFault &fault : faults) {
        kinds.push_back(fault.kind);
    }
    // The kinds say little on their own, so a failure adds the message of the second check on the
    // same window.
    EXPECT_EQ(kinds, GetParam().faults) << zorva::testing::textsFitApart(window).message();
}

// GoogleTest accepts letters, digits and underscores here and needs unique names, which binds the
// `name` of a new case.
std::string checkCaseName(const ::testing::TestParamInfo<CheckCase> &shown) {
    return shown.param.name;
}

INSTANTIATE_TEST_SUITE_P(Windows, LayoutCheck, ::testing::ValuesIn(checkCases()), checkCaseName);

TEST(LayoutCheckTexts, ReadsWhatEachWidgetDrawsWhereItShows) {
    QWidget window;
    window.resize(300, 200);
    auto *box = new QWidget(&window);
    box->setGeometry(20, 30, 200, 100);
    // The label at (10, 5) in a box at (20, 30) stands at (30, 35) in the window. Its object name
    // comes back as the first part of the widget's description.
    placed(box, QStringLiteral("Tool calls"), QRect(10, 5, 150, 30))->setObjectName("calls");
    window.show();
    QApplication::processEvents();
    const auto texts = zorva::testing::drawnTexts(window);
    // A fatal check, because the lines below read the first element.
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_EQ(texts[0].text, QStringLiteral("Tool calls"));
    EXPECT_EQ(texts[0].widget, QStringLiteral("calls(QLabel)"));
    // Inside the label's rect in the window, and shown whole.
    EXPECT_TRUE(QRectF(30, 35, 150, 30).contains(texts[0].ink)) << texts[0].ink.x();
    // Nothing cuts this label, so the visible part equals the whole drawn area.
    EXPECT_EQ(texts[0].shown, texts[0].ink);
}

} // namespace layoutCheckTests
} // namespace
} // namespace zorva::ui
