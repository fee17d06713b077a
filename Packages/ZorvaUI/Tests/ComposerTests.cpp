/*
 * Drives the composer through a ComposerOwner and checks both what reaches the owner and what the
 * widgets show. Keys, clicks and drops go in at the widgets, pass through the bound members to the
 * owner's values, and come back to the widgets by a redraw; changes from outside go through
 * change. Imports and pastes finish later, so the tests run the event loop with waitUntil until
 * the returned handle, or the owner's drafts and errors, show the result. Visibility and focus
 * checks need settle first, since it shows the frame. The clipboard is shared by the whole
 * application, so the tests that fill it clear it at their end.
 */
#include "ComposerTestSupport.hpp"
#include "ZorvaDesign/Components/SymbolButton.hpp"
#include "ZorvaDesign/Components/TextButton.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaPersistence/Tests/TemporaryDirectory.hpp"
#include "ZorvaUI/Chat/Attachments/AttachmentImporter.hpp"
#include "ZorvaUI/Chat/Attachments/CameraCapture.hpp"
#include "ZorvaUI/Chat/Composer/ChipButton.hpp"
#include "ZorvaUI/Chat/Composer/ComposerAttachments.hpp"
#include "ZorvaUI/Chat/Composer/ComposerField.hpp"
#include "ZorvaUI/Chat/Composer/ContextMeter.hpp"
#include "ZorvaUI/Chat/Composer/DraftStrip.hpp"
#include "ZorvaUI/Chat/Composer/InputRow.hpp"
#include "ZorvaUI/Chat/Dictation/Dictation.hpp"
#include "ZorvaUI/Chat/Dictation/DictationBar.hpp"
#include "ZorvaUI/Shared/ZorvaJPEGData.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Tests/AttachmentSamples.hpp"

#include <QClipboard>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPdfWriter>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QUrl>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace composerTests {

namespace fs = std::filesystem;
using persistence::AttachmentKind;
using persistence::testing::TemporaryDirectory;
using persistence::testing::writeFile;
using testing::ComposerOwner;
using testing::fileDraft;
using testing::imageDraft;
using testing::waitUntil;
using ImportError = AttachmentImporter::ImportError;

// Held as a std::string so that the expected messages below can join it to literals with +.
const std::string limitMessage = ComposerAttachments::limitMessage;

// The iterator range carries zero bytes into the string, where a C string would end at the first
// one.
void writeBytes(const fs::path &path, const std::vector<std::uint8_t> &bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// ---- The field and the Return key ----

struct ReturnCase {
    // Becomes the end of the test's name, so it has to be unique in the table and made of letters
    // and digits.
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // True for the presses that the system repeats while a key is held down.
    bool autoRepeat;
    // No row sets both this and breaksLine. With both false the key is swallowed: nothing is sent
    // and the text stays "hi".
    bool sends;
    bool breaksLine;
};

class ComposerReturn : public ::testing::TestWithParam<ReturnCase> {};

// Types "hi", presses one key and compares the number of sends and the text. The owner's sent hook
// is unset, so a send does not empty the text and "hi" is still there to compare.
TEST_P(ComposerReturn, SendsOrBreaksTheLine) {
    const ReturnCase &row = GetParam();
    ComposerOwner owner;
    owner.settle();
    QTest::keyClicks(owner.composer->field(), QStringLiteral("hi"));
    // Typing has to reach the owner through the text binding first; without it the checks below
    // would say nothing about the key.
    ASSERT_EQ(owner.text, "hi");
    // Built by hand because QTest::keyClick has no parameter for auto-repeat.
    QKeyEvent press(QEvent::KeyPress, row.key, row.modifiers, QString(), row.autoRepeat);
    // sendEvent returns once the field has handled the press, so the results can be read without
    // waiting.
    QApplication::sendEvent(owner.composer->field(), &press);
    EXPECT_EQ(owner.sends, row.sends ? 1 : 0);
    EXPECT_EQ(owner.text, row.breaksLine ? "hi\n" : "hi");
}

// Shift or Alt turns Return into a line break, while Control and Meta still send. Enter on the
// keypad follows the same rule, so its keypad modifier must not be taken for one that changes the
// meaning. A held Return sends nothing, so that one long press cannot send again and again.
INSTANTIATE_TEST_SUITE_P(
    Keys, ComposerReturn,
    ::testing::Values(
        ReturnCase{"Return", Qt::Key_Return, Qt::NoModifier, false, true, false},
        ReturnCase{"ShiftReturn", Qt::Key_Return, Qt::ShiftModifier, false, false, true},
        ReturnCase{"AltReturn", Qt::Key_Return, Qt::AltModifier, false, false, true},
        ReturnCase{"CtrlReturn", Qt::Key_Return, Qt::ControlModifier, false, true, false},
        ReturnCase{"MetaReturn", Qt::Key_Return, Qt::MetaModifier, false, true, false},
        ReturnCase{"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier, false, true, false},
        ReturnCase{"ShiftKeypadEnter", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, false,
                   false, true},
        ReturnCase{"HeldReturn", Qt::Key_Return, Qt::NoModifier, true, false, false}),
    [](const ::testing::TestParamInfo<ReturnCase> &row) { return row.param.name; });

TEST(ComposerField, ReturnWithoutContentOrWhileGeneratingSendsNothing) {
    ComposerOwner owner;
    owner.settle();
    QTest::keyClicks(owner.composer->field(), QStringLiteral("  "));
    // Adds a line break, so the plain Return after it meets text made of two spaces and a newline,
    // which is still blank.
    QTest::keyClick(owner.composer->field(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(owner.composer->field(), Qt::Key_Return);
    EXPECT_EQ(owner.sends, 0);
    // The refused Return leaves no trace: the one newline is from Shift+Return.
    EXPECT_EQ(owner.text, "  \n");
    EXPECT_FALSE(owner.composer->canSend());

    // A no-break space and a Unicode line separator count as blank too, so a test for ASCII spaces
    // alone would not be enough.
    owner.change([](ComposerOwner &o) { o.text = "\u00A0\u2028 "; });
    EXPECT_FALSE(owner.composer->canSend());
    owner.change([](ComposerOwner &o) {
        o.text = "";
        // One attachment is content enough, even with empty text.
        o.drafts.push_back(fileDraft(AttachmentKind::text, "notes.txt"));
    });
    EXPECT_TRUE(owner.composer->canSend());
    QTest::keyClick(owner.composer->field(), Qt::Key_Return);
    EXPECT_EQ(owner.sends, 1);

    // Text and draft are both present now, so only the running generation can hold the send back.
    // The count stays at 1, from the send before.
    owner.change([](ComposerOwner &o) {
        o.text = "ready";
        o.generating = true;
    });
    QTest::keyClick(owner.composer->field(), Qt::Key_Return);
    EXPECT_EQ(owner.sends, 1);
    EXPECT_EQ(owner.text, "ready");
}

// Adds lines one at a time and follows the field's height. Up to eight lines each new one adds
// exactly one line height; beyond that the text grows on and the height stands still.
TEST(ComposerField, GrowsToEightLinesThenScrolls) {
    ComposerOwner owner;
    owner.settle();
    ComposerField *field = owner.composer->field();
    const int lineHeight = field->fontMetrics().lineSpacing();
    EXPECT_EQ(field->shownLines(), 1);
    // One line of text with the padding counted twice, above and below it.
    EXPECT_EQ(field->height(), lineHeight + 2 * ComposerField::verticalPadding);
    int previous = field->height();
    for (int line = 2; line <= 8; ++line) {
        QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(field, QStringLiteral("line"));
        EXPECT_EQ(field->shownLines(), line);
        EXPECT_EQ(field->height(), previous + lineHeight);
        previous = field->height();
    }
    for (int line = 9; line <= 11; ++line) {
        QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(field, QStringLiteral("line"));
    }
    // Lets pending layout work run before the line count and the scroll range are read.
    QApplication::processEvents();
    EXPECT_EQ(field->lineCount(), 11);
    // All 11 lines are in the document, but only 8 are shown; the scroll bar's range covers the
    // rest.
    EXPECT_EQ(field->shownLines(), 8);
    EXPECT_EQ(field->height(), previous);
    EXPECT_GT(field->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(owner.sends, 0);

    // The owner empties the text after a send: one line again.
    owner.change([](ComposerOwner &o) { o.text.clear(); });
    // The owner's empty string has to reach the field by the redraw, and the height has to shrink
    // with it.
    EXPECT_EQ(field->toPlainText(), QString());
    EXPECT_EQ(field->shownLines(), 1);
}

TEST(ComposerField, FocusOutlineFollowsTheField) {
    ComposerOwner owner;
    owner.settle();
    // A widget gets the keyboard focus only in the active window.
    owner.frame()->activateWindow();
    auto *row = owner.composer->findChild<InputRow *>();
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(owner.composer->focused());
    owner.composer->field()->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(owner.composer->focused());
    EXPECT_TRUE(row->focused());
    // The animation is dereferenced next, so the test has to stop here if the focus change started
    // none.
    ASSERT_NE(row->animation(), nullptr);
    EXPECT_EQ(row->animation()->preset(), design::ZorvaMotion::quick());
    // The quick animation runs on the event loop, so its end has to be waited for.
    waitUntil([&] { return row->focusProgress() == 1.0; });

    // From here a focus change has to pick the reduced preset. The setting is read when the
    // animation starts, which is why another focus change follows.
    owner.appearance().setReduceMotionOverride(true);
    owner.composer->sendButton()->setFocus(Qt::TabFocusReason);
    owner.change([](ComposerOwner &o) { o.text = "x"; });
    // Takes the focus away from the field, which is the change that the outline has to follow with
    // the reduced preset.
    owner.composer->attachButton()->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(row->focused());
    ASSERT_NE(row->animation(), nullptr);
    EXPECT_EQ(row->animation()->preset(), design::ZorvaMotion::reduced());
}

// ---- The send and stop button ----

struct ButtonCase {
    const char *name;
    std::string text;
    // Adds one text attachment, so that a row can have content without text.
    bool draft;
    bool generating;
    // sendButton() gives the button in both states, so the object name, label, symbol and fill
    // together tell whether it stands for send or stop.
    const char *objectName;
    const char *label;
    const char *symbol;
    design::DynamicColor fill;
    bool enabled;
    // Counted after one press of Space. A disabled button ignores the key, so its rows expect 0
    // here and in stops.
    int sends;
    int stops;
};

class ComposerSendButton : public ::testing::TestWithParam<ButtonCase> {};

// Puts the owner in the row's state, checks the button's look, then presses it once from the
// keyboard. The counters show which callback ran and that the other did not.
TEST_P(ComposerSendButton, ShowsTheStateAndCallsBack) {
    const ButtonCase &row = GetParam();
    ComposerOwner owner;
    // All values are set in one edit, so the button is redrawn once, from the complete state.
    owner.change([&](ComposerOwner &o) {
        o.text = row.text;
        o.generating = row.generating;
        if (row.draft) {
            o.drafts.push_back(fileDraft(AttachmentKind::text, "a.txt"));
        }
    });
    owner.settle();
    design::SymbolButton *button = owner.composer->sendButton();
    EXPECT_EQ(button->objectName().toStdString(), row.objectName);
    EXPECT_EQ(button->accessibleName().toStdString(), row.label);
    EXPECT_EQ(button->symbol().toStdString(), row.symbol);
    // The fill is an optional and is dereferenced on the next line, so a missing one has to end
    // the test here.
    ASSERT_TRUE(button->discFill().has_value());
    EXPECT_EQ(*button->discFill(), row.fill);
    EXPECT_EQ(button->isEnabled(), row.enabled);
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(owner.sends, row.sends);
    EXPECT_EQ(owner.stops, row.stops);
    EXPECT_EQ(owner.text, row.text) << "the composer never empties the text itself";
}

using design::ZorvaColor;
// Blank text is treated as no text: " \n\t" leaves the button disabled in strokeStrong. A draft
// alone enables it. Generating outranks content: with "more" in the field the button still stops,
// giving 0 sends and 1 stop.
INSTANTIATE_TEST_SUITE_P(
    States, ComposerSendButton,
    ::testing::Values(ButtonCase{"Empty", "", false, false, "composer-send", "Send", "arrow.up",
                                 ZorvaColor::strokeStrong, false, 0, 0},
                      ButtonCase{"Spaces", " \n\t", false, false, "composer-send", "Send",
                                 "arrow.up", ZorvaColor::strokeStrong, false, 0, 0},
                      ButtonCase{"Text", "hello", false, false, "composer-send", "Send", "arrow.up",
                                 ZorvaColor::accentFill, true, 1, 0},
                      ButtonCase{"DraftOnly", "", true, false, "composer-send", "Send", "arrow.up",
                                 ZorvaColor::accentFill, true, 1, 0},
                      ButtonCase{"Generating", "", false, true, "composer-stop", "Stop generating",
                                 "stop.fill", ZorvaColor::dangerFill, true, 0, 1},
                      ButtonCase{"GeneratingWithText", "more", false, true, "composer-stop",
                                 "Stop generating", "stop.fill", ZorvaColor::dangerFill, true, 0,
                                 1}),
    [](const ::testing::TestParamInfo<ButtonCase> &row) { return row.param.name; });

// ---- The control row ----

TEST(ComposerControls, ModelChipNamesTheModelAndOpensThePicker) {
    // Follows the chip through two states: a known model with a vendor, then a bare name with no
    // model info behind it.
    ComposerOwner owner;
    owner.change([](ComposerOwner &o) {
        o.ref = core::ModelRef(core::ProviderKind::openRouter, "mistralai/mistral-large");
        o.model = core::ModelInfo{.ref = o.ref,
                                  .displayName = "Mistral Large",
                                  .source = core::MetadataSource::user(),
                                  .vendor = "mistralai"};
        // The chip's label follows this value and not the model info's display name; the second
        // half of the test sets the two apart.
        o.modelName = "Mistral Large";
    });
    owner.settle();
    ChipButton *chip = owner.composer->modelChip();
    EXPECT_EQ(chip->objectName(), QStringLiteral("composer-model"));
    EXPECT_EQ(chip->label(), QStringLiteral("Mistral Large"));
    EXPECT_EQ(chip->accessibleName(), QStringLiteral("Model: Mistral Large"));
    EXPECT_EQ(chip->accessibleDescription(), QStringLiteral("Opens the model picker"));
    // The logo is an optional that is read on the following lines, so the test stops here without
    // one.
    ASSERT_TRUE(chip->look().logo.has_value());
    EXPECT_EQ(chip->look().logo->provider, core::ProviderKind::openRouter);
    // The vendor is taken from the model info. It goes away below when the info is reset, although
    // ref still names the same model.
    EXPECT_EQ(chip->look().logoVendor, std::optional<std::string>("mistralai"));
    EXPECT_GE(chip->height(), ChipButton::minimumHeight);
    chip->setFocus(Qt::TabFocusReason);
    // Space on the focused chip calls onPickModel, which the owner only counts; no picker opens
    // here.
    QTest::keyClick(chip, Qt::Key_Space);
    EXPECT_EQ(owner.picks, 1);

    // Without model info the chip has no vendor for its logo, but it can still name the model,
    // since the name is bound separately.
    owner.change([](ComposerOwner &o) {
        o.model.reset();
        o.modelName = "gpt-unknown";
    });
    EXPECT_EQ(chip->look().logoVendor, std::nullopt);
    EXPECT_EQ(chip->accessibleName(), QStringLiteral("Model: gpt-unknown"));
}

struct ControlCase {
    const char *name;
    // With nullopt the owner hands the composer no binding, which hides the toggle. Either bool
    // shows it and gives its state.
    std::optional<bool> thinking;
    core::ProviderKind provider;
    // No row expects both this and the badge.
    bool toggle;
    bool badge;
};

class ComposerThinking : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ComposerThinking, ShowsTheToggleOrTheBadgeOrNothing) {
    const ControlCase &row = GetParam();
    ComposerOwner owner;
    owner.change([&](ComposerOwner &o) {
        o.thinking = row.thinking;
        o.ref = core::ModelRef(row.provider, "some-model");
    });
    // isVisible is true only when the window is shown as well, so the frame has to be up before
    // the checks.
    owner.settle();
    EXPECT_EQ(owner.composer->thinkingToggle()->isVisible(), row.toggle);
    EXPECT_EQ(owner.composer->onDeviceBadge()->isVisible(), row.badge);
    // Text and tone are checked in every row, also where the badge is hidden.
    EXPECT_EQ(owner.composer->onDeviceBadge()->text(), QStringLiteral("On device"));
    EXPECT_EQ(owner.composer->onDeviceBadge()->tone(), design::ZorvaBadge::Tone::success);
}

// The badge stands for a model on the device, mlx or appleFoundation here, but gives way to the
// toggle: mlx with thinking shows the toggle alone. A cloud model without thinking shows neither.
INSTANTIATE_TEST_SUITE_P(
    Models, ComposerThinking,
    ::testing::Values(
        ControlCase{"CloudNoThinking", std::nullopt, core::ProviderKind::openAI, false, false},
        ControlCase{"LocalNoThinking", std::nullopt, core::ProviderKind::mlx, false, true},
        ControlCase{"SystemModel", std::nullopt, core::ProviderKind::appleFoundation, false, true},
        ControlCase{"CloudThinking", false, core::ProviderKind::anthropic, true, false},
        ControlCase{"LocalThinking", true, core::ProviderKind::mlx, true, false}),
    [](const ::testing::TestParamInfo<ControlCase> &row) { return row.param.name; });

TEST(ComposerControls, ThinkingToggleFlipsTheBinding) {
    ComposerOwner owner;
    // Starting from false and not from nullopt is what makes the toggle appear at all.
    owner.change([](ComposerOwner &o) { o.thinking = false; });
    owner.settle();
    ChipButton *toggle = owner.composer->thinkingToggle();
    EXPECT_EQ(toggle->objectName(), QStringLiteral("composer-thinking"));
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Thinking mode"));
    // Passes for an empty value as well as for "Off", so an unset property is accepted in the off
    // state.
    EXPECT_EQ(toggle->property("zorvaAccessibleValue").toString().isEmpty() ||
                  toggle->property("zorvaAccessibleValue").toString() == QStringLiteral("Off"),
              true);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->look().fill, ZorvaColor::surfaceRaised);
    EXPECT_EQ(toggle->look().foreground, ZorvaColor::textSecondary);
    toggle->setFocus(Qt::TabFocusReason);
    // The press runs the whole circle before it returns: the chip writes through the binding, the
    // owner stores the value and redraws, and the chip takes its checked state and colours from
    // the owner.
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_EQ(owner.thinking, std::optional<bool>(true));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggle->look().fill, ZorvaColor::accentFill);
    EXPECT_EQ(toggle->look().foreground, ZorvaColor::onAccent);
    // A second press has to go back to false, not to nullopt, which would remove the toggle.
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_EQ(owner.thinking, std::optional<bool>(false));
    EXPECT_FALSE(toggle->isChecked());
}

// ---- The context meter ----

struct MeterCase {
    double fraction;
    const char *text;
    design::DynamicColor color;
    // The expected result of shownShare. It is the fraction itself, except that the smallest
    // values in the table are raised to 0.02.
    double share;
};

TEST(ContextMeter, PercentColourAndArcFollowTheFraction) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Percentages round to the nearest whole: 0.004 gives 0% and 0.005 gives 1%. The steps include
    // their upper end, so 0.7 is still cyan and 0.9 still warning. NaN and both infinities count
    // as 0, so an infinite fraction reads 0% in cyan and not 100% in red.
    const std::vector<MeterCase> rows = {
        {0, "0%", ZorvaColor::cyan, 0.02},      {0.004, "0%", ZorvaColor::cyan, 0.02},
        {0.005, "1%", ZorvaColor::cyan, 0.02},  {0.42, "42%", ZorvaColor::cyan, 0.42},
        {0.7, "70%", ZorvaColor::cyan, 0.7},    {0.71, "71%", ZorvaColor::warning, 0.71},
        {0.9, "90%", ZorvaColor::warning, 0.9}, {0.95, "95%", ZorvaColor::danger, 0.95},
        {1, "100%", ZorvaColor::danger, 1},     {nan, "0%", ZorvaColor::cyan, 0.02},
        {inf, "0%", ZorvaColor::cyan, 0.02},    {-inf, "0%", ZorvaColor::cyan, 0.02},
    };
    for (const MeterCase &row : rows) {
        SCOPED_TRACE(row.fraction);
        // The three functions are static, so the table runs without making a widget for each row.
        EXPECT_EQ(ContextMeter::text(row.fraction).toStdString(), row.text);
        EXPECT_EQ(ContextMeter::color(row.fraction), row.color);
        EXPECT_DOUBLE_EQ(ContextMeter::shownShare(row.fraction), row.share);
    }
    ContextMeter meter(0.42);
    EXPECT_EQ(meter.accessibleName(), QStringLiteral("Context window"));
    EXPECT_EQ(meter.property("zorvaAccessibleValue").toString(),
              QStringLiteral("About 42 percent used, estimated"));
    // A NaN handed to a live meter has to come out as 0 in the spoken text as well, not only in
    // the static functions.
    meter.setFraction(nan);
    EXPECT_EQ(meter.property("zorvaAccessibleValue").toString(),
              QStringLiteral("About 0 percent used, estimated"));
}

TEST(ContextMeter, TheComposerHandsItTheFraction) {
    ComposerOwner owner;
    // change redraws at once, and the refresh passes the fraction on, so neither settle nor a
    // shown frame is needed.
    owner.change([](ComposerOwner &o) { o.fraction = 0.93; });
    EXPECT_DOUBLE_EQ(owner.composer->contextMeter()->fraction(), 0.93);
}

// ---- Dictation ----

TEST(ComposerDictation, TheBarFollowsTheStateAndTheTranscriptFillsTheField) {
    // The test writes the state straight into the composer's Dictation object, with no sound
    // involved, and reads the results from the bar and the owner's text.
    ComposerOwner owner;
    owner.settle();
    Dictation &dictation = owner.composer->dictation();
    DictationBar *bar = owner.composer->dictationBar();
    EXPECT_FALSE(dictation.isRecording());
    EXPECT_FALSE(bar->isVisible());

    owner.change([](ComposerOwner &o) { o.text = "typed"; });
    // A transcript that empties while nothing records leaves the text alone.
    dictation.setTranscript("");
    EXPECT_EQ(owner.text, "typed");

    // The bar shows with the recording state alone, before there is a transcript. Its notice
    // follows the on-device flag and changes while the recording runs.
    dictation.setIsRecording(true);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->notice().toStdString(), Dictation::cloudNotice);
    dictation.setOnDevice(true);
    EXPECT_EQ(bar->notice().toStdString(), Dictation::onDeviceNotice);
    EXPECT_TRUE(bar->isAnimating());

    // The prefix has to be set before the transcript arrives, because the text is written as
    // prefix plus transcript. "Note: " and "first" give "Note: first", which replaces the "typed"
    // from before.
    dictation.setPrefix("Note: ");
    dictation.setTranscript("first");
    EXPECT_EQ(owner.text, "Note: first");
    // Each transcript replaces the one before: the text becomes "Note: first words", not "Note:
    // firstfirst words".
    dictation.setTranscript("first words");
    EXPECT_EQ(owner.text, "Note: first words");
    EXPECT_EQ(owner.composer->field()->toPlainText(), QStringLiteral("Note: first words"));
    // During a recording an emptied transcript does reach the text, and only the prefix is left.
    dictation.setTranscript("");
    EXPECT_EQ(owner.text, "Note: ");

    dictation.setIsRecording(false);
    // A transcript that arrives after the recording has stopped is still written, so the last
    // words are kept even though the bar is gone.
    dictation.setTranscript("late");
    EXPECT_EQ(owner.text, "Note: late");
    EXPECT_FALSE(bar->isVisible());

    // Done is there and changes nothing.
    dictation.setIsRecording(true);
    QTest::mouseClick(bar->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(dictation.isRecording());
}

TEST(ComposerDictation, TheWaveformIsStillUnderReduceMotion) {
    ComposerOwner owner;
    // Set before the recording starts, so the bar comes up still instead of having to stop.
    owner.appearance().setReduceMotionOverride(true);
    owner.settle();
    owner.composer->dictation().setIsRecording(true);
    EXPECT_TRUE(owner.composer->dictationBar()->isVisible());
    EXPECT_FALSE(owner.composer->dictationBar()->isAnimating());
}

// A setter given the value it already holds emits nothing. The first four writes repeat the
// starting values and leave the count at 0; then two writes of "a" raise it to 1, not 2.
TEST(ComposerDictation, EqualWritesSignalNothing) {
    Dictation dictation;
    int signals = 0;
    // The braced list needs one common type, so it compiles only while the four signals have the
    // same signature.
    for (auto signal : {&Dictation::isRecordingChanged, &Dictation::transcriptChanged,
                        &Dictation::onDeviceChanged, &Dictation::prefixChanged}) {
        QObject::connect(&dictation, signal, [&] { ++signals; });
    }
    dictation.setIsRecording(false);
    dictation.setTranscript("");
    dictation.setOnDevice(false);
    dictation.setPrefix("");
    EXPECT_EQ(signals, 0);
    dictation.setPrefix("a");
    dictation.setPrefix("a");
    EXPECT_EQ(signals, 1);
}

// ---- Attachments ----

class ComposerAttachmentsTest : public ::testing::Test {
protected:
    // Returns the path, so that a sample can be made and put into an import list in one step.
    fs::path write(const std::string &name, const std::vector<std::uint8_t> &bytes) {
        const fs::path path = folder / name;
        writeBytes(path, bytes);
        return path;
    }
    fs::path writeText(const std::string &name, const std::string &text) {
        const fs::path path = folder / name;
        writeFile(path, text);
        return path;
    }
    // Makes a real one-page PDF with drawn text, so that the importer has something to extract.
    // The painter has to end before the path is used, because that completes the file.
    fs::path writePDF(const std::string &name) {
        const fs::path path = folder / name;
        QPdfWriter writer(QString::fromStdString(path.string()));
        QPainter painter(&writer);
        painter.drawText(200, 400, QStringLiteral("Quarterly figures"));
        painter.end();
        return path;
    }

    // Declared before the owner and so destroyed after it: the sample files stay in place until
    // the composer that may read them is gone.
    TemporaryDirectory folder;
    ComposerOwner owner;
};

// Sends one file of each kind through a single pick and checks that the drafts come out in the
// order of the list, whatever each kind takes to load.
TEST_F(ComposerAttachmentsTest, FilesGoThroughTheImporterInOrder) {
    const fs::path pdf = writePDF("report.pdf");
    const fs::path jpeg = write("holiday.jpg", testing::pictureBytes(2400, 1600));
    const fs::path png = write("chart.png", testing::pictureBytes(300, 200, "png"));
    const fs::path text = writeText("notes.md", "# Notes\nfirst");
    const fs::path source = writeText("main.cpp", "int main() {}");
    owner.settle();
    auto done = owner.composer->attachments().importFiles({pdf, jpeg, png, text, source});
    // The import goes on in the event loop, so nothing can be read from the drafts until the
    // handle reports its end.
    waitUntil([&] { return done.isFinished(); });
    ASSERT_EQ(owner.drafts.size(), 5U);
    EXPECT_EQ(owner.drafts[0].kind, AttachmentKind::pdf);
    // Looks for one word only, as text taken out of a PDF need not match the drawn line exactly.
    EXPECT_NE(owner.drafts[0].extractedText->find("Quarterly"), std::string::npos)
        << *owner.drafts[0].extractedText;
    EXPECT_EQ(owner.drafts[1].kind, AttachmentKind::image);
    EXPECT_EQ(owner.drafts[1].filename, "holiday.jpg");
    // The PNG ends up with a .jpg name, while holiday.jpg keeps the name it had.
    EXPECT_EQ(owner.drafts[2].filename, "chart.jpg");
    EXPECT_EQ(owner.drafts[3].kind, AttachmentKind::text);
    EXPECT_EQ(owner.drafts[4].extractedText, std::optional<std::string>("int main() {}"));
    EXPECT_TRUE(owner.errors.empty());
    EXPECT_TRUE(owner.composer->draftStrip()->isVisible());
    EXPECT_EQ(owner.composer->draftStrip()->count(), 5U);
}

// Seven paths go in and two come out as drafts. The other five are refused for different reasons,
// and the refusals have to arrive as one message, in the order of the pick.
TEST_F(ComposerAttachmentsTest, ThePicksRefusalsReachOnErrorOnceInTheImportersWords) {
    const fs::path empty = writeText("empty.txt", "");
    const fs::path binary = write("tool.bin", {0x7F, 'E', 'L', 'F', 0, 1, 2, 0xFF, 0});
    // Nine bytes do not make a whole picture. The refusal is "unreadable" and not "unsupported",
    // because the type itself would be taken.
    const fs::path broken = write("broken.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1});
    const fs::path sub = folder / "folder";
    fs::create_directory(sub);
    const fs::path large = folder / "large.txt";
    {
        writeFile(large, "x");
        // resize_file extends the one-byte file to the wanted size, so the test need not build
        // that much data in memory. One byte over the limit is refused.
        fs::resize_file(large, AttachmentImporter::maxFileBytes + 1);
    }
    const fs::path exact = folder / "exact.txt";
    {
        writeFile(exact, "y");
        // Exactly at the limit is still accepted, so the comparison in the importer has to include
        // it.
        fs::resize_file(exact, AttachmentImporter::maxFileBytes);
    }
    // Only a path: no such file is made, as when a file disappears between the pick and the load.
    const fs::path vanished = folder / "vanished.txt";
    owner.settle();
    owner.change([](ComposerOwner &o) { o.text = "kept text"; });
    auto done = owner.composer->attachments().importFiles(
        {empty, binary, broken, sub, large, vanished, exact});
    waitUntil([&] { return done.isFinished(); });
    // One message naming every file left out, so that no toast replaces another.
    const std::string expected = std::string("Some files were not attached. ") +
                                 ImportError::unsupported("tool.bin").what() + " " +
                                 ImportError::unreadable("broken.png").what() + " " +
                                 ImportError::unsupported("folder").what() + " " +
                                 ImportError::tooLarge("large.txt").what() + " " +
                                 ImportError::unreadable("vanished.txt").what();
    EXPECT_EQ(owner.errors, std::vector<std::string>{expected});
    // The empty file counts as a valid attachment. The last file is taken too, so the refusals
    // before it do not end the pick.
    ASSERT_EQ(owner.drafts.size(), 2U);
    EXPECT_EQ(owner.drafts[0].filename, "empty.txt");
    EXPECT_EQ(owner.drafts[1].filename, "exact.txt");
    EXPECT_EQ(owner.text, "kept text");
}

// Two limits meet here. Of the six photos p4 and p5 fall to the four in a pick, then p0 takes the
// sixth place beside the five drafts, and p1, p2 and p3 no longer fit.
TEST_F(ComposerAttachmentsTest, TheLimitOfSixStopsTheRestOfAPick) {
    for (int i = 0; i < 5; ++i) {
        owner.drafts.push_back(fileDraft(AttachmentKind::text, "d" + std::to_string(i)));
    }
    // The drafts were pushed directly and not through change, so the composer has to be refreshed
    // by hand.
    owner.redraw();
    std::vector<fs::path> photos;
    for (int i = 0; i < 6; ++i) {
        photos.push_back(
            write("p" + std::to_string(i) + ".png", testing::pictureBytes(64, 48, "png")));
    }
    auto done = owner.composer->attachments().importPhotos(photos);
    waitUntil([&] { return done.isFinished(); });
    EXPECT_EQ(owner.drafts.size(), 6U);
    // Photos get the name photo.jpg whatever their file was called; the messages use the file
    // names, so that the user can tell them apart.
    EXPECT_EQ(owner.drafts.back().filename, "photo.jpg");
    // The photos past four of a pick, then those past the limit, each named.
    EXPECT_EQ(owner.errors,
              std::vector<std::string>{
                  "Some files were not attached. Up to 4 photos can be added at once. Left out: "
                  "\u201Cp4.png\u201D, \u201Cp5.png\u201D. " +
                  limitMessage +
                  " Left out: \u201Cp1.png\u201D, \u201Cp2.png\u201D, \u201Cp3.png\u201D."});

    // Full: a pasted image is refused and nothing is pasted; text alone still is.
    owner.errors.clear();
    QMimeData both;
    both.setImageData(QImage(8, 8, QImage::Format_RGB32));
    both.setText(QStringLiteral(" tail"));
    owner.change([](ComposerOwner &o) { o.text = "head"; });
    auto pasted11 = owner.composer->attachments().paste(both);
    waitUntil([&] { return pasted11.isFinished(); });
    // A refused image does not fall back to the text beside it, so "head" stays as it was.
    EXPECT_EQ(owner.errors, std::vector<std::string>{limitMessage});
    EXPECT_EQ(owner.text, "head");
    QMimeData text;
    text.setText(QStringLiteral(" tail"));
    auto pastedText = owner.composer->attachments().paste(text);
    waitUntil([&] { return pastedText.isFinished(); });
    // The limit counts drafts only, so plain text can still be pasted when the strip is full.
    EXPECT_EQ(owner.text, "head tail");
    EXPECT_EQ(owner.drafts.size(), 6U);
}

// Four drafts and two imports of two files make eight, so exactly two files must be left out. A
// check made once at the start of each import would let all four in; the limit has to hold again
// when each file is added.
TEST_F(ComposerAttachmentsTest, OverlappingImportsNeverPassSix) {
    for (int i = 0; i < 4; ++i) {
        owner.drafts.push_back(fileDraft(AttachmentKind::text, "d" + std::to_string(i)));
    }
    owner.redraw();
    const fs::path a = writeText("a.txt", "a");
    const fs::path b = writeText("b.txt", "b");
    const fs::path c = writeText("c.txt", "c");
    const fs::path d = writeText("d.txt", "d");
    // Both check the limit before loading their first file, with four drafts there.
    auto first = owner.composer->attachments().importFiles({a, b});
    auto second = owner.composer->attachments().importFiles({c, d});
    // Both handles have to finish before anything is counted, since either import may be the one
    // that reaches the limit.
    waitUntil([&] { return first.isFinished() && second.isFinished(); });
    EXPECT_EQ(owner.drafts.size(), 6U);
    EXPECT_FALSE(owner.errors.empty());
    // The two files that did not fit are named, whichever import reached the limit.
    std::size_t named = 0;
    // The number of messages is not fixed: one import may lose both files, or each may lose one.
    // So the test counts the file names across all messages.
    for (const std::string &error : owner.errors) {
        EXPECT_TRUE(error.starts_with(limitMessage + " Left out: ")) << error;
        // Each name ends with a closing quotation mark, so counting the marks counts the files.
        // The mark takes several bytes in UTF-8, but going on from at + 1 cannot find the same one
        // twice.
        for (std::size_t at = error.find("\u201D"); at != std::string::npos;
             at = error.find("\u201D", at + 1)) {
            ++named;
        }
    }
    EXPECT_EQ(named, 2U);
}

// The pick is cut to four before loading, so p4 does not move up when others fail. Of the four
// kept, one is missing and one is broken, which leaves two drafts.
TEST_F(ComposerAttachmentsTest, PhotosKeepTheFirstFourAndNameThemPhoto) {
    std::vector<fs::path> photos;
    for (int i = 0; i < 5; ++i) {
        photos.push_back(write("p" + std::to_string(i) + ".jpg", testing::pictureBytes(40, 30)));
    }
    // Takes the place of p1 in the pick with a file that does not exist, which gets its own
    // message, unlike the broken one after it.
    photos[1] = folder / "missing.jpg";
    photos[2] = write("bad.jpg", {1, 2, 3});
    auto done = owner.composer->attachments().importPhotos(photos);
    waitUntil([&] { return done.isFinished(); });
    // A photo's own sentence does not name its file; the message names it before.
    const std::string expected =
        std::string("Some files were not attached. Up to 4 photos can be added at once. Left "
                    "out: \u201Cp4.jpg\u201D. \u201Cmissing.jpg\u201D: ") +
        ComposerAttachments::photoUnloadableMessage + " \u201C" +
        "bad.jpg\u201D: " + ImportError::unreadable("photo").what();
    EXPECT_EQ(owner.errors, std::vector<std::string>{expected});
    ASSERT_EQ(owner.drafts.size(), 2U);
    EXPECT_EQ(owner.drafts[0].filename, "photo.jpg");
    EXPECT_EQ(owner.drafts[1].mimeType, "image/jpeg");
}

TEST_F(ComposerAttachmentsTest, TheCameraHookImportsACapture) {
    owner.composer->setShowCamera(true);
    ASSERT_TRUE(owner.composer->showCamera());
    auto *camera = owner.composer->cameraSheet()->content();
    auto *capture = qobject_cast<CameraCapture *>(camera);
    ASSERT_NE(capture, nullptr);
    // Calls the sheet's callback with picture bytes, as a finished capture would, so the test
    // needs no camera.
    capture->onCapture()(testing::pictureBytes(50, 50));
    // The callback returns no handle to wait on, so the draft itself is the sign that the import
    // is done.
    waitUntil([&] { return owner.drafts.size() == 1; });
    EXPECT_EQ(owner.drafts[0].filename, "photo.jpg");
    owner.composer->setShowCamera(false);
    waitUntil([&] { return !owner.composer->showCamera(); });
}

struct PasteCase {
    const char *name;
    bool image;
    std::optional<std::string> text;
    std::size_t drafts;
    // The owner's whole text after the paste. It was "typed" before, so that value means nothing
    // was inserted.
    std::string message;
    std::optional<std::string> error;
};

class ComposerPaste : public ::testing::TestWithParam<PasteCase> {};

// Puts the row's image and text on the clipboard together, so that a row with both shows which one
// wins.
TEST_P(ComposerPaste, TakesTheImageElseTheText) {
    const PasteCase &row = GetParam();
    ComposerOwner owner;
    owner.change([](ComposerOwner &o) { o.text = "typed"; });
    // Held here until release hands it to the clipboard, which takes ownership and deletes it.
    auto data = std::make_unique<QMimeData>();
    if (row.image) {
        QImage image(120, 80, QImage::Format_ARGB32);
        image.fill(QColor(20, 120, 220, 128));
        data->setImageData(image);
    }
    if (row.text) {
        data->setText(QString::fromStdString(*row.text));
    }
    // Through the real clipboard, as the menu's Paste reads it.
    QGuiApplication::clipboard()->setMimeData(data.release());
    // Without an argument paste reads the application's clipboard; the limit test above hands its
    // data over directly.
    auto pasted7 = owner.composer->attachments().paste();
    waitUntil([&] { return pasted7.isFinished(); });
    EXPECT_EQ(owner.drafts.size(), row.drafts);
    if (row.drafts == 1) {
        EXPECT_EQ(owner.drafts[0].filename, "pasted.jpg");
        EXPECT_EQ(owner.drafts[0].kind, AttachmentKind::image);
    }
    EXPECT_EQ(owner.text, row.message);
    // Turns "no error" into nullopt, so that one comparison covers the rows with and without a
    // message.
    EXPECT_EQ(owner.errors.empty() ? std::nullopt : std::optional(owner.errors.front()), row.error);
    QGuiApplication::clipboard()->clear();
}

// One byte over the limit for pasted text. The paste is refused as a whole and not cut to length,
// so its row expects "typed" unchanged.
const std::string hugeText(ComposerAttachments::maxPastedTextBytes + 1, 'z');

// An image wins over text beside it: "Both" adds one draft and leaves " ignored" out. With nothing
// usable, or too much text, the row expects a message, no draft and unchanged text.
INSTANTIATE_TEST_SUITE_P(
    Clipboard, ComposerPaste,
    ::testing::Values(PasteCase{"Image", true, std::nullopt, 1, "typed", std::nullopt},
                      PasteCase{"Text", false, " more\nlines", 0, "typed more\nlines",
                                std::nullopt},
                      PasteCase{"Both", true, " ignored", 1, "typed", std::nullopt},
                      PasteCase{"Neither", false, std::nullopt, 0, "typed",
                                ComposerAttachments::nothingToPasteMessage},
                      PasteCase{"HugeText", false, hugeText, 0, "typed",
                                ComposerAttachments::textTooLongMessage}),
    [](const ::testing::TestParamInfo<PasteCase> &row) { return row.param.name; });

TEST(ZorvaJPEGData, EncodesOrGivesNothing) {
    EXPECT_EQ(zorvaJPEGData(QImage(), 0.9), std::nullopt);
    QImage image(10, 10, QImage::Format_ARGB32);
    // JPEG has no transparency, so the encoder has to lay the image on some colour. Transparent
    // pixels that were merely stripped of their alpha would come out black.
    image.fill(Qt::transparent);
    const auto jpeg = zorvaJPEGData(image, 0.9);
    ASSERT_TRUE(jpeg.has_value());
    // Guards the two index reads below, which check the opening marker of a JPEG stream.
    ASSERT_GT(jpeg->size(), 2U);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    const QImage back = QImage::fromData(jpeg->data(), static_cast<int>(jpeg->size()));
    // The bound is 240 and not 255 because JPEG is lossy and white may come back slightly darker.
    EXPECT_GT(qGray(back.pixel(5, 5)), 240) << "transparency lies on white";
}

// ---- The menu, the dialogs and drops ----

TEST_F(ComposerAttachmentsTest, TheAttachMenuWorksByKeyboard) {
    owner.settle();
    // A plain pointer, since the clipboard takes ownership of it on the next call.
    QMimeData *data = new QMimeData;
    data->setText(QStringLiteral(" pasted"));
    QGuiApplication::clipboard()->setMimeData(data);
    design::SymbolButton *attach = owner.composer->attachButton();
    EXPECT_EQ(attach->accessibleName(), QStringLiteral("Add attachment"));
    attach->setFocus(Qt::TabFocusReason);
    QTest::keyClick(attach, Qt::Key_Space);
    QMenu *menu = owner.composer->attachMenu();
    // The key presses below go to the menu, so the test has to end here if it never opened.
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    QStringList items;
    for (const QAction *action : menu->actions()) {
        items << action->text();
    }
    // The order matters to the test as well as to the user, since Paste is reached by its
    // position.
    EXPECT_EQ(items, (QStringList{QStringLiteral("Photo library"), QStringLiteral("Files"),
                                  QStringLiteral("Paste")}));
    // Down three times reaches Paste.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(menu, Qt::Key_Down);
    }
    QTest::keyClick(menu, Qt::Key_Return);
    waitUntil([&] { return owner.text == " pasted"; });
    EXPECT_EQ(owner.text, " pasted");

    // Attaching is shut off while an answer is generated: the button is disabled, so Space on it
    // must not bring the menu back.
    owner.change([](ComposerOwner &o) { o.generating = true; });
    EXPECT_FALSE(attach->isEnabled());
    QTest::keyClick(attach, Qt::Key_Space);
    QApplication::processEvents();
    EXPECT_FALSE(menu->isVisible());
    QGuiApplication::clipboard()->clear();
}

TEST_F(ComposerAttachmentsTest, TheFilesDialogImportsWhatIsChosen) {
    const fs::path a = writeText("a.txt", "alpha");
    const fs::path b = writeText("b.csv", "x,y\n1,2\n");
    owner.settle();
    owner.composer->setShowFiles(true);
    QFileDialog *dialog = owner.composer->fileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    // The last filter in the list is the one chosen at the start, which the next check depends on.
    EXPECT_EQ(dialog->nameFilters().size(), 9);
    EXPECT_EQ(dialog->selectedNameFilter(), dialog->nameFilters().back());
    dialog->setDirectory(QString::fromStdString(folder.path().string()));
    // This is the object name of the name field in Qt's own file dialog. A native dialog has no
    // such child, so the lookup also shows that Qt's is in use.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // Qt's dialog takes several files as names in quotation marks and looks for them in the
    // directory set above.
    name->setText(QStringLiteral("\"a.txt\" \"b.csv\""));
    QTest::keyClick(name, Qt::Key_Return);
    waitUntil([&] { return owner.drafts.size() == 2; });
    EXPECT_EQ(owner.drafts[0].filename, "a.txt");
    EXPECT_EQ(owner.drafts[1].filename, "b.csv");
    // The flag has to fall back by itself once the dialog closes, or setting it to true again
    // would not be a change.
    waitUntil([&] { return !owner.composer->showFiles(); });

    // Cancelled: nothing changes.
    owner.composer->setShowFiles(true);
    // Rejecting the dialog has to lower the flag as well, while the two drafts from before stay
    // and no message appears.
    owner.composer->fileDialog()->reject();
    waitUntil([&] { return !owner.composer->showFiles(); });
    EXPECT_EQ(owner.drafts.size(), 2U);
    EXPECT_TRUE(owner.errors.empty());
}

TEST_F(ComposerAttachmentsTest, ThePhotoDialogOffersImagesAndKeepsFour) {
    for (int i = 0; i < 5; ++i) {
        write("p" + std::to_string(i) + ".png", testing::pictureBytes(30, 20, "png"));
    }
    writeText("not-a-photo.txt", "text");
    owner.settle();
    owner.composer->setShowPhotos(true);
    QFileDialog *dialog = owner.composer->photoDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters().size(), 1);
    EXPECT_TRUE(dialog->nameFilters().front().contains(QStringLiteral("*.png")));
    EXPECT_FALSE(dialog->nameFilters().front().contains(QStringLiteral("*.txt")));
    dialog->setDirectory(QString::fromStdString(folder.path().string()));
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // The dialog lets all five names through; the limit of four is applied afterwards, by the
    // import.
    name->setText(QStringLiteral("\"p0.png\" \"p1.png\" \"p2.png\" \"p3.png\" \"p4.png\""));
    QTest::keyClick(name, Qt::Key_Return);
    waitUntil([&] { return owner.drafts.size() == 4; });
    // Gives a fifth draft the chance to appear before the count is checked again, since the wait
    // ends as soon as there are four.
    QApplication::processEvents();
    EXPECT_EQ(owner.drafts.size(), 4U);
}

TEST_F(ComposerAttachmentsTest, DroppedFilesAreTakenAsFiles) {
    const fs::path a = writeText("dropped.txt", "dropped");
    const fs::path bad = write("dropped.bin", {0, 1, 2, 0xFE});
    owner.settle();
    QMimeData data;
    // One good file, one unsupported file and one web address. The address is not a local file and
    // is expected to give neither a draft nor a message.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(a.string())),
                  QUrl::fromLocalFile(QString::fromStdString(bad.string())),
                  QUrl(QStringLiteral("https://example.com/remote.txt"))});
    const QPoint at = owner.composer->field()->rect().center();
    // Qt offers a drop only to a widget that accepted the drag before it, so the enter event comes
    // first and its acceptance is checked.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // A text field in Qt is a scroll area and gets its drag events through the viewport, so they
    // are sent there and not to the field.
    QApplication::sendEvent(owner.composer->field()->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(owner.composer->field()->viewport(), &drop);
    waitUntil([&] { return owner.drafts.size() == 1 && owner.errors.size() == 1; });
    EXPECT_EQ(owner.drafts[0].filename, "dropped.txt");
    // A single refusal appears as its own sentence, without the "Some files were not attached."
    // that leads a list of several.
    EXPECT_EQ(owner.errors[0], ImportError::unsupported("dropped.bin").what());
    EXPECT_EQ(owner.text, "") << "no path is inserted as text";

    // On the composer outside the field too.
    const fs::path c = writeText("second.txt", "second");
    QMimeData more;
    more.setUrls({QUrl::fromLocalFile(QString::fromStdString(c.string()))});
    // Sent to the composer itself, so this part does not pass through the field's own handling.
    QDragEnterEvent enterComposer(QPoint(2, 2), Qt::CopyAction, &more, Qt::LeftButton,
                                  Qt::NoModifier);
    QApplication::sendEvent(owner.composer, &enterComposer);
    EXPECT_TRUE(enterComposer.isAccepted());
    QDropEvent dropComposer(QPoint(2, 2), Qt::CopyAction, &more, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(owner.composer, &dropComposer);
    waitUntil([&] { return owner.drafts.size() == 2; });
}

TEST_F(ComposerAttachmentsTest, ThePasteShortcutDoesWhatTheMenusPasteDoes) {
    const fs::path notes = writeText("notes.txt", "notes");
    const fs::path tool = write("tool.bin", {0x7F, 'E', 'L', 'F', 0, 1});
    owner.settle();
    owner.change([](ComposerOwner &o) { o.text = "typed"; });
    // The clipboard takes ownership of the data. The cursor goes to the end first, so that pasted
    // text lands after what is there.
    const auto pasteWithKeys = [&](QMimeData *data) {
        QGuiApplication::clipboard()->setMimeData(data);
        ComposerField *field = owner.composer->field();
        field->setFocus();
        field->moveCursor(QTextCursor::End);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    };

    // An image, the text beside it not pasted.
    auto *image = new QMimeData;
    image->setImageData(QImage(40, 30, QImage::Format_RGB32));
    image->setText(QStringLiteral(" beside"));
    pasteWithKeys(image);
    // A key press returns no handle, so each step waits for its effect on the owner instead.
    waitUntil([&] { return owner.drafts.size() == 1; });
    EXPECT_EQ(owner.drafts[0].filename, "pasted.jpg");
    EXPECT_EQ(owner.text, "typed");

    // Files, each refusal named.
    auto *files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(QString::fromStdString(notes.string())),
                    QUrl::fromLocalFile(QString::fromStdString(tool.string()))});
    pasteWithKeys(files);
    // The pick gives one draft and one refusal, and either may come first, so the wait asks for
    // both.
    waitUntil([&] { return owner.drafts.size() == 2 && !owner.errors.empty(); });
    EXPECT_EQ(owner.drafts[1].filename, "notes.txt");
    EXPECT_EQ(owner.errors, std::vector<std::string>{ImportError::unsupported("tool.bin").what()});
    EXPECT_EQ(owner.text, "typed");

    // Text goes in at the cursor.
    auto *text = new QMimeData;
    text->setText(QStringLiteral(" more"));
    pasteWithKeys(text);
    waitUntil([&] { return owner.text == "typed more"; });
    EXPECT_EQ(owner.drafts.size(), 2U);

    // The menu's Paste takes the clipboard's files too, rather than their addresses as text.
    auto *again = new QMimeData;
    again->setUrls({QUrl::fromLocalFile(QString::fromStdString(notes.string()))});
    QGuiApplication::clipboard()->setMimeData(again);
    // Calls what the menu calls, without going through the field, to show that both ways treat
    // files alike.
    auto pasted = owner.composer->attachments().paste();
    waitUntil([&] { return pasted.isFinished(); });
    // notes.txt is attached a second time: the same file picked twice gives two drafts, beside the
    // pasted image.
    EXPECT_EQ(owner.drafts.size(), 3U);
    EXPECT_EQ(owner.text, "typed more");
    QGuiApplication::clipboard()->clear();
}

// ---- The strip ----

TEST(ComposerStrip, RemoveButtonsTakeExactlyTheirDraft) {
    // Three drafts with different names, so that removing the middle one shows whether a button
    // takes its own draft or a neighbour.
    ComposerOwner owner;
    owner.change([](ComposerOwner &o) {
        o.drafts.push_back(fileDraft(AttachmentKind::text, "first.txt"));
        o.drafts.push_back(fileDraft(AttachmentKind::pdf, "second.pdf"));
        o.drafts.push_back(fileDraft(AttachmentKind::text, "third.txt"));
    });
    owner.settle();
    auto buttons = owner.composer->draftStrip()->removeButtons();
    ASSERT_EQ(buttons.size(), 3U);
    EXPECT_EQ(buttons[1]->accessibleName(), QStringLiteral("Remove second.pdf"));
    buttons[1]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(buttons[1], Qt::Key_Space);
    ASSERT_EQ(owner.drafts.size(), 2U);
    EXPECT_EQ(owner.drafts[0].filename, "first.txt");
    EXPECT_EQ(owner.drafts[1].filename, "third.txt");
    QApplication::processEvents();
    // The strip has changed with the drafts, so the buttons are asked for again; the old list
    // still holds the one that was pressed.
    buttons = owner.composer->draftStrip()->removeButtons();
    ASSERT_EQ(buttons.size(), 2U);
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    // Asked for anew between the two clicks, because after the first click index 0 stands for what
    // was third.txt.
    QTest::mouseClick(owner.composer->draftStrip()->removeButtons()[0], Qt::LeftButton);
    EXPECT_TRUE(owner.drafts.empty());
    // An empty strip hides itself and does not stay as a blank row.
    EXPECT_FALSE(owner.composer->draftStrip()->isVisible());
}

// Uses the strip's count of decodes to show that redraws, removals and additions do not decode a
// picture again.
TEST(ComposerStrip, ThumbnailsAreDecodedOncePerDraft) {
    ComposerOwner owner;
    owner.change([](ComposerOwner &o) {
        o.drafts.push_back(imageDraft("a.jpg"));
        o.drafts.push_back(imageDraft("b.jpg"));
        // Image by kind, but its bytes are no picture. The failed attempt counts as a decode too,
        // hence 3, and must not be repeated at each redraw.
        o.drafts.push_back(fileDraft(AttachmentKind::image, "broken.jpg", "not an image"));
    });
    owner.settle();
    DraftStrip *strip = owner.composer->draftStrip();
    EXPECT_EQ(strip->decodes(), 3U);
    // Each key changes the text and so redraws the whole composer: 20 refreshes with no further
    // decode.
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(owner.composer->field(), Qt::Key_A);
    }
    EXPECT_EQ(owner.text.size(), 20U);
    EXPECT_EQ(strip->decodes(), 3U);
    // Moves the later drafts down by one place, so thumbnails remembered by position would be
    // decoded again here.
    owner.composer->attachments().remove(0);
    EXPECT_EQ(strip->decodes(), 3U);
    owner.change([](ComposerOwner &o) { o.drafts.push_back(imageDraft("c.jpg")); });
    // Only the new picture adds to the count. It counts as soon as the decode is requested, before
    // settle has waited for the result.
    EXPECT_EQ(strip->decodes(), 4U);
    owner.settle();
    EXPECT_EQ(strip->decodes(), 4U);
    // The unreadable image shows as a file chip with its name.
    auto names = strip->findChildren<design::ZorvaText *>(QStringLiteral("composer-draft-name"));
    QStringList shown;
    for (const auto *name : names) {
        // Image drafts may hold a name label that is hidden, so only labels visible within the
        // strip are collected.
        if (name->isVisibleTo(strip)) {
            shown << name->text();
        }
    }
    EXPECT_EQ(shown, QStringList{QStringLiteral("broken.jpg")});
}

TEST(ComposerStrip, FileNamesShowPlainAndCut) {
    const std::string replacement = "\uFFFD";
    // Each control character becomes one replacement character, so a line break in a name cannot
    // split the chip's text and the user can see that something was there.
    EXPECT_EQ(DraftStrip::shownName("a\nb\r.txt").toStdString(),
              "a" + replacement + "b" + replacement + ".txt");
    // U+202E turns the reading direction around and could make a name appear to have another
    // ending, so it is replaced as well.
    EXPECT_EQ(DraftStrip::shownName("\u202Etxt.exe").toStdString(), replacement + "txt.exe");
    // The length of 5 keeps the zero byte and the "x" after it, which a plain literal would lose.
    // Of the escape sequence only the escape character is replaced; "[31m" is ordinary text and
    // stays.
    EXPECT_EQ(DraftStrip::shownName(std::string("nul\0x", 5) + "\x1B[31m").toStdString(),
              "nul" + replacement + "x" + replacement + "[31m");
    // Markup has to stay as typed and be shown as plain characters, not read as formatting.
    EXPECT_EQ(DraftStrip::shownName("<b>bold</b>.txt"), QStringLiteral("<b>bold</b>.txt"));
    const QString cut = DraftStrip::shownName(std::string(1000, 'n'));
    // 1000 letters are cut to the limit, and the ellipsis adds the one character more.
    EXPECT_EQ(cut.size(), DraftStrip::maxShownNameLength + 1);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));

    ComposerOwner owner;
    owner.change([](ComposerOwner &o) {
        o.drafts.push_back(fileDraft(AttachmentKind::text, "line\nbreak.txt"));
    });
    // The cleaned name is used for the remove button's spoken label too, not only for the visible
    // text.
    EXPECT_EQ(owner.composer->draftStrip()->removeButtons()[0]->accessibleName(),
              QStringLiteral("Remove line\uFFFDbreak.txt"));
}

} // namespace composerTests
} // namespace
} // namespace zorva::ui
