/*
 * Runs the Lab tab as a stack of pages over an index. Choosing a section in the index, or
 * following a link inside the prompt or settings page, ends in push(), which builds the widget
 * through page() and destination(), records its route and shows it. The recorded path and the
 * stack have to stay in step: push() grows both, and the stack's popped signal trims the path.
 */
#include "ZorvaUI/Lab/LabScreen.hpp"

#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabView.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabView.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/MemoryLabView.hpp"
#include "ZorvaUI/Lab/LabIndexController.hpp"
#include "ZorvaUI/Lab/LabIndexView.hpp"
#include "ZorvaUI/Lab/ModelExplorer/DeviceLabView.hpp"
#include "ZorvaUI/Lab/ModelExplorer/ModelExplorerView.hpp"
#include "ZorvaUI/Lab/PromptStudio/PromptStudioView.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorView.hpp"
#include "ZorvaUI/Lab/SettingsLab/AboutView.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataControlsView.hpp"
#include "ZorvaUI/Lab/SettingsLab/SettingsLabView.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabView.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"

#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {

LabScreen::LabScreen(AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_index(new LabIndexController(app.sharedStore(), app.runner(), this)) {
    setObjectName(QStringLiteral("lab-screen"));
    m_indexView = new LabIndexView(
        *m_index, [this](LabSection section) { push(LabRoute::section(section)); });
    m_stack = new PageStack(m_indexView, m_indexView->windowTitle(), this);
    // The path is cut to the depth that is left rather than by one entry, so several pages going
    // at once are covered too: with three routes and a depth of 1, the last two are erased.
    connect(m_stack, &PageStack::popped, this,
            [this] { m_path.erase(m_path.begin() + m_stack->depth(), m_path.end()); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
}

// The pages go with the stack before the controller their index renders.
LabScreen::~LabScreen() {
    // Left to Qt, children are deleted in the order they were added, so m_index, created first,
    // would go before the view that refers to it.
    delete m_stack;
}

const std::optional<persistence::UsageAggregate> &LabScreen::total() const {
    return m_index->state().total;
}

const std::vector<LabSectionGroup> &LabScreen::groups() {
    return labSectionGroups();
}

void LabScreen::push(LabRoute route) {
    // The page is built before the route is stored, because the next line moves the route away.
    QWidget *shown = page(route);
    m_path.push_back(std::move(route));
    m_stack->push(shown, shown->windowTitle());
    if (const auto *lab = qobject_cast<LabPage *>(shown); lab && lab->trailingItem()) {
        m_stack->setPageItems(shown, nullptr, lab->trailingItem());
    }
}

bool LabScreen::mayLeave(std::function<void()> leave) {
    return m_leaveAgreed || m_stack->mayLeave([this, leave = std::move(leave)] {
        // Set before leave() runs, so that a second question raised by leaving is answered with
        // true at once. Nothing here clears it again.
        m_leaveAgreed = true;
        leave();
    });
}

QWidget *LabScreen::destination(LabSection section) {
    switch (section) {
    case LabSection::prompts:
        return new PromptStudioView(
            m_app, [this](const std::string &id) { push(LabRoute::template_(id)); }, this);
    case LabSection::usage:
        return new UsageLabView(m_app);
    case LabSection::benchmarks:
        return new BenchmarksLabView(m_app);
    case LabSection::diagnostics:
        return new DiagnosticsLabView(m_app);
    case LabSection::explorer:
        return new ModelExplorerView(m_app);
    case LabSection::device:
        return new DeviceLabView(m_app);
    case LabSection::memory:
        return new MemoryLabView(m_app);
    case LabSection::settings:
        return new SettingsLabView(m_app, [this](LabRoute route) { push(std::move(route)); });
    }
    // Each section returns above, so only a value outside the enum gets here; push() uses the page
    // without a null check and needs a widget.
    return new LabPage(QString());
}

QWidget *LabScreen::page(const LabRoute &route) {
    switch (route.routeCase()) {
    case LabRoute::Case::section:
        // The value is dereferenced unchecked, relying on the case just matched.
        return destination(*route.sectionValue());
    case LabRoute::Case::template_:
        return new TemplateEditorView(m_app, route.templateID());
    case LabRoute::Case::about:
        return new AboutView;
    case LabRoute::Case::data:
        return new DataControlsView(m_app);
    }
    return new LabPage(QString());
}

} // namespace zorva::ui
