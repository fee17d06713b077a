#pragma once

#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"
#include "ZorvaUI/Arena/ArenaSessionView.hpp"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QListView;
class QStackedLayout;

namespace zorva::ui {

class AppModel;
class ArenaController;
class ArenaHistoryController;
class ArenaHistoryListModel;

// The page of every stored comparison, newest first: one of a list, the empty state, the
// failure state with "Try again", or "Loading…". It follows the store while shown. A row opens
// its comparison; its context menu (right click, the Menu key), F2 and Delete rename and
// delete it.
class ArenaHistoryView final : public QWidget {
    Q_OBJECT

public:
    using OnOpen = std::function<void(const std::string &sessionID)>;

    ArenaHistoryView(AppModel &app, OnOpen onOpen, QWidget *parent = nullptr);
    ~ArenaHistoryView() override;

    [[nodiscard]] ArenaHistoryController &controller() const noexcept { return *m_controller; }
    [[nodiscard]] QListView *list() const noexcept { return m_list; }
    [[nodiscard]] ArenaHistoryListModel &model() const noexcept { return *m_model; }
    // The content shown: the list, the empty state, the failure state or the loading line.
    [[nodiscard]] QWidget *shownContent() const;

    // The row actions, as the context menu and the keys run them.
    void renameRow(const persistence::ArenaSessionRecord &record);
    void deleteRow(const persistence::ArenaSessionRecord &record);
    [[nodiscard]] QDialog *renamePrompt() const { return m_renaming; }
    [[nodiscard]] QMessageBox *deleteConfirmation() const { return m_deleting; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render();
    void showMenu(const QPoint &at);
    [[nodiscard]] const persistence::ArenaSessionRecord *currentRecord() const;

    AppModel &m_app;
    OnOpen m_onOpen;
    std::unique_ptr<ArenaHistoryController> m_controller;
    ArenaHistoryListModel *m_model;
    QStackedLayout *m_stack;
    QListView *m_list;
    QWidget *m_empty;
    QWidget *m_failure;
    QWidget *m_loading;
    QPointer<QDialog> m_renaming;
    QPointer<QMessageBox> m_deleting;
};

// The page of one reopened comparison: its own controller, made and loaded once when the page
// first shows, then the comparison (the session view), its failure card, or "Loading…".
class ArenaStoredSessionView final : public QWidget {
    Q_OBJECT

public:
    ArenaStoredSessionView(AppModel &app, std::string sessionID, ArenaSessionView::OnReuse onReuse,
                           QWidget *parent = nullptr);
    ~ArenaStoredSessionView() override;

    [[nodiscard]] ArenaController *controller() const noexcept { return m_controller.get(); }
    [[nodiscard]] QWidget *shownContent() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();

    AppModel &m_app;
    std::string m_sessionID;
    ArenaSessionView::OnReuse m_onReuse;
    std::shared_ptr<ArenaController> m_controller;
    QStackedLayout *m_stack;
    QWidget *m_loading;
    QWidget *m_failure = nullptr;
    ArenaSessionView *m_session = nullptr;
};

} // namespace zorva::ui
