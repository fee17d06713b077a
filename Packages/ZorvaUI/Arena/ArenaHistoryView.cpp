/*
 * Builds two pages on stacked layouts: the history of stored comparisons, and a single comparison
 * reopened by its id. In both, a controller holds the state, its changed signal leads to render(),
 * and render() picks the widget in front from that state, with loading as the fallback. The
 * history page feeds its list model from the controller's sessions, observes between show and
 * hide, and sends clicks, keys and menu choices to open, rename or delete. The stored page waits
 * for its first show to make a controller, then shares it with the session view it creates.
 */
#include "ZorvaUI/Arena/ArenaHistoryView.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaButtonStyle.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaHistory.hpp"
#include "ZorvaUI/Arena/ArenaHistoryList.hpp"
#include "ZorvaUI/Arena/ArenaRuns.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shell/ZorvaViewHelpers.hpp"

#include <QDialog>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QStackedLayout>

#include <utility>

namespace zorva::ui {
namespace {

// Shared by both pages, as is the star value below, so they load and look alike.
const QString arenaLoadingText = QStringLiteral("Loading\u2026");
constexpr double arenaStars = 0.4;

// The noun is converted from its data and its size, so it needs no terminating null.
QString emptyHistoryMessage() {
    return QStringLiteral("Every comparison you run is kept here with its answers and "
                          "measurements, on this %1 only.")
        .arg(QString::fromUtf8(core::DeviceName::noun.data(),
                               static_cast<qsizetype>(core::DeviceName::noun.size())));
}

} // namespace

// The toast callback keeps a reference to the app, as m_app does, so the app must outlive this
// page. The model is a child of the page, while the controller is owned through the unique_ptr.
ArenaHistoryView::ArenaHistoryView(AppModel &app, OnOpen onOpen, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_onOpen(std::move(onOpen))
    , m_controller(std::make_unique<ArenaHistoryController>(
          app.sharedStore(), app.runner(),
          [&app](design::Toast toast) { app.setToast(std::move(toast)); }))
    , m_model(new ArenaHistoryListModel({}, {}, this)) {
    setObjectName(QStringLiteral("arena-history"));
    setWindowTitle(QStringLiteral("History"));
    design::zorvaBackdrop(this, arenaStars);
    m_stack = new QStackedLayout(this);

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("arena-history-list"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ArenaHistoryDelegate(m_list));
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Titles and prompts wrap to differing line counts, so one row's height cannot stand for the
    // others.
    m_list->setUniformItemSizes(false);
    // A resize lays the rows out again, since their heights depend on the width.
    m_list->setResizeMode(QListView::Adjust);
    // Thousands of rows are measured a batch at a time, so the list never holds the GUI
    // thread for all of them at once.
    m_list->setLayoutMode(QListView::Batched);
    zorvaGroupedList(m_list);
    // Renaming goes through a dialog, so the view must not open an editor inside the row.
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Key presses go to the focused list, not to this page, so they have to be caught on the list
    // itself.
    m_list->installEventFilter(this);
    // This signal comes from the mouse; Return and Enter are handled in eventFilter().
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (const auto *record = m_model->record(index)) {
            m_onOpen(record->id);
        }
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, &ArenaHistoryView::showMenu);
    m_stack->addWidget(m_list);

    m_empty = new design::EmptyStateView(QStringLiteral("clock.arrow.circlepath"),
                                         QStringLiteral("No comparison yet"), emptyHistoryMessage(),
                                         nullptr, this);
    m_empty->setObjectName(QStringLiteral("arena-history-empty"));
    m_stack->addWidget(m_empty);
    // The header gives this pointer no initial value, and render() tests it before replacing the
    // card, so it must be null before the first render() below.
    m_failure = nullptr;
    m_loading = new LabLoading(arenaLoadingText, this);
    m_stack->addWidget(m_loading);

    connect(m_controller.get(), &ArenaHistoryController::changed, this, [this] { render(); });
    // A stacked layout shows the first widget added to it, here the list. Rendering once now puts
    // the right content in front without waiting for a change.
    render();
}

// Defined here, where ArenaHistoryController is a complete type, as destroying the unique_ptr
// requires.
ArenaHistoryView::~ArenaHistoryView() = default;

QWidget *ArenaHistoryView::shownContent() const {
    return m_stack->currentWidget();
}

// Sessions are tested first, so they win over an error held at the same time, and with neither
// present the loading line shows. The model is updated before the switch, even for an empty
// result, so rows from an earlier result do not linger behind the empty state.
void ArenaHistoryView::render() {
    const auto &state = m_controller->state();
    if (state.sessions) {
        m_model->setSessions(*state.sessions);
        m_stack->setCurrentWidget(state.sessions->empty() ? m_empty : m_list);
        return;
    }
    if (state.error) {
        // The card is built anew for each error because its text is passed at construction. It
        // goes through deleteLater(), so a render reached from its own button's click does not
        // destroy that button while its signal is still being delivered.
        if (m_failure) {
            m_stack->removeWidget(m_failure);
            m_failure->deleteLater();
        }
        auto *retry = new design::ZorvaButton(QStringLiteral("Try again"),
                                              design::ZorvaSecondaryButtonStyle{false});
        retry->setObjectName(QStringLiteral("arena-history-retry"));
        // The result is dropped because the page redraws from the changed signal.
        connect(retry, &QAbstractButton::clicked, this, [this] { (void)m_controller->reload(); });
        m_failure = new design::EmptyStateView(QStringLiteral("exclamationmark.triangle"),
                                               QStringLiteral("History could not be read"),
                                               *state.error, retry, this);
        m_failure->setObjectName(QStringLiteral("arena-history-failure"));
        m_stack->addWidget(m_failure);
        m_stack->setCurrentWidget(m_failure);
        return;
    }
    m_stack->setCurrentWidget(m_loading);
}

void ArenaHistoryView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_controller->observe();
}

// Pairs with showEvent(): observing stops while the page is hidden and starts again when it is
// next shown.
void ArenaHistoryView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    m_controller->stopObserving();
}

const persistence::ArenaSessionRecord *ArenaHistoryView::currentRecord() const {
    return m_model->record(m_list->currentIndex());
}

// Returning true consumes the key, so the list does not act on it as well. With no current record,
// or for a key not listed here, false lets the list handle it as usual, such as the arrows moving
// the selection.
bool ArenaHistoryView::eventFilter(QObject *watched, QEvent *event) {
    if (watched != m_list || event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    const auto *record = currentRecord();
    if (!record) {
        return false;
    }
    switch (static_cast<QKeyEvent *>(event)->key()) {
    case Qt::Key_F2:
        renameRow(*record);
        return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        deleteRow(*record);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_onOpen(record->id);
        return true;
    default:
        return false;
    }
}

void ArenaHistoryView::showMenu(const QPoint &at) {
    // When no row lies under the point, the current row is used, which also serves a menu opened
    // from the keyboard.
    const auto index = m_list->indexAt(at).isValid() ? m_list->indexAt(at) : m_list->currentIndex();
    const auto *found = m_model->record(index);
    if (!found) {
        return;
    }
    // Copied because popup() returns at once and the actions run later, when a reload may have
    // changed the model's records that the pointer refers to.
    const auto record = *found;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("arena-session-menu"));
    // Each request makes a new menu; without this, closed menus would pile up as children of the
    // page.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Rename"), this, [this, record] { renameRow(record); });
    menu->addAction(QStringLiteral("Delete"), this, [this, record] { deleteRow(record); });
    // The point is in viewport coordinates, as indexAt() above also expects, so it is mapped from
    // the viewport and not from the list.
    menu->popup(m_list->viewport()->mapToGlobal(at));
}

// The callback holds its own copy of the record, as the dialog can outlast the caller's reference.
// The field starts with the stored title, not the formatted one that deleteRow() quotes.
// m_renaming is a QPointer, so renamePrompt() gives null once the dialog is destroyed.
void ArenaHistoryView::renameRow(const persistence::ArenaSessionRecord &record) {
    m_renaming = design::promptForText(
        this, QStringLiteral("Rename comparison"), QStringLiteral("Title"),
        QString::fromStdString(record.title), QStringLiteral("Save"),
        [this, record](const QString &title) { m_controller->rename(record, title); });
    m_renaming->setObjectName(QStringLiteral("arena-rename"));
}

void ArenaHistoryView::deleteRow(const persistence::ArenaSessionRecord &record) {
    // Taken from the row formatter, so the question names the comparison by its row title and not
    // by the raw stored one.
    const auto title = arenaHistoryRow(record).title;
    m_deleting = design::confirmAction(
        this, QStringLiteral("Delete this comparison?"),
        QStringLiteral("\u201C%1\u201D: its answers and measurements are removed. Usage already "
                       "recorded in Lab is kept.")
            .arg(title),
        QStringLiteral("Delete"), design::ConfirmKind::destructive,
        [this, record] { m_controller->remove(record); },
        design::ConfirmLook{.name = QStringLiteral("arena-delete"), .warning = false});
}

// Nothing is loaded here: controller() stays null until the first show. The loading line is the
// stack's first widget, so it shows without a render().
ArenaStoredSessionView::ArenaStoredSessionView(AppModel &app, std::string sessionID,
                                               ArenaSessionView::OnReuse onReuse, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_sessionID(std::move(sessionID))
    , m_onReuse(std::move(onReuse)) {
    setObjectName(QStringLiteral("arena-stored-session"));
    design::zorvaBackdrop(this, arenaStars);
    m_stack = new QStackedLayout(this);
    m_loading = new LabLoading(arenaLoadingText, this);
    m_stack->addWidget(m_loading);
}

ArenaStoredSessionView::~ArenaStoredSessionView() = default;

QWidget *ArenaStoredSessionView::shownContent() const {
    return m_stack->currentWidget();
}

void ArenaStoredSessionView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Later shows keep the controller and whatever it has loaded.
    if (m_controller) {
        return;
    }
    m_controller = ArenaController::make(ArenaController::Services{
        .store = m_app.sharedStore(),
        .library = &m_app.library(),
        .orchestrator = m_app.orchestrator(),
        .runs = &m_app.arenaRuns(),
        .clock = {},
    });
    // Connected before load(), so a change emitted during the call is not missed. Other kinds of
    // change cannot alter which widget is in front, so they are passed over.
    connect(m_controller.get(), &ArenaController::changed, this, [this](ArenaChange what, int) {
        if (what == ArenaChange::session || what == ArenaChange::failure) {
            render();
        }
    });
    (void)m_controller->load(m_sessionID);
}

void ArenaStoredSessionView::render() {
    const auto &state = m_controller->state();
    if (state.session) {
        // The session view is made once and works from the same controller. Later renders just
        // bring it to the front, so it is not rebuilt when the session changes.
        if (!m_session) {
            m_session = new ArenaSessionView(m_app, m_controller, m_onReuse, this);
            m_stack->addWidget(m_session);
        }
        m_stack->setCurrentWidget(m_session);
        return;
    }
    if (state.failure) {
        if (m_failure) {
            m_stack->removeWidget(m_failure);
            m_failure->deleteLater();
        }
        m_failure = new design::EmptyStateView(
            QStringLiteral("exclamationmark.triangle"),
            QStringLiteral("This comparison could not be opened"),
            QString::fromStdString(state.failure->message()), nullptr, this);
        m_failure->setObjectName(QStringLiteral("arena-stored-failure"));
        m_stack->addWidget(m_failure);
        m_stack->setCurrentWidget(m_failure);
        return;
    }
    m_stack->setCurrentWidget(m_loading);
}

} // namespace zorva::ui
