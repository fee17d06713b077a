#pragma once

#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Records/ConversationSearchHit.hpp"
#include "ZorvaUI/Chat/ChatHome/ConversationRowActions.hpp"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QAction;
class QDialog;
class QLineEdit;
class QListView;
class QMenu;
class QModelIndex;
class QSize;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace zorva::ui {

class AppModel;
class ChatScreen;
class ConversationListModel;
class RunnerScope;
class ZorvaSheet;

// The root of the chat tab: the conversation list with search, the Pinned, Recent and Archived
// sections, new chat, the projects sheet and the rename alert, or one of the two states shown
// instead of the list. It is also the tab's navigation: a stack following the model's chat
// path, the open conversation's screen on top of the list, with a back control.
//
// The view owns only view state, and the hidden notification element through which the chats
// announce the end of an answer. Its reads (search, the archived list, the conversation being
// opened) and row actions are the model's operations; a result applies only while the view
// lives, and a search or archived list a newer one replaced is dropped.
class ChatHome final : public QWidget {
    Q_OBJECT

public:
    enum class Content { noModel, empty, list };

    static constexpr int searchDelayMilliseconds = 180;
    // The rename alert is at least this wide: room for its title and a long one being typed.
    static constexpr int renameAlertWidth = 360;
    // How often the rows' relative times are made again while the list shows.
    static constexpr int relativeTimeMilliseconds = 30'000;
    static constexpr std::int64_t searchLimit = 50;
    static constexpr int listBatchSize = 40;
    // The density of the list page's star backdrop.
    static constexpr double backdropStars = 0.5;

    explicit ChatHome(AppModel &app, QWidget *parent = nullptr);
    ~ChatHome() override;

    // Runs on a worker of `tasks` what the first chat home made at `size` inside `host` would
    // otherwise do in its first turns, none of it about conversations: the locale's phrases of
    // relative time and the list page's backdrop picture.
    static void prepare(RunnerScope &tasks, const QWidget &host, QSize size);

    [[nodiscard]] Content content() const { return m_contentState; }
    [[nodiscard]] bool showsChat() const;
    [[nodiscard]] ConversationListModel &listModel() const { return *m_listModel; }
    [[nodiscard]] QListView *list() const { return m_list; }
    [[nodiscard]] QLineEdit *searchField() const { return m_search; }
    [[nodiscard]] QToolButton *menuButton() const { return m_menuButton; }
    [[nodiscard]] QAction *projectsAction() const { return m_projectsAction; }
    [[nodiscard]] QAction *showArchivedAction() const { return m_showArchivedAction; }
    [[nodiscard]] QToolButton *newChatButton() const { return m_newChat; }
    [[nodiscard]] QAbstractButton *backButton() const { return m_back; }
    // The open conversation's screen, or null while the list or the progress shows.
    [[nodiscard]] ChatScreen *chatScreen() const { return m_screen; }
    // The open sheets, or null.
    [[nodiscard]] ZorvaSheet *newChatPicker() const;
    [[nodiscard]] ZorvaSheet *projectsSheet() const;
    [[nodiscard]] QTimer *relativeTimeClock() const { return m_relativeClock; }
    [[nodiscard]] QDialog *renameAlert() const { return m_renameAlert; }
    [[nodiscard]] QLineEdit *renameField() const { return m_renameField; }

    [[nodiscard]] const std::vector<persistence::ConversationSearchHit> &hits() const {
        return m_hits;
    }
    [[nodiscard]] const std::vector<persistence::ConversationRecord> &archived() const {
        return m_archived;
    }
    [[nodiscard]] bool showArchived() const { return m_showArchived; }
    [[nodiscard]] const std::optional<persistence::ConversationRecord> &renaming() const {
        return m_renaming;
    }

    void startNewChat();
    void open(persistence::ConversationRecord record);
    // Puts the keyboard in the search field with its text selected, going back to the list
    // from an open conversation (Ctrl+F).
    void focusSearch();
    // The context menu of a list line (a conversation row), or null for other lines.
    [[nodiscard]] std::unique_ptr<QMenu> contextMenu(const QModelIndex &index);
    // Runs a row action on the record the row was built from.
    QFuture<void> runAction(RowAction action, const persistence::ConversationRecord &record);
    // Finishes when the alert's Save has been stored and the list re-read.
    QFuture<void> saveRename();
    // Reloads the archived list while it shows; finishes once applied (or dropped).
    QFuture<void> refreshArchived();

Q_SIGNALS:
    void hitsChanged();
    void archivedChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildListPage();
    QWidget *buildChatPage();
    QWidget *buildState(const QString &title, const QString &message, const QString &button,
                        const QString &identifier, void (ChatHome::*action)());
    void openModels();
    void queryEdited(const QString &text);
    void search();
    void setShowArchived(bool on);
    QFuture<void> loadArchived();
    void beginRename(const persistence::ConversationRecord &record);
    void endRename();
    void openProjects();
    void rebuild();
    void pathChanged();
    void showDestination();
    // The destination in a later turn, while the view shows and the model is unlocked.
    void showDestinationLater();
    // A path is open whose screen is neither made nor being opened.
    [[nodiscard]] bool destinationPending() const;
    void dropScreen();
    void openByID(const std::string &id);
    void activate(const QModelIndex &index);
    // Speaks the sentences of the active chat, and of every chat active before it that still
    // answers, through the application's notification element.
    void listenToActiveChat();
    void speak(const QString &text);

    AppModel &m_app;

    std::string m_query;
    std::vector<persistence::ConversationSearchHit> m_hits;
    bool m_showArchived = false;
    std::vector<persistence::ConversationRecord> m_archived;
    std::optional<persistence::ConversationRecord> m_renaming;
    QString m_renameText;
    std::uint64_t m_searchRun = 0;
    std::uint64_t m_archivedRun = 0;
    Content m_contentState = Content::empty;
    // The path id being opened by the progress page.
    std::string m_openingID;

    QStackedWidget *m_pages;
    QStackedWidget *m_content;
    QWidget *m_noModel;
    QWidget *m_empty;
    ConversationListModel *m_listModel;
    QListView *m_list;
    QLineEdit *m_search;
    QTimer *m_searchDelay;
    QTimer *m_relativeClock;
    QToolButton *m_menuButton;
    QAction *m_projectsAction;
    QAction *m_showArchivedAction;
    QToolButton *m_newChat;
    QStackedWidget *m_destination;
    QWidget *m_progress;
    QAbstractButton *m_back;
    ChatScreen *m_screen = nullptr;
    QPointer<ZorvaSheet> m_picker;
    QPointer<ZorvaSheet> m_projects;
    QDialog *m_renameAlert = nullptr;
    QLineEdit *m_renameField = nullptr;
};

} // namespace zorva::ui
