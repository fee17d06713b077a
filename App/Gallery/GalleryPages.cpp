/*
 * Builds the widget trees that put the design controls on show in fixed sample states. Small
 * builder functions each return a parentless widget, gallerySections pairs each builder with a
 * name, sectionInScheme places a fresh build in a frame with its own light or dark appearance, and
 * makeGalleryPage stacks those frames under a row of switches. Motion and transparency settings
 * travel through the application-wide appearance: the page's check boxes write to it, and the
 * frames copy from it whenever it signals a change. The builders create widgets, so a QApplication
 * must exist before one is called.
 */
#include "GalleryPages.hpp"

#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/IconButton.hpp"
#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ProviderMark.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/SegmentedControl.hpp"
#include "ZorvaDesign/Components/SheetButton.hpp"
#include "ZorvaDesign/Components/SymbolButton.hpp"
#include "ZorvaDesign/Components/ToastHolder.hpp"
#include "ZorvaDesign/Components/ToastPill.hpp"
#include "ZorvaDesign/Components/ToggleChip.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaProgressBar.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Identity/Starfield.hpp"
#include "ZorvaDesign/Identity/ZorvaGlyph.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <limits>

namespace zorva::gallery {
namespace {

using namespace zorva::design;

// Free functions have no QObject class to supply a translation context, so the context is fixed
// here. Without a matching translation, Qt hands back the source text.
QString tr(const char *text) {
    return QCoreApplication::translate("zorva::gallery", text);
}

// The items arrive without a parent. Adding them to a layout that is already installed on the new
// widget makes them its children, so the caller has only the returned widget to own.
QWidget *row(std::initializer_list<QWidget *> items, int spacing = pixels(ZorvaSpace::sm)) {
    auto *widget = new QWidget;
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *item : items) {
        layout->addWidget(item);
    }
    // Takes up the spare width so that the items stay packed at the left. Widgets added to this
    // layout later land to the right of the stretch, which makeGalleryPage does with its toast
    // buttons.
    layout->addStretch(1);
    return widget;
}

// Takes over its items as row does, but adds no stretch at the end, so spare height is shared
// among the items.
QWidget *column(std::initializer_list<QWidget *> items, int spacing = pixels(ZorvaSpace::sm)) {
    auto *widget = new QWidget;
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *item : items) {
        layout->addWidget(item);
    }
    return widget;
}

// Hands back the same pointer with its concrete type, so a new widget can be named in the middle
// of an initializer list. The window test finds and identifies buttons by these names.
template <typename W>
W *named(W *widget, const char *name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The order of the items is also the order in which Tab visits the enabled ones, and the window
// test spells that order out: moving, adding or naming a button here means changing the list
// there. The two pressed samples have no object name, so that test knows them by their text.
QWidget *buttons() {
    auto *disabled = new ZorvaButton(tr("Disabled"), ZorvaPrimaryButtonStyle{});
    disabled->setEnabled(false);
    auto *pressed = new ZorvaButton(tr("Pressed"), ZorvaPrimaryButtonStyle{});
    // Only the look changes: setDown sends no pressed or clicked signal, and with no mouse release
    // to follow, the button stays down.
    pressed->setDown(true);
    auto *secondaryDisabled = new ZorvaButton(tr("Disabled"), ZorvaSecondaryButtonStyle{true});
    secondaryDisabled->setEnabled(false);
    auto *secondaryPressed = new ZorvaButton(tr("Pressed"), ZorvaSecondaryButtonStyle{true});
    secondaryPressed->setDown(true);
    auto *widget = column({
        row({named(new ZorvaButton(tr("Continue"), ZorvaPrimaryButtonStyle{}), "gallery-primary"),
             named(new ZorvaButton(tr("Delete"), ZorvaPrimaryButtonStyle{true}),
                   "gallery-destructive"),
             pressed, disabled}),
        named(new ZorvaButton(tr("Regular secondary"), ZorvaSecondaryButtonStyle{false}),
              "gallery-secondary"),
        row({named(new ZorvaButton(tr("Compact"), ZorvaSecondaryButtonStyle{true}),
                   "gallery-compact"),
             secondaryPressed, secondaryDisabled}),
    });
    widget->setFixedWidth(520);
    return widget;
}

// The last entry asks for a symbol called no.such.symbol, so the section also shows what the
// button draws for a name that is meant to have no match.
QWidget *iconButtons() {
    auto *disabled = new IconButton(QStringLiteral("trash"), tr("Delete"), ZorvaColor::danger);
    disabled->setEnabled(false);
    return row({new IconButton(QStringLiteral("plus"), tr("Add"), ZorvaColor::violet),
                new IconButton(QStringLiteral("arrow.up"), tr("Send"), ZorvaColor::violet, true),
                new IconButton(QStringLiteral("stop.fill"), tr("Stop"), ZorvaColor::danger, true),
                disabled,
                new IconButton(QStringLiteral("no.such.symbol"), tr("Unknown"), ZorvaColor::cyan)});
}

QWidget *symbolButtons() {
    auto *disabled =
        new SymbolButton(QStringLiteral("trash"), tr("Delete"), 17, ZorvaColor::danger);
    disabled->setEnabled(false);
    auto *disc = new SymbolButton(QStringLiteral("arrow.up"), tr("Send"), 15, ZorvaColor::onAccent);
    // The disc is filled with the accent colour because the symbol on it is drawn in onAccent, the
    // colour meant to be read against it.
    disc->setDisc(28, ZorvaColor::accentFill);
    auto *chevron = new SymbolButton(QStringLiteral("chevron.right"), tr("Show more"), 13,
                                     ZorvaColor::textSecondary);
    chevron->setRotation(1);
    auto *pressed = new SymbolButton(QStringLiteral("plus"), tr("Add"), 17, ZorvaColor::violet);
    pressed->setDown(true);
    return row(
        {new SymbolButton(QStringLiteral("plus"), tr("Add"), 17, ZorvaColor::violet), disc, chevron,
         pressed, disabled,
         new SymbolButton(QStringLiteral("no.such.symbol"), tr("Unknown"), 17, ZorvaColor::cyan)});
}

QWidget *sheetButtons() {
    auto *disabled = new SheetButton(tr("Done"));
    disabled->setEnabled(false);
    auto *pressed = new SheetButton(tr("Close"));
    pressed->setDown(true);
    return row({new SheetButton(tr("Done")),
                new SheetButton(tr("Share"), QStringLiteral("square.and.arrow.up")), pressed,
                disabled});
}

// Checked and enabled are set separately, so a chip that is both on and disabled gets its own
// sample. The last chip differs from the first in its font as well as its text.
QWidget *toggleChips() {
    auto *on = new ToggleChip(tr("Vision"), ZorvaFont::subheadline());
    on->setChecked(true);
    auto *disabled = new ToggleChip(tr("Tools"), ZorvaFont::subheadline());
    disabled->setEnabled(false);
    auto *disabledOn = new ToggleChip(tr("Reasoning"), ZorvaFont::subheadline());
    disabledOn->setChecked(true);
    disabledOn->setEnabled(false);
    return row({new ToggleChip(tr("Local"), ZorvaFont::subheadline()), on, disabled, disabledOn,
                new ToggleChip(tr("Small"), ZorvaFont::caption())});
}

QWidget *badges() {
    using T = ZorvaBadge::Tone;
    auto *widget = new QWidget;
    auto *flow = new FlowLayout(pixels(ZorvaSpace::sm), widget);
    flow->addWidget(new ZorvaBadge(tr("Neutral")));
    flow->addWidget(new ZorvaBadge(tr("Accent"), QStringLiteral("sparkles"), T::accent));
    flow->addWidget(new ZorvaBadge(tr("Success"), QStringLiteral("checkmark"), T::success));
    flow->addWidget(new ZorvaBadge(tr("Experimental"), QStringLiteral("flask"), T::warning));
    flow->addWidget(new ZorvaBadge(tr("Failed"), QStringLiteral("xmark.octagon"), T::danger));
    flow->addWidget(new ZorvaBadge(tr("Cold"), QStringLiteral("snowflake"), T::cyan));
    // A label too long for its row: 80 letters in 420 pixels leaves about 5 pixels for each, so
    // the picture shows how the badge copes with text that cannot fit.
    flow->addWidget(new ZorvaBadge(QString(80, QLatin1Char('W')), std::nullopt, T::neutral));
    widget->setFixedWidth(420);
    // The height of a wrapping layout depends on its width, so it is worked out for the same 420
    // pixels that are fixed above. Change both numbers together, or the last line of badges is cut
    // off or followed by a gap.
    widget->setFixedHeight(flow->heightForWidth(420));
    return widget;
}

QWidget *metrics() {
    auto *widget = new QWidget;
    auto *grid = new QGridLayout(widget);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(pixels(ZorvaSpace::lg));
    grid->addWidget(new MetricTile(tr("Latency"), QStringLiteral("412"), QStringLiteral("ms"),
                                   QStringLiteral("clock")),
                    0, 0);
    grid->addWidget(new MetricTile(tr("Tokens"), QStringLiteral("1,024")), 0, 1);
    // Passes no value at all, which shows the tile for a metric that has not been measured.
    grid->addWidget(new MetricTile(tr("Cost"), std::nullopt, QStringLiteral("$"),
                                   QStringLiteral("dollarsign.circle")),
                    0, 2);
    // A 14-digit value in a tight space: four columns share 480 pixels less the gaps, under 120
    // each on average.
    grid->addWidget(
        new MetricTile(tr("Throughput"), QStringLiteral("98765432101234"), QStringLiteral("tok/s")),
        0, 3);
    widget->setFixedWidth(480);
    return widget;
}

QWidget *marks() {
    return row(
        {new ProviderMark(QStringLiteral("OA"), ZorvaColor::success, 40),
         new ProviderMark(QStringLiteral("AN"), ZorvaColor::warning, 28),
         new ProviderMark(QString(), ZorvaColor::violet, 40, QStringLiteral("laptopcomputer")),
         [] {
             // The lambda is called on the spot. setFixedSize returns nothing, so the glyph could
             // not be both created and sized in a single expression inside the list.
             auto *glyph = new ZorvaGlyph;
             glyph->setFixedSize(48, 48);
             return glyph;
         }(),
         [] {
             auto *glyph = new ZorvaGlyph(std::nullopt, true);
             glyph->setFixedSize(32, 32);
             return glyph;
         }(),
         new OrbitActivity(32)},
        pixels(ZorvaSpace::md));
}

QWidget *progress() {
    // NaN compares false with every number, so limiting a value by comparisons alone can let it
    // through. Together with -1 it covers input outside the range from 0 to 1.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto *widget =
        column({new ZorvaProgressBar(0), new ZorvaProgressBar(-1), new ZorvaProgressBar(0.456),
                new ZorvaProgressBar(1), new ZorvaProgressBar(nan)});
    widget->setFixedWidth(240);
    return widget;
}

QWidget *cards() {
    auto *plain = new ZorvaCard;
    plain->addContent(new SectionTitle(tr("Section title"), tr("detail")));
    auto *body = new ZorvaText(tr("A card holds its content padded on the surface colour."),
                               ZorvaFont::callout(), ZorvaColor::textSecondary);
    plain->addContent(body);
    auto *tinted = new ZorvaCard(ZorvaSpace::md, ZorvaRadius::md, ZorvaColor::accentSoft);
    tinted->addContent(new SectionTitle(tr("Tinted")));
    auto *empty = new ZorvaCard;
    // This card gets no content, so its height is set here instead of following from what it
    // holds.
    empty->setFixedHeight(24);
    auto *widget = column({plain, tinted, empty});
    widget->setFixedWidth(360);
    return widget;
}

// The samples pass fewer and fewer parts: the first has a message, a button and a handler, the
// last only a title. The error message contains tags on purpose, so the picture shows whether text
// from a provider is displayed literally or taken as markup.
QWidget *notices() {
    auto *widget = column({
        new NoticeCard(NoticeCard::Kind::info, tr("Offline"),
                       tr("Cloud providers are unavailable."), tr("Retry"), [] {}),
        new NoticeCard(NoticeCard::Kind::warning, tr("Large download"),
                       tr("This model needs 4.2 GB of memory.")),
        new NoticeCard(NoticeCard::Kind::error, tr("Request failed"),
                       QStringLiteral("<b>HTTP 500</b> from the provider")),
        new NoticeCard(NoticeCard::Kind::success, tr("Saved")),
    });
    widget->setFixedWidth(380);
    return widget;
}

// One view has an action button but no symbol, the other a symbol but no button, so both optional
// parts are seen present and absent.
QWidget *emptyStates() {
    auto *actions = new ZorvaButton(tr("New chat"), ZorvaSecondaryButtonStyle{true});
    auto *widget =
        row({new EmptyStateView(std::nullopt, tr("No chats yet"), tr("Start one below."), actions),
             new EmptyStateView(QStringLiteral("tray.full"), tr("Nothing here"),
                                tr("Items you save appear here."))},
            0);
    widget->setFixedWidth(560);
    return widget;
}

// Shows the pills directly, without a holder, so they stay in place for a picture. The error text
// includes tags for the same reason as the error notice does.
QWidget *toasts() {
    auto *widget = new QWidget;
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(margins(ZorvaSpace::lg, ZorvaSpace::sm));
    layout->setSpacing(pixels(ZorvaSpace::sm));
    const std::pair<Toast::Kind, QString> kinds[] = {
        {Toast::Kind::info, tr("Copied to the clipboard")},
        {Toast::Kind::success, tr("Model installed")},
        {Toast::Kind::error, tr("The request failed: the provider answered 500 <i>Internal</i>")},
    };
    for (const auto &[kind, text] : kinds) {
        auto *pill = new ToastPill;
        pill->showToast(Toast(text, kind));
        // The size is asked for after showToast, so that it is measured for the text the pill now
        // holds.
        pill->setFixedSize(pill->sizeFor(360));
        layout->addWidget(pill, 0, Qt::AlignHCenter);
    }
    widget->setFixedWidth(400);
    return widget;
}

QWidget *segmented() {
    auto *first = new SegmentedControl({tr("Chat"), tr("Agents"), tr("Lab")});
    auto *second = new SegmentedControl({tr("Day"), tr("Week"), tr("Month"), tr("Year")});
    second->setCurrent(2);
    auto *disabled = new SegmentedControl({tr("On"), tr("Off")});
    disabled->setEnabled(false);
    return column({first, second, disabled});
}

// Only the two buttons are part of the section; a dialog opens on a click. The handlers passed to
// the dialogs are empty, so confirming or renaming changes nothing.
QWidget *dialogs() {
    auto *confirm = new ZorvaButton(tr("Delete…"), ZorvaSecondaryButtonStyle{true});
    // The button is also the context of the connection, so the captured pointer cannot be used
    // after the button is gone. window() is called at click time because during the build the
    // button has no parent yet and would be its own window.
    QObject::connect(confirm, &QAbstractButton::clicked, confirm, [confirm] {
        (void)confirmAction(confirm->window(), tr("Delete this chat?"),
                            tr("Its messages and attachments are removed."), tr("Delete"),
                            ConfirmKind::destructive, [] {});
    });
    auto *prompt = new ZorvaButton(tr("Rename…"), ZorvaSecondaryButtonStyle{true});
    QObject::connect(prompt, &QAbstractButton::clicked, prompt, [prompt] {
        (void)promptForText(prompt->window(), tr("Rename chat"), tr("Name"), tr("Trip plans"),
                            tr("Rename"), [](const QString &) {});
    });
    return row({confirm, prompt}, pixels(ZorvaSpace::md));
}

QWidget *stars() {
    auto *field = new Starfield(1.0, true, 7);
    field->setFixedSize(360, 120);
    return field;
}

} // namespace

// Holds functions rather than widgets, because a widget can sit in only one place and each section
// is built twice on the page, once per scheme. The names act as keys: frames derive their object
// names from them and the tests look sections up by them, so renaming one also affects its
// reference images.
std::vector<GallerySection> gallerySections() {
    return {
        {QStringLiteral("buttons"), buttons},
        {QStringLiteral("icon-buttons"), iconButtons},
        {QStringLiteral("symbol-buttons"), symbolButtons},
        {QStringLiteral("sheet-buttons"), sheetButtons},
        {QStringLiteral("toggle-chips"), toggleChips},
        {QStringLiteral("badges"), badges},
        {QStringLiteral("metrics"), metrics},
        {QStringLiteral("marks"), marks},
        {QStringLiteral("progress"), progress},
        {QStringLiteral("cards"), cards},
        {QStringLiteral("notices"), notices},
        {QStringLiteral("empty-states"), emptyStates},
        {QStringLiteral("toasts"), toasts},
        {QStringLiteral("segmented"), segmented},
        {QStringLiteral("dialogs"), dialogs},
        {QStringLiteral("starfield"), stars},
    };
}

// Without a parent the caller owns the frame. The object name joins section and scheme, so badges
// in dark becomes "badges-dark". The section's make must be set, since calling an empty
// std::function throws.
QWidget *sectionInScheme(const GallerySection &section, bool dark, QWidget *parent) {
    auto *frame = new QWidget(parent);
    frame->setObjectName(section.name +
                         (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
    auto *appearance = new ZorvaAppearance(frame);
    appearance->setSchemeOverride(dark ? ColorScheme::dark : ColorScheme::light);
    // Follows the application's motion and transparency switches.
    const ZorvaAppearance &app = ZorvaAppearance::application();
    // Copies the two settings but not the scheme, which stays as overridden above whatever the
    // application uses.
    const auto follow = [appearance, &app] {
        appearance->setReduceMotionOverride(app.reduceMotion());
        appearance->setReduceTransparency(app.reduceTransparency());
    };
    // The signal reports later changes only, so the current settings are copied once by hand.
    follow();
    // The appearance is the context object and a child of the frame, so deleting the frame ends
    // the connection before the captured pointer can dangle.
    QObject::connect(&app, &ZorvaAppearance::changed, appearance, follow);
    appearance->install(frame);
    // A plain child widget does not paint its own background, so without this the page would show
    // through around the controls.
    frame->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(margins(ZorvaSpace::md));
    layout->addWidget(section.make());
    // Keeps the frame at exactly the size its content asks for, so a picture's dimensions come
    // from the section and not from the window around it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    return frame;
}

// The caller owns the returned page. The holder may be null, in which case the toast buttons do
// nothing; otherwise it must live for as long as the buttons can be clicked.
QWidget *makeGalleryPage(ToastHolder *holder) {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("gallery"));
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(pixels(ZorvaSpace::lg));

    auto *motion = new QCheckBox(tr("Reduce motion"));
    auto *transparency = new QCheckBox(tr("Reduce transparency"));
    // Unchecking passes nullopt rather than false: that removes the override, whereas false would
    // be an override of its own. Transparency below is a plain on or off value.
    QObject::connect(motion, &QCheckBox::toggled, page, [](bool on) {
        ZorvaAppearance::application().setReduceMotionOverride(on ? std::optional<bool>(true)
                                                                  : std::nullopt);
    });
    QObject::connect(transparency, &QCheckBox::toggled, page,
                     [](bool on) { ZorvaAppearance::application().setReduceTransparency(on); });
    auto *controls = row({motion, transparency}, pixels(ZorvaSpace::lg));
    const std::pair<Toast::Kind, QString> kinds[] = {
        {Toast::Kind::info, tr("Show info toast")},
        {Toast::Kind::success, tr("Show success toast")},
        {Toast::Kind::error, tr("Show error toast")}};
    for (const auto &[kind, label] : kinds) {
        auto *button = new ZorvaButton(label, ZorvaSecondaryButtonStyle{true});
        // The captures are written as kind = kind because a structured binding cannot be captured
        // by its bare name before C++20. The label serves as both the button's text and the
        // toast's.
        QObject::connect(button, &QAbstractButton::clicked, page,
                         [holder, kind = kind, label = label] {
                             if (holder != nullptr) {
                                 holder->show(label, kind);
                             }
                         });
        controls->layout()->addWidget(button);
    }
    layout->addWidget(controls);
    for (const GallerySection &section : gallerySections()) {
        // The heading is the untranslated key, the same one used in object names and picture
        // names.
        layout->addWidget(new SectionTitle(section.name));
        auto *pair = new QWidget;
        auto *sideBySide = new QHBoxLayout(pair);
        sideBySide->setContentsMargins(0, 0, 0, 0);
        // Each call runs the section's builder again, so the light and dark halves share no
        // widgets. Aligning to the top keeps the halves level if their heights differ.
        sideBySide->addWidget(sectionInScheme(section, false), 0, Qt::AlignTop);
        sideBySide->addWidget(sectionInScheme(section, true), 0, Qt::AlignTop);
        sideBySide->addStretch(1);
        layout->addWidget(pair);
    }
    layout->addStretch(1);
    return page;
}

} // namespace zorva::gallery
