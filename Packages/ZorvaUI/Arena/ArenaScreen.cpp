/*
 * Keeps a stack of pages in step with the workspace's path, above the setup form at its root. To
 * open a page, a route is pushed on the workspace, whose change signal leads to followPath(), and
 * that pops and pushes pages. The stack's back control works the other way round and shortens the
 * path. m_shown mirrors the pages above the root, so it has to change with every push and pop.
 */
#include "ZorvaUI/Arena/ArenaScreen.hpp"

#include "ZorvaDesign/Components/SheetButton.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Arena/ArenaHistoryView.hpp"
#include "ZorvaUI/Arena/ArenaSessionView.hpp"
#include "ZorvaUI/Arena/ArenaSetupView.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"

#include <QVBoxLayout>

namespace zorva::ui {

ArenaScreen::ArenaScreen(AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_workspace(ArenaWorkspace::shared(app)) {
    setObjectName(QStringLiteral("arena-screen"));
    m_setup = new ArenaSetupView(
        app, m_workspace, [this] { return run(); },
        [this] { m_workspace.push(ArenaRoute::live()); });
    m_stack = new PageStack(m_setup, QStringLiteral("Arena"), this);
    auto *history = new design::SheetButton(QStringLiteral("History"),
                                            QStringLiteral("clock.arrow.circlepath"));
    history->setObjectName(QStringLiteral("arena-history"));
    history->setAccessibleName(QStringLiteral("History"));
    connect(history, &QAbstractButton::clicked, this,
            [this] { m_workspace.push(ArenaRoute::history()); });
    m_stack->setRootItems(nullptr, history);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    connect(m_stack, &PageStack::popped, this, [this] {
        // A pop made by followPath() already follows the path; shortening the path for it would
        // lose a second route.
        if (m_following) {
            return;
        }
        // The stack's own back control: the path loses its last route.
        if (!m_shown.empty()) {
            m_shown.pop_back();
        }
        auto path = m_workspace.path();
        if (!path.empty()) {
            path.pop_back();
        }
        // m_shown is already shorter here, so the followPath() that this change sets off finds
        // both lists equal and leaves the stack alone. With the old m_shown it would pop one page
        // too many.
        m_workspace.setPath(std::move(path));
    });
    connect(&m_workspace, &ArenaWorkspace::changed, this, [this](ArenaWorkspaceChange what) {
        if (what == ArenaWorkspaceChange::path) {
            followPath();
        }
    });
    // The path may hold routes from before this screen was built, and no change is signalled for
    // those, so their pages are made here.
    followPath();
}

ArenaScreen::~ArenaScreen() = default;

QFuture<void> ArenaScreen::run() {
    return m_workspace.run();
}

void ArenaScreen::reuse(const persistence::ArenaSessionRecord &record,
                        const std::vector<core::ModelRef> &models) {
    m_workspace.reuse(record, models);
}

QString ArenaScreen::title(const ArenaRoute &route) {
    switch (route.kind) {
    case ArenaRoute::Kind::history:
        return QStringLiteral("History");
    case ArenaRoute::Kind::live:
    case ArenaRoute::Kind::session:
        return QStringLiteral("Comparison");
    }
    return {};
}

void ArenaScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Qt sends a show event at each showing, not just the first, so restore() has to bear repeated
    // calls.
    m_workspace.restore();
}

void ArenaScreen::followPath() {
    m_following = true;
    const auto &path = m_workspace.path();
    // Down to the routes both share, then up along the path.
    std::size_t common = 0;
    // With history and session A shown and a path of history and session B, common ends at 1: one
    // page is popped, one pushed, and the history page keeps its widget and state.
    while (common < m_shown.size() && common < path.size() && m_shown[common] == path[common]) {
        ++common;
    }
    while (m_shown.size() > common) {
        m_stack->pop();
        m_shown.pop_back();
    }
    for (std::size_t i = common; i < path.size(); ++i) {
        m_stack->push(page(path[i]), title(path[i]));
        m_shown.push_back(path[i]);
    }
    m_following = false;
}

QWidget *ArenaScreen::page(const ArenaRoute &route) {
    const auto onReuse = [this](const persistence::ArenaSessionRecord &record,
                                const std::vector<core::ModelRef> &models) {
        reuse(record, models);
    };
    switch (route.kind) {
    case ArenaRoute::Kind::live:
        // A live route can be on the path while the workspace holds no live comparison. It then
        // gets the blank page below, so that each route still has one page and the stack stays as
        // deep as m_shown.
        if (const auto &live = m_workspace.live()) {
            return new ArenaSessionView(m_app, live, onReuse);
        }
        break;
    case ArenaRoute::Kind::history:
        return new ArenaHistoryView(m_app, [this](const std::string &sessionID) {
            m_workspace.push(ArenaRoute::session(sessionID));
        });
    case ArenaRoute::Kind::session:
        return new ArenaStoredSessionView(m_app, route.sessionID, onReuse);
    }
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("arena-live-empty"));
    return empty;
}

} // namespace zorva::ui
