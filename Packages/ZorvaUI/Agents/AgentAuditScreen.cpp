/*
 * Shows one stored run as a page with three faces: loading, trail or unavailable. The controller's
 * state is the one source for what is drawn, and this screen keeps no copy of the run or its
 * steps. The constructor builds the widgets once; showing the page starts the controller following
 * the run, and each change signal then redraws the parts that changed before the face is chosen
 * again. Export and deletion are started on the controller and come back later through
 * afterFinish. The static helpers that word the facts and the Markdown document read no member
 * state.
 */
#include "ZorvaUI/Agents/AgentAuditScreen.hpp"

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaPersistence/Records/AgentRunRecord.hpp"
#include "ZorvaPersistence/Records/AgentStepRecord.hpp"
#include "ZorvaPersistence/Support/Markdown.hpp"
#include "ZorvaUI/Agents/AgentAuditController.hpp"
#include "ZorvaUI/Agents/AgentAuditRow.hpp"
#include "ZorvaUI/Agents/AgentRunRow.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"
#include "ZorvaUI/Agents/AgentViewParts.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/RowsInView.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"
#include "ZorvaUI/Shell/ZorvaViewHelpers.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <string>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;

// Plain text that can be selected, in a token font and colour of the scheme shown.
QLabel *auditSelectable(const QString &text, const QFont &font, design::DynamicColor color,
                        QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // Keeps the text literal. A QLabel left on automatic detection would render a stored goal that
    // looks like HTML as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFont(font);
    design::ZorvaPalette::setColor(*label, QPalette::WindowText, color);
    return label;
}

} // namespace

// Builds every widget that lives as long as the page; the unavailable view is the exception and is
// made in render() when needed. The controller is given m_runID, not the parameter, because runID
// has already been moved from by then. This relies on m_runID being declared before m_controller
// in the class, since members are initialised in declaration order.
AgentAuditScreen::AgentAuditScreen(AgentsController &agents, std::string runID, AgentsScreen &path,
                                   QWidget *parent)
    : QWidget(parent)
    , m_agents(agents)
    , m_runID(std::move(runID))
    , m_path(path)
    , m_controller(new AgentAuditController(agents, m_runID, this))
    , m_states(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("agent-audit-screen"));
    design::zorvaBackdrop(this, 0.35);
    auto *layout = agentColumn(this, 0);

    // The page's one toolbar item, at the trailing end above the content.
    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(design::margins(ZorvaSpace::lg, ZorvaSpace::xs, ZorvaSpace::lg, 0));
    toolbar->addStretch(1);
    m_menu = new QToolButton(this);
    m_menu->setObjectName(QStringLiteral("agent-audit-menu"));
    m_menu->setAccessibleName(QStringLiteral("Run options"));
    m_menu->setToolTip(m_menu->accessibleName());
    m_menu->setIcon(design::ZorvaSymbols::icon(QStringLiteral("ellipsis.circle"), 16,
                                               ZorvaColor::textPrimary, devicePixelRatioF()));
    m_menu->setIconSize(QSize(design::pixels(ZorvaSpace::xl), design::pixels(ZorvaSpace::xl)));
    zorvaPlainMenu(m_menu);
    auto *menu = new QMenu(m_menu);
    menu->setObjectName(QStringLiteral("agent-audit-actions"));
    m_exportAction =
        menu->addAction(design::ZorvaSymbols::icon(QStringLiteral("square.and.arrow.up"), 16,
                                                   ZorvaColor::textPrimary, devicePixelRatioF()),
                        QStringLiteral("Export as Markdown"));
    m_exportAction->setObjectName(QStringLiteral("agent-audit-export"));
    connect(m_exportAction, &QAction::triggered, this, &AgentAuditScreen::exportRun);
    m_deleteAction =
        menu->addAction(design::ZorvaSymbols::icon(QStringLiteral("trash"), 16, ZorvaColor::danger,
                                                   devicePixelRatioF()),
                        QStringLiteral("Delete run"));
    m_deleteAction->setObjectName(QStringLiteral("agent-audit-delete"));
    connect(m_deleteAction, &QAction::triggered, this, &AgentAuditScreen::askToDelete);
    m_menu->setMenu(menu);
    toolbar->addWidget(m_menu);
    layout->addLayout(toolbar);
    layout->addWidget(m_states, 1);

    m_loading = new LabLoading(QStringLiteral("Loading the audit trail"));
    m_loading->setObjectName(QStringLiteral("agent-audit-loading"));
    m_states->addWidget(m_loading);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("agent-audit-scroll"));
    // The trail follows the viewport's width, so long text wraps instead of running sideways; with
    // that, the horizontal bar can stay off.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is always present keeps the column width steady. If it came and went as steps are
    // added, the wrapped text would be laid out again at another width.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *trail = new QWidget;
    trail->setObjectName(QStringLiteral("agent-audit-trail"));
    QVBoxLayout *column = agentColumn(trail, ZorvaSpace::lg);
    column->setContentsMargins(design::margins(ZorvaSpace::lg));
    m_summary = new design::ZorvaCard(design::ZorvaCard::defaultPadding, design::ZorvaRadius::lg,
                                      std::nullopt, trail);
    m_summary->setObjectName(QStringLiteral("agent-audit-summary"));
    m_summary->content()->setSpacing(design::pixels(ZorvaSpace::md));
    column->addWidget(m_summary);
    m_activeNotice = new design::NoticeCard(design::NoticeCard::Kind::info,
                                            QStringLiteral("This run is in progress"),
                                            QStringLiteral("New events appear here as they are "
                                                           "recorded."),
                                            std::nullopt, nullptr, trail);
    m_activeNotice->setObjectName(QStringLiteral("agent-audit-active"));
    column->addWidget(m_activeNotice);
    m_events = new design::SectionTitle(QStringLiteral("Events"), QStringLiteral("0"), trail);
    m_events->setObjectName(QStringLiteral("agent-audit-events"));
    column->addWidget(m_events);
    m_noSteps = new design::ZorvaText(QStringLiteral("Nothing was recorded before this run ended."),
                                      ZorvaFont::footnote(), ZorvaColor::textSecondary, trail);
    m_noSteps->setObjectName(QStringLiteral("agent-audit-no-steps"));
    column->addWidget(m_noSteps);
    m_list = new RowsInView(design::pixels(ZorvaSpace::lg), trail);
    m_list->setObjectName(QStringLiteral("agent-audit-rows"));
    column->addWidget(m_list);
    // Takes up the spare height, so a short trail stays at the top instead of spreading over the
    // viewport.
    column->addStretch(1);
    m_scroll->setWidget(trail);
    // Has to come after setWidget(), which turns on autoFillBackground for the widget it is given.
    // Done earlier, the trail would be filled again and cover the backdrop.
    m_scroll->viewport()->setAutoFillBackground(false);
    trail->setAutoFillBackground(false);
    m_states->addWidget(m_scroll);

    // The summary and the rows are redrawn only when their own flag is set, and one signal may
    // carry both. render() runs for every signal, because loading, activity and errors can change
    // without touching the run or its steps. It comes last so that the page is switched to after
    // its content is up to date.
    connect(m_controller, &AgentAuditController::changed, this,
            [this](AgentAuditController::Changes changes) {
                if (changes & AgentAuditController::Change::run) {
                    renderSummary();
                }
                if (changes & AgentAuditController::Change::steps) {
                    renderSteps();
                }
                render();
            });
    // Picks a page and sets the menu actions before the first change signal arrives. The summary
    // and rows are filled only by that signal.
    render();
}

AgentAuditScreen::~AgentAuditScreen() = default;

// Defined here because turning a QPointer into a raw pointer needs the complete QMessageBox type,
// which the header only forward-declares. The result is null before the first question and again
// once the box has been destroyed.
QMessageBox *AgentAuditScreen::confirmation() const noexcept {
    return m_confirmation;
}

// Following starts when the page is shown, not when it is constructed. A widget can be shown many
// times, so follow() may be called again on a controller that is already following.
void AgentAuditScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_controller->follow();
}

// Loading wins over everything else, so a run or an error already in the state is not shown until
// loading ends. After that only the presence of a run decides: an error beside a run still gives
// the trail.
AgentAuditScreen::Shown AgentAuditScreen::shown() const {
    const AgentAuditState &state = m_controller->state();
    if (state.isLoading) {
        return Shown::loading;
    }
    return state.run ? Shown::trail : Shown::unavailable;
}

std::vector<AgentAuditRow *> AgentAuditScreen::rows() const {
    std::vector<AgentAuditRow *> shown;
    shown.reserve(m_list->madeRows().size());
    for (QWidget *row : m_list->madeRows()) {
        // The cast is unchecked and holds because the make callback in renderSteps() creates
        // nothing but AgentAuditRow. A second row type in this list would break it, here and in
        // the refresh callback.
        shown.push_back(static_cast<AgentAuditRow *>(row));
    }
    return shown;
}

// Sets what depends on the state as a whole: the menu actions, the progress notice and the visible
// page. It can be called any number of times. Export needs a run; deletion also needs the run to
// be inactive, the same conditions that exportRun() and askToDelete() test again.
void AgentAuditScreen::render() {
    const AgentAuditState &state = m_controller->state();
    m_exportAction->setEnabled(state.run.has_value());
    m_deleteAction->setEnabled(state.run.has_value() && !state.isActive);
    m_activeNotice->setVisible(state.isActive);
    switch (shown()) {
    case Shown::loading:
        m_states->setCurrentWidget(m_loading);
        return;
    case Shown::trail:
        m_states->setCurrentWidget(m_scroll);
        return;
    case Shown::unavailable:
        break;
    }
    // Without an error, a run that is absent after loading is taken to be deleted.
    const QString message =
        state.error ? toQString(*state.error) : QStringLiteral("It was deleted.");
    // The message is kept as a dynamic property on the view, so a repeated render with the same
    // text reuses it and only a changed text builds a new one. On the first pass m_unavailable is
    // null, the cast gives null and the comparison is skipped.
    if (auto *shownView = qobject_cast<design::EmptyStateView *>(m_unavailable);
        shownView != nullptr && shownView->property("message").toString() == message) {
        m_states->setCurrentWidget(m_unavailable);
        return;
    }
    if (m_unavailable) {
        // deleteLater() leaves the old view alive until control returns to the event loop, so it
        // is taken out of the stack first. The pointer is replaced right below and never keeps the
        // old address.
        m_states->removeWidget(m_unavailable);
        m_unavailable->deleteLater();
    }
    m_unavailable =
        new design::EmptyStateView(QStringLiteral("questionmark.folder"),
                                   QStringLiteral("This run is not available"), message);
    m_unavailable->setObjectName(QStringLiteral("agent-audit-unavailable"));
    m_unavailable->setProperty("message", message);
    m_states->addWidget(m_unavailable);
    m_states->setCurrentWidget(m_unavailable);
}

std::vector<std::pair<QString, QString>>
AgentAuditScreen::facts(const persistence::AgentRunRecord &run, const ModelLibrary &library,
                        const std::string &locale, const std::string &timeZone) {
    std::vector<std::pair<QString, QString>> lines;
    // Facts that do not exist for a run are handled in two ways: the model and the end time lose
    // their whole line, while tokens and cost keep theirs with a wording for the missing value.
    if (run.model) {
        lines.emplace_back(QStringLiteral("Model"), toQString(displayName(library, *run.model)));
    }
    lines.emplace_back(QStringLiteral("Started"),
                       toQString(formatDate(run.startedAt, locale, timeZone)));
    if (run.finishedAt) {
        lines.emplace_back(QStringLiteral("Ended"),
                           toQString(formatDate(*run.finishedAt, locale, timeZone)));
    }
    lines.emplace_back(QStringLiteral("Tool calls"), QString::number(run.toolCallCount));
    const std::optional<std::int64_t> tokens = run.usage.totalTokens();
    lines.emplace_back(QStringLiteral("Tokens"),
                       tokens ? AgentFormat::count(*tokens) : QStringLiteral("Not reported"));
    QString cost;
    // A missing cost and a zero cost are different things. No stored cost gives "Unknown"; exactly
    // 0 with a model from a local provider gives "On device"; 0 from another provider, or from a
    // run without a stored model, is formatted as an amount like any other cost.
    if (!run.costUSD) {
        cost = QStringLiteral("Unknown");
    } else if (run.model && *run.costUSD == 0 && core::isLocal(run.model->provider)) {
        cost = QStringLiteral("On device");
    } else {
        cost = toQString(core::CostEstimate::format(*run.costUSD));
    }
    lines.emplace_back(QStringLiteral("Cost"), cost);
    return lines;
}

QWidget *AgentAuditScreen::fact(const QString &label, const QString &value, QWidget *parent) {
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("agent-audit-fact"));
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(ZorvaSpace::md));
    auto *name = new design::ZorvaText(label, ZorvaFont::caption(), ZorvaColor::textTertiary, line);
    row->addWidget(name, 0, Qt::AlignTop);
    auto *shown =
        new design::ZorvaText(value, ZorvaFont::caption(), ZorvaColor::textSecondary, line);
    shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // The value takes all the width the label leaves and is aligned right, so the values of all
    // lines end at the same edge whatever the length of their labels.
    row->addWidget(shown, 1);
    // Joins both texts for assistive technology, for example "Cost: Unknown", so the line is
    // announced as a pair and not as two loose labels.
    line->setAccessibleName(label + QStringLiteral(": ") + value);
    design::ZorvaAccessible::mark(line, design::ZorvaAccessible::Kind::element);
    return line;
}

// Rebuilds the whole card from the current run instead of patching single labels. The old content
// is cleared first, otherwise each change of the run would add another copy below the last.
// Without a run the card is left empty, which is not seen because shown() then does not choose the
// trail.
void AgentAuditScreen::renderSummary() {
    clearLater(m_summary->content());
    const std::optional<persistence::AgentRunRecord> &run = m_controller->state().run;
    if (!run) {
        return;
    }
    auto *header = new QWidget(m_summary);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(design::pixels(ZorvaSpace::sm));
    const AgentRunRow::StatusBadge badge = AgentRunRow::statusBadge(run->status);
    auto *status = new design::ZorvaBadge(badge.text, badge.symbol, badge.tone, header);
    status->setObjectName(QStringLiteral("agent-audit-status"));
    headerRow->addWidget(status, 0, Qt::AlignVCenter);
    auto *name =
        new design::ZorvaText(toQString(run->profileName),
                              ZorvaFont::withWeight(ZorvaFont::subheadline(), QFont::DemiBold),
                              ZorvaColor::textPrimary, header);
    name->setMaxLines(1);
    headerRow->addWidget(name, 1, Qt::AlignVCenter);
    m_summary->addContent(header);
    auto *goal =
        auditSelectable(toQString(run->goal), ZorvaFont::callout(), ZorvaColor::textPrimary, this);
    goal->setObjectName(QStringLiteral("agent-audit-goal"));
    m_summary->addContent(goal);
    auto *factsBox = new QWidget(m_summary);
    QVBoxLayout *factsColumn = agentColumn(factsBox, ZorvaSpace::xs);
    for (const auto &[label, value] : facts(*run, m_agents.app().library())) {
        factsColumn->addWidget(fact(label, value, factsBox));
    }
    m_summary->addContent(factsBox);
    // An error that is stored but empty counts as none, so no warning symbol appears without text
    // beside it. The result below is treated the same way.
    if (run->error && !run->error->empty()) {
        auto *failure = new QWidget(m_summary);
        failure->setObjectName(QStringLiteral("agent-audit-error"));
        auto *failureRow = new QHBoxLayout(failure);
        failureRow->setContentsMargins(0, 0, 0, 0);
        failureRow->setSpacing(design::pixels(ZorvaSpace::s6));
        failureRow->addWidget(
            new design::SymbolImage(QStringLiteral("exclamationmark.triangle.fill"), 12,
                                    ZorvaColor::warning, failure),
            0, Qt::AlignTop);
        failureRow->addWidget(new design::ZorvaText(toQString(*run->error), ZorvaFont::footnote(),
                                                    ZorvaColor::warning, failure),
                              1);
        m_summary->addContent(failure);
    }
    if (run->result && !run->result->empty()) {
        m_summary->addContent(new AgentRule(m_summary));
        // Only a completed run has an answer. Any other status can still hold text, and the
        // caption then says that it is merely the last the model produced.
        m_summary->addContent(new design::ZorvaText(
            run->status == persistence::AgentRunStatus::completed
                ? QStringLiteral("Answer")
                : QStringLiteral("Last text from the model"),
            ZorvaFont::captionEmphasis(), ZorvaColor::textTertiary, m_summary));
        auto *result = new AgentMarkdown(*run->result, m_summary);
        result->setObjectName(QStringLiteral("agent-audit-result"));
        m_summary->addContent(result);
    }
}

// Hands the list a description of the rows, not the rows themselves. The callbacks look the step
// up in the controller's state each time they run, because a row may be made long after this call,
// when it scrolls into view. An index is therefore valid only for the current steps, and each
// change of the steps has to come through here to renew the count.
void AgentAuditScreen::renderSteps() {
    const std::vector<persistence::AgentStepRecord> &steps = m_controller->state().steps;
    // Counts all recorded steps, including those whose rows have not been made yet.
    m_events->detailText()->setText(QString::number(steps.size()));
    m_noSteps->setVisible(steps.empty());
    // Rows of steps no longer read go; the others are updated in place, and new ones made as
    // they come into view.
    m_list->setItems(RowsInView::Items{
        .count = steps.size(),
        .key = [this](std::size_t index) { return m_controller->state().steps[index].id; },
        .make = [this](std::size_t index) -> QWidget * {
            return new AgentAuditRow(m_agents.app(), m_controller->state().steps[index]);
        },
        .refresh =
            [this](QWidget &row, std::size_t index) {
                static_cast<AgentAuditRow &>(row).setStep(m_controller->state().steps[index]);
            },
    });
}

// Starts the export and returns at once; the share sheet opens from the callback when the file has
// been written. The run is tested here as well as in render(), since this method is public and can
// be called without the menu.
void AgentAuditScreen::exportRun() {
    if (!m_controller->state().run) {
        return;
    }
    afterFinish(m_controller->exportMarkdown(), *this, [this](QFuture<ExportedFile> written) {
        try {
            // Rethrows the exception of a failed export, which ends the callback before the result
            // is touched.
            written.waitForFinished();
        } catch (...) {
            // The controller showed the failure.
            return;
        }
        // A future can finish without a result, for instance when it was cancelled, and result()
        // may be called only when there is one.
        if (written.resultCount() > 0) {
            shareExported(*this, written.result(), m_shareSheet);
        }
    });
}

// Only asks; the deletion itself starts from the confirm callback. The conditions repeat those of
// the menu action, because the method is public and the state may have changed since the last
// render().
void AgentAuditScreen::askToDelete() {
    const AgentAuditState &state = m_controller->state();
    if (!state.run || state.isActive) {
        return;
    }
    // Asking again closes the earlier box, so two questions about the same run do not stand side
    // by side. m_confirmation is a QPointer and turns null by itself when the box is destroyed, so
    // a box that is already gone is not touched.
    if (m_confirmation) {
        m_confirmation->close();
    }
    m_confirmation = design::confirmAction(
        this, QStringLiteral("Delete this run and its audit trail?"), QString(),
        QStringLiteral("Delete run"), design::ConfirmKind::destructive,
        [this] { deleteConfirmed(); },
        design::ConfirmLook{.name = QStringLiteral("agent-audit-delete"), .warning = false});
}

// The page goes back only after the controller reports success; on false it stays where it is. The
// path is tested when the answer arrives, not when deletion starts, as it may have been emptied in
// the meantime.
void AgentAuditScreen::deleteConfirmed() {
    afterFinish(m_controller->deleteRun(), *this, [this](bool deleted) {
        if (deleted && !m_path.path().empty()) {
            m_path.pop();
        }
    });
}

// Collects the document as a list of lines, where an empty entry stands for a blank line, and
// joins them at the end. An entry may itself hold several lines, such as the goal or a fenced
// block. Steps are written in the order given and are not sorted by ordinal.
std::string AgentAuditScreen::markdown(const persistence::AgentRunRecord &run,
                                       const ModelLibrary &library,
                                       const std::vector<persistence::AgentStepRecord> &steps,
                                       const std::string &locale, const std::string &timeZone) {
    std::vector<std::string> lines;
    lines.push_back("# Agent run: " + run.profileName);
    lines.emplace_back();
    lines.push_back("- Status: " + AgentRunRow::statusBadge(run.status).text.toStdString());
    lines.push_back("- Started: " + formatDate(run.startedAt, locale, timeZone));
    if (run.finishedAt) {
        lines.push_back("- Ended: " + formatDate(*run.finishedAt, locale, timeZone));
    }
    if (run.model) {
        lines.push_back("- Model: " + displayName(library, *run.model) + " (" +
                        providerName(library, *run.model) + ")");
    }
    lines.push_back("- Tool calls: " + std::to_string(run.toolCallCount));
    const std::optional<std::int64_t> total = run.usage.totalTokens();
    lines.push_back("- Tokens: " +
                    (total ? formattedInteger(*total, locale).toStdString() : "not reported"));
    // Differs from facts(): a zero cost of a local model is written as a formatted amount here,
    // not as "On device".
    lines.push_back("- Cost: " +
                    (run.costUSD ? core::CostEstimate::format(*run.costUSD) : "unknown"));
    // The blank entries before and after a heading keep it apart from the neighbouring list and
    // text as a Markdown block of its own.
    for (const char *line : {"", "## Goal", ""}) {
        lines.emplace_back(line);
    }
    lines.push_back(run.goal);
    for (const char *line : {"", "## Events", ""}) {
        lines.emplace_back(line);
    }
    for (const persistence::AgentStepRecord &step : steps) {
        // Ordinals count from 0 and the document from 1. A step with ordinal 0, kind label "Tool
        // call" and tool name read_file begins as "1. **Tool call** `read_file`", followed by the
        // approval in parentheses, if there is one, and the time. The number comes from the step,
        // not from its place in the list, so a gap in the ordinals stays visible.
        std::string heading = std::to_string(step.ordinal + 1) + ". **" +
                              AgentAuditRow::label(step.kind).toStdString() + "**";
        if (step.toolName) {
            heading += " `" + *step.toolName + "`";
        }
        if (step.approval) {
            heading += " (" + std::string(core::rawValue(*step.approval)) + ")";
        }
        heading += " \u00B7 " + formatDate(step.createdAt, locale, timeZone, DateForm::time);
        lines.push_back(std::move(heading));
        if (!step.text.empty()) {
            lines.emplace_back();
            lines.push_back(step.text);
        }
        // Stored inputs and outputs come from models and the web: a fence longer than any run of
        // backticks in them keeps them inside their block.
        if (step.inputJSON) {
            lines.emplace_back();
            lines.emplace_back("Input:");
            lines.push_back(persistence::Markdown::fenced(*step.inputJSON, "json"));
        }
        if (const std::optional<core::JSONValue> output = step.output()) {
            // Both lookups give a pointer that may be null. Only an isError that is really true
            // changes the caption; a missing one counts as normal output.
            const core::JSONValue *error = (*output)["isError"];
            const core::JSONValue *text = (*output)["text"];
            lines.emplace_back();
            lines.emplace_back(error != nullptr && error->boolValue() == true ? "Error output:"
                                                                              : "Output:");
            // Prints the text alone when it is a string, otherwise the whole output as JSON, so
            // nothing is lost for tools that answer in another shape. For example {"isError":
            // true, "text": "no file"} becomes "Error output:" with no file in the block, while
            // {"count": 3} is printed complete under "Output:".
            lines.push_back(persistence::Markdown::fenced(
                text != nullptr && text->stringValue() != nullptr ? *text->stringValue()
                                                                  : output->serialized(false),
                ""));
        }
        lines.emplace_back();
    }
    if (run.result && !run.result->empty()) {
        lines.emplace_back("## Result");
        lines.emplace_back();
        lines.push_back(*run.result);
        lines.emplace_back();
    }
    std::string document;
    // Newlines go between entries only, with none after the last. As each section above ends with
    // an empty entry, the document still ends in a newline: "## Result", "", "Done", "" becomes
    // "## Result", a blank line, and "Done" with its line end.
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) {
            document += '\n';
        }
        document += lines[index];
    }
    return document;
}

} // namespace zorva::ui
