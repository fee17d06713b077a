/*
 * Draws the start page of the agents screens from the controller's state: loading, no model, or a
 * column of sections for the current run, interrupted runs, agents and recent runs. Showing the
 * page starts a load, and the controller's signal leads to rebuild(), which drops every section
 * and builds them anew. Two changes are handled in place instead: progress of the followed session
 * rewrites one label, and a start in progress only switches the Resume buttons. Clicks push a
 * route or call the controller, whose next signal brings the result back, so their handlers
 * capture ids or copies instead of references into the state.
 */
#include "ZorvaUI/Agents/AgentsHome.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/SymbolButton.hpp"
#include "ZorvaDesign/Components/TextButton.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Agents/AgentApprovalSheet.hpp"
#include "ZorvaUI/Agents/AgentRunRow.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/ContentButton.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/PageLayouts.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"
#include "ZorvaUI/Shared/SheetChrome.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"
#include "ZorvaUI/Shell/ZorvaViewHelpers.hpp"

#include <QAction>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zorva::ui {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;

namespace {

// The card's actions menu: its square hit area and its symbol.
constexpr double homeMenuSide = 52;
constexpr double homeMenuSymbol = 20;
// The least height of the "All runs" row.
constexpr double homeAllRunsHeight = 48;

// Buttons in a row while the row fits the width, else one under the other.
class HomeButtonStrip final : public QWidget {
public:
    // Begins as a row; the resize events then decide whether it stays one.
    explicit HomeButtonStrip(QWidget *parent = nullptr)
        : QWidget(parent)
        , m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(design::pixels(ZorvaSpace::sm));
        // Narrower than the row is allowed: the buttons then stand in a column.
        m_layout->setSizeConstraint(QLayout::SetNoConstraint);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    // Left alignment keeps a button at its own width in a column, where it would otherwise stretch
    // across the strip. The list beside the layout lets rowWidth() measure the buttons whichever
    // way they currently stand.
    void add(QWidget *button) {
        m_layout->addWidget(button, 0, Qt::AlignLeft | Qt::AlignVCenter);
        m_buttons.push_back(button);
    }
    // Call once, after the last add(): the stretch has to come last to take the spare space, which
    // holds the buttons to the left in a row and to the top in a column.
    void finish() { m_layout->addStretch(1); }
    // The width the buttons take side by side.
    [[nodiscard]] int rowWidth() const {
        // Adds up the buttons' own hints instead of asking the layout, whose hint describes a
        // column once the strip has turned. Buttons of 80, 100 and 90 with a spacing of 8 give 270
        // + 2 * 8 = 286; without a shown button the max keeps the gap count at 0 instead of -1.
        int width = 0;
        int shown = 0;
        for (const QWidget *button : m_buttons) {
            // isHidden() and not !isVisible(): the buttons of a strip that is not on screen yet
            // are not visible, but they still count.
            if (!button->isHidden()) {
                width += button->sizeHint().width();
                ++shown;
            }
        }
        return width + std::max(0, shown - 1) * m_layout->spacing();
    }
    // The width asks only for the widest button, so a parent may squeeze the strip below its row:
    // buttons of 80, 100 and 90 need 100, not 286. The height is that of the current direction and
    // changes when the strip turns.
    [[nodiscard]] QSize minimumSizeHint() const override {
        int widest = 0;
        for (const QWidget *button : m_buttons) {
            widest = std::max(widest, button->isHidden() ? 0 : button->sizeHint().width());
        }
        return {widest, m_layout->minimumSize().height()};
    }
    [[nodiscard]] QSize sizeHint() const override { return m_layout->sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        const auto direction =
            rowWidth() <= event->size().width() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        // A row that needs 286 stays a row at a width of 286 and becomes a column at 285. Acting
        // only on a real change of direction matters, because the geometry update below can lead
        // to another resize event.
        if (direction != m_layout->direction()) {
            m_layout->setDirection(direction);
            // Read after the direction is set: a column is taller than a row, and the old minimum
            // would let the parent cut off the lower buttons. updateGeometry() then makes the
            // parent's layout ask again.
            setMinimumHeight(m_layout->minimumSize().height());
            updateGeometry();
        }
    }

private:
    QBoxLayout *m_layout;
    // In the order they were added; kept for measuring only, since the widget tree owns them.
    std::vector<QWidget *> m_buttons;
};

design::ZorvaText *homeText(const QString &text, const QFont &font, design::DynamicColor color,
                            QWidget *parent, int maxLines = 0) {
    auto *label = new design::ZorvaText(text, font, color, parent);
    label->setMaxLines(maxLines);
    return label;
}

design::ZorvaCard *homeCard(QWidget *parent, double padding = design::ZorvaCard::defaultPadding,
                            std::optional<design::DynamicColor> tint = std::nullopt) {
    auto *card = new design::ZorvaCard(padding, design::ZorvaRadius::lg, tint, parent);
    // Aligned content keeps its one-line height: wrapped lines need the full width.
    card->content()->setAlignment(Qt::Alignment());
    return card;
}

// The label serves twice, handed to the button and set as its accessible name, because the button
// itself shows only a symbol.
design::SymbolButton *toolbarButton(const QString &symbol, const QString &label,
                                    const QString &name, QWidget *parent) {
    auto *button = new design::SymbolButton(symbol, label, 17, ZorvaColor::violet, parent);
    button->setObjectName(name);
    button->setAccessibleName(label);
    return button;
}

// An empty name leaves the button without an object name, as for "Audit trail".
design::ZorvaButton *compactButton(const QString &title, const QString &name, QWidget *parent) {
    auto *button = new design::ZorvaButton(title, design::ZorvaSecondaryButtonStyle{true}, parent);
    if (!name.isEmpty()) {
        button->setObjectName(name);
    }
    return button;
}

QString homeNoun() {
    return toQString(core::DeviceName::noun);
}

} // namespace

// ---- what the page shows ----

AgentsHome::PageState AgentsHome::pageState(const AgentsState &state, bool anySelectable) {
    // This test comes first because a state that was never loaded is also empty and would pass for
    // one without agents or models.
    if (!state.isLoaded) {
        return PageState::loading;
    }
    // All three must be missing. With no agent and no usable model but one recent run, the page
    // still shows its content, so that the run's audit trail and the history stay within reach.
    if (state.profiles.empty() && !anySelectable && state.recentRuns.empty()) {
        return PageState::noModel;
    }
    return PageState::content;
}

// Waiting for approval hides the step count, as the run goes no further until the user answers. A
// session that has not begun its first step reports 0 and is shown as 1: step 0 with a limit of 20
// reads "Step 1 of at most 20".
QString AgentsHome::statusLine(bool waitingForApproval, std::int64_t step, std::int64_t maxSteps) {
    if (waitingForApproval) {
        return QStringLiteral("Waiting for your approval");
    }
    return QStringLiteral("Step ") + QString::number(std::max<std::int64_t>(step, 1)) +
           QStringLiteral(" of at most ") + QString::number(maxSteps);
}

// Walks the catalog and not the allowed names, so a name the catalog does not know adds no risk.
// The result is absent when nothing matches, and the card then shows no risk badge.
std::optional<agents::ToolRisk> AgentsHome::highestRisk(const std::vector<std::string> &allowed) {
    std::optional<agents::ToolRisk> highest;
    for (const AgentToolInfo &tool : AgentToolCatalog::all()) {
        if (std::find(allowed.begin(), allowed.end(), tool.name) == allowed.end()) {
            continue;
        }
        // Compares the enumerators by number, which requires ToolRisk to be declared from the
        // lowest risk to the highest. Allowed tools with the values 0, 2 and 1 give 2.
        if (!highest || static_cast<int>(tool.risk) > static_cast<int>(*highest)) {
            highest = tool.risk;
        }
    }
    return highest;
}

// Lowercases the name and joins its runs of letters and digits with single hyphens: "Web
// Researcher 2!" becomes "web-researcher-2". Different names can share a slug ("A b" and "a-b"
// both give "a-b"), and a name of symbols alone gives an empty one, so it suits an object name but
// not an identity.
QString AgentsHome::slug(const QString &name) {
    QStringList pieces;
    QString piece;
    // Goes by code points, not UTF-16 units, so that a letter outside the basic plane is tested
    // whole and not as two surrogates, neither of which is a letter.
    for (const char32_t point : name.toLower().toUcs4()) {
        if (QChar::isLetterOrNumber(point)) {
            // Any other character ends the current piece. The check for an empty piece makes
            // several separators in a row, or one at the start, leave no empty piece and so no
            // doubled or leading hyphen.
            piece += QString::fromUcs4(&point, 1);
        } else if (!piece.isEmpty()) {
            pieces << piece;
            piece.clear();
        }
    }
    // The last piece has no separator after it to close it.
    if (!piece.isEmpty()) {
        pieces << piece;
    }
    return pieces.join(QLatin1Char('-'));
}

// Only 1 takes the singular; an agent without tools reads "0 tools".
QString AgentsHome::toolsText(std::size_t count) {
    return count == 1 ? QStringLiteral("1 tool")
                      : QString::number(count) + QStringLiteral(" tools");
}

// ---- the page ----

AgentsHome::AgentsHome(AgentsController &agents, AgentsScreen &screen, QWidget *parent)
    : QWidget(parent)
    , m_agents(agents)
    , m_screen(screen)
    , m_leading(toolbarButton(QStringLiteral("info.circle"),
                              QStringLiteral("What agents can and cannot do"),
                              QStringLiteral("agents-info"), this))
    , m_trailing(new QWidget(this))
    , m_states(new QStackedWidget(this))
    , m_scroll(new QScrollArea) {
    setObjectName(QStringLiteral("agents-home"));
    design::zorvaBackdrop(this, 0.5);
    connect(static_cast<QAbstractButton *>(m_leading), &QAbstractButton::clicked, this,
            [this] { m_screen.setShowInfo(true); });

    // The trailing buttons sit in a widget of their own, which, like the leading button, is a
    // child of the page but is not placed in the page's layout.
    auto *trailing = new QHBoxLayout(m_trailing);
    trailing->setContentsMargins(0, 0, 0, 0);
    trailing->setSpacing(0);
    auto *refreshButton =
        toolbarButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"),
                      QStringLiteral("agents-refresh"), m_trailing);
    // The future can be dropped: load() does not fail but leaves its message in `loadError`, which
    // the next rebuild shows as a notice.
    connect(refreshButton, &QAbstractButton::clicked, this,
            [this] { static_cast<void>(refresh()); });
    auto *knowledge = toolbarButton(QStringLiteral("books.vertical"), QStringLiteral("Knowledge"),
                                    QStringLiteral("agents-knowledge"), m_trailing);
    connect(knowledge, &QAbstractButton::clicked, this,
            [this] { m_screen.push(AgentRoute{AgentRoute::knowledge{}}); });
    auto *add = toolbarButton(QStringLiteral("plus"), QStringLiteral("New agent"),
                              QStringLiteral("agent-new"), m_trailing);
    connect(add, &QAbstractButton::clicked, this, &AgentsHome::create);
    for (QWidget *button : {static_cast<QWidget *>(refreshButton),
                            static_cast<QWidget *>(knowledge), static_cast<QWidget *>(add)}) {
        trailing->addWidget(button);
    }

    auto *refreshAction = new QAction(QStringLiteral("Refresh"), this);
    refreshAction->setObjectName(QStringLiteral("agents-refresh-action"));
    refreshAction->setShortcut(QKeySequence(Qt::Key_F5));
    // F5 works while the focus is on the page or inside it, so it does not compete with the same
    // key elsewhere in the window. The action must also be added to the page, or its shortcut
    // would have no widget to belong to.
    refreshAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(refreshAction);
    connect(refreshAction, &QAction::triggered, this, [this] { static_cast<void>(refresh()); });

    auto *loading = new LabLoading(QStringLiteral("Loading agents"));
    loading->setObjectName(QStringLiteral("agents-loading"));
    // The three pages go in as loading, no model, content. rebuild() and shownState() cast between
    // PageState and the stack's index, so this order has to match the order of the enumerators.
    m_states->addWidget(loading);
    m_states->addWidget(noModelState());
    m_scroll->setObjectName(QStringLiteral("agents-scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the content's width the same for a short page and a long
    // one, so wrapped texts and button strips do not change shape when a section comes or goes.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("agents-content"));
    m_sections = new QVBoxLayout(page);
    m_sections->setContentsMargins(design::margins(ZorvaSpace::lg));
    m_sections->setSpacing(design::pixels(ZorvaSpace::xl));
    m_scroll->setWidget(page);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns the background filling of its widget on. With it left
    // on, the page would paint over the backdrop.
    page->setAutoFillBackground(false);
    m_states->addWidget(m_scroll);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_states);

    connect(&m_agents, &AgentsController::changed, this, [this](AgentsController::Changes changes) {
        using Change = AgentsController::Change;
        // The tests compare the whole set of flags, not a single one: isStarting alone takes this
        // short way, while isStarting together with session falls through to the rebuild, as the
        // active card must appear. Only the Resume buttons depend on isStarting, so switching them
        // is enough here.
        if (changes == AgentsController::Changes(Change::isStarting)) {
            updateResumeButtons();
            return;
        }
        // Nothing on this page depends on the web-search key.
        if (changes == AgentsController::Changes(Change::hasSearchKey)) {
            return;
        }
        // Each load announces `resumable` even when it is the same, and each showing of the page
        // loads. Without the revision check the page would be torn down and rebuilt every time for
        // equal content.
        if (changes == AgentsController::Changes(Change::resumable) &&
            m_agents.state().resumableRevision == m_shownResumable) {
            return; // a load that found the same interrupted runs
        }
        rebuild();
    });
    // The cards show each model's name, vendor and availability, and the choice of page depends on
    // whether any model can be selected, so a change in the library can alter every part.
    ModelLibrary &library = m_agents.app().library();
    for (const auto signal :
         {&ModelLibrary::providersChanged, &ModelLibrary::endpointsChanged,
          &ModelLibrary::endpointModelsChanged, &ModelLibrary::localModelsChanged}) {
        connect(&library, signal, this, &AgentsHome::rebuild);
    }
    // Gives the page its first content from whatever the controller already holds; the load itself
    // waits until the page is shown.
    rebuild();
}

AgentsHome::~AgentsHome() = default;

QMessageBox *AgentsHome::deleteConfirmation() const {
    return m_confirmation;
}

design::ZorvaText *AgentsHome::activeStatus() const {
    return m_activeStatus;
}

AgentsHome::PageState AgentsHome::shownState() const {
    // The inverse of the cast in rebuild(); it holds as long as the pages stay in the order in
    // which the constructor added them.
    return static_cast<PageState>(m_states->currentIndex());
}

// Coming back from another screen loads again, so that runs and edits made there are picked up. A
// load already in progress is joined, not doubled.
void AgentsHome::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    static_cast<void>(refresh());
}

QFuture<void> AgentsHome::refresh() {
    return m_agents.load();
}

// Shared by the toolbar and the empty card. Without a model the editor would have no draft to
// open, so the user is told where to add one and stays on the page.
void AgentsHome::create() {
    if (m_agents.preferredModel()) {
        m_screen.push(AgentRoute{AgentRoute::create{}});
        return;
    }
    ui::show(m_agents.app(), QStringLiteral("Add a model in Models before creating an agent."),
             design::Toast::Kind::error);
}

// For actions whose failure the user must hear about: success stays silent, because the
// controller's reload already changes the page, while an exception becomes an error toast.
void AgentsHome::perform(QFuture<void> action) {
    // The callback captures the model and not the page, and the model is also its context, so a
    // page closed while a deletion runs does not swallow the error.
    AppModel *app = &m_agents.app();
    // The toast outlives the page: the model owns it.
    afterFinish(std::move(action), *app, [app](QFuture<void> done) {
        try {
            // The future has already ended, so this does not block; it is here to rethrow the
            // exception the future carries.
            done.waitForFinished();
        } catch (...) {
            ui::show(*app, toQString(core::ZorvaError::wrap(std::current_exception()).message()),
                     design::Toast::Kind::error);
        }
    });
}

// Replaces the open confirmation, if there is one, by a new one for the given profile; an absent
// profile only closes it. At most one dialog is tracked at a time.
void AgentsHome::setDeleting(std::optional<agents::AgentProfile> profile) {
    if (m_confirmation) {
        QMessageBox *open = m_confirmation;
        // Cleared before close(): the old dialog's finished handler compares itself with this
        // pointer and, finding another value, leaves the deletion that is about to be set alone.
        m_confirmation = nullptr;
        open->close();
    }
    m_deleting = std::move(profile);
    if (!m_deleting) {
        return;
    }
    // The dialog's action keeps its own copy. `m_deleting` is reset when the dialog finishes, and
    // the controller may replace its profiles while the dialog is open.
    const agents::AgentProfile target = *m_deleting;
    m_confirmation = design::confirmAction(
        this, QStringLiteral("Delete \u201C") + toQString(target.name) + QStringLiteral("\u201D?"),
        QStringLiteral("Its past runs stay in the history."), QStringLiteral("Delete agent"),
        design::ConfirmKind::destructive,
        [this, target] { perform(m_agents.deleteProfile(target)); },
        design::ConfirmLook{QStringLiteral("agent-delete")});
    // Whichever way it closes, nothing waits for it any more.
    connect(m_confirmation, &QMessageBox::finished, this, [this, box = m_confirmation.data()] {
        // Only the dialog that is still the current one may clear the state; one that was replaced
        // can finish late, when `m_deleting` already belongs to its successor.
        if (m_confirmation == box) {
            m_confirmation = nullptr;
            m_deleting.reset();
        }
    });
}

QWidget *AgentsHome::noModelState() {
    auto *actions = new QWidget;
    auto *row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    auto *open = new design::ZorvaButton(QStringLiteral("Open Models"),
                                         design::ZorvaPrimaryButtonStyle{false}, actions);
    open->setObjectName(QStringLiteral("agents-open-models"));
    connect(open, &QAbstractButton::clicked, this,
            [this] { m_agents.app().setTab(AppTab::models); });
    row->addWidget(open);
    auto *view = new design::EmptyStateView(
        QStringLiteral("point.3.connected.trianglepath.dotted"),
        QStringLiteral("Agents need a model"),
        QStringLiteral("An agent is a model working through a goal step by step with a small set "
                       "of tools you allow. Download an on-device model or add a provider key "
                       "first."),
        actions);
    view->setObjectName(QStringLiteral("agents-no-model"));
    return view;
}

// Builds everything from the current state, so it can be called at any time and any number of
// times. The revision is noted first, which lets the `changed` handler tell whether the
// interrupted runs on screen are still the latest.
void AgentsHome::rebuild() {
    const AgentsState &state = m_agents.state();
    m_shownResumable = state.resumableRevision;
    const PageState page = pageState(state, !selectable(m_agents.app().library()).empty());
    m_states->setCurrentIndex(static_cast<int>(page));
    // Runs for all three pages, before the early return below, so that the page lets go of an
    // ended session even when it shows no content.
    followSession();
    // The sections go at once; their widgets later, as one may be running a click.
    while (QLayoutItem *item = m_sections->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The old widgets live on until the event loop deletes them. Forgetting them here keeps the
    // in-place updates from writing to widgets that are on their way out.
    m_resumeButtons.clear();
    m_activeStatus = nullptr;
    if (page != PageState::content) {
        return;
    }
    QWidget *content = m_scroll->widget();
    const auto add = [&](QWidget *section) {
        // A widget loses its visibility when it changes its parent, and the page is usually on
        // screen already, so each section has to be shown explicitly.
        section->setParent(content);
        m_sections->addWidget(section);
        section->show();
    };
    // The notice stands above the other sections and does not replace them: whatever the state
    // still holds stays usable after a failed load.
    if (state.loadError) {
        auto *notice = new design::NoticeCard(
            design::NoticeCard::Kind::error, QStringLiteral("Agents could not be loaded"),
            toQString(*state.loadError), QStringLiteral("Try again"),
            [this] { static_cast<void>(m_agents.load()); });
        notice->setObjectName(QStringLiteral("agents-load-error"));
        add(notice);
    }
    if (AgentRunSession *active = m_agents.activeSession()) {
        add(activeCard(*active));
    }
    if (!state.resumable.empty()) {
        add(resumableSection());
    }
    add(profilesSection());
    if (!state.recentRuns.empty()) {
        add(recentSection());
    }
    add(footer());
    // Takes the height that is left over, so that a few sections stay at the top at their natural
    // height instead of spreading over the page.
    m_sections->addStretch(1);
}

// Moves the page's connection to the session in progress. Finding the same session again must do
// nothing, since every rebuild comes through here and would otherwise add one more connection each
// time.
void AgentsHome::followSession() {
    AgentRunSession *active = m_agents.activeSession();
    if (active == m_followed) {
        return;
    }
    if (m_followed) {
        // With neither signal nor slot named, this drops every connection from the old session to
        // this page.
        disconnect(m_followed, nullptr, this, nullptr);
    }
    m_followed = active;
    if (active == nullptr) {
        return;
    }
    connect(active, &AgentRunSession::changed, this, [this](AgentRunSession::Changes changes) {
        using Change = AgentRunSession::Change;
        // An outcome ends the run, so the card has to go and the Resume buttons may be enabled
        // again: that takes a rebuild. It is tested first because a step reported together with
        // the outcome needs no separate update.
        if (changes.testFlag(Change::outcome)) {
            rebuild();
        } else if (changes.testAnyFlags(AgentRunSession::Changes(Change::step) |
                                        Change::waitingForApproval)) {
            updateActiveStatus();
        }
    });
}

void AgentsHome::updateActiveStatus() {
    AgentRunSession *active = m_agents.activeSession();
    // The label is missing when another page of the stack is shown, and the session may have ended
    // between the signal and this call.
    if (active == nullptr || !m_activeStatus) {
        return;
    }
    m_activeStatus->setText(statusLine(active->state().waitingForApproval, active->state().step,
                                       active->profile().budgets.maxSteps));
}

void AgentsHome::updateResumeButtons() {
    // Only one run may be in progress, so Resume is off both while a run is being recorded and
    // while one is active. resumeButtons() applies the same condition to new buttons; the two must
    // stay alike.
    const bool enabled = !m_agents.state().isStarting && m_agents.activeSession() == nullptr;
    for (const auto &button : m_resumeButtons) {
        if (button) {
            button->setEnabled(enabled);
        }
    }
}

// One large button around a card. It also sets `m_activeStatus`, the one label that
// updateActiveStatus() rewrites while the run goes on without a rebuild.
QWidget *AgentsHome::activeCard(AgentRunSession &session) {
    auto *button = new ContentButton;
    button->setObjectName(QStringLiteral("agent-active-run"));
    auto *frame = new QVBoxLayout(button);
    frame->setContentsMargins(0, 0, 0, 0);
    design::ZorvaCard *card = homeCard(button, ZorvaSpace::lg, ZorvaColor::accentSoft);
    // The card covers the whole button and would take the clicks itself; being transparent to the
    // mouse, it lets them through, its children included.
    card->setAttribute(Qt::WA_TransparentForMouseEvents);
    frame->addWidget(card);
    auto *row = new QHBoxLayout;
    row->setSpacing(design::pixels(ZorvaSpace::md));
    auto *orbit = new design::OrbitActivity(28, card);
    design::ZorvaAccessible::mark(orbit, design::ZorvaAccessible::Kind::hidden);
    row->addWidget(orbit, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(design::pixels(ZorvaSpace::xs));
    const QString name = toQString(session.profile().name) + QStringLiteral(" is working");
    texts->addWidget(homeText(name, ZorvaFont::bodyEmphasis(), ZorvaColor::textPrimary, card, 1));
    m_activeStatus = homeText(statusLine(session.state().waitingForApproval, session.state().step,
                                         session.profile().budgets.maxSteps),
                              ZorvaFont::footnote(), ZorvaColor::textSecondary, card, 1);
    m_activeStatus->setObjectName(QStringLiteral("agent-active-status"));
    texts->addWidget(m_activeStatus);
    auto *goal = homeText(toQString(session.goal()), ZorvaFont::caption(), ZorvaColor::textTertiary,
                          card, 2);
    texts->addWidget(goal);
    row->addLayout(texts, 1);
    auto *chevron = new design::SymbolImage(QStringLiteral("chevron.right"), 13,
                                            ZorvaColor::textTertiary, card);
    design::ZorvaAccessible::mark(chevron, design::ZorvaAccessible::Kind::hidden);
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    card->content()->addLayout(row);
    // The button speaks for its contents, so name, status and goal are joined into one text, while
    // the animation and the chevron are marked hidden as decoration.
    button->setAccessibleName(name + QStringLiteral(", ") + m_activeStatus->text() +
                              QStringLiteral(", ") + goal->text());
    design::ZorvaAccessible::setHint(button, QStringLiteral("Opens the run"));
    // The id is copied into the handler, which therefore does not depend on the session still
    // existing when the click comes.
    connect(button, &QAbstractButton::clicked, this,
            [this, id = session.profile().id] { m_screen.push(AgentRoute{AgentRoute::run{id}}); });
    return button;
}

QWidget *AgentsHome::resumableSection() {
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("agents-interrupted"));
    QVBoxLayout *column = ui::column(section, design::pixels(ZorvaSpace::md));
    column->addWidget(new design::SectionTitle(QStringLiteral("Interrupted"),
                                               QStringLiteral("The app closed during these runs"),
                                               section));
    for (const AgentResumableRun &run : m_agents.state().resumable) {
        QWidget *card = resumableCard(run);
        card->setParent(section);
        column->addWidget(card);
    }
    return section;
}

// Made without a parent; the section adopts it. The line about the checkpoint reads, for a
// checkpoint saved at step 4, "Saved after step 4" followed by the date in the user's format.
QWidget *AgentsHome::resumableCard(const AgentResumableRun &run) {
    design::ZorvaCard *card = homeCard(nullptr);
    card->setObjectName(QStringLiteral("agent-interrupted-") + toQString(run.id()));
    card->content()->setSpacing(design::pixels(ZorvaSpace::md));
    auto *lines = new QVBoxLayout;
    lines->setSpacing(design::pixels(ZorvaSpace::xs));
    lines->addWidget(homeText(toQString(run.run.profileName), ZorvaFont::bodyEmphasis(),
                              ZorvaColor::textPrimary, card, 1));
    lines->addWidget(homeText(toQString(run.run.goal), ZorvaFont::footnote(),
                              ZorvaColor::textSecondary, card, 3));
    lines->addWidget(homeText(QStringLiteral("Saved after step ") +
                                  QString::number(run.checkpoint.step) +
                                  QStringLiteral(" \u00B7 ") +
                                  toQString(formatDate(run.checkpoint.savedAt, userLocale())),
                              ZorvaFont::caption(), ZorvaColor::textTertiary, card));
    // Continuing needs the agent's profile. Without it this line gives the reason and
    // resumeButtons() leaves Resume out, while the audit trail and Discard remain.
    if (!run.profile) {
        auto *gone = homeText(QStringLiteral("This agent was deleted, so the run cannot continue."),
                              ZorvaFont::caption(), ZorvaColor::warning, card);
        gone->setObjectName(QStringLiteral("agent-interrupted-deleted"));
        lines->addWidget(gone);
    }
    card->content()->addLayout(lines);
    card->addContent(resumeButtons(run));
    return card;
}

QWidget *AgentsHome::resumeButtons(const AgentResumableRun &run) {
    auto *strip = new HomeButtonStrip;
    strip->setObjectName(QStringLiteral("agent-resume-buttons"));
    if (run.profile) {
        auto *resume =
            compactButton(QStringLiteral("Resume"), QStringLiteral("agent-resume"), strip);
        resume->setEnabled(!m_agents.state().isStarting && m_agents.activeSession() == nullptr);
        // Captures the whole run by value: resuming changes the list it was read from, and the
        // controller needs the record, the checkpoint and the profile together.
        connect(resume, &QAbstractButton::clicked, this, [this, run] {
            QPointer<AgentsHome> self(this);
            afterFinish(m_agents.resume(run), *this, [this, id = run.profile->id](bool resumed) {
                // True also covers a run that is held until its files are shared again; the run
                // screen is the place for both cases. False leaves the user on this page with the
                // card as it was.
                if (resumed) {
                    m_screen.push(AgentRoute{AgentRoute::run{id}});
                }
            });
        });
        // Remembered so that a change of isStarting can switch the button without rebuilding the
        // page.
        m_resumeButtons.emplace_back(resume);
        strip->add(resume);
    }
    auto *audit = compactButton(QStringLiteral("Audit trail"), {}, strip);
    // id() returns a reference into the run, but the capture makes a string of its own from it,
    // which outlives the list.
    connect(audit, &QAbstractButton::clicked, this,
            [this, id = run.id()] { m_screen.push(AgentRoute{AgentRoute::audit{id}}); });
    strip->add(audit);
    auto *discard =
        compactButton(QStringLiteral("Discard"), QStringLiteral("agent-discard"), strip);
    discard->setProperty("destructive", true);
    connect(discard, &QAbstractButton::clicked, this,
            [this, run] { static_cast<void>(m_agents.discard(run)); });
    strip->add(discard);
    strip->finish();
    return strip;
}

// The section is there even without agents, when a card explaining the first step takes the place
// of the list. The title shows a count only when there is something to count.
QWidget *AgentsHome::profilesSection() {
    const auto &profiles = m_agents.state().profiles;
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("agents-profiles"));
    QVBoxLayout *column = ui::column(section, design::pixels(ZorvaSpace::md));
    column->addWidget(new design::SectionTitle(
        QStringLiteral("Your agents"),
        profiles.empty() ? std::nullopt : std::optional(QString::number(profiles.size())),
        section));
    if (profiles.empty()) {
        design::ZorvaCard *card = homeCard(section);
        card->setObjectName(QStringLiteral("agents-empty"));
        card->content()->setSpacing(design::pixels(ZorvaSpace::sm));
        card->addContent(homeText(QStringLiteral("No agent yet"), ZorvaFont::bodyEmphasis(),
                                  ZorvaColor::textPrimary, card));
        card->addContent(homeText(QStringLiteral("Create one: pick a model, write its "
                                                 "instructions and choose exactly which tools it "
                                                 "may use."),
                                  ZorvaFont::footnote(), ZorvaColor::textSecondary, card));
        auto *add = new design::ZorvaButton(QStringLiteral("New agent"),
                                            design::ZorvaSecondaryButtonStyle{false}, card);
        add->setObjectName(QStringLiteral("agent-new-empty"));
        connect(add, &QAbstractButton::clicked, this, &AgentsHome::create);
        card->addContent(add);
        column->addWidget(card);
        return section;
    }
    for (const agents::AgentProfile &profile : profiles) {
        QWidget *card = profileCard(profile);
        card->setParent(section);
        column->addWidget(card);
    }
    return section;
}

// Two neighbours share the row: a wide button that opens the agent and a menu button beside it.
// The menu is not nested in the wide button, so using it does not also open the agent.
QWidget *AgentsHome::profileCard(const agents::AgentProfile &profile) {
    const ModelLibrary &library = m_agents.app().library();
    // The library may not know the model, for instance one whose provider was removed. The card
    // then falls back to the raw model id and passes no vendor to the logo.
    const auto facts = info(library, profile.model);
    // availability() gives a reason when the model cannot be used and nothing when it can, so a
    // value here means unavailable.
    const bool unavailable = availability(library, profile.model).has_value();
    const QString name = toQString(profile.name);

    // No padding on the card, so that the button reaches its edges and can be clicked there; the
    // visible inset comes from the button's own layout.
    design::ZorvaCard *card = homeCard(nullptr, 0);
    card->setObjectName(QStringLiteral("agent-card"));
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *open = new ContentButton(card);
    open->setObjectName(QStringLiteral("agent-profile-") + slug(name));
    auto *label = new QHBoxLayout(open);
    label->setContentsMargins(design::pixels(ZorvaSpace::lg), design::pixels(ZorvaSpace::lg), 0,
                              design::pixels(ZorvaSpace::lg));
    label->setSpacing(design::pixels(ZorvaSpace::md));
    label->addWidget(new ProviderLogo(profile.model,
                                      facts ? facts->vendor : std::optional<std::string>(), 38,
                                      open),
                     0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(design::pixels(ZorvaSpace::xs));
    texts->addWidget(homeText(name, ZorvaFont::bodyEmphasis(), ZorvaColor::textPrimary, open));
    const QString modelName = toQString(facts ? facts->displayName : profile.model.modelID);
    texts->addWidget(homeText(modelName, ZorvaFont::caption(), ZorvaColor::textSecondary, open, 1));
    auto *badges = new QWidget(open);
    badges->setObjectName(QStringLiteral("agent-badges"));
    auto *flow = new design::FlowLayout(6, badges);
    flow->setContentsMargins(0, design::pixels(ZorvaSpace::xxs), 0, 0);
    // Collects what the card shows, in reading order, for the accessible name. A new badge needs
    // its text added here too. An agent with three tools and a missing model ends in "3 tools,
    // Model unavailable", with the risk between them when there is one.
    QStringList spoken{name, modelName};
    const QString tools = toolsText(profile.allowedTools.size());
    flow->addWidget(new design::ZorvaBadge(tools, QStringLiteral("wrench.and.screwdriver"),
                                           design::ZorvaBadge::Tone::neutral, badges));
    spoken << tools;
    if (const auto risk = highestRisk(profile.allowedTools)) {
        const auto badge = AgentApprovalSheet::riskBadge(*risk);
        flow->addWidget(new design::ZorvaBadge(badge.text, badge.symbol, badge.tone, badges));
        spoken << badge.text;
    }
    if (unavailable) {
        flow->addWidget(new design::ZorvaBadge(QStringLiteral("Model unavailable"),
                                               QStringLiteral("exclamationmark.triangle"),
                                               design::ZorvaBadge::Tone::warning, badges));
        spoken << QStringLiteral("Model unavailable");
    }
    texts->addWidget(badges);
    label->addLayout(texts, 1);
    open->setAccessibleName(spoken.join(QStringLiteral(", ")));
    design::ZorvaAccessible::setHint(open, QStringLiteral("Opens this agent"));
    // Must come after the last child was added, since findChildren() sees only those that exist by
    // then. A label or badge left out would catch the clicks meant for the button.
    for (QWidget *child : open->findChildren<QWidget *>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(open, &QAbstractButton::clicked, this,
            [this, id = profile.id] { m_screen.push(AgentRoute{AgentRoute::run{id}}); });
    row->addWidget(open, 1);

    auto *menuButton = new QToolButton(card);
    menuButton->setObjectName(QStringLiteral("agent-profile-menu"));
    menuButton->setAccessibleName(QStringLiteral("Actions for ") + name);
    menuButton->setToolTip(menuButton->accessibleName());
    menuButton->setFixedSize(design::pixels(homeMenuSide), design::pixels(homeMenuSide));
    menuButton->setIcon(design::ZorvaSymbols::icon(QStringLiteral("ellipsis.circle"), 16,
                                                   ZorvaColor::textSecondary, devicePixelRatioF()));
    menuButton->setIconSize(QSize(design::pixels(homeMenuSymbol), design::pixels(homeMenuSymbol)));
    zorvaPlainMenu(menuButton);
    // setMenu() does not take ownership; the button as parent is what deletes the menu along with
    // the card.
    auto *menu = new QMenu(menuButton);
    menu->setObjectName(QStringLiteral("agent-profile-actions"));
    // The handlers are connected with the page as context, so they are dropped with it. Each
    // carries its own id or profile, because the list the card was built from can be replaced
    // while the menu is open.
    const auto item = [&](const QString &title, const QString &symbol, bool destructive,
                          std::function<void()> run) {
        QAction *action = menu->addAction(
            design::ZorvaSymbols::icon(symbol, 16,
                                       destructive ? ZorvaColor::danger : ZorvaColor::textPrimary,
                                       devicePixelRatioF()),
            title);
        if (destructive) {
            action->setProperty("destructive", true);
        }
        connect(action, &QAction::triggered, this, std::move(run));
    };
    item(QStringLiteral("Edit"), QStringLiteral("slider.horizontal.3"), false,
         [this, id = profile.id] { m_screen.push(AgentRoute{AgentRoute::edit{id}}); });
    item(QStringLiteral("Duplicate"), QStringLiteral("plus.square.on.square"), false,
         [this, profile] {
             // perform() takes a future without a value, and the empty continuation drops the
             // copy. A failed duplicate skips the continuation and passes its exception on, so it
             // still ends in a toast.
             perform(m_agents.duplicate(profile).then([](const agents::AgentProfile &) {}));
         });
    item(QStringLiteral("Run history"), QStringLiteral("clock.arrow.circlepath"), false,
         [this, id = profile.id] { m_screen.push(AgentRoute{AgentRoute::history{id}}); });
    item(QStringLiteral("Delete"), QStringLiteral("trash"), true,
         [this, profile] { setDeleting(profile); });
    menuButton->setMenu(menu);
    row->addWidget(menuButton, 0, Qt::AlignVCenter);
    card->content()->setContentsMargins(0, 0, 0, 0);
    card->content()->addLayout(row);
    return card;
}

// Rows in one card without padding, divided by lines: an indented one between two runs and a
// full-width one before "All runs". Six runs, the most the controller keeps here, give five
// indented lines and one full one.
QWidget *AgentsHome::recentSection() {
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("agents-recent"));
    QVBoxLayout *column = ui::column(section, design::pixels(ZorvaSpace::md));
    column->addWidget(
        new design::SectionTitle(QStringLiteral("Recent runs"), std::nullopt, section));
    design::ZorvaCard *card = homeCard(section, 0);
    card->content()->setContentsMargins(0, 0, 0, 0);
    card->content()->setSpacing(0);
    // Shared by the rows, the dividers and "All runs", so that the lines begin exactly where the
    // texts do.
    const int inset = design::pixels(ZorvaSpace::lg);
    bool first = true;
    for (const persistence::AgentRunRecord &run : m_agents.state().recentRuns) {
        // The divider goes above each run but the first, so none is left dangling under the title
        // or doubled at the end.
        if (!first) {
            auto *divider = new QWidget(card);
            auto *indent = new QHBoxLayout(divider);
            indent->setContentsMargins(inset, 0, 0, 0);
            indent->addWidget(new Divider(ZorvaColor::stroke, divider));
            card->addContent(divider);
        }
        first = false;
        auto *button = new ContentButton(card);
        button->setObjectName(QStringLiteral("agent-recent-run"));
        auto *padding = new QVBoxLayout(button);
        padding->setContentsMargins(inset, design::pixels(ZorvaSpace::md), inset,
                                    design::pixels(ZorvaSpace::md));
        auto *row = new AgentRunRow(run, true, button);
        // The row lies over its button and would swallow the click, so the mouse passes through
        // it. Its accessible name moves to the button, which is what takes the focus and the
        // press.
        row->setAttribute(Qt::WA_TransparentForMouseEvents);
        padding->addWidget(row);
        button->setAccessibleName(row->accessibleName());
        // A past run opens its audit trail by the run's id, unlike the agent cards and the active
        // card, which open the run screen by the profile's id.
        connect(button, &QAbstractButton::clicked, this,
                [this, id = run.id] { m_screen.push(AgentRoute{AgentRoute::audit{id}}); });
        card->addContent(button);
    }
    card->addContent(new Divider(ZorvaColor::stroke, card));
    auto *all = new ContentButton(card);
    all->setObjectName(QStringLiteral("agents-all-runs"));
    all->setAccessibleName(QStringLiteral("All runs"));
    all->setMinimumHeight(design::pixels(homeAllRunsHeight));
    auto *allRow = new QHBoxLayout(all);
    allRow->setContentsMargins(inset, 0, inset, 0);
    auto *allText = homeText(QStringLiteral("All runs"),
                             ZorvaFont::withWeight(ZorvaFont::subheadline(), QFont::DemiBold),
                             ZorvaColor::violet, all, 1);
    allText->setAttribute(Qt::WA_TransparentForMouseEvents);
    allRow->addWidget(allText, 1, Qt::AlignVCenter);
    auto *chevron =
        new design::SymbolImage(QStringLiteral("chevron.right"), 13, ZorvaColor::textTertiary, all);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    design::ZorvaAccessible::mark(chevron, design::ZorvaAccessible::Kind::hidden);
    allRow->addWidget(chevron, 0, Qt::AlignVCenter);
    // No profile id asks for the history of all agents; "Run history" in a card's menu pushes the
    // same route with one.
    connect(all, &QAbstractButton::clicked, this,
            [this] { m_screen.push(AgentRoute{AgentRoute::history{std::nullopt}}); });
    card->addContent(all);
    column->addWidget(card);
    return section;
}

// Shown with every content page, also without agents, because it states the rules on tools and
// approvals. Its link opens the same information as the page's leading button.
QWidget *AgentsHome::footer() {
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("agents-footer"));
    QVBoxLayout *column = ui::column(section, design::pixels(ZorvaSpace::sm));
    column->addWidget(homeText(QStringLiteral("An agent only has the tools you tick in its "
                                              "profile. Anything that reads your data, writes a "
                                              "file or reaches a website asks you first, and "
                                              "every run stops at the limits you set."),
                               ZorvaFont::caption(), ZorvaColor::textTertiary, section));
    auto *link = new design::TextButton(
        QStringLiteral("What agents can and cannot do on this ") + homeNoun(),
        ZorvaFont::withWeight(ZorvaFont::footnote(), QFont::DemiBold), ZorvaColor::violet, section);
    link->setObjectName(QStringLiteral("agents-info-link"));
    connect(link, &QAbstractButton::clicked, this, [this] { m_screen.setShowInfo(true); });
    column->addWidget(link, 0, Qt::AlignLeft);
    return section;
}

} // namespace zorva::ui
