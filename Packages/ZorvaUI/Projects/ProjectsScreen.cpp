/*
 * Shows the projects as a list, or an invitation to create one, at the root of a page stack, with
 * the opened projects' editors pushed over it. Clicks and prompts change the controller's state,
 * and its signal comes back to `render`, which updates the parts named by the change bits. The
 * path in that state decides which pages are open; `m_shown` records the identifiers of those
 * actually on the stack. A page popped by the user takes the opposite way, from the stack into the
 * path.
 */
#include "ZorvaUI/Projects/ProjectsScreen.hpp"

#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/IconButton.hpp"
#include "ZorvaDesign/Components/SheetButton.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Projects/ProjectContent.hpp"
#include "ZorvaUI/Projects/ProjectDetailController.hpp"
#include "ZorvaUI/Projects/ProjectDetailScreen.hpp"
#include "ZorvaUI/Projects/ProjectRow.hpp"
#include "ZorvaUI/Projects/ProjectRowList.hpp"
#include "ZorvaUI/Projects/ProjectsController.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/SheetChrome.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zorva::ui {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;
using ListChange = ProjectsController::Change;

namespace {

// The largest width of the empty state's button.
constexpr double createButtonWidth = 260;
// The width of a row's symbol column.
constexpr double symbolColumnWidth = 32;

} // namespace

ProjectsScreen::ProjectsScreen(AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_controller(new ProjectsController(app, this))
    , m_root(new QStackedWidget)
    , m_list(new QScrollArea)
    , m_rows(nullptr) {
    setObjectName(QStringLiteral("projects"));

    auto *rows = new QWidget;
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(design::margins(ZorvaSpace::lg, ZorvaSpace::sm));
    column->setSpacing(0);
    m_rows = new ProjectRowList(rows);
    column->addWidget(m_rows);
    // Takes up the spare height, keeping a short list at the top.
    column->addStretch();
    m_list->setObjectName(QStringLiteral("projects-list"));
    // `setWidget` turns on the widget's background filling, so the call that turns it off for
    // `rows` has to come after this one.
    m_list->setWidget(rows);
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->viewport()->setAutoFillBackground(false);
    // The sheet's background shows through.
    rows->setAutoFillBackground(false);

    auto *create =
        new design::ZorvaButton(tr("Create a project"), design::ZorvaPrimaryButtonStyle{});
    create->setObjectName(QStringLiteral("projects-create"));
    create->setMaximumWidth(design::pixels(createButtonWidth));
    connect(create, &QAbstractButton::clicked, this, [this] { m_controller->setCreating(true); });
    m_empty = new design::EmptyStateView(
        QStringLiteral("folder.badge.plus"), tr("No project yet"),
        tr("A project gives a set of conversations the same instructions, model, documents and "
           "memories: a course, a client, a piece of research."),
        create);
    m_empty->setObjectName(QStringLiteral("projects-empty"));
    m_root->addWidget(m_list);
    m_root->addWidget(m_empty);

    m_stack = new PageStack(m_root, tr("Projects"), this);
    m_done = new design::SheetButton(tr("Done"));
    m_done->setObjectName(QStringLiteral("projects-done"));
    connect(m_done, &QAbstractButton::clicked, this, [this] { dismissSheet(*this); });
    m_new = new design::IconButton(QStringLiteral("plus"), tr("New project"), ZorvaColor::violet);
    m_new->setObjectName(QStringLiteral("project-new"));
    connect(m_new, &QAbstractButton::clicked, this, [this] { m_controller->setCreating(true); });
    m_stack->setRootItems(m_done, m_new);
    // The editor saves as it leaves, before the list it goes back to reads the store again.
    connect(m_stack, &PageStack::leaving, this, [](QWidget *page) {
        if (auto *detail = qobject_cast<ProjectDetailScreen *>(page)) {
            (void)detail->controller().save();
        }
    });
    connect(m_stack, &PageStack::popped, this, [this] {
        // Pops made by `followPath` already come from the path and must not be written back to it.
        if (m_following) {
            return;
        }
        std::vector<std::string> path = m_controller->state().path;
        // `m_shown` is shortened before `setPath`, whose signal runs `followPath` at once: with
        // the two already equal, it finds nothing left to pop. Going back once from {a, b} leaves
        // a depth of 1, so both become {a}.
        m_shown.resize(static_cast<std::size_t>(m_stack->depth()));
        // The minimum keeps `resize` from lengthening a shorter path with empty identifiers.
        path.resize(std::min(path.size(), m_shown.size()));
        m_controller->setPath(std::move(path));
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    connect(m_controller, &ProjectsController::changed, this,
            [this](ProjectsController::Changes changes) { render(changes.toInt()); });
    // With all bits set, the first call renders the whole initial state, before the controller has
    // signalled anything.
    render(~0);
}

ProjectsScreen::~ProjectsScreen() = default;

bool ProjectsScreen::showsEmptyState() const {
    return m_root->currentWidget() == m_empty;
}

std::vector<ProjectRow *> ProjectsScreen::rows() const {
    return m_rows->rows();
}

// Null while the list itself is on top, or when the top page is of another type.
ProjectDetailScreen *ProjectsScreen::detail() const {
    return m_stack->depth() > 0 ? qobject_cast<ProjectDetailScreen *>(m_stack->top()) : nullptr;
}

void ProjectsScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The list is read on the first showing; hiding and showing the screen again does not repeat
    // it.
    if (!m_appeared) {
        m_appeared = true;
        (void)m_controller->reload();
    }
}

void ProjectsScreen::paintEvent(QPaintEvent * /*event*/) {
    paintPage(*this, ZorvaColor::background);
}

void ProjectsScreen::render(int changes) {
    const ProjectsState &state = m_controller->state();
    // Both bits matter: a first load that finds no project leaves `projects` equal and changes
    // `loaded` alone, and the empty state must still appear then. Until that load ends the list
    // page stays, so the invitation does not flash up early.
    if (changes & (static_cast<int>(ListChange::projects) | static_cast<int>(ListChange::loaded))) {
        m_root->setCurrentWidget(
            state.loaded && state.projects.empty() ? m_empty : static_cast<QWidget *>(m_list));
        renderRows();
    }
    if (changes & static_cast<int>(ListChange::path)) {
        followPath();
    }
    // Opens a prompt if none is open. A change of `creating` to false needs no work here, since it
    // is the closing prompt that makes it.
    if ((changes & static_cast<int>(ListChange::creating)) && state.creating && !m_prompt) {
        showPrompt();
    }
}

void ProjectsScreen::renderRows() {
    // This refers to the controller's own vector, which stays in place when a new state is
    // assigned to it. Functions kept for rows made later thus read the current projects, but
    // `count` is fixed at this call, so the items must be set again whenever the projects change.
    const auto &projects = m_controller->state().projects;
    m_rows->setItems(ProjectRowList::Items{
        .count = projects.size(),
        .key = [&projects](std::size_t index) { return projects[index].project.id; },
        .make =
            [this, &projects](std::size_t index) {
                // The labels and the symbol start empty and are filled by `showProject`, the same
                // function that refreshes a kept row, so new and kept rows cannot come to differ
                // in what they show.
                auto *row = new ProjectRow;
                auto *line = new QHBoxLayout(row);
                line->setContentsMargins(design::margins(ZorvaSpace::sm, ZorvaSpace::s6));
                line->setSpacing(design::pixels(ZorvaSpace::md));
                auto *symbol =
                    new design::SymbolImage({}, ZorvaFont::pointSize(ZorvaFont::TextStyle::title3),
                                            ZorvaColor::violet, row);
                symbol->setFixedWidth(design::pixels(symbolColumnWidth));
                line->addWidget(symbol, 0, Qt::AlignVCenter);
                auto *texts = new QVBoxLayout;
                texts->setSpacing(design::pixels(ZorvaSpace::xxs));
                auto *title = new design::ZorvaText({}, ZorvaFont::bodyEmphasis(),
                                                    ZorvaColor::textPrimary, row);
                title->setObjectName(QStringLiteral("project-row-name"));
                auto *counts =
                    new design::ZorvaText({}, ZorvaFont::caption(), ZorvaColor::textSecondary, row);
                counts->setObjectName(QStringLiteral("project-row-counts"));
                texts->addWidget(title);
                texts->addWidget(counts);
                line->addLayout(texts, 1);
                // The click captures the identifier rather than the index: a kept row follows its
                // key, and its index may shift after a reload. The identifier is added to the path
                // as it stands at the click.
                connect(row, &QAbstractButton::clicked, this,
                        [this, id = projects[index].project.id] {
                            std::vector<std::string> path = m_controller->state().path;
                            path.push_back(id);
                            m_controller->setPath(std::move(path));
                        });
                showProject(*row, index);
                return row;
            },
        .refresh = [this](ProjectRow &row, std::size_t index) { showProject(row, index); },
    });
}

// The project at `index` in a row made for it, kept across reloads.
void ProjectsScreen::showProject(ProjectRow &row, std::size_t index) const {
    const persistence::ProjectSummary &summary = m_controller->state().projects[index];
    const QString name = toQString(summary.project.name);
    row.setObjectName(QStringLiteral("project-row-") + name);
    row.setAccessibleName(name);
    // The children are looked up by type and object name and used unchecked, so these names must
    // match the ones given in `renderRows`.
    row.findChild<design::SymbolImage *>()->setSymbol(toQString(summary.project.symbol));
    row.findChild<design::ZorvaText *>(QStringLiteral("project-row-name"))->setText(name);
    row.findChild<design::ZorvaText *>(QStringLiteral("project-row-counts"))
        ->setText(projectCounts(summary));
}

// Brings the stack in line with the path while keeping the pages they share from the bottom up.
// From {a, b} to {a, c}, `kept` is 1: the page of b is popped, that of c is pushed, and that of a
// keeps its state. Equal lists change nothing.
void ProjectsScreen::followPath() {
    const std::vector<std::string> &path = m_controller->state().path;
    std::size_t kept = 0;
    while (kept < m_shown.size() && kept < path.size() && m_shown[kept] == path[kept]) {
        ++kept;
    }
    // Without this flag the handler of `popped` would run during the loop and write a shortened
    // path into the controller while that path is still being followed.
    m_following = true;
    while (m_shown.size() > kept) {
        m_stack->pop();
        m_shown.pop_back();
    }
    m_following = false;
    for (std::size_t index = kept; index < path.size(); ++index) {
        // The page is given two callbacks: one closes the whole sheet when a conversation opens,
        // the other returns to the list after a deletion.
        auto *page = new ProjectDetailScreen(
            m_app, path[index], [this] { dismissSheet(*this); },
            [this] {
                m_controller->setPath({});
                (void)m_controller->reload();
            });
        // The page goes in under a general title, replaced when it signals its project's name.
        m_stack->push(page, tr("Project"));
        connect(page, &ProjectDetailScreen::titleChanged, this,
                [this, page](const QString &title) { m_stack->setTitle(page, title); });
        m_shown.push_back(path[index]);
    }
}

void ProjectsScreen::showPrompt() {
    m_prompt = design::promptForText(
        this, tr("New project"),
        tr("A project keeps conversations, documents and instructions together."),
        toQString(m_controller->state().newName), tr("Create"),
        [this](const QString &name) {
            // `create` takes the name from the state, so the accepted text has to be stored first.
            m_controller->setNewName(name.toStdString());
            (void)m_controller->create();
        },
        design::PromptLook{.placeholder = tr("Name"), .acceptsBlank = true});
    m_prompt->setObjectName(QStringLiteral("project-prompt"));
    if (auto *field = m_prompt->findChild<QLineEdit *>(QStringLiteral("prompt-field"))) {
        // Typing keeps the state's name in step with the field; `textEdited` does not fire for
        // text set by code.
        connect(field, &QLineEdit::textEdited, this,
                [this](const QString &text) { m_controller->setNewName(text.toStdString()); });
    }
    // A cancelled name is dropped, so the next prompt starts with an empty field.
    connect(m_prompt, &QDialog::rejected, this, [this] { m_controller->setNewName({}); });
    connect(m_prompt, &QDialog::finished, this, [this] {
        // Closed, though deleted only later: a new one may open at once.
        m_prompt = nullptr;
        // If `creating` stayed true, the next request to create would change nothing, no signal
        // would follow, and no prompt would open.
        m_controller->setCreating(false);
    });
}

} // namespace zorva::ui
