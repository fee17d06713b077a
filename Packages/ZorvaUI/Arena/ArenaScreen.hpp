#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"
#include "ZorvaUI/Arena/ArenaWorkspace.hpp"

#include <QFuture>
#include <QWidget>

#include <vector>

namespace zorva::ui {

class AppModel;
class ArenaSetupView;
class PageStack;

// The root of the arena tab: a stack over the workspace's path with the setup form at its
// root, and the live comparison, the history and stored comparisons above it. The shell
// rebuilds the screen at each tab change; the pages come back from the path.
class ArenaScreen final : public QWidget {
    Q_OBJECT

public:
    explicit ArenaScreen(AppModel &app, QWidget *parent = nullptr);
    ~ArenaScreen() override;

    [[nodiscard]] AppModel &app() const { return m_app; }
    [[nodiscard]] ArenaWorkspace &workspace() const { return m_workspace; }
    [[nodiscard]] PageStack &stack() const { return *m_stack; }
    [[nodiscard]] ArenaSetupView &setup() const { return *m_setup; }

    // The setup form's run, and the session pages' reuse.
    QFuture<void> run();
    void reuse(const persistence::ArenaSessionRecord &record,
               const std::vector<core::ModelRef> &models);

    [[nodiscard]] static QString title(const ArenaRoute &route);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Brings the stack in step with the path.
    void followPath();
    [[nodiscard]] QWidget *page(const ArenaRoute &route);

    AppModel &m_app;
    ArenaWorkspace &m_workspace;
    ArenaSetupView *m_setup;
    PageStack *m_stack;
    // The routes of the pages above the root, bottom first.
    std::vector<ArenaRoute> m_shown;
    bool m_following = false;
};

} // namespace zorva::ui
