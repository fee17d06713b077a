/*
 * Shows one of four pages in a stack: loading, empty, list or error. Showing the screen, F5 or the
 * retry button starts a load in the controller; its changed signal leads to render, which hands
 * the runs to the model and picks the page from the controller's state. Clicks and keys on the
 * list open a run's audit trail, while deletion goes through askToDelete, and the list changes
 * only once the controller reports it. The screen keeps no copy of the runs, apart from the one
 * whose deletion is being confirmed.
 */
#include "ZorvaUI/Agents/AgentHistoryScreen.hpp"

#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Agents/AgentHistoryController.hpp"
#include "ZorvaUI/Agents/AgentHistoryList.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"
#include "ZorvaUI/Shell/ZorvaViewHelpers.hpp"

#include <QAction>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace zorva::ui {

AgentHistoryScreen::AgentHistoryScreen(AgentsController &agents,
                                       std::optional<std::string> profileID, AgentsScreen &path,
                                       QWidget *parent)
    : QWidget(parent)
    , m_agents(agents)
    , m_profileID(std::move(profileID))
    , m_path(path)
    , m_controller(new AgentHistoryController(agents, m_profileID, this))
    , m_model(new AgentHistoryListModel(!m_profileID.has_value(), this))
    , m_states(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("agent-history-screen"));
    design::zorvaBackdrop(this, 0.35);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_states);

    m_loading = new LabLoading(QStringLiteral("Loading runs"));
    m_loading->setObjectName(QStringLiteral("agent-history-loading"));
    m_states->addWidget(m_loading);
    m_empty = new design::EmptyStateView(
        QStringLiteral("clock.arrow.circlepath"), QStringLiteral("No run yet"),
        QStringLiteral("Every run is recorded here with its audit trail: each step, tool call, "
                       "approval and result."));
    m_empty->setObjectName(QStringLiteral("agent-history-empty"));
    m_states->addWidget(m_empty);

    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("agent-history-list"));
    m_list->setAccessibleName(navigationTitle(agents, m_profileID));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new AgentHistoryDelegate(m_list));
    zorvaGroupedList(m_list);
    design::ZorvaPalette::clearBase(*m_list);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Runs and the footer differ in height, so the view has to ask for the size of each row.
    m_list->setUniformItemSizes(false);
    // Lays the rows out again when the list is resized, which brings the new width to the
    // delegate's height measuring.
    m_list->setResizeMode(QListView::Adjust);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The list has the keyboard focus and would handle the keys first; the filter lets this screen
    // see them before it.
    m_list->installEventFilter(this);
    connect(m_list, &QListView::clicked, this, &AgentHistoryScreen::open);
    connect(m_list, &QWidget::customContextMenuRequested, this, &AgentHistoryScreen::showMenu);
    auto *listPage = new QWidget;
    auto *listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(
        design::margins(design::ZorvaSpace::lg, design::ZorvaSpace::sm, design::ZorvaSpace::lg, 0));
    listLayout->addWidget(m_list);
    m_states->addWidget(listPage);

    auto *refresh = new QAction(QStringLiteral("Refresh"), this);
    refresh->setObjectName(QStringLiteral("agent-history-refresh"));
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    // Works while the focus is on the screen or on a child such as the list, and not elsewhere in
    // the window.
    refresh->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(refresh);
    connect(refresh, &QAction::triggered, this, [this] { (void)m_controller->load(); });

    connect(m_controller, &AgentHistoryController::changed, this, &AgentHistoryScreen::render);
    // The signal only reports later changes, so the first page is chosen here; a new state is
    // still loading.
    render();
}

AgentHistoryScreen::~AgentHistoryScreen() = default;

QMessageBox *AgentHistoryScreen::confirmation() const noexcept {
    return m_confirmation;
}

// An ID whose profile the controller does not return gets the same title as the history of all
// agents.
QString AgentHistoryScreen::navigationTitle(const AgentsController &agents,
                                            const std::optional<std::string> &profileID) {
    if (profileID) {
        if (const auto profile = agents.profile(*profileID)) {
            return toQString(profile->name);
        }
    }
    return QStringLiteral("Run history");
}

// The order matters: an error wins over runs that are still held, so a failed reload shows the
// error page instead of the old list. Since isLoading never returns to true, later loads leave the
// current page in place until they end.
AgentHistoryScreen::Shown AgentHistoryScreen::shown() const {
    const AgentHistoryState &state = m_controller->state();
    if (state.isLoading) {
        return Shown::loading;
    }
    if (state.error) {
        return Shown::error;
    }
    return state.runs.empty() ? Shown::empty : Shown::list;
}

void AgentHistoryScreen::render() {
    const AgentHistoryState &state = m_controller->state();
    m_model->setRuns(state.runs);
    switch (shown()) {
    case Shown::loading:
        m_states->setCurrentWidget(m_loading);
        return;
    case Shown::empty:
        m_states->setCurrentWidget(m_empty);
        return;
    case Shown::list:
        // The stack holds the page around the list, not the list itself, hence the parent widget.
        m_states->setCurrentIndex(m_states->indexOf(m_list->parentWidget()));
        return;
    case Shown::error:
        break;
    }
    // The message is fixed when the view is built, so each error render makes a new one. Taking
    // the old view out of the stack does not delete it, so that is done separately, once control
    // is back in the event loop.
    if (m_failure) {
        m_states->removeWidget(m_failure);
        m_failure->deleteLater();
    }
    auto *retry = new design::ZorvaButton(QStringLiteral("Try again"),
                                          design::ZorvaPrimaryButtonStyle{false});
    retry->setObjectName(QStringLiteral("agent-history-retry"));
    connect(retry, &QAbstractButton::clicked, this, [this] { (void)m_controller->load(); });
    m_failure = new design::EmptyStateView(QStringLiteral("exclamationmark.triangle"),
                                           QStringLiteral("The history could not be loaded"),
                                           toQString(*state.error), retry);
    m_failure->setObjectName(QStringLiteral("agent-history-error"));
    m_states->addWidget(m_failure);
    m_states->setCurrentWidget(m_failure);
}

void AgentHistoryScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    (void)m_controller->load();
}

// A click on the footer arrives here as well; it has no run and so does nothing.
void AgentHistoryScreen::open(const QModelIndex &index) {
    if (const persistence::AgentRunRecord *run = m_model->run(index)) {
        m_path.push(AgentRoute{AgentRoute::audit{run->id}});
    }
}

bool AgentHistoryScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched != m_list || event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    const persistence::AgentRunRecord *run = m_model->run(m_list->currentIndex());
    // With no current row, or with the footer current, the key goes on to the list.
    if (run == nullptr) {
        return false;
    }
    switch (static_cast<QKeyEvent *>(event)->key()) {
    case Qt::Key_Delete:
        askToDelete(*run);
        // True keeps the key from the list; other keys return false, so moving with the arrows
        // still works.
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        open(m_list->currentIndex());
        return true;
    default:
        return false;
    }
}

void AgentHistoryScreen::showMenu(const QPoint &at) {
    // The point is in the viewport's coordinates, as indexAt expects; mapToGlobal below starts
    // from the viewport for the same reason. Empty space and the footer give no run, hence no
    // menu.
    const QModelIndex index = m_list->indexAt(at);
    const persistence::AgentRunRecord *found = m_model->run(index);
    if (found == nullptr) {
        return;
    }
    m_list->setCurrentIndex(index);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("agent-history-menu"));
    // The menu is opened with popup, which returns at once, so it has to delete itself after
    // closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *remove =
        menu->addAction(design::ZorvaSymbols::icon(QStringLiteral("trash"), 16,
                                                   design::ZorvaColor::danger, devicePixelRatioF()),
                        QStringLiteral("Delete"));
    remove->setObjectName(QStringLiteral("agent-history-delete"));
    // The record is copied, because a load that ends while the menu is open can replace the
    // model's runs and leave the pointer dangling.
    connect(remove, &QAction::triggered, this, [this, run = *found] { askToDelete(run); });
    menu->popup(m_list->viewport()->mapToGlobal(at));
}

void AgentHistoryScreen::askToDelete(const persistence::AgentRunRecord &run) {
    // The earlier dialog is closed before m_deleting is set: its finished signal clears m_deleting
    // and would otherwise wipe out the new run.
    if (m_confirmation) {
        m_confirmation->close();
    }
    m_deleting = run;
    m_confirmation = design::confirmAction(
        this, QStringLiteral("Delete this run and its audit trail?"), QString(),
        QStringLiteral("Delete run"), design::ConfirmKind::destructive,
        [this, run] { (void)m_controller->deleteRun(run); },
        design::ConfirmLook{.name = QStringLiteral("agent-history-delete"), .warning = false});
    // Every way out of the dialog ends the wait.
    connect(m_confirmation, &QDialog::finished, this, [this] { m_deleting.reset(); });
}

} // namespace zorva::ui
