/*
 * Runs the chat tab as two stacked pages: the conversation list, and the open conversation behind
 * a Back button. The app model's chat path decides which page shows: Back and Find just clear it,
 * and pathChanged() and showDestination() react by switching page, looking up the record and
 * creating or dropping the screen. The list is rebuilt whole from the app's conversations plus
 * search hits and archived records that arrive later. Run counters and m_openingID mark the newest
 * request, so an answer that comes after the user has moved on is dropped. The screen refers to
 * the active chat's controller and has to be deleted before that chat is closed.
 */
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/App/NetworkStatus.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatHome/ConversationList.hpp"
#include "ZorvaUI/Chat/ChatHome/ConversationRowDelegate.hpp"
#include "ZorvaUI/Chat/ChatHome/RelativeTime.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Projects/ProjectsScreen.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Announcer.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Shell/ZorvaViewHelpers.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLockFile>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>
#include <string>
#include <utility>

namespace zorva::ui {

using persistence::ConversationRecord;
using persistence::ConversationSearchHit;

namespace {

QString deviceNoun() {
    return QString::fromUtf8(core::DeviceName::noun);
}

} // namespace

ChatHome::ChatHome(AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_pages(new QStackedWidget(this))
    , m_searchDelay(new QTimer(this))
    , m_relativeClock(new QTimer(this)) {
    setObjectName(QStringLiteral("chat-home"));
    // The order fixes the indexes used throughout the class: 0 is the list, 1 the open
    // conversation.
    m_pages->addWidget(buildListPage());
    m_pages->addWidget(buildChatPage());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);

    // Each edit restarts this one-shot timer, so the message search starts only once typing has
    // paused for the whole interval.
    m_searchDelay->setSingleShot(true);
    m_searchDelay->setInterval(searchDelayMilliseconds);
    connect(m_searchDelay, &QTimer::timeout, this, &ChatHome::search);
    // "2 minutes ago" grows older while the list stays on screen.
    m_relativeClock->setInterval(relativeTimeMilliseconds);
    // The clock is started by showEvent() and stopped by hideEvent(), so it does not tick while
    // the tab is hidden. With a conversation open there are no visible ages to refresh, and the
    // tick does nothing.
    connect(m_relativeClock, &QTimer::timeout, this, [this] {
        if (m_pages->currentIndex() == 0) {
            rebuild();
        }
    });

    // Ctrl+F (the platform's Find) anywhere in the tab: the conversation search, which also
    // searches the messages of every conversation; from an open one, back at the list.
    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setObjectName(QStringLiteral("chat-find"));
    connect(find, &QShortcut::activated, this, &ChatHome::focusSearch);

    connect(&app, &AppModel::conversationsChanged, this, &ChatHome::rebuild);
    connect(&app, &AppModel::chatPathChanged, this, &ChatHome::pathChanged);
    listenToActiveChat();
    // With a path set, showDestination() compares the new active chat with the path and shows
    // either its screen or the progress bar. With an empty path the screen is removed, since it
    // still refers to the previous controller.
    connect(&app, &AppModel::activeChatChanged, this, [this] {
        listenToActiveChat();
        if (!m_app.chatPath().empty()) {
            showDestination();
        } else {
            dropScreen();
        }
    });
    ModelLibrary &library = app.library();
    // Any of these can change a row's model name or vendor, or whether there is a model to choose
    // at all, which also decides the empty state and the New chat button.
    for (auto signal : {&ModelLibrary::providersChanged, &ModelLibrary::endpointsChanged,
                        &ModelLibrary::endpointModelsChanged, &ModelLibrary::localModelsChanged}) {
        connect(&library, signal, this, &ChatHome::rebuild);
    }
    rebuild();
    if (!m_app.chatPath().empty()) {
        // The list first; the open conversation's screen in a turn of its own, so making the
        // tab does not hold the event loop for both.
        m_pages->setCurrentIndex(1);
        m_destination->setCurrentWidget(m_progress);
        showDestinationLater();
    }
}

ChatHome::~ChatHome() = default;

// Does work ahead of the tab's first showing. The still's key and the need to draw are settled
// before the job starts, so the job works on copies and touches no widget; the finished image is
// handed to the starfield in the completion callback.
void ChatHome::prepare(RunnerScope &tasks, const QWidget &host, QSize size) {
    const design::Starfield::StillKey still = design::backdropStill(host, size, backdropStars);
    const bool draw = !design::Starfield::keepsStill(still);
    tasks.run<QImage>(
        [still, draw, locale = userLocale()](std::stop_token) {
            // The phrases are asked for here with the same locale that rebuild() uses; the result
            // itself is not needed.
            static_cast<void>(RelativeTime::forLocale(locale));
            return draw ? design::Starfield::drawStill(still) : QImage();
        },
        [still](JobResult<QImage> &drawn) {
            // A null image means a still was already kept for this key, so there is nothing to
            // store.
            if (drawn.value && !drawn.value->isNull()) {
                design::Starfield::keepStill(still, std::move(*drawn.value));
            }
        });
}

QWidget *ChatHome::buildListPage() {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("chat-list-page"));

    auto *title = new QLabel(tr("Chat"), page);
    title->setObjectName(QStringLiteral("chat-title"));
    title->setFont(design::ZorvaFont::title());

    m_menuButton = new QToolButton(page);
    m_menuButton->setObjectName(QStringLiteral("chat-menu"));
    m_menuButton->setAccessibleName(tr("Projects and filters"));
    m_menuButton->setToolTip(m_menuButton->accessibleName());
    m_menuButton->setIcon(design::ZorvaSymbols::icon(
        QStringLiteral("folder"), 18, design::ZorvaColor::textPrimary, devicePixelRatioF()));
    zorvaPlainMenu(m_menuButton);
    auto *menu = new QMenu(m_menuButton);
    m_projectsAction = menu->addAction(design::ZorvaSymbols::icon(QStringLiteral("folder"), 18,
                                                                  design::ZorvaColor::textPrimary,
                                                                  devicePixelRatioF()),
                                       tr("Projects"));
    connect(m_projectsAction, &QAction::triggered, this, &ChatHome::openProjects);
    m_showArchivedAction = menu->addAction(
        design::ZorvaSymbols::icon(QStringLiteral("archivebox"), 18,
                                   design::ZorvaColor::textPrimary, devicePixelRatioF()),
        tr("Show archived"));
    m_showArchivedAction->setCheckable(true);
    // The action and setShowArchived() drive each other: a click toggles the action, which calls
    // the method, and a call from code sets the check mark, which calls it again.
    connect(m_showArchivedAction, &QAction::toggled, this, &ChatHome::setShowArchived);
    m_menuButton->setMenu(menu);

    m_newChat = new QToolButton(page);
    m_newChat->setObjectName(QStringLiteral("new-chat"));
    m_newChat->setAccessibleName(tr("New chat"));
    m_newChat->setToolTip(m_newChat->accessibleName());
    m_newChat->setIcon(design::ZorvaSymbols::icon(QStringLiteral("square.and.pencil"), 18,
                                                  design::ZorvaColor::textPrimary,
                                                  devicePixelRatioF()));
    connect(m_newChat, &QToolButton::clicked, this, &ChatHome::startNewChat);

    auto *toolbar = new QHBoxLayout;
    toolbar->addWidget(m_menuButton);
    toolbar->addWidget(title, 1);
    toolbar->addWidget(m_newChat);

    m_search = new QLineEdit(page);
    m_search->setObjectName(QStringLiteral("chat-search"));
    m_search->setPlaceholderText(tr("Search conversations"));
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::textChanged, this, &ChatHome::queryEdited);

    // Both empty states are made without a parent; adding them to m_content below gives them their
    // owner.
    m_noModel =
        buildState(tr("Choose your first model"),
                   tr("Download a model that runs privately on this ") + deviceNoun() +
                       tr(", or connect a provider with your own API key."),
                   tr("Open Models"), QStringLiteral("empty-open-models"), &ChatHome::openModels);
    m_empty = buildState(tr("Start a conversation"),
                         tr("Every chat is stored on this ") + deviceNoun() +
                             tr(". Pick a model and ask your first question."),
                         tr("New chat"), QStringLiteral("empty-new-chat"), &ChatHome::startNewChat);

    m_listModel = new ConversationListModel(this);
    m_list = new QListView(page);
    m_list->setObjectName(QStringLiteral("conversation-list"));
    m_list->setModel(m_listModel);
    m_list->setItemDelegate(new ConversationRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are laid out a batch per turn of the event loop, not all in the one that shows them.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(listBatchSize);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The star backdrop shows through.
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    design::ZorvaPalette::clearBase(*m_list);
    // The list's clicked signal covers the mouse only; Return and Enter are caught in
    // eventFilter().
    m_list->installEventFilter(this);
    connect(m_list, &QListView::clicked, this, &ChatHome::activate);
    // The position is in viewport coordinates, which is what indexAt() expects and why the
    // viewport does the mapping to the screen. The menu is owned here and destroyed once exec()
    // returns.
    connect(m_list, &QListView::customContextMenuRequested, this, [this](const QPoint &at) {
        if (const std::unique_ptr<QMenu> popup = contextMenu(m_list->indexAt(at))) {
            popup->exec(m_list->viewport()->mapToGlobal(at));
        }
    });
    auto *refresh = new QShortcut(QKeySequence::Refresh, page);
    connect(refresh, &QShortcut::activated, this, [this] { (void)reloadConversations(m_app); });

    m_content = new QStackedWidget(page);
    // rebuild() casts m_contentState to an index in this stack, so the order of these three must
    // match the values of Content.
    m_content->addWidget(m_noModel);
    m_content->addWidget(m_empty);
    m_content->addWidget(m_list);

    auto *layout = new QVBoxLayout(page);
    layout->addLayout(toolbar);
    layout->addWidget(m_search);
    layout->addWidget(m_content, 1);
    design::zorvaBackdrop(page, backdropStars);
    return page;
}

QWidget *ChatHome::buildChatPage() {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("chat-destination"));
    auto *back = new QToolButton(page);
    back->setObjectName(QStringLiteral("chat-back"));
    back->setText(tr("Back"));
    back->setAccessibleName(tr("Back"));
    back->setIcon(design::ZorvaSymbols::icon(QStringLiteral("chevron.left"), 18,
                                             design::ZorvaColor::textPrimary, devicePixelRatioF()));
    back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Clearing the path is all Back does; pathChanged() then switches the page, deletes the screen
    // and closes the chat.
    connect(back, &QToolButton::clicked, this, [this] { m_app.setChatPath({}); });
    m_back = back;

    auto *progress = new QProgressBar(page);
    progress->setObjectName(QStringLiteral("chat-opening"));
    // A range of 0 to 0 makes Qt show a busy indicator rather than a percentage, as the time to
    // open is unknown.
    progress->setRange(0, 0);
    m_progress = progress;
    m_destination = new QStackedWidget(page);
    m_destination->addWidget(m_progress);

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(back, 0, Qt::AlignLeft);
    layout->addWidget(m_destination, 1);
    return page;
}

// Builds one empty state with a single button. The action is a pointer to a ChatHome method
// without arguments, connected directly to the click, and the identifier becomes the button's
// object name.
QWidget *ChatHome::buildState(const QString &title, const QString &message, const QString &button,
                              const QString &identifier, void (ChatHome::*action)()) {
    auto *actions = new QWidget;
    auto *press = new design::ZorvaButton(button, design::ZorvaPrimaryButtonStyle{false}, actions);
    press->setObjectName(identifier);
    connect(press, &QAbstractButton::clicked, this, action);
    auto *row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(press);
    return new design::EmptyStateView(std::nullopt, title, message, actions);
}

ZorvaSheet *ChatHome::newChatPicker() const {
    return m_picker;
}

ZorvaSheet *ChatHome::projectsSheet() const {
    return m_projects;
}

// True as soon as the conversation page is in front, even while it still shows the progress bar
// and no screen exists.
bool ChatHome::showsChat() const {
    return m_pages->currentIndex() == 1;
}

void ChatHome::openModels() {
    m_app.setTab(AppTab::models);
}

// Recomputes the content state and all rows from the current members. It starts no loading itself,
// so callers update m_query, m_hits or m_archived first and then call it.
void ChatHome::rebuild() {
    const ModelLibrary &library = m_app.library();
    const bool noModels = selectable(library).empty();
    m_newChat->setEnabled(!noModels);
    // No model and no conversation gives the model prompt, whatever is typed. Otherwise a
    // conversation or a non-empty query gives the list: with one model, no conversations and "a"
    // typed, the list shows, and clearing the field returns to the empty state. With three
    // conversations but no model the list stays readable while New chat is disabled.
    if (noModels && m_app.conversations().empty()) {
        m_contentState = Content::noModel;
    } else if (!m_app.conversations().empty() || !m_query.empty()) {
        m_contentState = Content::list;
    } else {
        m_contentState = Content::empty;
    }
    m_content->setCurrentIndex(static_cast<int>(m_contentState));

    // One time is taken for the whole pass, so that rows updated together do not end up with
    // different ages.
    const core::Date now = core::now();
    const RelativeTime &relative = RelativeTime::forLocale(userLocale());
    // Rows of one model share its name and vendor: each model is looked up once.
    std::map<std::string, RowDescription, std::less<>> models;
    m_listModel->setEntries(conversationListEntries(
        m_app.conversations(), m_archived, m_showArchived, m_query, m_hits,
        [&](const ConversationRecord &record) {
            const std::string id = record.model.id();
            auto model = models.find(id);
            // Fifty rows spread over two models cost two lookups here instead of fifty. The cached
            // description leaves relativeTime empty because it belongs to the record, not the
            // model.
            if (model == models.end()) {
                const std::optional<core::ModelInfo> described = info(library, record.model);
                model = models
                            .emplace(id, RowDescription{.modelName = QString::fromStdString(
                                                            displayName(library, record.model)),
                                                        .vendor = described ? described->vendor
                                                                            : std::nullopt,
                                                        .relativeTime = {}})
                            .first;
            }
            // A copy, so that setting this row's age leaves the cached description unchanged for
            // the next row of the same model.
            RowDescription row = model->second;
            row.relativeTime = QString::fromStdString(relative.phrase(record.updatedAt, now));
            return row;
        }));
}

// Reacts to every change of the field, including the clear button. Raising the run number first
// makes any search still under way outdated, even when the new text is blank and starts no search.
void ChatHome::queryEdited(const QString &text) {
    m_query = text.toStdString();
    ++m_searchRun;
    m_searchDelay->stop();
    // Text of nothing but spaces counts as no search: the old hits go at once and the timer stays
    // stopped.
    if (trimmedQuery(m_query).empty()) {
        m_hits.clear();
        rebuild();
        Q_EMIT hitsChanged();
        return;
    }
    // The rows follow the new text immediately. The hits of the previous search stay in m_hits
    // until search() delivers new ones.
    rebuild();
    m_searchDelay->start();
}

// Searches for the trimmed query and remembers the run number it started with. If run 1 is
// searching for "a" and the user types "ab", the counter becomes 2 and the answer for "a" is
// dropped, so late results cannot replace newer ones.
void ChatHome::search() {
    const std::uint64_t run = m_searchRun;
    afterFinish(searchConversations(m_app, std::string(trimmedQuery(m_query)), searchLimit), *this,
                [this, run](std::vector<ConversationSearchHit> hits) {
                    if (run != m_searchRun) {
                        return;
                    }
                    m_hits = std::move(hits);
                    rebuild();
                    Q_EMIT hitsChanged();
                });
}

// m_showArchived is set before the check mark. When the mark differs, setChecked() re-enters this
// method through the toggled signal; by then the two agree, so the nesting ends after one level.
void ChatHome::setShowArchived(bool on) {
    m_showArchived = on;
    if (m_showArchivedAction->isChecked() != on) {
        m_showArchivedAction->setChecked(on);
    }
    if (on) {
        (void)loadArchived();
        return;
    }
    // Makes a load still under way outdated; otherwise its answer would refill the list that is
    // cleared on the next line.
    ++m_archivedRun;
    m_archived.clear();
    rebuild();
    Q_EMIT archivedChanged();
}

// Reloads the archived rows after a row action. While they are hidden there is nothing to reload,
// and the caller gets a finished future.
QFuture<void> ChatHome::refreshArchived() {
    if (!m_showArchived) {
        return Completion<void>::ready();
    }
    return loadArchived();
}

// Only the newest load may fill m_archived: if loads 4 and 5 overlap, the answer of 4 is ignored
// in whichever order they finish.
QFuture<void> ChatHome::loadArchived() {
    const std::uint64_t run = ++m_archivedRun;
    const Completion<void> done;
    afterFinish(archivedConversations(m_app), *this,
                [this, run, done](std::vector<ConversationRecord> archived) {
                    if (run == m_archivedRun) {
                        m_archived = std::move(archived);
                        rebuild();
                        Q_EMIT archivedChanged();
                    }
                    // Finished for an outdated load too, so that whoever waits on its future is
                    // not left waiting.
                    done.finish();
                });
    return done.future();
}

// Asks which model to use only when there is a choice. With two or more selectable models the
// picker opens; with fewer, newConversation() is called without a model. A second press while the
// picker is up does nothing.
void ChatHome::startNewChat() {
    const ModelLibrary &library = m_app.library();
    if (selectable(library).size() >= 2) {
        if (m_picker) {
            return;
        }
        auto *picker =
            new ModelPickerSheet(m_app, defaultModel(library), tr("New chat with"),
                                 [this](const core::ModelRef &chosen) {
                                     (void)newConversation(m_app, chosen, {}, std::nullopt);
                                 });
        m_picker = zorvaSheet(this, picker);
        return;
    }
    (void)newConversation(m_app, std::nullopt, {}, std::nullopt);
}

void ChatHome::openProjects() {
    if (m_projects) {
        return;
    }
    // The callback captures the app model and not this widget, so it does not depend on the tab
    // still existing when it runs.
    AppModel *app = &m_app;
    m_projects =
        zorvaSheet(this, new ProjectsScreen(m_app), [app] { (void)reloadConversations(*app); });
}

// Clears the path first, which brings the list page back through pathChanged(), and only then
// focuses the field. Selecting the text lets the next key replace the old query.
void ChatHome::focusSearch() {
    if (m_pages->currentIndex() != 0 || !m_app.chatPath().empty()) {
        m_app.setChatPath({});
    }
    m_search->setFocus(Qt::ShortcutFocusReason);
    m_search->selectAll();
}

void ChatHome::open(ConversationRecord record) {
    (void)ui::open(m_app, std::move(record));
}

// Opens the record behind any row that is not a header. An index without an entry is ignored, so
// callers may pass the list's current index unchecked.
void ChatHome::activate(const QModelIndex &index) {
    if (const ConversationListEntry *line = m_listModel->entry(index);
        line != nullptr && line->kind != ConversationListEntry::Kind::header) {
        open(line->record);
    }
}

// Return is the main key and Enter the one on the keypad. Returning true keeps the list from
// handling the key as well.
bool ChatHome::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            activate(m_list->currentIndex());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Stricter than activate(): only rows of kind conversation have a menu. For other rows and for
// empty space the result is null, and the caller shows nothing.
std::unique_ptr<QMenu> ChatHome::contextMenu(const QModelIndex &index) {
    const ConversationListEntry *line = m_listModel->entry(index);
    if (line == nullptr || line->kind != ConversationListEntry::Kind::conversation) {
        return nullptr;
    }
    auto menu = std::make_unique<QMenu>(m_list);
    menu->setObjectName(QStringLiteral("conversation-row-menu"));
    // Copied because the entry belongs to the list model, and a rebuild while the menu is open can
    // replace it. Each action then carries its own copy.
    const ConversationRecord record = line->record;
    for (const RowMenuItem &item : rowMenu(record)) {
        if (item.separated) {
            menu->addSeparator();
        }
        QAction *action = menu->addAction(
            design::ZorvaSymbols::icon(item.symbol, 18, design::ZorvaColor::textPrimary,
                                       devicePixelRatioF()),
            item.label);
        connect(action, &QAction::triggered, this,
                [this, which = item.action, record] { (void)runAction(which, record); });
    }
    return menu;
}

// Renaming only opens the dialog, so its future is finished before anything is saved. The other
// actions run through runRowAction(), with a callback that reloads the archived rows.
QFuture<void> ChatHome::runAction(RowAction action, const ConversationRecord &record) {
    if (action == RowAction::rename) {
        beginRename(record);
        return Completion<void>::ready();
    }
    // The action can outlast this widget; the guarded pointer turns the callback into a finished
    // future once the widget is gone.
    QPointer<ChatHome> self(this);
    return runRowAction(m_app, action, record, [self] {
        return self ? self->refreshArchived() : Completion<void>::ready();
    });
}

// The dialog is built on first use and then kept, so each call must set the record and the text
// again.
void ChatHome::beginRename(const ConversationRecord &record) {
    m_renameText = QString::fromStdString(record.title);
    m_renaming = record;
    if (m_renameAlert == nullptr) {
        m_renameAlert = new QDialog(this);
        m_renameAlert->setObjectName(QStringLiteral("rename-alert"));
        m_renameAlert->setWindowTitle(tr("Rename conversation"));
        m_renameField = new QLineEdit(m_renameAlert);
        m_renameField->setPlaceholderText(tr("Title"));
        // textEdited reports only what the user types, so the setText() below does not come back
        // through this connection.
        connect(m_renameField, &QLineEdit::textEdited, this,
                [this](const QString &text) { m_renameText = text; });
        auto *buttons = new QDialogButtonBox(m_renameAlert);
        QPushButton *save = buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
        save->setObjectName(QStringLiteral("rename-save"));
        buttons->addButton(QDialogButtonBox::Cancel);
        connect(buttons, &QDialogButtonBox::accepted, m_renameAlert, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, m_renameAlert, &QDialog::reject);
        // saveRename() reads m_renaming and endRename() clears it, so the save has to come first.
        // endRename() is tied to finished because that covers both saving and cancelling.
        connect(m_renameAlert, &QDialog::accepted, this, [this] { (void)saveRename(); });
        connect(m_renameAlert, &QDialog::finished, this, &ChatHome::endRename);
        // The title also heads the alert: a window manager may cut a small window's title.
        auto *heading =
            new design::ZorvaText(m_renameAlert->windowTitle(), design::ZorvaFont::headline(),
                                  design::ZorvaColor::textPrimary, m_renameAlert);
        heading->setObjectName(QStringLiteral("rename-title"));
        auto *layout = new QVBoxLayout(m_renameAlert);
        layout->addWidget(heading);
        layout->addWidget(m_renameField);
        layout->addWidget(buttons);
        m_renameAlert->setMinimumWidth(renameAlertWidth);
    }
    m_renameField->setText(m_renameText);
    // Returns at once without waiting for the user; the rest happens in the accepted and finished
    // handlers.
    m_renameAlert->open();
}

void ChatHome::endRename() {
    m_renaming.reset();
}

// Does nothing unless a rename is in progress. Only the record's id is used, with the text as
// typed.
QFuture<void> ChatHome::saveRename() {
    if (!m_renaming) {
        return Completion<void>::ready();
    }
    return ui::saveRename(m_app, m_renaming->id, m_renameText.toStdString());
}

// With an empty path the order matters. Clearing m_openingID first cancels a queued or running
// lookup, and the screen is deleted before closeChat() because it refers to that chat's
// controller.
void ChatHome::pathChanged() {
    if (!m_app.chatPath().empty()) {
        showDestination();
        return;
    }
    m_openingID.clear();
    m_pages->setCurrentIndex(0);
    dropScreen();
    closeChat(m_app);
    (void)reloadConversations(m_app);
}

void ChatHome::listenToActiveChat() {
    if (ChatController *chat = m_app.activeChat()) {
        // Ends with the chat; a chat let go still speaks the end of its answer.
        connect(chat, &ChatController::announced, this, &ChatHome::speak, Qt::UniqueConnection);
    }
}

void ChatHome::speak(const QString &text) {
    m_app.announcer().announce(text);
}

// Brings the conversation page in line with the last id in the path, which must not be empty. If
// the active chat already is that conversation, its screen shows; otherwise the progress bar shows
// while the record is looked up. It can be called repeatedly, as each step checks what is already
// done.
void ChatHome::showDestination() {
    const std::string &id = m_app.chatPath().back();
    ChatController *chat = m_app.activeChat();
    m_pages->setCurrentIndex(1);
    if (chat != nullptr && chat->conversation().id == id) {
        m_openingID.clear();
        // The screen is kept while the controller is the same one, and replaced when the
        // conversation now has a different controller.
        if (m_screen == nullptr || &m_screen->chat() != chat) {
            delete m_screen;
            m_screen = new ChatScreen(m_app, *chat, m_destination);
            m_destination->addWidget(m_screen);
        }
        m_destination->setCurrentWidget(m_screen);
        return;
    }
    dropScreen();
    m_destination->setCurrentWidget(m_progress);
    // Repeated calls for the same id queue only one lookup while it is pending.
    if (m_openingID != id) {
        m_openingID = id;
        // Queued: an operation that closed the chat (a delete) queues its write first.
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                // The path may have changed before this turn. Going from A to B at once leaves "B"
                // in m_openingID, so the call queued for A does nothing.
                if (m_openingID == id) {
                    openByID(id);
                }
            },
            Qt::QueuedConnection);
    }
}

// The conditions are checked when the queued call runs, not when it is posted. The constructor and
// showEvent() may both post one: the first to run sets m_openingID or creates the screen, and the
// second then finds nothing pending.
void ChatHome::showDestinationLater() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Not in a view put away meanwhile, nor behind the lock.
            if (destinationPending() && isVisible() && !m_app.isLocked()) {
                showDestination();
            }
        },
        Qt::QueuedConnection);
}

void ChatHome::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    m_relativeClock->stop();
}

void ChatHome::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_relativeClock->start();
    // Picks up a conversation whose queued opening was skipped because the tab was not visible at
    // the time.
    if (destinationPending()) {
        showDestinationLater();
    }
}

// True when the path names a conversation that has neither a screen nor a lookup in progress.
bool ChatHome::destinationPending() const {
    return !m_app.chatPath().empty() && m_screen == nullptr && m_openingID.empty();
}

void ChatHome::dropScreen() {
    // The screen must not outlive the controller it was made from.
    delete m_screen;
    // destinationPending() and showDestination() test this pointer, so it must not keep pointing
    // at the deleted screen.
    m_screen = nullptr;
}

// Loads the stored record for the id and opens it, unless m_openingID has changed by the time the
// answer arrives.
void ChatHome::openByID(const std::string &id) {
    afterFinish(storedConversation(m_app, id), *this,
                [this, id](std::optional<ConversationRecord> found) {
                    if (m_openingID != id) {
                        return;
                    }
                    // m_openingID stays set here, so no second lookup starts while the chat opens;
                    // showDestination() clears it once the active chat has this id.
                    if (found) {
                        (void)ui::open(m_app, std::move(*found));
                        return;
                    }
                    // No record has this id, for example after a delete. Emptying the path returns
                    // the user to the list instead of leaving the progress bar running.
                    m_openingID.clear();
                    m_app.setChatPath({});
                });
}

} // namespace zorva::ui
