/*
 * Draws the comparison page, with its title and menu, a lane strip, a layout picker, three
 * interchangeable layouts and a bottom bar, and keeps it in step with its ArenaController.
 * Controller changes arrive in changed(), which repaints finished lanes at once and collects
 * streaming ones in m_dirty for the next frame(). refreshLane() pushes one lane into its cards,
 * the strip and the table, while setCard() decides whether a streaming answer may be rendered now
 * or stays stale. What one frame leaves stale on screen is scheduled again, and recheck() picks up
 * the rest after scrolling, resizing or a change of layout. The compare and fusion layouts are
 * built on first use, so their pointers are null until then and are tested before use.
 */
#include "ZorvaUI/Arena/ArenaSessionView.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaDesign/Components/BusyIndicator.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SegmentedControl.hpp"
#include "ZorvaDesign/Components/Toast.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaFusionView.hpp"
#include "ZorvaUI/Arena/ArenaLaneBody.hpp"
#include "ZorvaUI/Arena/ArenaLaneContent.hpp"
#include "ZorvaUI/Arena/ArenaMetricsTable.hpp"
#include "ZorvaUI/Arena/ArenaOverviewStrip.hpp"
#include "ZorvaUI/Arena/ArenaPromptCard.hpp"
#include "ZorvaUI/Markdown/Pasteboard.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/LabDivider.hpp"
#include "ZorvaUI/Shared/ShareSheet.hpp"
#include "ZorvaUI/Shared/SymbolIcon.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Shell/ZorvaViewHelpers.hpp"

#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <utility>

namespace zorva::ui {

namespace {
namespace arenaSessionView {

// Body point size at which the page's text has its normal size; the constructor scales from it.
constexpr double referenceBody = 13.0;
constexpr double stars = 0.4;
// Pace of tick(), which updates running lanes' cards even when no new text arrives.
constexpr std::chrono::milliseconds tickInterval{500};
// Shortest wait between two frames, about sixty a second. It also serves as the lower bound for an
// answer's due time.
constexpr std::chrono::milliseconds frameInterval{16};
// What the answers rendered in one frame may take before the rest wait for the next.
constexpr std::chrono::milliseconds frameBudget{8};
// A streaming answer is rendered again no sooner than this many times its last rendering's
// cost per active lane after it, so that the answers take at most a third of the GUI thread.
constexpr int paceFactor = 3;

QString qText(const std::string &text) {
    return QString::fromStdString(text);
}

// The viewport does not fill its own background, so what is painted behind the scroll area, here
// the page's backdrop, stays visible.
QScrollArea *clearScroll(QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

} // namespace arenaSessionView
} // namespace

using ArenaSessionContent::BarAction;

ZorvaSheet *ArenaSessionView::shareSheet() const noexcept {
    return m_shareSheet;
}

// Widgets are made before the first showTitle(), showFailure() and rebuildLanes(), because these
// write into the title, frame, strip, bar, pager and timers without testing for null. The compare
// and fusion layouts are left out until setMode() asks for them.
ArenaSessionView::ArenaSessionView(AppModel &app, std::shared_ptr<ArenaController> controller,
                                   OnReuse onReuse, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_controller(std::move(controller))
    , m_onReuse(std::move(onReuse)) {
    setObjectName(QStringLiteral("arena-session"));
    // Text grows with the body font: at 13 points the factor is 1 and m_fontSize is 16, at 19.5
    // points it is 1.5 and m_fontSize is 24.
    const double body = design::ZorvaFont::body().pointSizeF() / arenaSessionView::referenceBody;
    m_fontSize = 16 * body;
    m_accessibilitySize = design::ZorvaFont::isAccessibilitySize();
    design::zorvaBackdrop(this, arenaSessionView::stars);
    const int side = design::pixels(design::ZorvaSpace::lg);
    const int small = design::pixels(design::ZorvaSpace::sm);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The title with the page's one menu.
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(side, side, side, small);
    m_title = new design::ZorvaText(QString(), design::ZorvaFont::title(),
                                    design::ZorvaColor::textPrimary, this);
    m_title->setObjectName(QStringLiteral("arena-session-title"));
    m_title->setMaxLines(2);
    titleRow->addWidget(m_title, 1);
    m_exportBusy = new design::BusyIndicator(QStringLiteral("Exporting"), this);
    m_exportBusy->hide();
    titleRow->addWidget(m_exportBusy);
    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("arena-menu"));
    m_menuButton->setText(QStringLiteral("More"));
    m_menuButton->setAccessibleName(QStringLiteral("More"));
    m_menuButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_menuButton->setAutoRaise(true);
    m_menuButton->setFocusPolicy(Qt::StrongFocus);
    setSymbolIcon(*m_menuButton, QStringLiteral("ellipsis.circle"));
    zorvaPlainMenu(m_menuButton);
    m_menu = new QMenu(m_menuButton);
    // The items depend on the controller's state, so they are made anew whenever the menu opens.
    connect(m_menu, &QMenu::aboutToShow, this, &ArenaSessionView::fillMenu);
    m_menuButton->setMenu(m_menu);
    titleRow->addWidget(m_menuButton);
    outer->addLayout(titleRow);

    m_frame = new QVBoxLayout;
    m_frame->setSpacing(0);
    m_frame->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(m_frame, 1);

    m_strip = new ArenaOverviewStrip(
        *m_controller, m_app.library(), [this](const std::string &id) { select(id); }, this);
    m_frame->addWidget(m_strip);

    std::vector<QString> titles;
    for (const auto mode : ArenaSessionContent::allModes) {
        // Without a length, fromUtf8 reads up to a terminating zero, so title() must return views
        // of zero-terminated text.
        titles.push_back(QString::fromUtf8(ArenaSessionContent::title(mode).data()));
    }
    m_modePicker = new design::SegmentedControl(titles, this);
    m_modePicker->setObjectName(QStringLiteral("arena-view-mode"));
    m_modePicker->setAccessibleName(QStringLiteral("Layout"));
    // A segment's index is the mode's place in allModes, and setMode() turns a mode back into an
    // index by casting the enumerator. The order of the enum and of allModes must therefore stay
    // the same.
    connect(m_modePicker, &design::SegmentedControl::currentChanged, this, [this](int index) {
        setMode(ArenaSessionContent::allModes.at(static_cast<std::size_t>(index)));
    });
    auto *picker = new QHBoxLayout;
    picker->setContentsMargins(side, 0, side, small);
    picker->addWidget(m_modePicker);
    m_frame->addLayout(picker);

    m_content = new QStackedWidget(this);
    m_pager = arenaSessionView::clearScroll(m_content);
    m_pager->setObjectName(QStringLiteral("arena-pager"));
    m_pager->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Cards are cut to the viewport's height in layCards(), so the row scrolls sideways alone.
    m_pager->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_row = new QWidget;
    m_row->setAutoFillBackground(false);
    auto *row = new QHBoxLayout(m_row);
    row->setContentsMargins(side, 0, side, small);
    row->setSpacing(design::pixels(design::ZorvaSpace::md));
    row->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pager->setWidget(m_row);
    // The viewport can change size while the page does not, for example when the bottom bar or the
    // failure notice appears. eventFilter() lays the cards out again then.
    m_pager->viewport()->installEventFilter(this);
    m_content->addWidget(m_pager);
    m_frame->addWidget(m_content, 1);

    // The bottom bar over the page's lower edge.
    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("arena-bottom-bar"));
    m_bar->setAutoFillBackground(true);
    auto *barColumn = new QVBoxLayout(m_bar);
    barColumn->setContentsMargins(0, 0, 0, 0);
    barColumn->setSpacing(0);
    barColumn->addWidget(new LabDivider(m_bar));
    auto *barRow = new QHBoxLayout;
    barRow->setContentsMargins(side, small, side, small);
    barRow->setSpacing(design::pixels(design::ZorvaSpace::md));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(design::pixels(design::ZorvaSpace::xxs));
    m_barHeadline = new design::ZorvaText(
        QString(), design::ZorvaFont::withWeight(design::ZorvaFont::subheadline(), QFont::DemiBold),
        design::ZorvaColor::textPrimary, m_bar);
    m_barDetail = new design::ZorvaText(QString(), design::ZorvaFont::caption(),
                                        design::ZorvaColor::textSecondary, m_bar);
    texts->addWidget(m_barHeadline);
    texts->addWidget(m_barDetail);
    barRow->addLayout(texts, 1);
    barRow->addSpacing(small);
    m_barButton =
        new design::ZorvaButton(QString(), design::ZorvaSecondaryButtonStyle{true}, m_bar);
    // One button serves both bars. The action is read at the click and not captured here, so it is
    // the one showBar() stored last; without a bar it is unset and the click does nothing.
    connect(m_barButton, &QAbstractButton::clicked, this, [this] {
        if (m_barAction == BarAction::stopAll) {
            m_controller->stopAll();
        } else if (m_barAction == BarAction::reveal) {
            reveal();
        }
    });
    barRow->addWidget(m_barButton);
    barColumn->addLayout(barRow);
    outer->addWidget(m_bar);

    m_timer = new QTimer(this);
    m_timer->setInterval(arenaSessionView::tickInterval);
    connect(m_timer, &QTimer::timeout, this, &ArenaSessionView::tick);
    m_frameTimer = new QTimer(this);
    // A frame runs once per request; frame() asks for the next one itself when stale answers
    // remain on screen.
    m_frameTimer->setSingleShot(true);
    connect(m_frameTimer, &QTimer::timeout, this, &ArenaSessionView::frame);
    // Scrolling may bring a card into view whose answer was left stale while it was off screen.
    connect(m_pager->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &ArenaSessionView::recheck);

    connect(m_controller.get(), &ArenaController::changed, this,
            [this](ArenaChange what, int lane) { changed(static_cast<int>(what), lane); });
    showTitle();
    showFailure();
    rebuildLanes();
}

ArenaSessionView::~ArenaSessionView() = default;

// Cards name a lane by its entry ID and not by its position, since rebuildLanes() keeps existing
// cards and may fill them with other lanes. The callbacks hold a bare pointer to the view, whose
// child widgets the cards are.
ArenaLaneHooks ArenaSessionView::hooks() {
    return ArenaLaneHooks{
        .act = [this](const std::string &id,
                      ArenaLaneAction action) { act(id, static_cast<int>(action)); },
        .retry = [this](const std::string &id) { m_controller->retry(id); },
        .openModels =
            [this] {
                if (m_app.tab() != AppTab::models) {
                    m_app.setTab(AppTab::models);
                }
            },
    };
}

// Both the kind of change and the lane action in act() travel as plain integers and are cast back
// on arrival. Cards are added or removed for a change of the lanes; the other cases refill the
// ones that exist.
void ArenaSessionView::changed(int what, int lane) {
    switch (static_cast<ArenaChange>(what)) {
    case ArenaChange::session:
    case ArenaChange::revealed:
        // Revealing changes the names in every lane, so a title update alone would not do.
        showTitle();
        refreshAll();
        break;
    case ArenaChange::lanes:
        rebuildLanes();
        break;
    case ArenaChange::lane: {
        if (lane < 0) {
            break;
        }
        const auto position = static_cast<std::size_t>(lane);
        const auto &lanes = m_controller->state().lanes;
        // A burst of changes to one lane collapses into a single entry here: ten pieces of text
        // arriving within 16 ms cost one refresh instead of ten.
        if (position < lanes.size() && lanes[position].isActive) {
            // Streaming text: shown with the next frame, with whatever else came by then.
            m_dirty.insert(position);
            scheduleFrame(arenaSessionView::frameInterval);
            break;
        }
        // The refresh below shows the final state, so the pending frame need not repeat it. The
        // bar and the marks follow at once, because a lane that ends can change the first finisher
        // and the need for the stop button.
        m_dirty.erase(position);
        refreshLane(position);
        showBar();
        showMarks();
        break;
    }
    case ArenaChange::failure:
        showFailure();
        break;
    default:
        break;
    }
}

std::optional<std::string> ArenaSessionView::currentPage() const {
    return ArenaSessionContent::currentPage(m_page, m_controller->state().lanes);
}

std::optional<std::string> ArenaSessionView::firstToFinish() const {
    return ArenaSessionContent::firstToFinish(m_controller->state().lanes);
}

std::string ArenaSessionView::title() const {
    return ArenaSessionContent::title(m_controller->state().session);
}

bool ArenaSessionView::isTicking() const {
    return m_timer->isActive();
}

void ArenaSessionView::showTitle() {
    const auto shown = arenaSessionView::qText(title());
    m_title->setText(shown);
    setWindowTitle(shown);
}

// Replaces the notice instead of updating it. Deleting the old frame also takes it out of the
// layout and deletes the card inside it; the pointer is cleared first thing after, so that an
// absent failure leaves no dangling pointer behind.
void ArenaSessionView::showFailure() {
    delete m_failure;
    m_failure = nullptr;
    const auto &failure = m_controller->state().failure;
    if (!failure) {
        return;
    }
    auto *frame = new QWidget(this);
    auto *column = new QVBoxLayout(frame);
    const int side = design::pixels(design::ZorvaSpace::lg);
    column->setContentsMargins(side, design::pixels(design::ZorvaSpace::sm), side, 0);
    column->addWidget(new design::NoticeCard(
        design::NoticeCard::Kind::error, arenaSessionView::qText(failure->title()),
        arenaSessionView::qText(failure->message()), std::nullopt, nullptr, frame));
    m_failure = frame;
    // Position 0 puts the notice above the strip.
    m_frame->insertWidget(0, frame);
}

// Texts are written on each call, but the button's label, symbol and object name just when the
// action changes, since this runs after every frame with streaming text.
void ArenaSessionView::showBar() {
    const auto bar =
        ArenaSessionContent::bottomBar(m_controller->state().lanes, m_controller->isBlindHidden());
    m_bar->setVisible(bar.has_value());
    if (!bar) {
        // Forgetting the action makes the next bar differ from it, so the button is written again
        // even if the same action returns.
        m_barAction.reset();
        return;
    }
    m_barHeadline->setText(arenaSessionView::qText(bar->headline));
    m_barDetail->setText(arenaSessionView::qText(bar->detail));
    if (m_barAction != bar->action) {
        m_barButton->setText(arenaSessionView::qText(bar->button));
        setSymbolIcon(*m_barButton, arenaSessionView::qText(bar->symbol));
        m_barButton->setObjectName(arenaSessionView::qText(bar->objectName));
        m_barAction = bar->action;
    }
    design::ZorvaPalette::setColor(*m_bar, QPalette::Window, design::ZorvaColor::surface);
}

// The strip marks a chosen card in the cards layout alone, as the other layouts have no current
// page. A new first finisher repaints all lanes, because both the lane that gains the mark and one
// that loses it must change. refreshLane() does not call back here, so this cannot recurse.
void ArenaSessionView::showMarks() {
    const auto first = firstToFinish();
    m_strip->setMarks(m_mode == Mode::cards ? currentPage() : std::nullopt, first);
    if (first != m_shownFirst) {
        m_shownFirst = first;
        const auto count = m_controller->state().lanes.size();
        for (std::size_t i = 0; i < count; ++i) {
            refreshLane(i);
        }
    }
}

// Brings the number of cards in line with the number of lanes, trimming or adding at the end, then
// refills them all by position. Going from four lanes to two deletes the last two cards and reuses
// the first two.
void ArenaSessionView::rebuildLanes() {
    const auto count = m_controller->state().lanes.size();
    // The constructor gives m_row a QHBoxLayout, which makes this cast valid.
    auto *row = static_cast<QHBoxLayout *>(m_row->layout());
    while (m_cards.size() > count) {
        // Due times are keyed by the card's address. If the entry stayed, a later card allocated
        // at the same address would inherit the old wait.
        m_answerDue.erase(m_cards.back());
        delete m_cards.back();
        m_cards.pop_back();
    }
    while (m_cards.size() < count) {
        auto *card = new ArenaLaneCard(ArenaLaneCard::Form::card, m_fontSize, m_accessibilitySize,
                                       hooks(), m_row);
        row->addWidget(card);
        // At once, so that the row's size taken in layCards counts it on a shown page.
        card->show();
        m_cards.push_back(card);
    }
    if (m_compare != nullptr) {
        while (m_compareCards.size() > count) {
            m_answerDue.erase(m_compareCards.back());
            delete m_compareCards.back();
            m_compareCards.pop_back();
        }
        while (m_compareCards.size() < count) {
            auto *card = new ArenaLaneCard(ArenaLaneCard::Form::compare, m_fontSize,
                                           m_accessibilitySize, hooks(), m_compare->widget());
            // The last item is the stretch, so cards go in just before it. With the prompt, table,
            // note and stretch the count is 4, and the first card lands at index 3, the second at
            // index 4.
            m_compareList->insertWidget(m_compareList->count() - 1, card);
            m_compareCards.push_back(card);
        }
    }
    m_strip->refresh();
    if (m_table != nullptr) {
        m_table->refresh();
    }
    // Set before the lanes are refreshed, so that they are drawn with the right first finisher and
    // showMarks() below finds no change and does not refresh them a second time.
    m_shownFirst = firstToFinish();
    for (std::size_t i = 0; i < count; ++i) {
        refreshLane(i);
    }
    showBar();
    showMarks();
    layCards();
}

// Refills what exists without adding or removing cards. The prompt card is updated here and not in
// rebuildLanes(), which is why buildCompare() calls both.
void ArenaSessionView::refreshAll() {
    m_strip->refresh();
    if (m_table != nullptr) {
        m_table->refresh();
    }
    if (m_promptCard != nullptr) {
        const auto &session = m_controller->state().session;
        m_promptCard->setVisible(session.has_value());
        if (session) {
            m_promptCard->setSession(*session);
        }
    }
    for (std::size_t i = 0; i < m_cards.size(); ++i) {
        refreshLane(i);
    }
    showBar();
    showMarks();
}

// Pushes one lane's state to every place that shows it; a position past the last lane is ignored.
// It also starts or stops the half-second timer, so the timer follows the lanes' state without a
// separate call.
void ArenaSessionView::refreshLane(std::size_t position) {
    const auto &lanes = m_controller->state().lanes;
    if (position >= lanes.size()) {
        return;
    }
    const auto &lane = lanes[position];
    const bool hidden = m_controller->isBlindHidden();
    const auto name = ArenaLaneName::of(m_app.library(), lane, hidden);
    const ArenaLaneShown shown{name.label, name.vendor, hidden, m_shownFirst == lane.entry.id,
                               m_controller->now()};
    const bool expanded = m_expanded.contains(lane.entry.id);
    if (position < m_cards.size()) {
        setCard(*m_cards[position], *m_pager, lane, shown, expanded);
    }
    if (position < m_compareCards.size()) {
        auto *card = m_compareCards[position];
        setCard(*card, *m_compare, lane, shown, expanded);
        const auto id = lane.entry.id;
        // Bound again on each refresh, since the card at this position may have shown another lane
        // before.
        card->setOnFold([this, id] { toggleExpanded(id); });
    }
    m_strip->refreshLane(position);
    if (m_table != nullptr) {
        m_table->refreshLane(position);
    }
    const bool active = std::any_of(lanes.begin(), lanes.end(),
                                    [](const ArenaLane &each) { return each.isActive; });
    if (active && !m_timer->isActive()) {
        m_timer->start();
    } else if (!active) {
        m_timer->stop();
    }
}

// Gives a card its lane's state and decides whether a streaming answer is rendered as well. The
// rendering is timed, and its cost sets both how much of the current frame is used up and when
// this card may be rendered again.
void ArenaSessionView::setCard(ArenaLaneCard &card, QScrollArea &scroll, const ArenaLane &lane,
                               const ArenaLaneShown &shown, bool expanded) {
    using Clock = std::chrono::steady_clock;
    if (!lane.isActive) {
        // A finished answer shows at once, wherever its card is.
        card.set(lane, shown, expanded);
        return;
    }
    const auto begun = Clock::now();
    // A card met for the first time gets a zero time point here, which counts as already due.
    auto &due = m_answerDue[&card];
    // An answer waits if it is not yet due, if this frame's budget is spent or if its card is out
    // of view. The budget is tested before rendering, so one long answer may overrun it: with
    // three answers of 5 ms each, the first two are rendered at 0 and 5 ms spent, and the third
    // waits at 10 ms.
    if (begun < due || m_frameSpent >= arenaSessionView::frameBudget || !onScreen(card, scroll)) {
        card.set(lane, shown, expanded, ArenaLaneCard::Answer::keep);
        return;
    }
    card.set(lane, shown, expanded);
    const auto ended = Clock::now();
    const auto cost = ended - begun;
    // Set back to zero in frame() alone, so renderings started elsewhere draw on what the last
    // frame left.
    m_frameSpent += cost;
    const auto &lanes = m_controller->state().lanes;
    const auto active = std::count_if(lanes.begin(), lanes.end(),
                                      [](const ArenaLane &each) { return each.isActive; });
    // With 10 ms of cost and three active lanes the wait is 10 × 3 × 3 = 90 ms, so each lane takes
    // about a tenth of the time and the three together less than a third. With 1 ms and two lanes
    // the product is 6 ms, and the 16 ms minimum applies. The count is at least 1, since this lane
    // is active.
    due = ended + std::max<Clock::duration>(arenaSessionView::frameInterval,
                                            cost * (arenaSessionView::paceFactor * active));
}

bool ArenaSessionView::onScreen(const ArenaLaneCard &card, const QScrollArea &scroll) const {
    // Cards on a page of the stack that is not current are not visible to the view, so their
    // answers wait until that layout is shown.
    if (!card.isVisibleTo(this)) {
        return false;
    }
    const QWidget *viewport = scroll.viewport();
    return QRect(card.mapTo(viewport, QPoint(0, 0)), card.size()).intersects(viewport->rect());
}

// Keeps the earlier of the pending frame and the requested one. With 80 ms left, a request for 16
// ms restarts the timer; with 5 ms left it changes nothing, so steady streaming cannot keep
// pushing the frame back.
void ArenaSessionView::scheduleFrame(std::chrono::milliseconds in) {
    if (!m_frameTimer->isActive() ||
        m_frameTimer->remainingTimeAsDuration() > std::chrono::milliseconds(in)) {
        m_frameTimer->start(in);
    }
}

// Refreshes the lanes collected since the last frame under a fresh budget, then looks for answers
// that are still stale on screen and schedules their return.
void ArenaSessionView::frame() {
    using Clock = std::chrono::steady_clock;
    m_frameSpent = {};
    // Taken out before the loop, so that positions added further down belong to the next frame.
    const auto dirty = std::exchange(m_dirty, {});
    for (const auto position : dirty) {
        refreshLane(position);
    }
    if (!dirty.empty()) {
        showBar();
        showMarks();
    }
    // Answers kept stale on screen come back at their due time; those off screen when their
    // cards come into view, or when their lanes finish.
    const auto &lanes = m_controller->state().lanes;
    std::optional<Clock::time_point> next;
    const auto stale = [&](const std::vector<ArenaLaneCard *> &cards, const QScrollArea *scroll) {
        for (std::size_t i = 0; i < cards.size() && i < lanes.size(); ++i) {
            if (cards[i]->isAnswerStale() && lanes[i].isActive && onScreen(*cards[i], *scroll)) {
                m_dirty.insert(i);
                const auto due = m_answerDue[cards[i]];
                // The earliest due time decides. With answers due in 40 and 90 ms the next frame
                // comes after about 40 ms, renders the first, keeps the second and schedules
                // another for it.
                next = next ? std::min(*next, due) : due;
            }
        }
    };
    stale(m_cards, m_pager);
    if (m_compare != nullptr) {
        stale(m_compareCards, m_compare);
    }
    if (next) {
        // Rounded up, because a timer firing a fraction early would find the answer not yet due. A
        // due time already past, as after a spent budget, gives a negative wait and is raised to
        // 16 ms.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        scheduleFrame(std::max(arenaSessionView::frameInterval, wait));
    }
}

// Marks every lane when at least one card is stale; setCard() then sorts out which are in view.
// Nothing is scheduled when no answer waits.
void ArenaSessionView::recheck() {
    const auto any = [](const std::vector<ArenaLaneCard *> &cards) {
        return std::any_of(cards.begin(), cards.end(),
                           [](const ArenaLaneCard *card) { return card->isAnswerStale(); });
    };
    if (any(m_cards) || any(m_compareCards)) {
        for (std::size_t i = 0; i < m_controller->state().lanes.size(); ++i) {
            m_dirty.insert(i);
        }
        scheduleFrame(arenaSessionView::frameInterval);
    }
}

void ArenaSessionView::tick() {
    const auto &lanes = m_controller->state().lanes;
    const bool hidden = m_controller->isBlindHidden();
    const auto now = m_controller->now();
    for (std::size_t i = 0; i < m_cards.size() && i < lanes.size(); ++i) {
        // Finished lanes and cards that do not tick are skipped, and the answer text is left to
        // frame().
        if (lanes[i].isActive && m_cards[i]->ticks()) {
            m_cards[i]->tick(lanes[i], hidden, now);
        }
    }
}

// Sizes the cards from the viewport and not from the page, since the strip, the notice and the bar
// take their share of the height.
void ArenaSessionView::layCards() {
    const auto width = m_pager->viewport()->width();
    const auto height = m_pager->viewport()->height();
    const auto cardWidth =
        static_cast<int>(ArenaSessionContent::cardWidth(width, m_controller->state().lanes.size()));
    const int bottom = design::pixels(design::ZorvaSpace::sm);
    for (auto *card : m_cards) {
        // The subtracted strip equals the row's bottom margin, so card and margin together fill
        // the viewport. Before the first layout the height may be smaller than that margin, hence
        // the lower bound of 0.
        card->setFixedSize(cardWidth, std::max(0, height - bottom));
    }
    // The pager does not resize its widget, so the row must take its new size itself or the scroll
    // range would stay as it was.
    m_row->adjustSize();
    recheck();
}

void ArenaSessionView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layCards();
}

bool ArenaSessionView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_pager->viewport() && event->type() == QEvent::Resize) {
        // The event is not consumed; it still goes on to the viewport through the base class's
        // answer.
        layCards();
    }
    return QWidget::eventFilter(watched, event);
}

// Fills the compare layout's fixed parts first. m_compare, m_compareList and the closing stretch
// must exist before rebuildLanes(), which then creates the compare cards and inserts them ahead of
// the stretch.
void ArenaSessionView::buildCompare() {
    m_compare = arenaSessionView::clearScroll(m_content);
    m_compare->setObjectName(QStringLiteral("arena-compare"));
    m_compare->setWidgetResizable(true);
    m_compare->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget;
    list->setAutoFillBackground(false);
    m_compareList = new QVBoxLayout(list);
    const int side = design::pixels(design::ZorvaSpace::lg);
    m_compareList->setContentsMargins(side, 0, side, side);
    m_compareList->setSpacing(side);
    m_promptCard = new ArenaPromptCard(list);
    m_compareList->addWidget(m_promptCard);
    m_table = new ArenaMetricsTable(*m_controller, m_app.library(), list);
    m_compareList->addWidget(m_table);
    auto *note = new design::ZorvaText(
        QStringLiteral("Arena measures time, tokens and cost. It never scores or ranks the "
                       "quality of an answer: the heart marks the one you prefer, nothing more."),
        design::ZorvaFont::caption(), design::ZorvaColor::textTertiary, list);
    note->setMaxLines(0);
    m_compareList->addWidget(note);
    m_compareList->addStretch();
    m_compare->setWidget(list);
    m_content->addWidget(m_compare);
    connect(m_compare->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ArenaSessionView::recheck);
    rebuildLanes();
    refreshAll();
}

// Switches the layout, building it if needed; a layout once built is kept, so returning to it does
// not create it again.
void ArenaSessionView::setMode(Mode mode) {
    m_mode = mode;
    m_modePicker->setCurrent(static_cast<int>(mode));
    switch (mode) {
    case Mode::cards:
        m_content->setCurrentWidget(m_pager);
        break;
    case Mode::compare:
        if (m_compare == nullptr) {
            buildCompare();
        }
        m_content->setCurrentWidget(m_compare);
        break;
    case Mode::fusion:
        if (m_fusion == nullptr) {
            m_fusion = new ArenaFusionView(m_app, *m_controller, m_fontSize, m_content);
            m_content->addWidget(m_fusion);
        }
        m_content->setCurrentWidget(m_fusion);
        break;
    }
    showMarks();
    // Comes after the switch, since visibility is judged by the current page: answers left stale
    // on the hidden layout are now in view.
    recheck();
}

// Switches to the cards first, so setMode() still marks the earlier choice and the change to the
// new one falls inside the motion.
void ArenaSessionView::select(const std::string &entryID) {
    setMode(Mode::cards);
    const bool reduce = design::ZorvaAppearance::of(this).reduceMotion();
    design::withZorvaMotion(design::ZorvaMotion::standard(), reduce, [&] {
        m_page = entryID;
        showMarks();
    });
}

// Takes the ID by value: the call comes from a card's fold callback, and refreshLane() gives that
// card a new callback while this is still running. A reference into the old callback's capture
// might not outlive that.
void ArenaSessionView::toggleExpanded(std::string entryID) {
    if (!m_expanded.erase(entryID)) {
        m_expanded.insert(entryID);
    }
    const auto &lanes = m_controller->state().lanes;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        if (lanes[i].entry.id == entryID) {
            refreshLane(i);
        }
    }
}

// An ID that matches no lane is ignored, as the lanes may have changed since the card was drawn.
void ArenaSessionView::act(const std::string &entryID, int action) {
    const auto &lanes = m_controller->state().lanes;
    const auto found = std::find_if(lanes.begin(), lanes.end(), [&](const ArenaLane &lane) {
        return lane.entry.id == entryID;
    });
    if (found == lanes.end()) {
        return;
    }
    switch (static_cast<ArenaLaneAction>(action)) {
    case ArenaLaneAction::stop:
        m_controller->stop(entryID);
        break;
    case ArenaLaneAction::retry:
        m_controller->retry(entryID);
        break;
    case ArenaLaneAction::copy: {
        // While a lane runs, its text so far is copied, afterwards the entry's stored text. An
        // empty text leaves the clipboard alone and shows no toast.
        const auto &text = found->isActive ? found->liveText : found->entry.text;
        if (text.empty()) {
            return;
        }
        Pasteboard::copy(text);
        m_app.setToast(design::Toast(QStringLiteral("Copied"), design::Toast::Kind::success));
        break;
    }
    case ArenaLaneAction::prefer:
        // Acts as a toggle: preferring the preferred answer again clears the choice.
        if (found->entry.isWinner) {
            (void)m_controller->pickWinner(std::nullopt);
        } else {
            (void)m_controller->pickWinner(entryID);
        }
        break;
    }
}

void ArenaSessionView::fillMenu() {
    m_menu->clear();
    m_menu->addSection(QStringLiteral("Export"));
    const std::array<std::pair<persistence::ExportFormat, QString>, 3> formats{{
        {persistence::ExportFormat::markdown, QStringLiteral("Markdown")},
        {persistence::ExportFormat::csv, QStringLiteral("CSV")},
        {persistence::ExportFormat::json, QStringLiteral("JSON")},
    }};
    for (const auto &[format, name] : formats) {
        auto *item = m_menu->addAction(name);
        item->setObjectName(QStringLiteral("arena-export-") +
                            QString::fromUtf8(persistence::fileExtension(format).data()));
        // The format is copied into the callback, since the array it comes from is gone when the
        // item is chosen.
        connect(item, &QAction::triggered, this, [this, format = format] { exportAs(format); });
    }
    m_menu->addSeparator();
    auto *renameItem = m_menu->addAction(QStringLiteral("Rename"));
    connect(renameItem, &QAction::triggered, this, [this] { rename(); });
    const auto extra =
        ArenaSessionContent::menuExtra(m_controller->state().session.has_value(),
                                       m_controller->isBlindHidden(), m_controller->isRunning());
    if (extra == ArenaSessionContent::MenuExtra::reveal) {
        auto *item = m_menu->addAction(QStringLiteral("Reveal the models"));
        connect(item, &QAction::triggered, this, [this] { reveal(); });
    } else if (extra == ArenaSessionContent::MenuExtra::reuse) {
        auto *item = m_menu->addAction(QStringLiteral("Reuse this setup"));
        connect(item, &QAction::triggered, this, [this] { reuse(); });
    }
}

// Does nothing once the names are shown. The page redraws through changed() when the controller
// reports the reveal.
void ArenaSessionView::reveal() {
    if (!m_controller->state().revealed) {
        m_controller->setRevealed(true);
    }
}

// Needs both a session and a handler; without either one the request is dropped.
void ArenaSessionView::reuse() {
    const auto &session = m_controller->state().session;
    if (!session || !m_onReuse) {
        return;
    }
    m_onReuse(*session, ArenaSessionContent::reuseModels(m_controller->state().lanes));
}

// The field starts from the session's stored title, not from the page's title(), and is empty
// without a session. The dialog is returned while open, and m_renaming stays true until it
// finishes, whether saved or cancelled.
QDialog *ArenaSessionView::rename() {
    const auto &session = m_controller->state().session;
    m_newTitle = session ? arenaSessionView::qText(session->title) : QString();
    m_renaming = true;
    auto *dialog = design::promptForText(
        this, QStringLiteral("Rename comparison"), QString(), m_newTitle, QStringLiteral("Save"),
        [this](const QString &text) {
            m_newTitle = text;
            (void)m_controller->rename(text.toStdString());
        },
        design::PromptLook{.placeholder = QStringLiteral("Title"), .acceptsBlank = true});
    connect(dialog, &QDialog::finished, this, [this] { m_renaming = false; });
    return dialog;
}

// One export runs at a time; a second request during it is ignored. The work ends in the callback,
// where the flag and the indicator are reset before anything that can throw, so a failed export
// does not block the next one.
void ArenaSessionView::exportAs(persistence::ExportFormat format) {
    if (m_isExporting) {
        return;
    }
    m_isExporting = true;
    m_exportBusy->show();
    afterFinish(
        m_controller->exportSession(format), *this, [this, format](QFuture<std::string> done) {
            m_isExporting = false;
            m_exportBusy->hide();
            std::string text;
            try {
                // A failure inside the export is thrown again by result(). It ends in a toast and
                // leaves an earlier exported file and its sheet as they are.
                text = done.result();
            } catch (...) {
                m_app.setToast(
                    design::Toast(arenaSessionView::qText(
                                      core::ZorvaError::wrap(std::current_exception()).message()),
                                  design::Toast::Kind::error));
                return;
            }
            try {
                // The title is read now and not at the start, so a rename made during the export
                // gives the file its new name.
                setExported(ExportedFile::write(text, ArenaSessionContent::exportName(title()),
                                                persistence::fileExtension(format)));
            } catch (...) {
                m_app.setToast(
                    design::Toast(arenaSessionView::qText(
                                      core::ZorvaError::wrap(std::current_exception()).message()),
                                  design::Toast::Kind::error));
                // A file that could not be written also withdraws the previous one and closes its
                // sheet.
                setExported(std::nullopt);
            }
        });
}

// Closes an open sheet before storing the new file, then opens a sheet for it; an absent file just
// clears the state.
void ArenaSessionView::setExported(std::optional<ExportedFile> file) {
    if (m_shareSheet) {
        m_shareSheet->close();
    }
    m_exported = std::move(file);
    if (!m_exported) {
        return;
    }
    auto *share = new ShareSheet(
        {QVariant::fromValue(QUrl::fromLocalFile(QFile::decodeName(m_exported->url().c_str())))},
        nullptr);
    const ExportedFile shown = *m_exported;
    m_shareSheet = zorvaSheet(
        this, share,
        [this, shown] {
            // A sheet clears the stored file just if it is still the one it was opened for. A late
            // close of an older sheet thus leaves a newer export in place.
            if (m_exported == shown) {
                m_exported.reset();
            }
        },
        ShareSheet::sheetWidth, share->sizeHint().height());
}

} // namespace zorva::ui
