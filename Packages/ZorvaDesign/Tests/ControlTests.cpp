/*
 * Checks the controls by what a user or screen reader meets: pixels grabbed from a widget, sizes,
 * accessible names and values, and the effect of real key and mouse events. Helpers render a
 * widget at a given size and compare colours within a tolerance, while an appearance installed on
 * a widget settles which colour scheme it paints in. Text wrapping is measured against fresh texts
 * and against Qt's own line breaking. Tests that wait on layout, animation or a dialog's deletion
 * must let the event loop run first, and the frozen clock is shared by the widgets, so it has to
 * be released again.
 */
#include "ZorvaDesign/Components/BusyIndicator.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/IconButton.hpp"
#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/ProviderMark.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/SegmentedControl.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaProgressBar.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/Starfield.hpp"
#include "ZorvaDesign/Motion/Timeline.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"

#include <QAbstractAnimation>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace zorva::design {
namespace {
namespace controlTests {

// Sizes and fractions that are not finite; the controls must turn them into something drawable
// instead of passing them on to the geometry.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Resizes before grabbing, so the pixel positions a test reads are relative to a known size.
QImage grabbed(QWidget &w, QSize size) {
    w.resize(size);
    return w.grab().toImage();
}

// Compares red, green and blue each on its own and leaves alpha out. The default of 3 allows for
// rounding when colours are blended; a difference of 4 in one channel is already a mismatch.
bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Goes through the whole table, so a new entry is checked without touching the test: its name must
// be new, and its icon must load as a valid SVG from the resources.
TEST(ZorvaSymbols, EveryMappedIconIsBundledAndUnknownNamesFallBack) {
    std::set<std::string_view> names;
    for (const auto &entry : ZorvaSymbols::table()) {
        // The set refuses a name it already holds, which makes second false and names the
        // duplicate in the failure.
        EXPECT_TRUE(names.insert(entry.symbol).second) << entry.symbol;
        // The table holds string views, which need not end in a null, so the length goes along
        // with the bytes.
        const QString icon = *ZorvaSymbols::iconFor(
            QString::fromUtf8(entry.symbol.data(), static_cast<qsizetype>(entry.symbol.size())));
        const QString path = QStringLiteral(":/zorva/icons/") + icon + QStringLiteral(".svg");
        EXPECT_TRUE(QSvgRenderer(path).isValid()) << path.toStdString();
    }
    EXPECT_GT(names.size(), 180U);
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/zorva/icons/LICENSE")) ||
                QFile::exists(QStringLiteral(":/zorva/icons/circle-question-mark.svg")));
    EXPECT_EQ(ZorvaSymbols::iconFor(QStringLiteral("info.circle.fill")), QStringLiteral("info"));
    EXPECT_FALSE(ZorvaSymbols::iconFor(QStringLiteral("no.such.symbol")).has_value());

    const QColor tint(0x12, 0x9A, 0x56);
    const QPixmap known = ZorvaSymbols::pixmap(QStringLiteral("xmark"), 17, tint, 2.0);
    // 17 points at a pixel ratio of 2 make 34 device pixels a side.
    EXPECT_EQ(known.size(), QSize(34, 34));
    EXPECT_DOUBLE_EQ(known.devicePixelRatio(), 2.0);
    bool tinted = false;
    const QImage image = known.toImage();
    for (int y = 0; y < image.height() && !tinted; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Only fully opaque pixels count, since the soft edges of a stroke are partly
            // transparent. One such pixel in the tint is enough to show that the icon was
            // recoloured.
            if (c.alpha() == 255 && near(c, tint, 1)) {
                tinted = true;
                break;
            }
        }
    }
    EXPECT_TRUE(tinted);
    // An unknown name still gives a picture, although iconFor reports no icon for it.
    EXPECT_FALSE(ZorvaSymbols::pixmap(QStringLiteral("no.such.symbol"), 16, tint, 1).isNull());
    // A size that is zero, negative or not finite gives a null pixmap.
    for (double bad : {0.0, -3.0, nan, inf}) {
        EXPECT_TRUE(ZorvaSymbols::pixmap(QStringLiteral("xmark"), bad, tint, 1).isNull());
    }
}

TEST(ZorvaText, ShowsMarkupLiterallyElidesAndWrapsUnbrokenRuns) {
    ZorvaText markup(QStringLiteral("<b>bold</b> <img src=\"http://127.0.0.1/x\">"),
                     ZorvaFont::body(), ZorvaColor::textPrimary);
    markup.setMaxLines(1);
    // The tags come back as typed. Were the text read as rich text, the image address in it could
    // be acted on.
    EXPECT_EQ(markup.shownText(2000), markup.text());

    // One run of 5000 letters has no space to break at, so it wraps only if breaking inside a word
    // is allowed.
    ZorvaText longText(QString(5000, QLatin1Char('W')), ZorvaFont::body(), ZorvaColor::textPrimary);
    longText.setMaxLines(3);
    const QString shown = longText.shownText(200);
    // Three lines are joined by two line breaks, and the last one ends in the ellipsis for what
    // was cut.
    EXPECT_EQ(shown.count(QLatin1Char('\n')), 2);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
    // Storing the line spacing in an int cuts off its fraction, so the limits below are lower
    // bounds, not exact heights.
    const int one = QFontMetricsF(ZorvaFont::body()).lineSpacing();
    EXPECT_GE(longText.heightForWidth(200), 3 * one - 1);
    // A limit of 0 means no limit: the same text now needs more than ten lines.
    longText.setMaxLines(0);
    EXPECT_GT(longText.heightForWidth(200), 10 * one);

    ZorvaText empty(QString(), ZorvaFont::body(), ZorvaColor::textPrimary);
    EXPECT_EQ(empty.shownText(100), QString());
    // An empty text keeps some height, so a row does not collapse while its text is missing.
    EXPECT_GT(empty.sizeHint().height(), 0);
    (void)grabbed(empty, QSize(0, 0));
}

// A line whose new text keeps its size only repaints; any other change lays the parent out again.
TEST(ZorvaText, OnlyAChangeOfSizeLaysTheParentOutAgain) {
    // Counts the layout requests that reach the parent. Returning false lets each event go on to
    // the parent, so the layout still does its work while being watched.
    struct LayoutRequests : QObject {
        int count = 0;
        bool eventFilter(QObject *, QEvent *event) override {
            count += event->type() == QEvent::LayoutRequest ? 1 : 0;
            return false;
        }
    } requests;
    QWidget parent;
    auto *layout = new QHBoxLayout(&parent);
    auto *line = new ZorvaText(QStringLiteral("12 MB of 90 MB"), ZorvaFont::caption(),
                               ZorvaColor::textPrimary, &parent);
    line->setMaxLines(1);
    layout->addWidget(line);
    parent.show();
    QApplication::processEvents();
    // Installed only after the first layout has settled, so the requests from showing the window
    // are not counted.
    parent.installEventFilter(&requests);
    // Layout requests are posted, not delivered at once, so the events must run between setting
    // the text and reading the count. The count starts from zero on each call.
    const auto change = [&](const char *text) {
        requests.count = 0;
        line->setText(QString::fromUtf8(text));
        QApplication::processEvents();
        EXPECT_EQ(line->shownText(2000), QString::fromUtf8(text));
        return requests.count;
    };
    // The digits of the face are of one width.
    EXPECT_EQ(change("13 MB of 90 MB"), 0);
    // Two more characters make the line wider, so the parent has to be asked for new room.
    EXPECT_GT(change("130 MB of 900 MB"), 0);
    line->setMaxLines(0);
    // Delivers whatever lifting the line limit posted; otherwise it would be counted as part of
    // the next change.
    QApplication::processEvents();
    // Only one digit differs, and the width stays the same, yet a text free to wrap does ask for a
    // new layout. The repaint alone is for texts held to one line.
    EXPECT_GT(change("131 MB of 900 MB"), 0);
}

// Layouts are kept for several widths at once: asking at more widths than are kept, in turns, and
// after the text or font changed, each width still gets the lines of a fresh text.
TEST(ZorvaText, KeptLayoutsAnswerForTheirOwnWidthAndTheCurrentText) {
    const QString words = QStringLiteral("one two three four five six seven eight nine ten");
    ZorvaText text(words, ZorvaFont::body(), ZorvaColor::textPrimary);
    // The reference is a new text asked at one width only, so it has no earlier layout to answer
    // from.
    const auto fresh = [](const QString &shown, const QFont &font, int width) {
        ZorvaText other(shown, font, ZorvaColor::textPrimary);
        return std::pair(other.shownText(width), other.heightForWidth(width));
    };
    // Five different widths, then 60, 320 and 90 again. The repeats come back after other widths
    // were asked, when a layout may be kept or already replaced.
    const int widths[] = {60, 90, 140, 200, 320, 60, 320, 90};
    for (int round = 0; round < 2; ++round) {
        for (const int width : widths) {
            // Lines and height are asked one after the other at the same width, and both must
            // belong to that width.
            EXPECT_EQ(std::pair(text.shownText(width), text.heightForWidth(width)),
                      fresh(text.text(), text.textFont(), width))
                << "round " << round << " width " << width;
        }
        // Changing both text and font between the rounds means a layout kept from the first round
        // would give wrong lines in the second.
        if (round == 0) {
            text.setText(words + QStringLiteral(" eleven twelve"));
            text.setTextFont(ZorvaFont::title());
        }
    }
}

// The lines plain wrapping breaks a text into at a width, as the text's own wrapping does.
QStringList wrappedLines(const QString &text, const QFont &font, double width) {
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks between words where it can and inside a word only where it must; another mode would
    // give other lines for long runs.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    // createLine gives an invalid line once the whole text is laid out, which ends the loop. Each
    // line needs its width set before its length is read, because the width decides how much text
    // it takes.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

// Around the width where a text stops wrapping, the lines and height are those plain wrapping
// gives: for wide and slanted glyphs, other scripts, fallback fonts and trailing spaces.
TEST(ZorvaText, WrapsAsPlainWrappingAroundItsNaturalWidth) {
    QFont slanted = ZorvaFont::title();
    slanted.setItalic(true);
    const std::pair<const char *, QFont> cases[] = {
        {"Loadable architecture \u00b7 size fits (preliminary)", ZorvaFont::caption()},
        {"mlx-community \u00b7 about 4.2 GB \u00b7 4-bit \u00b7 12K downloads", ZorvaFont::body()},
        {"fff jjj fff", slanted},
        {"Wolf", slanted},
        {"Model \U0001F600 name", ZorvaFont::body()},
        {"\u0646\u0645\u0648\u0630\u062c \u0644\u063a\u0648\u064a", ZorvaFont::body()},
        {"\u6a21\u578b\u540d\u79f0\u6d4b\u8bd5", ZorvaFont::headline()},
        {"ends with spaces   ", ZorvaFont::body()},
        {"tab\tinside", ZorvaFont::body()},
    };
    for (const auto &[utf8, font] : cases) {
        const QString words = QString::fromUtf8(utf8);
        // The advance of the whole text on one line, rounded up to a whole pixel. Slanted glyphs
        // can reach past their advance, so this is only near the width where wrapping stops.
        const int natural =
            static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(words)));
        ZorvaText text(words, font, ZorvaColor::textPrimary);
        // Tries 47 whole widths, from 6 below the natural one to 40 above it. A shortcut that
        // skips wrapping for texts that seem to fit would show up here if it set in too early or
        // too late.
        for (int width = natural - 6; width <= natural + 40; ++width) {
            const QStringList lines = wrappedLines(words, font, width);
            EXPECT_EQ(text.shownText(width), lines.join(QLatin1Char('\n')))
                << utf8 << " at " << width;
            // The height is rounded up once for all lines together, not line by line. With a
            // spacing of 16.5, three lines make 49.5 and so 50, where rounding each line would
            // give 51.
            EXPECT_EQ(text.heightForWidth(width),
                      static_cast<int>(std::ceil(lines.size() * QFontMetricsF(font).lineSpacing())))
                << utf8 << " at " << width;
        }
    }
}

// Both cards are read in the dark scheme, so the colours expected are the dark ones of the
// surface, the tint and the stroke.
TEST(ZorvaCard, FillsWithSurfaceOrTintAndKeepsTheBorder) {
    ZorvaAppearance appearance;
    appearance.setSchemeOverride(ColorScheme::dark);
    ZorvaCard plain;
    ZorvaCard tinted(16, 18, ZorvaColor::accentSoft);
    for (ZorvaCard *card : {&plain, &tinted}) {
        appearance.install(card);
        const QImage image = grabbed(*card, QSize(200, 100));
        // The middle of the card shows its fill; the middle of the top edge, read next, shows the
        // border and is held to a looser 40 per channel.
        EXPECT_TRUE(near(image.pixelColor(100, 50), card->fill().resolve(ColorScheme::dark)));
        EXPECT_TRUE(
            near(image.pixelColor(100, 0), ZorvaColor::stroke.resolve(ColorScheme::dark), 40));
    }
    EXPECT_EQ(plain.fill(), ZorvaColor::surface);
    EXPECT_EQ(tinted.fill(), ZorvaColor::accentSoft);
    EXPECT_EQ(plain.content()->contentsMargins(), QMargins(16, 16, 16, 16));
    // Padding that is not a number becomes 0 instead of reaching the layout.
    EXPECT_EQ(ZorvaCard(nan, inf).content()->contentsMargins(), QMargins(0, 0, 0, 0));
}

TEST(SectionTitle, TitleIsAHeadingAndDetailIsOptional) {
    SectionTitle bare(QStringLiteral("Models"));
    // Without a detail no text is made for it, so callers must expect null here.
    EXPECT_EQ(bare.detailText(), nullptr);
    SectionTitle detailed(QStringLiteral("Models"), QStringLiteral("12 installed"));
    ASSERT_NE(detailed.detailText(), nullptr);
    // The heading role sits on the title text itself, not on the section around it.
    QAccessibleInterface *title = QAccessible::queryAccessibleInterface(detailed.titleText());
    EXPECT_EQ(title->role(), QAccessible::Heading);
    EXPECT_EQ(title->text(QAccessible::Name), QStringLiteral("Models"));
    EXPECT_EQ(detailed.detailText()->color(), ZorvaColor::textTertiary);
}

TEST(ZorvaButtonStyle, OpacityAndScaleByStateAndTone) {
    const ZorvaPrimaryButtonStyle primary{false};
    struct Case {
        // How far the button is pressed, from 0 to 1, not a plain yes or no.
        double pressed;
        bool enabled;
        double primaryOpacity, scale, secondaryOpacity;
    };
    // Being disabled decides the opacity even while pressed: the last case has 0.4, not 0.82 or
    // 0.7. The scale follows the press alone, so it still shrinks to 0.985.
    for (const Case c : {Case{0, true, 1.0, 1.0, 1.0}, Case{1, true, 0.82, 0.985, 0.7},
                         Case{0, false, 0.4, 1.0, 0.4}, Case{1, false, 0.4, 0.985, 0.4}}) {
        ButtonConfiguration config;
        config.pressed = c.pressed;
        config.enabled = c.enabled;
        EXPECT_DOUBLE_EQ(primary.opacity(config), c.primaryOpacity);
        EXPECT_DOUBLE_EQ(primary.scale(config), c.scale);
        EXPECT_DOUBLE_EQ(ZorvaSecondaryButtonStyle{true}.opacity(config), c.secondaryOpacity);
    }

    ZorvaAppearance appearance;
    ZorvaButton destructive(QStringLiteral("Delete"), ZorvaPrimaryButtonStyle{true});
    ZorvaButton accent(QStringLiteral("Go"), ZorvaPrimaryButtonStyle{false});
    appearance.install(&destructive);
    appearance.install(&accent);
    // The point lies 10 pixels in from the left and halfway down, where the fill shows beside the
    // label. It is the true or false given to the style that picks the danger or the accent fill.
    EXPECT_TRUE(near(grabbed(destructive, QSize(200, 40)).pixelColor(10, 20),
                     ZorvaColor::dangerFill.resolve(ColorScheme::light)));
    EXPECT_TRUE(near(grabbed(accent, QSize(200, 40)).pixelColor(10, 20),
                     ZorvaColor::accentFill.resolve(ColorScheme::light)));
}

TEST(ZorvaButton, SizesFollowTheStyle) {
    ZorvaButton primary(QStringLiteral("Continue"), ZorvaPrimaryButtonStyle{});
    // The primary button grows with its row but stops at 380; the regular secondary one below has
    // no such limit.
    EXPECT_EQ(primary.maximumWidth(), 380);
    EXPECT_EQ(primary.sizeHint().height(), 40);
    EXPECT_EQ(primary.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);

    ZorvaButton regular(QStringLiteral("Cancel"), ZorvaSecondaryButtonStyle{false});
    EXPECT_EQ(regular.sizeHint().height(), 50);
    EXPECT_EQ(regular.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(regular.maximumWidth(), QWIDGETSIZE_MAX);

    ZorvaButton compact(QStringLiteral("Retry"), ZorvaSecondaryButtonStyle{true});
    const QFontMetricsF metrics(ZorvaSecondaryButtonStyle{true}.font());
    // A compact button is as wide as its label plus 24, rounded up so that the text is not cut by
    // part of a pixel. Its width policy is fixed, so a row does not stretch it.
    EXPECT_EQ(compact.sizeHint().width(),
              static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("Retry")) + 24)));
    EXPECT_EQ(compact.sizeHint().height(), 44);
    EXPECT_EQ(compact.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

TEST(ZorvaButton, DisabledAncestorPressedStateSpaceAndKeyboardFocusRing) {
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    auto *first = new ZorvaButton(QStringLiteral("One"), ZorvaPrimaryButtonStyle{});
    auto *second = new ZorvaButton(QStringLiteral("Two"), ZorvaSecondaryButtonStyle{true});
    row->addWidget(first);
    row->addWidget(second);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_TRUE(first->configuration().enabled);
    // Disabling the window reaches the button without a call on the button, and the configuration
    // handed to its style must say so.
    window.setEnabled(false);
    EXPECT_FALSE(first->configuration().enabled);
    window.setEnabled(true);

    first->setDown(true);
    EXPECT_DOUBLE_EQ(first->configuration().pressed, 1.0);
    first->setDown(false);
    EXPECT_DOUBLE_EQ(first->configuration().pressed, 0.0);

    QSignalSpy clicks(second, &QAbstractButton::clicked);
    // Puts the focus on the first button so that Tab has a place to start from. The picture of the
    // second one, taken before it has the focus, is the one both later pictures are compared with.
    first->setFocus(Qt::OtherFocusReason);
    const QImage unfocused = second->grab().toImage();
    QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_TRUE(second->hasFocus());
    const QImage ringed = second->grab().toImage();
    // Focus that came by Tab changes the picture, as the ring is drawn.
    EXPECT_NE(unfocused, ringed);
    QTest::keyClick(second, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 1);

    // Focus from a click shows no ring.
    first->setFocus(Qt::OtherFocusReason);
    QTest::mouseClick(second, Qt::LeftButton);
    ASSERT_TRUE(second->hasFocus());
    // The button has the focus, as after Tab, yet looks just as it did without it: the way the
    // focus arrived decides about the ring.
    EXPECT_EQ(second->grab().toImage(), unfocused);
    EXPECT_EQ(clicks.count(), 2);
}

TEST(IconButton, ClickableAcrossItsWholeSquareAndReadByItsLabel) {
    ZorvaAppearance appearance;
    IconButton button(QStringLiteral("trash"), QStringLiteral("Delete chat"), ZorvaColor::danger);
    appearance.install(&button);
    button.show();
    EXPECT_EQ(button.size(), QSize(44, 44));
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    // Opposite corners of the 44 by 44 square, well outside the circle, must both click.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(43, 43));
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&button)->text(QAccessible::Name),
              QStringLiteral("Delete chat"));
    EXPECT_EQ(button.symbolColor(), ZorvaColor::danger);
    // When filled, the symbol takes the colour meant for the accent and the colour passed in is
    // not used.
    EXPECT_EQ(IconButton(QStringLiteral("plus"), QStringLiteral("Add"), ZorvaColor::danger, true)
                  .symbolColor(),
              ZorvaColor::onAccent);
    // Clear unless filled: inside the circle, away from the symbol, the window shows.
    const QImage clear = button.grab().toImage();
    EXPECT_EQ(clear.pixelColor(22, 8), clear.pixelColor(0, 0));
    IconButton filled(QStringLiteral("plus"), QStringLiteral("Add"), ZorvaColor::danger, true);
    appearance.install(&filled);
    // The same point, 14 pixels above the centre, now shows the accent fill.
    EXPECT_TRUE(near(filled.grab().toImage().pixelColor(22, 8),
                     ZorvaColor::accentFill.resolve(ColorScheme::light)));
}

TEST(ZorvaBadge, TonesAndOneAccessibleElement) {
    struct Case {
        ZorvaBadge::Tone tone;
        DynamicColor foreground, background;
    };
    for (const Case &c :
         {Case{ZorvaBadge::Tone::neutral, ZorvaColor::textSecondary, ZorvaColor::surfaceRaised},
          Case{ZorvaBadge::Tone::accent, ZorvaColor::violet, ZorvaColor::accentSoft},
          Case{ZorvaBadge::Tone::success, ZorvaColor::success, ZorvaColor::successSoft},
          Case{ZorvaBadge::Tone::warning, ZorvaColor::warning, ZorvaColor::warningSoft},
          Case{ZorvaBadge::Tone::danger, ZorvaColor::danger, ZorvaColor::dangerSoft},
          Case{ZorvaBadge::Tone::cyan, ZorvaColor::cyan, ZorvaColor::surfaceRaised}}) {
        // Cyan shares its raised background with neutral, so those two differ by the foreground
        // alone.
        EXPECT_EQ(ZorvaBadge::style(c.tone).foreground, c.foreground);
        EXPECT_EQ(ZorvaBadge::style(c.tone).background, c.background);
    }
    ZorvaBadge badge(QStringLiteral("Cold"), QStringLiteral("snowflake"), ZorvaBadge::Tone::cyan);
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&badge);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Cold"));
    // Icon and text are not offered as children, so a screen reader meets one element with the
    // text as its name.
    EXPECT_EQ(a->childCount(), 0);
    ZorvaBadge huge(QString(4000, QLatin1Char('x')));
    // The width hint stops at 360 however long the text is, and the badge must still paint at that
    // size.
    EXPECT_LE(huge.sizeHint().width(), 360);
    (void)grabbed(huge, huge.sizeHint());
}

TEST(MetricTile, PlaceholderUnitAndSpokenValue) {
    struct Case {
        std::optional<QString> value, unit;
        QString shown, spoken;
        bool unitShown;
    };
    // A missing value shows a dash, hides the unit although one was given, and is spoken as words.
    // With a value, the unit is spoken after it: 42 and ms give "42 ms".
    const QString ms = QStringLiteral("ms");
    for (const Case &c :
         {Case{std::nullopt, ms, QStringLiteral("—"), QStringLiteral("not available"), false},
          Case{QStringLiteral("42"), ms, QStringLiteral("42"), QStringLiteral("42 ms"), true},
          Case{QStringLiteral("42"), std::nullopt, QStringLiteral("42"), QStringLiteral("42"),
               false}}) {
        MetricTile tile(QStringLiteral("Latency"), c.value, c.unit);
        EXPECT_EQ(tile.shownValue(), c.shown);
        EXPECT_EQ(tile.spokenValue(), c.spoken);
        EXPECT_EQ(tile.showsUnit(), c.unitShown);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&tile);
        EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Latency"));
        EXPECT_EQ(a->text(QAccessible::Value), c.spoken);
        EXPECT_EQ(a->childCount(), 0);
    }
}

TEST(MetricTile, DigitsRollOnlyInsideAnAnimatedChange) {
    MetricTile tile(QStringLiteral("Tokens"), QStringLiteral("10"));
    // Set outside an animated change, the new value is simply there.
    tile.setValue(QStringLiteral("11"));
    EXPECT_FALSE(tile.isRolling());
    // The call runs the change inside an animation, and only there does the same setter start the
    // digits rolling.
    withZorvaMotion(ZorvaMotion::standard(), false, [&] { tile.setValue(QStringLiteral("12")); });
    EXPECT_TRUE(tile.isRolling());
    // Losing the value ends the roll at once, since the dash has no digits to roll to.
    tile.setValue(std::nullopt);
    EXPECT_FALSE(tile.isRolling());
    EXPECT_EQ(tile.shownValue(), QStringLiteral("—"));
}

TEST(ProviderMark, GeometryFromItsSizeAndHidden) {
    ProviderMark mark(QStringLiteral("OA"), ZorvaColor::violet, 40);
    EXPECT_EQ(mark.size(), QSize(40, 40));
    // Both measures scale with the size: 0.28 of 40 is 11.2 for the corner, and 0.38 of 40 is 15.2
    // for the initials.
    EXPECT_DOUBLE_EQ(mark.cornerRadius(), 11.2);
    EXPECT_DOUBLE_EQ(mark.initialsPointSize(), 15.2);
    // Hidden from screen readers, though it is painted.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&mark)->state().invisible);
    // An unusable size gives an empty mark that can still be grabbed.
    for (double bad : {nan, -1.0, 0.0}) {
        ProviderMark broken(QStringLiteral("X"), ZorvaColor::violet, bad);
        EXPECT_EQ(broken.size(), QSize(0, 0));
        (void)broken.grab();
    }
}

TEST(ZorvaProgressBar, FillStubClampAndSpokenPercent) {
    struct Case {
        double fraction;
        double fill;
        int percent;
    };
    // Fractions are held between 0 and 1, with NaN taken as 0. On a bar 200 wide, 0.456 fills 91.2
    // and reads 46 percent, rounded from 45.6. 0.01 would fill 2, so the shortest fill of 6 is
    // drawn instead, while the percent stays at the true 1.
    for (const Case &c : {Case{0, 6, 0}, Case{-0.5, 6, 0}, Case{nan, 6, 0}, Case{0.456, 91.2, 46},
                          Case{1, 200, 100}, Case{3, 200, 100}, Case{inf, 200, 100},
                          Case{-inf, 6, 0}, Case{0.01, 6, 1}}) {
        EXPECT_DOUBLE_EQ(ZorvaProgressBar::fillWidth(c.fraction, 200), c.fill) << c.fraction;
        EXPECT_EQ(ZorvaProgressBar::percent(c.fraction), c.percent) << c.fraction;
    }
    ZorvaProgressBar bar(0.456);
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&bar);
    EXPECT_EQ(a->role(), QAccessible::ProgressBar);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Progress"));
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("46 percent"));
    EXPECT_EQ(bar.height(), 6);
}

TEST(BusyIndicator, MovesWithTheClockAndHoldsStillAtAFrozenTime) {
    BusyIndicator busy(QStringLiteral("Saving"));
    busy.resize(60, 20);
    busy.show();
    // Equal minimum and maximum of 0 are how a QProgressBar is told to show work of unknown
    // length.
    EXPECT_EQ(busy.minimum(), 0);
    EXPECT_EQ(busy.maximum(), 0);
    EXPECT_EQ(busy.maximumWidth(), 60);
    EXPECT_EQ(busy.accessibleName(), QStringLiteral("Saving"));
    // Repaints before grabbing, so the picture belongs to the current time of the animation.
    const auto picture = [&] {
        busy.repaint();
        return busy.grab().toImage();
    };
    const QImage first = picture();
    // Waits until a picture differs instead of sleeping for a set time, so a slow machine only
    // takes longer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return picture() != first; }, 5'000));

    // Held: every animation of the style stands paused at the frozen time.
    const auto heldAt = [](const QWidget &widget, int ms) {
        const auto animations =
            widget.findChildren<QAbstractAnimation *>(Qt::FindDirectChildrenOnly);
        return !animations.empty() &&
               std::ranges::all_of(animations, [&](const QAbstractAnimation *animation) {
                   return animation->state() == QAbstractAnimation::Paused &&
                          animation->currentTime() == ms;
               });
    };
    // The frozen time is set on Timeline itself, not on this widget, which is why the second
    // indicator below is held by it too.
    Timeline::setFrozenTime(0.0);
    const QImage held = picture();
    EXPECT_TRUE(heldAt(busy, 0));
    // Two pictures taken one after the other are equal only if nothing moves between them.
    EXPECT_EQ(picture(), held);
    // Another widget starting at the frozen time shows the same phase.
    BusyIndicator other(QString{});
    other.resize(60, 20);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.repaint();
    EXPECT_TRUE(heldAt(other, 0));
    other.repaint();
    EXPECT_EQ(other.grab().toImage(), held);

    // Releases the shared clock, which also lets indicators in later tests move; the picture must
    // then change again.
    Timeline::setFrozenTime(std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([&] { return picture() != held; }, 5'000));
}

TEST(ZorvaBackdrop, AStillSeedSevenSkyBehindTheView) {
    QWidget view;
    // Made before the backdrop, so finding the backdrop first among the children proves it was
    // moved beneath what was already there.
    auto *content = new QWidget(&view);
    Starfield *backdrop = zorvaBackdrop(&view, 0.6);
    view.resize(300, 200);
    view.show();
    // Lets the resize and show events run, after which the backdrop covers the whole view.
    QApplication::processEvents();
    EXPECT_EQ(backdrop->geometry(), view.rect());
    EXPECT_EQ(backdrop->seed(), 7U);
    EXPECT_FALSE(backdrop->twinkle());
    EXPECT_DOUBLE_EQ(backdrop->density(), 0.6);
    EXPECT_EQ(view.children().indexOf(backdrop), 0); // lowest in the stacking order
    (void)content;
}

} // namespace controlTests
} // namespace
} // namespace zorva::design

namespace zorva::design {
namespace {

// Follows the choice through a click, the arrow keys and calls from code, with one spy counting
// the changes over the whole test.
TEST(SegmentedControl, ClicksAndArrowKeysChooseOneSegment) {
    SegmentedControl control(
        {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
    control.show();
    QSignalSpy changed(&control, &SegmentedControl::currentChanged);
    EXPECT_EQ(control.current(), 0);
    EXPECT_TRUE(control.segment(0)->isChecked());

    QTest::mouseClick(control.segment(2), Qt::LeftButton);
    EXPECT_EQ(control.current(), 2);
    EXPECT_FALSE(control.segment(0)->isChecked());
    QTest::keyClick(&control, Qt::Key_Left);
    EXPECT_EQ(control.current(), 1);
    QTest::keyClick(&control, Qt::Key_Right);
    // The second step to the right starts from the last segment, so the choice stays there and
    // does not wrap round to the first.
    QTest::keyClick(&control, Qt::Key_Right);
    EXPECT_EQ(control.current(), 2);
    control.setCurrent(2);
    // There is no segment 7, so the call leaves the choice as it was.
    control.setCurrent(7);
    EXPECT_EQ(control.current(), 2);
    // Click to 2, left to 1, right to 2: three changes. The arrow at the end, the choice already
    // made and the one out of range send no signal.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(control.segment(3), nullptr);
}

TEST(Dialogs, AConfirmationDefaultsToCancelAndConfirmsOnlyByItsButton) {
    QWidget parent;
    parent.show();
    int confirmed = 0;
    // The call returns while the box is still open; the answer comes later through the callback,
    // so whatever it captures must outlive the box.
    QMessageBox *box =
        confirmAction(&parent, QStringLiteral("Delete?"), QStringLiteral("Gone."),
                      QStringLiteral("Delete"), ConfirmKind::destructive, [&] { ++confirmed; });
    auto *cancel = box->findChild<QPushButton *>(QStringLiteral("cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(box->defaultButton(), cancel);
    EXPECT_EQ(box->escapeButton(), cancel);
    // The destructive kind gives the confirming button the role that marks it as such, while
    // Return and Escape both stay with cancel.
    EXPECT_EQ(box->buttonRole(box->findChild<QPushButton *>(QStringLiteral("confirm"))),
              QMessageBox::DestructiveRole);
    // Turns null when the box is deleted, so the test can watch for that without touching a dead
    // pointer.
    QPointer<QMessageBox> watched(box);
    QTest::keyClick(box, Qt::Key_Escape);
    // The box deletes itself once dismissed, but not necessarily within the key press, hence the
    // wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }));
    EXPECT_EQ(confirmed, 0);

    box = confirmAction(&parent, QStringLiteral("Send?"), {}, QStringLiteral("Send"),
                        ConfirmKind::plain, [&] { ++confirmed; });
    box->findChild<QPushButton *>(QStringLiteral("confirm"))->click();
    EXPECT_EQ(confirmed, 1);
}

TEST(Dialogs, APromptGivesTheTrimmedTextAndRefusesABlankOne) {
    QWidget parent;
    parent.show();
    std::vector<QString> given;
    QDialog *dialog = promptForText(&parent, QStringLiteral("Rename"), QStringLiteral("Name"),
                                    QStringLiteral("Old"), QStringLiteral("Rename"),
                                    [&](const QString &text) { given.push_back(text); });
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("prompt-field"));
    auto *accept = dialog->findChild<QPushButton *>(QStringLiteral("accept"));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(accept, nullptr);
    // The old name starts out selected, so typing replaces it.
    EXPECT_EQ(field->selectedText(), QStringLiteral("Old"));
    // Spaces alone count as blank, and the accepting button is disabled while the field holds
    // nothing else.
    field->setText(QStringLiteral("   "));
    EXPECT_FALSE(accept->isEnabled());
    field->setText(QStringLiteral("  New name "));
    EXPECT_TRUE(accept->isEnabled());
    // Return in the field accepts as the button would, and the callback gets the text without the
    // spaces around it, once.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(given, std::vector<QString>{QStringLiteral("New name")});
}

TEST(Dialogs, APromptThatAcceptsBlanksLeavesTheCheckToItsCaller) {
    QWidget parent;
    parent.show();
    std::vector<QString> given;
    QDialog *dialog = promptForText(
        &parent, QStringLiteral("New project"), QStringLiteral("A message."), {},
        QStringLiteral("Create"), [&](const QString &text) { given.push_back(text); },
        PromptLook{.placeholder = QStringLiteral("Name"), .acceptsBlank = true});
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("prompt-field"));
    auto *accept = dialog->findChild<QPushButton *>(QStringLiteral("accept"));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Name"));
    field->setText(QStringLiteral("  "));
    // With blanks accepted, the button stays enabled for a field of spaces.
    EXPECT_TRUE(accept->isEnabled());
    accept->click();
    // The text is trimmed here too, so the caller gets an empty text, not two spaces, and has to
    // decide for itself what that means.
    EXPECT_EQ(given, std::vector<QString>{QString()});
}

} // namespace
} // namespace zorva::design
