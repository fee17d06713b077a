/*
 * Keeps a list of routes and a stack of page widgets in step, so that the route at index i belongs
 * to the page at depth i + 1 and the home lies beneath them at depth 0. A push builds the page
 * from its route and adds to both; a pop goes to the stack alone, whose popped signal then
 * shortens the list. Closing an agent's routes can also take pages out of the middle, where list
 * and stack are each changed by hand. Leaving the tab first looks through the stacked pages for an
 * editor with unsaved changes.
 */
#include "ZorvaUI/Agents/AgentsScreen.hpp"

#include "ZorvaUI/Agents/AgentAuditScreen.hpp"
#include "ZorvaUI/Agents/AgentEditorForm.hpp"
#include "ZorvaUI/Agents/AgentEditorScreen.hpp"
#include "ZorvaUI/Agents/AgentHistoryScreen.hpp"
#include "ZorvaUI/Agents/AgentInfoSheet.hpp"
#include "ZorvaUI/Agents/AgentRunPresentations.hpp"
#include "ZorvaUI/Agents/AgentRunScreen.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsHome.hpp"
#include "ZorvaUI/Knowledge/KnowledgeScreen.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QVBoxLayout>

namespace zorva::ui {

AgentsScreen::AgentsScreen(AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_agents(AgentsController::shared(app)) {
    setObjectName(QStringLiteral("agents-screen"));
    // The home gets this screen while it is still being built: m_agents is set, but m_stack,
    // m_presentations and m_info are not, so the home's constructor must not reach for them.
    m_home = new AgentsHome(m_agents, *this);
    m_stack = new PageStack(m_home, QStringLiteral("Agents"), this);
    m_stack->setRootItems(m_home->toolbarLeading(), m_home->toolbarTrailing());
    // The back control and its shortcut pop the stack itself.
    connect(m_stack, &PageStack::popped, this, [this] {
        // This is the one place where a pop shortens the path, whether it came from the back
        // control, pop() or closeRoutesOf().
        if (!m_path.empty()) {
            m_path.pop_back();
        }
    });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    m_presentations = new AgentRunPresentations(m_agents, *this);
    m_info = new ZorvaSheetPresentation(
        this, [] { return new AgentInfoSheet; }, ZorvaSheet::defaultWidth,
        ZorvaSheet::defaultHeight);
}

AgentsScreen::~AgentsScreen() = default;

void AgentsScreen::push(AgentRoute route) {
    QString title;
    // The page is made before the route is moved into the path, since pageFor still reads it.
    QWidget *page = pageFor(route, title);
    m_path.push_back(std::move(route));
    m_stack->push(page, title);
    // An editor is attached only once its page is on the stack.
    if (auto *editor = qobject_cast<AgentEditorScreen *>(page)) {
        editor->attach(*m_stack);
    }
}

void AgentsScreen::pop() {
    m_stack->pop();
}

void AgentsScreen::closeRoutesOf(const std::string &profileID) {
    // From the top down, so that the depths below stay where they are.
    for (std::size_t index = m_path.size(); index-- > 0;) {
        if (!m_path[index].closesWith(profileID)) {
            continue;
        }
        // Say the path is run A, history, edit A and A is closed. Index 2 is depth 3, the top, so
        // it is popped; history stays; index 0 is depth 1 under a stack now 2 deep, so it is
        // erased and removed by depth.
        const int depth = static_cast<int>(index) + 1;
        if (depth == m_stack->depth()) {
            m_stack->pop();
        } else {
            // Only the pop branch leaves the path to the popped handler; here the entry has to be
            // erased explicitly.
            m_path.erase(m_path.begin() + static_cast<std::ptrdiff_t>(index));
            m_stack->remove(depth);
        }
    }
}

bool AgentsScreen::mayLeave(std::function<void()> leave) {
    if (m_leaveAgreed) {
        return true;
    }
    for (int depth = 1; depth <= m_stack->depth(); ++depth) {
        auto *editor = qobject_cast<AgentEditorScreen *>(m_stack->page(depth));
        AgentEditorForm *form = editor != nullptr ? editor->form() : nullptr;
        if (form != nullptr && form->isDirty()) {
            // The answer comes later, so the caller is told false now and carries on through
            // `leave` if the user agrees. The flag is set before `leave` runs, so a further
            // mayLeave() from inside it passes without a second question, even with another
            // changed editor on the stack.
            form->confirmDiscard([this, leave = std::move(leave)] {
                m_leaveAgreed = true;
                leave();
            });
            return false;
        }
    }
    return true;
}

bool AgentsScreen::showInfo() const {
    return m_info->isPresented();
}

void AgentsScreen::setShowInfo(bool show) {
    m_info->setPresented(show);
}

ZorvaSheet *AgentsScreen::infoSheet() const {
    return m_info->sheet();
}

QWidget *AgentsScreen::pageFor(const AgentRoute &route, QString &title) {
    return std::visit(
        [&](const auto &to) -> QWidget * {
            using To = std::decay_t<decltype(to)>;
            if constexpr (std::is_same_v<To, AgentRoute::run>) {
                title = AgentRunScreen::navigationTitle(m_agents, to.profileID);
                return new AgentRunScreen(m_agents, to.profileID, *this);
            } else if constexpr (std::is_same_v<To, AgentRoute::edit>) {
                title = AgentEditorScreen::navigationTitle(false);
                return new AgentEditorScreen(m_agents, to.profileID, *this);
            } else if constexpr (std::is_same_v<To, AgentRoute::create>) {
                title = AgentEditorScreen::navigationTitle(true);
                return new AgentEditorScreen(m_agents, std::nullopt, *this);
            } else if constexpr (std::is_same_v<To, AgentRoute::history>) {
                title = AgentHistoryScreen::navigationTitle(m_agents, to.profileID);
                return new AgentHistoryScreen(m_agents, to.profileID, *this);
            } else if constexpr (std::is_same_v<To, AgentRoute::audit>) {
                title = AgentAuditScreen::navigationTitle();
                return new AgentAuditScreen(m_agents, to.runID, *this);
            } else {
                // The last branch takes whatever alternative is not named above, so a new kind of
                // route needs its own branch or it opens this page.
                title = KnowledgeScreen::navigationTitle();
                return new KnowledgeScreen(m_app);
            }
        },
        route.value);
}

} // namespace zorva::ui
