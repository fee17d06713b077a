/*
 * Lays out the Hub search page and keeps it in step with its controller. User input goes one way,
 * from the field, button, chips and menus into the controller's setters or search(); the widgets
 * are then refreshed only from the controller's signals, so a value set from code shows up the
 * same way as one set by hand. Filter changes also run the search again once a first one was
 * started. Each phase change reaches showPhase(), which swaps the card below the filters, except
 * that the result list is kept and its rows are reused from search to search.
 */
#include "ZorvaUI/Models/Hub/HubBrowserScreen.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Models/Hub/HubErrorCard.hpp"
#include "ZorvaUI/Models/Hub/HubResultRow.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/SheetForm.hpp"
#include "ZorvaUI/Models/Support/ModelsChip.hpp"
#include "ZorvaUI/Shared/FieldBox.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/PageLayouts.hpp"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using Phase = HubBrowserController::Phase;

// A filter chip that opens its menu: the title and a small chevron in a capsule, filled with
// the accent while its filter is set.
class MenuChip final : public QToolButton {
public:
    // sizeHint() and paintEvent() both lay the chip out from these two gaps; a change in only one
    // of them would cut the title or push the chevron off centre.
    static constexpr double inset = design::ZorvaSpace::md;
    static constexpr double spacing = design::ZorvaSpace::xs;

    explicit MenuChip(QWidget *parent)
        : QToolButton(parent) {
        setPopupMode(QToolButton::InstantPopup);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        // Fixed both ways, so the filter strip neither stretches nor squeezes a chip away from its
        // size hint.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Takes on the title and state of a filter. The state also changes the font weight and with it
    // the width, so the layout is told to ask for the size again, not only to repaint.
    void present(const HubBrowserScreen::Chip &chip) {
        m_active = chip.active;
        setProperty("active", m_active);
        setText(chip.title);
        setAccessibleName(chip.title);
        updateGeometry();
        update();
    }

    // Left gap, title, small gap, chevron, right gap, rounded up so that no fraction of the title
    // is lost. The height is at least 44: a 20-high font gives 44, a 50.2-high one gives 51.
    [[nodiscard]] QSize sizeHint() const override {
        const QFontMetricsF metrics(titleFont());
        const double width = 2 * inset + metrics.horizontalAdvance(text()) + spacing + chevron();
        return {static_cast<int>(std::ceil(width)),
                static_cast<int>(std::max(44.0, std::ceil(metrics.height())))};
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Paints the whole chip and never calls the base class, so the style's own button frame and
    // menu arrow do not appear.
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
        // Half a unit in from each edge, so the 1-wide outline lies wholly inside the widget. A
        // 100 by 44 chip gives a 99 by 43 box with ends of radius 21.5.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = bounds.height() / 2;
        painter.setPen(m_active ? Qt::NoPen : QPen(ZorvaColor::stroke.resolve(scheme), 1));
        painter.setBrush(m_active ? ZorvaColor::accentFill.resolve(scheme)
                                  : ZorvaColor::surfaceRaised.resolve(scheme));
        painter.drawRoundedRect(bounds, radius, radius);
        const QColor ink =
            (m_active ? ZorvaColor::onAccent : ZorvaColor::textPrimary).resolve(scheme);
        const QFont font = titleFont();
        const QFontMetricsF metrics(font);
        const double middle = height() / 2.0;
        painter.setFont(font);
        painter.setPen(ink);
        // drawText() takes the baseline, not the top. In a 44-high chip with ascent 15 and descent
        // 5 the baseline is 22 + (15 - 5) / 2 = 27, so the text spans 12 to 32, centred on 22.
        painter.drawText(QPointF(inset, middle + (metrics.ascent() - metrics.descent()) / 2),
                         text());
        const double side = chevron();
        // The chevron starts where the title ends plus the gap, measured with the same font that
        // drew the title.
        design::ZorvaSymbols::paint(painter,
                                    QRectF(inset + metrics.horizontalAdvance(text()) + spacing,
                                           middle - side / 2, side, side),
                                    QStringLiteral("chevron.down"), ink);
    }

private:
    // Measuring and painting both take their font from here, so the heavier weight of a set filter
    // is counted in the width too.
    [[nodiscard]] QFont titleFont() const {
        return ZorvaFont::withWeight(ZorvaFont::subheadline(),
                                     m_active ? QFont::DemiBold : QFont::Normal);
    }
    // The small image scale.
    [[nodiscard]] double chevron() const {
        // Follows the title's height: a 20-high font gives a 12 by 12 chevron.
        return std::round(QFontMetricsF(titleFont()).height() * 0.6);
    }

    bool m_active = false;
};

// A 1-point line in the stroke colour, inset 16 points on the leading side.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget *parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("hub-divider"));
        setFixedHeight(1);
        design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::hidden);
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        // The clamp keeps the width from going negative in a widget narrower than the 16-point
        // inset; at 10 wide nothing is drawn.
        painter.fillRect(
            QRect(16, 0, std::max(0, width() - 16), height()),
            ZorvaColor::stroke.resolve(design::ZorvaAppearance::of(this).colorScheme()));
    }
};

// The widget in a holder 16 points in from both sides.
QWidget *inset(QWidget *widget) {
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(design::margins(design::ZorvaSpace::lg, 0));
    layout->addWidget(widget);
    return holder;
}

// A titled card with a wrapping message.
QWidget *messageCard(const char *name, const HubBrowserScreen::PhaseContent &content, int spacing,
                     QWidget *parent) {
    auto *card = new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg,
                                       std::nullopt, parent);
    card->setObjectName(QString::fromLatin1(name));
    card->content()->setSpacing(spacing);
    // Unaligned, the layout gives the message the card's width to wrap in, and the height that
    // takes.
    card->content()->setAlignment(Qt::Alignment());
    card->addContent(new design::ZorvaText(content.title, ZorvaFont::bodyEmphasis(),
                                           ZorvaColor::textPrimary, card));
    card->addContent(new design::ZorvaText(content.message, ZorvaFont::footnote(),
                                           ZorvaColor::textSecondary, card));
    return card;
}

} // namespace

// Takes the hub, device facts and runner from the app model and leaves all the building to the
// other constructor.
HubBrowserScreen::HubBrowserScreen(AppModel &app, QWidget *parent)
    : HubBrowserScreen(app.local().hub(), app.local().device(), app.runner(), parent) {}

// Keeps its own copy of `hub`, so the caller's object may go once the constructor returns.
// `runner` is passed on by reference to the controller and must outlive this screen.
HubBrowserScreen::HubBrowserScreen(const local::HubDiscovery &hub, local::DeviceFacts device,
                                   Runner &runner, QWidget *parent)
    : QWidget(parent)
    , m_hub(std::make_unique<const local::HubDiscovery>(hub))
    , m_device(std::move(device))
    , m_controller(new HubBrowserController(runner, this)) {
    setObjectName(QStringLiteral("hub-browser"));
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("hub-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *page = new QWidget(scroll);
    // The page and, further down, the viewport fill no background, so what is drawn behind them
    // stays visible.
    page->setAutoFillBackground(false);
    // The column is inset 16 points; only the filter strip runs to the page's edges.
    auto *sections = new QVBoxLayout(page);
    sections->setContentsMargins(design::margins(0, design::ZorvaSpace::lg));
    sections->setSpacing(design::pixels(design::ZorvaSpace::lg));
    // searchRow() and filterBar() also set the members for the field, the button and the chips,
    // which the connections and first updates below rely on; they have to run before those.
    sections->addWidget(inset(searchRow()));
    sections->addWidget(filterBar());
    auto *phase = new QWidget(page);
    phase->setObjectName(QStringLiteral("hub-phase"));
    // The layout kept here is the one showPhase() fills; its parent widget serves as the parent of
    // every phase card.
    m_phase = column(phase, 0);
    sections->addWidget(inset(phase));
    // The local variable hides the static function of the same name, hence the qualified call.
    auto *note = new design::ZorvaText(HubBrowserScreen::note(), ZorvaFont::caption(),
                                       ZorvaColor::textTertiary);
    note->setObjectName(QStringLiteral("hub-note"));
    sections->addWidget(inset(note));
    sections->addStretch(1);
    scroll->setWidget(page);
    scroll->viewport()->setAutoFillBackground(false);
    design::zorvaBackdrop(scroll, 0.4);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    HubBrowserController &c = *m_controller;
    connect(&c, &HubBrowserController::textChanged, this, [this] {
        const QString text = QString::fromStdString(m_controller->text());
        // While the user types, the field already holds this text. Setting it again would throw
        // the cursor to the end, so only a text that came from elsewhere is written.
        if (m_field->text() != text) {
            m_field->setText(text);
        }
        updateSearchButton();
    });
    // The toggle affects three things: how its chip looks, whether an empty text may be searched,
    // and the results already shown.
    connect(&c, &HubBrowserController::mlxCommunityOnlyChanged, this, [this] {
        updatePublisherChip();
        updateSearchButton();
        rerun();
    });
    // These three signals share one signature, so one loop can connect them all to the same
    // reaction.
    for (const auto signal :
         {&HubBrowserController::taskChanged, &HubBrowserController::bitsChanged,
          &HubBrowserController::maxBytesChanged}) {
        connect(&c, signal, this, [this] {
            updateChips();
            rerun();
        });
    }
    connect(&c, &HubBrowserController::phaseChanged, this, &HubBrowserScreen::showPhase);
    // The controller has not signalled anything yet, so the first state is drawn by hand: the
    // publisher chip, the menus, the button and the intro card of the idle phase.
    updatePublisherChip();
    updateChips();
    updateSearchButton();
    showPhase();
}

// Defined where HubDiscovery is a complete type, which destroying the owned copy requires.
HubBrowserScreen::~HubBrowserScreen() = default;

QString HubBrowserScreen::navigationTitle() {
    return QStringLiteral("Hugging Face");
}

QString HubBrowserScreen::note() {
    return QStringLiteral(
        "Zorva reads the public Hugging Face listing without an account. A model found here was "
        "never run by Zorva's author: it is added as experimental, its weights are checked "
        "against the SHA-256 the Hub publishes, and nothing in a repository is ever executed.");
}

// With the publisher toggle on, an empty text is a fair search, as it lists that publisher. With
// it off, a text of blanks alone such as "  " is refused.
bool HubBrowserScreen::canSearch(const std::string &text, bool mlxCommunityOnly) {
    return mlxCommunityOnly || !core::text::trimmed(text).empty();
}

// The order is the menu's order, and updateChips() turns a position here into the menu entry to
// check. The empty value stands first and means no filter.
const std::vector<std::optional<std::int64_t>> &HubBrowserScreen::quantizationOptions() {
    static const std::vector<std::optional<std::int64_t>> options{std::nullopt, 3, 4, 5, 6, 8};
    return options;
}

// Limits are powers of two, 4 GB being 4 × 2^30 = 4,294,967,296 bytes. The shift is done in 64
// bits because 2 << 30 is already 2^31, too large for a 32-bit int.
const std::vector<HubBrowserScreen::SizeOption> &HubBrowserScreen::sizeOptions() {
    static const std::vector<SizeOption> options{
        {QStringLiteral("Any size"), std::nullopt},
        {QStringLiteral("Up to 1 GB"), std::int64_t{1} << 30},
        {QStringLiteral("Up to 2 GB"), std::int64_t{2} << 30},
        {QStringLiteral("Up to 4 GB"), std::int64_t{4} << 30},
        {QStringLiteral("Up to 8 GB"), std::int64_t{8} << 30},
    };
    return options;
}

QString HubBrowserScreen::bitsLabel(std::optional<std::int64_t> bits) {
    return bits ? tr("%1-bit").arg(*bits) : QStringLiteral("Any quantization");
}

HubBrowserScreen::Chip HubBrowserScreen::taskChip(HubTaskFilter task) {
    return {qtext(label(task)), task != HubTaskFilter::any};
}

HubBrowserScreen::Chip HubBrowserScreen::quantizationChip(std::optional<std::int64_t> bits) {
    return {bitsLabel(bits), bits.has_value()};
}

HubBrowserScreen::Chip HubBrowserScreen::sizeChip(std::optional<std::int64_t> maxBytes) {
    const auto &options = sizeOptions();
    // Limits are compared exactly. No limit matches the first option and leaves the chip inactive;
    // 4 × 2^30 finds "Up to 4 GB" and makes it active.
    const auto found = std::find_if(options.begin(), options.end(), [&](const SizeOption &option) {
        return option.maxBytes == maxBytes;
    });
    return {found == options.end() ? QStringLiteral("Any size") : found->label,
            maxBytes.has_value()};
}

// Maps a phase to the words of its card without touching any widget. Loaded splits in two, an
// empty list being a kind of its own, and for results the message is just the count. The searched
// text is passed in because the user may have typed something else since.
HubBrowserScreen::PhaseContent HubBrowserScreen::phaseContent(const Phase &phase,
                                                              const std::string &searchedText) {
    using Kind = PhaseContent::Kind;
    if (std::holds_alternative<Phase::idle>(phase.value)) {
        return {Kind::intro, QStringLiteral("Search MLX models"),
                QStringLiteral("Type part of a model name, for example \u201cQwen3\u201d or "
                               "\u201cgemma\u201d. To look at one publisher, type it before a "
                               "slash: \u201clmstudio-community/phi\u201d.")};
    }
    if (std::holds_alternative<Phase::searching>(phase.value)) {
        return {Kind::searching, QStringLiteral("Asking Hugging Face\u2026"), {}};
    }
    if (const auto *loaded = std::get_if<Phase::loaded>(&phase.value)) {
        if (loaded->results.empty()) {
            return {Kind::empty, QStringLiteral("No repository matches"),
                    QStringLiteral("Nothing was found for \u201c") +
                        QString::fromStdString(searchedText) +
                        QStringLiteral("\u201d with these filters.")};
        }
        return {Kind::results, QStringLiteral("Results"), QString::number(loaded->results.size())};
    }
    // The other three alternatives have returned by now, so the variant must hold a failure here.
    const auto &failed = std::get<Phase::failed>(phase.value);
    const HubErrorCard::Content card = HubErrorCard::content(failed.error);
    return {Kind::failed, card.title, card.message};
}

void HubBrowserScreen::search() {
    m_controller->search(*m_hub);
}

// Builds the field in its box and the Search button beside it, and sets m_searchBox, m_field and
// m_run. The row has no parent yet; the caller's layout gives it one.
QWidget *HubBrowserScreen::searchRow() {
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(design::ZorvaSpace::sm));

    auto *box = new FieldBox(row);
    m_searchBox = box;
    box->setObjectName(QStringLiteral("hub-search-box"));
    box->setMinimumHeight(44);
    auto *field = new QHBoxLayout(box);
    field->setContentsMargins(design::margins(design::ZorvaSpace::md, 0));
    field->setSpacing(design::pixels(design::ZorvaSpace::sm));
    auto *glass = new design::SymbolImage(QStringLiteral("magnifyingglass"), 15,
                                          ZorvaColor::textTertiary, box);
    design::ZorvaAccessible::mark(glass, design::ZorvaAccessible::Kind::hidden);
    field->addWidget(glass);
    m_field = new QLineEdit(box);
    m_field->setObjectName(QStringLiteral("hub-search"));
    m_field->setPlaceholderText(QStringLiteral("Name, or publisher/name"));
    m_field->setAccessibleName(QStringLiteral("Search Hugging Face"));
    m_field->setFont(ZorvaFont::body());
    m_field->setFrame(false);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The box paints the field's background.
    design::ZorvaPalette::clearBase(*m_field);
    m_field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    box->setField(m_field);
    field->addWidget(m_field, 1);
    // textEdited comes only from the user's own editing, not from setText(), so the controller's
    // text can be written back to the field without a loop.
    connect(m_field, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_controller->setText(text.toStdString()); });
    // Return searches whatever the Search button's rule says; the field keeps its focus.
    connect(m_field, &QLineEdit::returnPressed, this, &HubBrowserScreen::search);
    layout->addWidget(box, 1);

    m_run = new design::ZorvaButton(QStringLiteral("Search"),
                                    design::ZorvaSecondaryButtonStyle{true}, row);
    m_run->setObjectName(QStringLiteral("hub-search-run"));
    connect(m_run, &QAbstractButton::clicked, this, [this] {
        // Unlike Return, the button takes the focus out of the field, before the search starts.
        m_field->clearFocus();
        search();
    });
    layout->addWidget(m_run);
    return row;
}

// Builds a strip that scrolls sideways with its scroll bars hidden. The three menus are filled
// here once; later only their check marks and chip titles change. The publisher chip is not made
// here: updatePublisherChip() puts it in front afterwards.
QWidget *HubBrowserScreen::filterBar() {
    auto *strip = new QScrollArea;
    strip->setObjectName(QStringLiteral("hub-filters"));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setWidgetResizable(true);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->viewport()->setAutoFillBackground(false);
    // The same as the least height of a chip, so the row fits without scrolling up or down.
    strip->setFixedHeight(44);
    auto *chips = new QWidget(strip);
    chips->setAutoFillBackground(false);
    m_chips = new QHBoxLayout(chips);
    m_chips->setContentsMargins(design::margins(design::ZorvaSpace::lg, 0));
    m_chips->setSpacing(design::pixels(design::ZorvaSpace::sm));

    m_task = menuChip("hub-filter-task", QStringLiteral("Task"));
    // Entries are added in the order of allCases(); updateChips() counts on the same order to find
    // the entry of a task.
    for (const HubTaskFilter task : core::allCases<HubTaskFilter>()) {
        QAction *action = m_task->menu()->addAction(qtext(label(task)));
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, task] { m_controller->setTask(task); });
    }
    m_quantization = menuChip("hub-filter-quantization", QStringLiteral("Quantization"));
    for (const auto &bits : quantizationOptions()) {
        QAction *action = m_quantization->menu()->addAction(bitsLabel(bits));
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, bits] { m_controller->setBits(bits); });
    }
    m_size = menuChip("hub-filter-size", QStringLiteral("Size"));
    for (const SizeOption &option : sizeOptions()) {
        QAction *action = m_size->menu()->addAction(option.label);
        action->setCheckable(true);
        // The limit is captured by value, so the action does not depend on the loop's reference. A
        // triggered action only informs the controller; the check mark and title follow from its
        // signal.
        connect(action, &QAction::triggered, this,
                [this, value = option.maxBytes] { m_controller->setMaxBytes(value); });
    }
    for (QToolButton *chip : {m_task, m_quantization, m_size}) {
        // The group lets one entry at a time be checked. It belongs to the menu and goes with it.
        auto *group = new QActionGroup(chip->menu());
        group->setExclusive(true);
        for (QAction *action : chip->menu()->actions()) {
            // The section heading is an entry of the menu too, but not a checkable one, and stays
            // out of the group.
            if (action->isCheckable()) {
                group->addAction(action);
            }
        }
        m_chips->addWidget(chip);
    }
    m_chips->addStretch(1);
    strip->setWidget(chips);
    return strip;
}

// Makes an unset chip with an empty menu under a heading. The chip owns its menu and is itself
// adopted when the strip's layout takes it.
QToolButton *HubBrowserScreen::menuChip(const char *name, const QString &menuTitle) {
    auto *chip = new MenuChip(nullptr);
    chip->setObjectName(QString::fromLatin1(name));
    auto *menu = new QMenu(chip);
    menu->setObjectName(QString::fromLatin1(name) + QStringLiteral("-menu"));
    menu->addSection(menuTitle);
    // The base type is returned, and updateChips() casts back to MenuChip, so a chip used there
    // has to be made here.
    chip->setMenu(menu);
    return chip;
}

// Each change of the toggle swaps in a new chip made for the state, with a check mark when on. The
// first call, from the constructor, finds no old chip and only adds one.
void HubBrowserScreen::updatePublisherChip() {
    const bool on = m_controller->mlxCommunityOnly();
    if (m_publisher) {
        // Its own click may have led here: out of the page now, deleted afterwards.
        m_chips->removeWidget(m_publisher);
        m_publisher->hide();
        // Without a parent the old chip can no longer be found by name in the page while it waits
        // for deletion.
        m_publisher->setParent(nullptr);
        m_publisher->deleteLater();
    }
    m_publisher = new ModelsChip(
        QStringLiteral("mlx-community"),
        on ? std::optional(QStringLiteral("checkmark")) : std::nullopt, std::nullopt, on,
        [this] { m_controller->setMlxCommunityOnly(!m_controller->mlxCommunityOnly()); },
        m_chips->parentWidget());
    m_publisher->setObjectName(QStringLiteral("hub-filter-publisher"));
    m_publisher->setAccessibleName(QStringLiteral("Only the mlx-community publisher"));
    // Position 0 keeps the publisher ahead of the three menus however often it is replaced.
    m_chips->insertWidget(0, m_publisher);
}

// Brings the titles, fills and check marks of the three menus in line with the controller.
// setChecked() does not emit triggered, so nothing is sent back to the controller from here.
void HubBrowserScreen::updateChips() {
    const auto check = [](QToolButton *chip, const Chip &content, std::size_t index) {
        static_cast<MenuChip *>(chip)->present(content);
        // Counts checkable entries only, so the heading does not shift the positions. For 4 bits
        // the options none, 3, 4 give index 2, and the third checkable entry, "4-bit", is checked.
        int at = 0;
        for (QAction *action : chip->menu()->actions()) {
            if (!action->isCheckable()) {
                continue;
            }
            action->setChecked(static_cast<std::size_t>(at) == index);
            ++at;
        }
    };
    // Uses the enum's number as a menu position, which holds as long as the tasks count up from 0
    // in the order of allCases().
    const auto taskIndex = static_cast<std::size_t>(m_controller->task());
    check(m_task, taskChip(m_controller->task()), taskIndex);
    const auto &bits = quantizationOptions();
    // The distance from the start of the list is the position of the entry; no filter gives 0, the
    // first one.
    check(m_quantization, quantizationChip(m_controller->bits()),
          static_cast<std::size_t>(std::find(bits.begin(), bits.end(), m_controller->bits()) -
                                   bits.begin()));
    const auto &sizes = sizeOptions();
    check(m_size, sizeChip(m_controller->maxBytes()),
          static_cast<std::size_t>(std::find_if(sizes.begin(), sizes.end(),
                                                [&](const SizeOption &o) {
                                                    return o.maxBytes == m_controller->maxBytes();
                                                }) -
                                   sizes.begin()));
}

void HubBrowserScreen::updateSearchButton() {
    m_run->setEnabled(canSearch(m_controller->text(), m_controller->mlxCommunityOnly()));
}

// Runs the search again after a filter change, but not before the user has started a first one: in
// the idle phase the intro stays. The text used is the one in the field now, even if it was not
// searched yet.
void HubBrowserScreen::rerun() {
    if (!std::holds_alternative<Phase::idle>(m_controller->phase().value)) {
        search();
    }
}

// Takes away the card of the last phase and puts up the one for the current phase. The result list
// is not such a card: it is hidden and kept, so that its rows can serve the next search.
void HubBrowserScreen::showPhase() {
    if (m_shown) {
        m_phase->removeWidget(m_shown);
        discard(m_shown);
        // Cleared at once, because the results branch below returns without setting it and the
        // next call would otherwise discard the same widget twice.
        m_shown = nullptr;
    }
    QWidget *owner = m_phase->parentWidget();
    const Phase &phase = m_controller->phase();
    const PhaseContent content = phaseContent(phase, m_controller->searchedText());
    using Kind = PhaseContent::Kind;
    if (content.kind == Kind::results) {
        // The results kind comes only from a loaded phase with at least one result, so this get
        // cannot throw.
        showResults(std::get<Phase::loaded>(phase.value).results, content);
        return;
    }
    if (m_results) {
        m_results->hide();
    }
    switch (content.kind) {
    case Kind::intro:
        m_shown = messageCard("hub-intro", content, design::pixels(design::ZorvaSpace::sm), owner);
        break;
    case Kind::empty:
        m_shown = messageCard("hub-empty", content, design::pixels(design::ZorvaSpace::xs), owner);
        break;
    case Kind::searching: {
        auto *row = new QWidget(owner);
        row->setObjectName(QStringLiteral("hub-searching"));
        // Keeps some height while waiting; the stretches on both sides hold the indicator and the
        // words in the middle.
        row->setMinimumHeight(120);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(design::pixels(design::ZorvaSpace::md));
        layout->addStretch(1);
        layout->addWidget(busyIndicator("hub-progress", content.title, row), 0, Qt::AlignVCenter);
        auto *words = new design::ZorvaText(content.title, ZorvaFont::subheadline(),
                                            ZorvaColor::textSecondary, row);
        words->setMaxLines(1);
        layout->addWidget(words, 0, Qt::AlignVCenter);
        layout->addStretch(1);
        row->setAccessibleName(content.title);
        design::ZorvaAccessible::mark(row, design::ZorvaAccessible::Kind::element);
        m_shown = row;
        break;
    }
    case Kind::failed: {
        const auto &failed = std::get<Phase::failed>(phase.value);
        // The action starts a new search, whose move to searching leads straight back into
        // showPhase() and discards this very card.
        m_shown = new HubErrorCard(
            failed.error, [this] { search(); }, owner);
        break;
    }
    // Handled by the early return above; listed so that the switch names every kind.
    case Kind::results:
        break;
    }
    // Each case that reaches this line has set m_shown, so a new kind needs a widget of its own as
    // well.
    m_phase->addWidget(m_shown);
}

// Fills the list by position, reusing rows from earlier searches and making new ones only past the
// longest list so far. After 30 results, a search with 12 rebinds rows 0 to 11 and hides rows 12
// to 29 with dividers 11 to 28; one with 20 then shows rows 12 to 19 again. Divider i - 1 always
// sits above row i, so there is one divider fewer than rows.
void HubBrowserScreen::showResults(const std::vector<local::HubSearchResult> &results,
                                   const PhaseContent &content) {
    // The frame of the list is built on the first results and kept from then on, only its title
    // and count being set anew.
    if (!m_results) {
        m_results = new QWidget(m_phase->parentWidget());
        m_results->setObjectName(QStringLiteral("hub-results"));
        QVBoxLayout *layout = column(m_results, design::pixels(design::ZorvaSpace::md));
        m_resultsTitle = new design::SectionTitle(content.title, content.message, m_results);
        layout->addWidget(m_resultsTitle);
        m_resultsCard = new design::ZorvaCard(0, design::ZorvaRadius::lg, std::nullopt, m_results);
        m_resultsCard->setObjectName(QStringLiteral("hub-results-card"));
        m_resultsCard->content()->setSpacing(0);
        layout->addWidget(m_resultsCard);
        m_phase->addWidget(m_results);
    }
    m_resultsTitle->titleText()->setText(content.title);
    m_resultsTitle->detailText()->setText(content.message);
    const std::string locale = userLocale();
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i < m_rows.size()) {
            m_rows[i]->rebind(results[i], m_device, locale);
        } else {
            // The divider goes into the card before its row, which keeps the order row, divider,
            // row; the first row has none.
            if (i > 0) {
                m_dividers.push_back(new Divider(m_resultsCard));
                m_resultsCard->addContent(m_dividers.back());
            }
            auto *row = new HubResultRow(results[i], m_device, locale, m_resultsCard);
            // The repository is asked for at the click, not captured now, because rebind() may
            // have given the row another result by then.
            connect(row, &QAbstractButton::clicked, this,
                    [this, row] { Q_EMIT repositoryChosen(row->repo()); });
            m_resultsCard->addContent(row);
            m_rows.push_back(row);
        }
        // A reused row may have been hidden by a shorter list before, and so may the divider above
        // it.
        m_rows[i]->show();
        if (i > 0) {
            m_dividers[i - 1]->show();
        }
    }
    // Rows this search does not need wait hidden, under no result's name.
    for (std::size_t i = results.size(); i < m_rows.size(); ++i) {
        m_rows[i]->hide();
        m_rows[i]->setObjectName(QString());
        if (i > 0) {
            m_dividers[i - 1]->hide();
        }
    }
    // Needed on every call, since any other phase shown in between has hidden the list.
    m_results->show();
}

} // namespace zorva::ui
