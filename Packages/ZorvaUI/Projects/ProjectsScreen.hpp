#pragma once

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

class QAbstractButton;
class QDialog;
class QScrollArea;
class QStackedWidget;

namespace zorva::design {
class EmptyStateView;
}

namespace zorva::ui {

class AppModel;
class PageStack;
class ProjectDetailScreen;
class ProjectRow;
class ProjectRowList;
class ProjectsController;

// The projects list, the content of the sheet the conversation list opens: a stack following
// the controller's path, the list (or its empty state) at the root and the project editor over
// it, "Done", "New project" and the new-project prompt. It renders its controller's state.
class ProjectsScreen final : public QWidget {
    Q_OBJECT

public:
    explicit ProjectsScreen(AppModel &app, QWidget *parent = nullptr);
    ~ProjectsScreen() override;

    [[nodiscard]] ProjectsController &controller() const noexcept { return *m_controller; }
    [[nodiscard]] PageStack &stack() const noexcept { return *m_stack; }
    [[nodiscard]] design::EmptyStateView *emptyState() const noexcept { return m_empty; }
    [[nodiscard]] bool showsEmptyState() const;
    // The rows made so far (those in view and half a view ahead), in list order.
    [[nodiscard]] std::vector<ProjectRow *> rows() const;
    // The editor on top of the stack, or null at the root.
    [[nodiscard]] ProjectDetailScreen *detail() const;
    // The new-project prompt while it shows.
    [[nodiscard]] QDialog *prompt() const noexcept { return m_prompt; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void render(int changes);
    void renderRows();
    void showProject(ProjectRow &row, std::size_t index) const;
    void followPath();
    void showPrompt();

    AppModel &m_app;
    ProjectsController *m_controller;
    PageStack *m_stack;
    QStackedWidget *m_root;
    QScrollArea *m_list;
    ProjectRowList *m_rows;
    design::EmptyStateView *m_empty;
    QAbstractButton *m_done;
    QAbstractButton *m_new;
    // The project identifiers whose editors the stack holds, bottom first.
    std::vector<std::string> m_shown;
    bool m_following = false;
    bool m_appeared = false;
    QPointer<QDialog> m_prompt;
};

} // namespace zorva::ui
