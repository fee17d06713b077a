// The run page's live part: the run as it goes, its outcome and answer, Stop and the bar after.
#include "ZorvaAgents/AgentModel/AgentProfile.hpp"
#include "ZorvaAgents/AgentModel/AgentRunStatus.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"
#include "ZorvaUI/Agents/AgentBudgetMeter.hpp"
#include "ZorvaUI/Agents/AgentPlanCard.hpp"
#include "ZorvaUI/Agents/AgentRunScreen.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentTimelineRow.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"
#include "ZorvaUI/Agents/AgentViewParts.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Markdown/Pasteboard.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;
using LiveChange = AgentRunSession::Change;

// Matched character for character against the entries of a profile's allowedTools, so the spelling
// must stay the same on both sides.
constexpr std::string_view liveReadFileTool = "read_file";

// updateRunning asks this twice: to choose which column holds the files card, and to decide
// whether the card is shown at all. A profile with an empty tool list gets false.
bool liveAllowsFiles(const agents::AgentProfile &profile) {
    return std::ranges::find(profile.allowedTools, liveReadFileTool) != profile.allowedTools.end();
}

// Keeps a scroll bar at its end while `following` holds. However often the range changes in a
// frame, it scrolls once, in that frame: the request is served before the frame's paint, once
// the layout passes that change the range have run, and is made again only once it has been.
class RunBottomFollow final : public QObject {
public:
    // The parent owns the follower. The page passes its live part, so the follower and its
    // connection to the bar go away with the run's widgets, while the scroll bar itself stays.
    RunBottomFollow(QScrollBar &bar, std::function<bool()> following, QObject *parent)
        : QObject(parent)
        , m_bar(&bar)
        , m_following(std::move(following)) {
        connect(&bar, &QScrollBar::rangeChanged, this, &RunBottomFollow::request);
    }

protected:
    void customEvent(QEvent *event) override {
        if (event->type() != design::beforePaintEvent()) {
            QObject::customEvent(event);
            return;
        }
        // Cleared before the scroll, so that a range change raised while the value is being set
        // can post a request of its own instead of being swallowed.
        m_pending = false;
        // The condition is asked a second time because it may have stopped holding between the
        // post and the delivery. The bar is a QPointer since nothing here keeps it alive.
        if (m_bar != nullptr && m_following()) {
            m_bar->setValue(m_bar->maximum());
        }
    }

private:
    void request() {
        // A second range change before delivery adds nothing, as the handler reads the maximum
        // only when it runs. Three changes from 800 to 900 to 1000 give one scroll, to 1000.
        if (m_pending || !m_following()) {
            return;
        }
        m_pending = true;
        // The low priority puts the event behind normal ones already queued, layout requests among
        // them. The event queue takes ownership of the event and deletes it.
        QCoreApplication::postEvent(this, new QEvent(design::beforePaintEvent()),
                                    Qt::LowEventPriority);
    }

    QPointer<QScrollBar> m_bar;
    std::function<bool()> m_following;
    bool m_pending = false;
};

// The timeline's column of rows. A row's layout item keeps its height per width until the row's
// updateGeometry, so after a change only that row is measured again. The column adds the rows up
// in one pass per width and places each row at its own height for the width, from the top: the
// page gives the column the height it asks for, and while a grown row waits for that, it is not
// squeezed. Only the rows whose place changed are moved or resized.
class TimelineColumn final : public QVBoxLayout {
public:
    TimelineColumn(QWidget *owner, int spacing)
        : QVBoxLayout(owner) {
        // The spacing given here should be 0 or more: a negative one makes fast() false, and the
        // column then falls back to the box layout for everything.
        setContentsMargins(0, 0, 0, 0);
        setSpacing(spacing);
    }

    // Both caches have to go: the column's own measure, and the one the box layout keeps for the
    // paths that fall back to it. Without the reset, a grown row would keep its old height in the
    // sums.
    void invalidate() override {
        m_measured = false;
        QVBoxLayout::invalidate();
    }
    [[nodiscard]] QSize sizeHint() const override {
        // The width of -1 asks only for the sizes that don't depend on a width, so it neither uses
        // nor disturbs the height cached for the last real width.
        return fast() ? measure(-1).hint : QVBoxLayout::sizeHint();
    }
    [[nodiscard]] QSize minimumSize() const override {
        return fast() ? measure(-1).minimum : QVBoxLayout::minimumSize();
    }
    [[nodiscard]] Qt::Orientations expandingDirections() const override {
        return fast() ? measure(-1).expanding : QVBoxLayout::expandingDirections();
    }
    [[nodiscard]] bool hasHeightForWidth() const override {
        return fast() ? measure(-1).heightForWidth : QVBoxLayout::hasHeightForWidth();
    }
    [[nodiscard]] int heightForWidth(int width) const override {
        if (!fast()) {
            return QVBoxLayout::heightForWidth(width);
        }
        // Rows are measured at the width left inside the margins, and the vertical margins are
        // added back afterwards. The -1 is Qt's answer for a layout whose height does not depend
        // on its width.
        return hasHeightForWidth() ? measure(width - horizontalMargins()).height + verticalMargins()
                                   : -1;
    }
    [[nodiscard]] int minimumHeightForWidth(int width) const override {
        if (!fast()) {
            return QVBoxLayout::minimumHeightForWidth(width);
        }
        return hasHeightForWidth()
                   ? measure(width - horizontalMargins()).minimumHeight + verticalMargins()
                   : -1;
    }

    void setGeometry(const QRect &rect) override {
        // An aligned layout does not fill its rectangle, and this pass assumes that it does, so
        // that case is left to the box layout too.
        if (!fast() || alignment() != Qt::Alignment()) {
            QVBoxLayout::setGeometry(rect);
            return;
        }
        const QRect inner = rect.marginsRemoved(contentsMargins());
        // Calls QLayout directly and skips QVBoxLayout: this only records the rectangle, where the
        // box layout would also share its height out among the rows.
        QLayout::setGeometry(rect);
        int y = inner.y();
        bool first = true;
        for (int index = 0; index < count(); ++index) {
            QLayoutItem *row = itemAt(index);
            // Empty items, such as hidden widgets, take neither height nor a gap. measure() skips
            // them in the same way, and the two must agree or the rows would not fit the height
            // asked for.
            if (row->isEmpty()) {
                continue;
            }
            // The gap goes before each shown row but the first. With a spacing of 12 and rows of
            // 40 and 60 from y = 0, the second row starts at 52 and the column ends at 112.
            y += first ? 0 : spacing();
            first = false;
            const QRect place(inner.x(), y, inner.width(), rowHeight(*row, inner.width(), true));
            // A change in one row usually leaves the rows above it where they were; comparing
            // first spares those a needless move or resize.
            if (row->geometry() != place) {
                row->setGeometry(place);
            }
            y += place.height();
        }
    }

private:
    struct Measure {
        QSize hint;
        QSize minimum;
        Qt::Orientations expanding;
        bool heightForWidth = false;
        // No real width equals -1, so the first request for a height after a reset is computed and
        // not taken from the cache.
        int width = -1;
        int height = 0;
        int minimumHeight = 0;
        // Only widgets, without stretch: a spacer or a stretch is laid out by the box layout.
        bool plain = true;
    };

    // The box layout's own rules; a negative spacing there comes from the style.
    [[nodiscard]] bool fast() const { return spacing() >= 0 && measure(-1).plain; }
    [[nodiscard]] int horizontalMargins() const {
        const QMargins margins = contentsMargins();
        return margins.left() + margins.right();
    }
    [[nodiscard]] int verticalMargins() const {
        const QMargins margins = contentsMargins();
        return margins.top() + margins.bottom();
    }
    // A row's height at a width, bounded to its own widths where it is placed.
    [[nodiscard]] static int rowHeight(const QLayoutItem &row, int width, bool bounded) {
        // Such a row is as tall as its hint at any width, so the width is ignored.
        if (!row.hasHeightForWidth()) {
            return row.sizeHint().height();
        }
        if (bounded) {
            // The inner std::max keeps the upper bound from falling below the lower one, which
            // std::clamp requires. A row limited to 400 wide in a column of 600 is measured at
            // 400, the width it can really take.
            width = std::clamp(width, row.minimumSize().width(),
                               std::max(row.minimumSize().width(), row.maximumSize().width()));
        }
        return row.heightForWidth(width);
    }

    // The column's sizes, and with a width of 0 or more its height at that width.
    const Measure &measure(int width) const {
        // This first pass gathers what holds for every width and runs once per invalidate.
        // Resetting the whole Measure also puts its width back to -1, which forces the second pass
        // to run again. The returned reference is to the cache itself, so a later call with
        // another width overwrites the heights: read the field needed at once.
        if (!m_measured) {
            m_measure = Measure{};
            int hintWidth = 0;
            int hintHeight = 0;
            int minimumWidth = 0;
            int minimumHeight = 0;
            int rows = 0;
            for (int index = 0; index < count(); ++index) {
                const QLayoutItem *row = itemAt(index);
                // Checked before empty items are skipped, so even a hidden item counts. A single
                // spacer or stretched row turns the whole column over to the box layout.
                m_measure.plain =
                    m_measure.plain && row->widget() != nullptr && stretch(index) == 0;
                if (row->isEmpty()) {
                    continue;
                }
                ++rows;
                const QSize hint = row->sizeHint();
                const QSize minimum = row->minimumSize();
                hintWidth = std::max(hintWidth, hint.width());
                hintHeight += hint.height();
                minimumWidth = std::max(minimumWidth, minimum.width());
                minimumHeight += minimum.height();
                m_measure.expanding |= row->expandingDirections();
                m_measure.heightForWidth = m_measure.heightForWidth || row->hasHeightForWidth();
            }
            // The std::max keeps a column without shown rows at 0 gaps instead of -1. Three rows
            // with a spacing of 12 have 24 between them.
            const int gaps = std::max(rows - 1, 0) * spacing();
            const QSize margins(horizontalMargins(), verticalMargins());
            m_measure.minimum = QSize(minimumWidth, minimumHeight + gaps) + margins;
            // The hint is never smaller than the minimum in either direction: hints adding up to
            // 80 with minimums adding up to 100 give 100. The margins are added after that.
            m_measure.hint = QSize(hintWidth, hintHeight + gaps)
                                 .expandedTo(QSize(minimumWidth, minimumHeight + gaps)) +
                             margins;
            m_measured = true;
        }
        // Only the last width is remembered. Repeated questions about one width cost nothing,
        // while switching between two widths measures the rows again each time.
        if (width >= 0 && width != m_measure.width) {
            int height = 0;
            int minimumHeight = 0;
            int rows = 0;
            for (int index = 0; index < count(); ++index) {
                const QLayoutItem *row = itemAt(index);
                if (row->isEmpty()) {
                    continue;
                }
                ++rows;
                const bool measured = row->hasHeightForWidth();
                const int rowAtWidth = rowHeight(*row, width, false);
                height += rowAtWidth;
                // A row that wraps can't be made shorter than its height at this width, so that
                // height is also its minimum; other rows may shrink to their own minimum size.
                minimumHeight += measured ? rowAtWidth : row->minimumSize().height();
            }
            const int gaps = std::max(rows - 1, 0) * spacing();
            m_measure.width = width;
            m_measure.height = height + gaps;
            m_measure.minimumHeight = minimumHeight + gaps;
        }
        return m_measure;
    }

    // Mutable because Qt's size queries are const, and they are what fills the cache.
    mutable Measure m_measure;
    mutable bool m_measured = false;
};

} // namespace

// The order of the tests is the order of precedence: a run asked to stop reads "Stopping" even
// while it waits for approval or a tool is still running.
QString AgentRunScreen::statusLine(const AgentRunSessionState &run) {
    if (run.stopRequested) {
        return QStringLiteral("Stopping");
    }
    if (run.waitingForApproval) {
        return QStringLiteral("Waiting for your approval");
    }
    if (run.awaitingFiles) {
        return QStringLiteral("Waiting for you to continue");
    }
    // Only the newest item counts. A tool still running further up the timeline does not show
    // here, and the line then names the step.
    if (!run.items.empty()) {
        if (const auto *tool = std::get_if<AgentToolActivity>(&run.items.back().content);
            tool != nullptr && tool->state == AgentToolActivity::State::running) {
            return QStringLiteral("Running ") + toQString(AgentToolCatalog::title(tool->name));
        }
    }
    // A running tool has been dealt with above, so "Starting" appears only when no step has been
    // counted and the last item is not a running tool. Step 3 gives "Working on step 3".
    if (run.step == 0) {
        return QStringLiteral("Starting");
    }
    return QStringLiteral("Working on step ") + QString::number(run.step);
}

// A timeline with items but no calls gives "0 tool calls", and one call gives the singular. Only
// an empty timeline gives no detail.
std::optional<QString> AgentRunScreen::activityDetail(const AgentRunSessionState &run) {
    if (run.items.empty()) {
        return std::nullopt;
    }
    return QString::number(run.toolCalls) +
           (run.toolCalls == 1 ? QStringLiteral(" tool call") : QStringLiteral(" tool calls"));
}

design::NoticeCard::Kind AgentRunScreen::outcomeKind(const agents::AgentRunStatus &status) {
    using Kind = design::NoticeCard::Kind;
    return std::visit(
        [](const auto &ending) {
            using Ending = std::decay_t<decltype(ending)>;
            if constexpr (std::is_same_v<Ending, agents::AgentRunStatus::Completed>) {
                return Kind::success;
            } else if constexpr (std::is_same_v<Ending, agents::AgentRunStatus::Stopped>) {
                return Kind::info;
            } else if constexpr (std::is_same_v<Ending, agents::AgentRunStatus::Failed>) {
                return Kind::error;
            } else {
                // Every ending not named above falls here, so an alternative added to the status
                // variant compiles without a change and shows as a warning.
                return Kind::warning;
            }
        },
        status.value());
}

void AgentRunScreen::showRun(AgentRunSession *run) {
    // The second test matters when the session has been destroyed: m_shown then reads as null and
    // equals a null run, but its widgets are still on the page. Comparing the run's presence with
    // that of m_running lets the teardown below go ahead.
    if (run == m_shown && (run != nullptr) == (m_running != nullptr)) {
        return;
    }
    disconnect(m_shownChanges);
    if (m_running != nullptr) {
        // The files card goes back to the goal's column.
        if (m_filesCard->parentWidget() != m_compose) {
            // The card is shared by both columns and may now be a child of the live part. It has
            // to move out before that part is deleted, or it would be destroyed with it and leave
            // m_filesCard dangling.
            static_cast<QVBoxLayout *>(m_compose->layout())->insertWidget(2, m_filesCard);
        }
        m_running->hide();
        // Deletion is deferred, so a call that began in one of the live part's own widgets can
        // still return through it. The other pointers into this part are not reset, which makes a
        // non-null m_running the sign that they may be used.
        m_running->deleteLater();
        m_running = nullptr;
        // The rows are children of the live part and are deleted with it, so the list must not
        // keep them.
        m_rows.clear();
        m_meter = nullptr;
        m_plan = nullptr;
    }
    // Set before running() is called, because that ends in updateRunning, which reads the run
    // through m_shown.
    m_shown = run;
    if (run != nullptr) {
        running(*run);
        // Connected after the widgets exist, since the handler updates them. The flags are passed
        // on as a plain unsigned because the header only forward-declares the session class and
        // can't name its nested type.
        m_shownChanges = connect(
            run, &AgentRunSession::changed, this,
            [this](AgentRunSession::Changes changes, const std::vector<AgentItemChange> &items) {
                followRun(static_cast<unsigned>(changes.toInt()), items);
            });
    }
    updateBar();
}

// Widgets are added in the order they appear on the page. Parts that come and go sit in slots,
// small holders with a column of their own, so filling or emptying one never shifts the order of
// the rest. m_shown must already be this run.
void AgentRunScreen::running(AgentRunSession &run) {
    m_running = new QWidget;
    m_running->setObjectName(QStringLiteral("agent-running"));
    m_runningLayout = agentColumn(m_running, ZorvaSpace::lg);

    auto *goalCard =
        new design::ZorvaCard(design::ZorvaCard::defaultPadding, design::ZorvaCard::defaultRadius,
                              std::nullopt, m_running);
    goalCard->setObjectName(QStringLiteral("agent-goal-card"));
    goalCard->content()->setAlignment(Qt::Alignment());
    goalCard->content()->setSpacing(design::pixels(ZorvaSpace::xs));
    goalCard->content()->addWidget(new design::ZorvaText(
        QStringLiteral("Goal"), ZorvaFont::captionEmphasis(), ZorvaColor::textTertiary, goalCard));
    auto *goal = new QLabel(toQString(run.goal()), goalCard);
    goal->setObjectName(QStringLiteral("agent-run-goal"));
    // Without this, QLabel guesses the format, and a goal containing something like <b> could be
    // drawn as rich text instead of as it was typed.
    goal->setTextFormat(Qt::PlainText);
    goal->setWordWrap(true);
    goal->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    goal->setFont(ZorvaFont::callout());
    design::ZorvaPalette::setColor(*goal, QPalette::WindowText, ZorvaColor::textPrimary);
    goalCard->content()->addWidget(goal);
    m_runningLayout->addWidget(goalCard);

    m_meter = new AgentBudgetMeter(run, m_running);
    m_runningLayout->addWidget(m_meter);

    // Returns the slot's inner column, not its holder. Code that shows or hides a slot reaches the
    // holder through parentWidget().
    const auto slot = [this](const char *name) {
        auto *holder = new QWidget(m_running);
        holder->setObjectName(QString::fromUtf8(name));
        m_runningLayout->addWidget(holder);
        return agentColumn(holder, ZorvaSpace::lg);
    };
    m_auditSlot = slot("agent-audit-slot");
    // The card is made even without a plan, so its place is kept; updateRunning hides it until the
    // plan has steps.
    m_plan = new AgentPlanCard(run.state().plan.value_or(agents::AgentPlan{}), m_running);
    m_runningLayout->addWidget(m_plan);
    m_resumeSlot = slot("agent-resume-slot");
    // Hidden by hand because updateRunning touches this slot only when awaitingFiles differs from
    // m_resumeNoticeShown. For a run that isn't waiting, the two agree from the start and the
    // empty slot would stay visible.
    m_resumeSlot->parentWidget()->hide();
    m_resumeNoticeShown = false;
    m_filesSlot = slot("agent-files-slot");
    m_activitySlot = slot("agent-activity-slot");
    // Matches the title added next, which has no detail, so updateRunning replaces that title only
    // if the run already has items.
    m_activityDetail.reset();
    m_activitySlot->addWidget(new design::SectionTitle(QStringLiteral("Activity")));

    auto *timeline = new QWidget(m_running);
    timeline->setObjectName(QStringLiteral("agent-timeline"));
    m_timeline = new TimelineColumn(timeline, design::pixels(ZorvaSpace::md));
    m_runningLayout->addWidget(timeline);
    // The page can open on a run already under way or ended, so rows are made for the items it
    // has, without the appear animation. From here on, row i of m_rows shows item i of the run;
    // updateTimeline relies on that.
    for (const AgentTimelineItem &item : run.state().items) {
        auto *row = new AgentTimelineRow(m_agents.app(), item, timeline);
        m_timeline->addWidget(row);
        m_rows.push_back(row);
    }
    m_runningLayout->addWidget(liveStatus());
    m_outcomeSlot = slot("agent-outcome");
    m_outcomeShown = false;

    // Joining the page's column also gives the live part its parent; it was made without one.
    static_cast<QVBoxLayout *>(m_scroll->widget()->layout())->insertWidget(2, m_running);
    // While the run goes on, the view follows its bottom as the content grows.
    new RunBottomFollow(
        *m_scroll->verticalScrollBar(), [this] { return m_shown && !m_shown->state().outcome; },
        m_running);
    // Fills everything above from the run's state, so a run that has already ended gets its
    // outcome at once.
    updateRunning();
}

// The timeline is updated before the rest, because updateRunning may build the answer card, which
// takes its text view from a row just removed or from the last row left.
void AgentRunScreen::followRun(unsigned changes, const std::vector<AgentItemChange> &items) {
    if (!m_shown || m_running == nullptr) {
        return;
    }
    if ((changes & static_cast<unsigned>(LiveChange::items)) != 0U) {
        updateTimeline(items);
    }
    updateRunning();
}

// Changes are applied in the order given, each index being used on the rows as they stand at that
// point. The content, though, is read from the run's current items, which already include the
// whole batch.
void AgentRunScreen::updateTimeline(const std::vector<AgentItemChange> &items) {
    const auto &now = m_shown->state().items;
    for (const AgentItemChange &change : items) {
        switch (change.kind) {
        case AgentItemChange::Kind::appended: {
            // An item appended at 5 and removed in the same batch leaves 5 items: no row is made
            // here, and with 5 rows the removal finds nothing at index 5 either.
            if (change.index >= now.size()) {
                break;
            }
            auto *row =
                new AgentTimelineRow(m_agents.app(), now[change.index], m_timeline->parentWidget());
            // Keeps the insertion within the list: index 7 with 5 rows goes to 5. The same
            // position serves the layout and m_rows, as the column holds nothing but rows.
            const auto at = std::min(change.index, m_rows.size());
            m_timeline->insertWidget(static_cast<int>(at), row);
            m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(at), row);
            design::animateAppear(*row, design::Edge::bottom, true);
            break;
        }
        case AgentItemChange::Kind::replaced:
            if (change.index < m_rows.size() && change.index < now.size()) {
                m_rows[change.index]->setItem(now[change.index]);
            }
            break;
        case AgentItemChange::Kind::removed:
            if (change.index < m_rows.size()) {
                AgentTimelineRow *row = m_rows[change.index];
                // A completed run's answer leaves the timeline for the answer card: its view,
                // laid out already, goes there when the card is still to come.
                if (AgentMarkdown *text = m_outcomeShown ? nullptr : row->takeText()) {
                    // Given to the live part, the view outlives its row, which is about to be
                    // deleted, and still goes away with the run if no card claims it.
                    text->hide();
                    text->setParent(m_running);
                    // At most one view is kept, so one left from an earlier removal is deleted
                    // first; deleting null does nothing.
                    delete m_finishedText;
                    m_finishedText = text;
                }
                m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(change.index));
                // Taken out of the layout and hidden right away, as the row stays a child of the
                // timeline until its deferred deletion.
                m_timeline->removeWidget(row);
                row->hide();
                row->deleteLater();
            }
            break;
        }
    }
}

// Brings the whole live part in line with the run's state, whatever changed, so it can be called
// repeatedly. m_shown must not be null. Parts that should not be rebuilt each time are guarded by
// the value last shown.
void AgentRunScreen::updateRunning() {
    const AgentRunSessionState &run = m_shown->state();
    const bool live = !run.outcome;

    // Runs on every update, so the slot is emptied before the notice is added again; otherwise
    // notices would pile up.
    clearLater(m_auditSlot);
    if (run.auditError) {
        auto *notice = new design::NoticeCard(design::NoticeCard::Kind::warning,
                                              QStringLiteral("Audit trail incomplete"),
                                              toQString(*run.auditError));
        notice->setObjectName(QStringLiteral("agent-audit-notice"));
        m_auditSlot->addWidget(notice);
    }
    m_auditSlot->parentWidget()->setVisible(run.auditError.has_value());

    const bool hasPlan = run.plan && !run.plan->steps.empty();
    if (hasPlan) {
        m_plan->setPlan(*run.plan);
    }
    m_plan->setVisible(hasPlan);

    // Rebuilt only when the wait begins or ends, which keeps the Continue button in place through
    // other updates. A run held at step 4 announces that it goes on from step 5.
    if (run.awaitingFiles != m_resumeNoticeShown) {
        m_resumeNoticeShown = run.awaitingFiles;
        clearLater(m_resumeSlot);
        if (run.awaitingFiles) {
            auto *notice = new design::NoticeCard(
                design::NoticeCard::Kind::info, QStringLiteral("Share the files again"),
                QStringLiteral("Files shared before the app closed must be shared again. The run "
                               "goes on from step ") +
                    QString::number(run.step + 1) + QStringLiteral(" when you continue."),
                QStringLiteral("Continue"), [this] { m_agents.continueResumed(); });
            notice->setObjectName(QStringLiteral("agent-resume-files"));
            m_resumeSlot->addWidget(notice);
        }
        m_resumeSlot->parentWidget()->setVisible(run.awaitingFiles);
    }

    // There is one files card for the whole page. It sits in the live part while the run goes on
    // and its profile allows reading files, and otherwise in the goal's column. The parent checks
    // keep it from being inserted again on each update.
    const bool files = live && liveAllowsFiles(m_shown->profile());
    if (files && m_filesCard->parentWidget() != m_filesSlot->parentWidget()) {
        m_filesSlot->addWidget(m_filesCard);
    } else if (!files && m_filesCard->parentWidget() != m_compose) {
        static_cast<QVBoxLayout *>(m_compose->layout())->insertWidget(2, m_filesCard);
    }
    m_filesCard->setVisible(files || liveAllowsFiles(m_shown->profile()));
    m_filesSlot->parentWidget()->setVisible(files);

    // The title is replaced only when its wording changes, as from "1 tool call" to "2 tool
    // calls", not with every piece of progress.
    if (const auto detail = activityDetail(run); detail != m_activityDetail) {
        m_activityDetail = detail;
        clearLater(m_activitySlot);
        auto *title = new design::SectionTitle(QStringLiteral("Activity"), detail,
                                               m_activitySlot->parentWidget());
        title->setObjectName(QStringLiteral("agent-activity"));
        m_activitySlot->addWidget(title);
    }

    m_live->setVisible(live);
    if (live) {
        const QString status = statusLine(run);
        m_liveText->setText(status);
        // The name goes on the group because the spinner is hidden from assistive technology; the
        // spoken status must change along with the visible one.
        m_live->setAccessibleName(status);
    }
    updateOutcome();
    updateBar();
}

// The text stays empty until updateRunning, which sets both it and the group's accessible name.
QWidget *AgentRunScreen::liveStatus() {
    m_live = new QWidget(m_running);
    m_live->setObjectName(QStringLiteral("agent-live-status"));
    auto *row = new QHBoxLayout(m_live);
    row->setContentsMargins(0, design::pixels(ZorvaSpace::xs), 0, design::pixels(ZorvaSpace::xs));
    row->setSpacing(design::pixels(ZorvaSpace::md));
    auto *orbit = new design::OrbitActivity(24, m_live);
    design::ZorvaAccessible::mark(orbit, design::ZorvaAccessible::Kind::hidden);
    row->addWidget(orbit, 0, Qt::AlignVCenter);
    m_liveText = new design::ZorvaText(QString(), ZorvaFont::subheadline(),
                                       ZorvaColor::textSecondary, m_live);
    m_liveText->setObjectName(QStringLiteral("agent-live-status-text"));
    row->addWidget(m_liveText, 0, Qt::AlignVCenter);
    row->addStretch(1);
    design::ZorvaAccessible::mark(m_live, design::ZorvaAccessible::Kind::group);
    return m_live;
}

void AgentRunScreen::updateOutcome() {
    const AgentRunSessionState &run = m_shown->state();
    // updateRunning can come here again after the run has ended, so the flag keeps the notice and
    // the card from being added twice. Only running() resets it, for the next live part.
    if (!run.outcome || m_outcomeShown) {
        return;
    }
    m_outcomeShown = true;
    auto *notice = new design::NoticeCard(outcomeKind(*run.outcome), headline(*run.outcome),
                                          explanation(*run.outcome, run.step, m_shown->elapsed()));
    notice->setObjectName(QStringLiteral("agent-run-status"));
    m_outcomeSlot->addWidget(notice);
    // Only a completed run gets an answer card; any other ending shows just its notice.
    if (run.outcome->as<agents::AgentRunStatus::Completed>() != nullptr) {
        auto *card = new design::ZorvaCard(design::ZorvaCard::defaultPadding,
                                           design::ZorvaCard::defaultRadius, std::nullopt,
                                           m_outcomeSlot->parentWidget());
        card->setObjectName(QStringLiteral("agent-answer"));
        card->content()->setAlignment(Qt::Alignment());
        card->addContent(answerCard(*m_shown));
        m_outcomeSlot->addWidget(card);
    }
}

QWidget *AgentRunScreen::answerCard(const AgentRunSession &run) {
    auto *answer = new QWidget;
    auto *column = agentColumn(answer, ZorvaSpace::md);
    auto *title = new design::ZorvaText(QStringLiteral("Answer"), ZorvaFont::captionEmphasis(),
                                        ZorvaColor::textTertiary, answer);
    design::ZorvaAccessible::mark(title, design::ZorvaAccessible::Kind::heading);
    title->setAccessibleName(title->text());
    column->addWidget(title);
    const std::string &text = run.state().finalText;
    // An answer of nothing but whitespace counts as none. Returning here also leaves out Copy and
    // Share, which would have nothing to work on.
    if (core::text::trimmed(text).empty()) {
        auto *none =
            new design::ZorvaText(QStringLiteral("The model finished without writing an answer."),
                                  ZorvaFont::callout(), ZorvaColor::textSecondary, answer);
        none->setObjectName(QStringLiteral("agent-answer-none"));
        column->addWidget(none);
        return answer;
    }
    // The timeline's view of the same text, given up before the card or now.
    AgentMarkdown *markdown = m_finishedText;
    // Cleared because the view now belongs to the card, while updateTimeline deletes whatever it
    // still finds here.
    m_finishedText = nullptr;
    if (markdown == nullptr && !m_rows.empty()) {
        const auto *last = std::get_if<AgentTimelineItem::Text>(&m_rows.back()->item().content);
        // This covers an outcome that arrives while the answer is still the last row. The full
        // text must match, so that some other closing text is not taken out of the timeline.
        if (last != nullptr && last->text == text) {
            markdown = m_rows.back()->takeText();
        }
    }
    if (markdown != nullptr) {
        markdown->setParent(answer);
        // Set again because a view put aside by updateTimeline was never compared with the run's
        // final text.
        markdown->setText(text);
    } else {
        markdown = new AgentMarkdown(text, answer);
    }
    markdown->setObjectName(QStringLiteral("agent-answer-text"));
    column->addWidget(markdown);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(design::pixels(ZorvaSpace::sm));
    auto *copy = new design::ZorvaButton(QStringLiteral("Copy"),
                                         design::ZorvaSecondaryButtonStyle{true}, answer);
    copy->setObjectName(QStringLiteral("agent-answer-copy"));
    copy->setIcon(design::ZorvaSymbols::icon(QStringLiteral("doc.on.doc"), 14,
                                             ZorvaColor::textPrimary, devicePixelRatioF()));
    connect(copy, &QAbstractButton::clicked, this, [this] {
        // The click comes long after the card was built, and the page only watches the session
        // through a QPointer, so it may be gone by then.
        if (!m_shown) {
            return;
        }
        Pasteboard::copy(m_shown->state().finalText);
        // Qt reports no failure to write the clipboard.
        ui::show(m_agents.app(), QStringLiteral("Copied"), design::Toast::Kind::success);
    });
    buttons->addWidget(copy);
    auto *share = new design::ZorvaButton(QStringLiteral("Share"),
                                          design::ZorvaSecondaryButtonStyle{true}, answer);
    share->setObjectName(QStringLiteral("agent-answer-share"));
    share->setIcon(design::ZorvaSymbols::icon(QStringLiteral("square.and.arrow.up"), 14,
                                              ZorvaColor::textPrimary, devicePixelRatioF()));
    connect(share, &QAbstractButton::clicked, this, &AgentRunScreen::shareAnswer);
    buttons->addWidget(share);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return answer;
}

void AgentRunScreen::shareAnswer() {
    if (!m_shown) {
        return;
    }
    QFuture<ExportedFile> written = m_agents.exportText(
        m_shown->state().finalText, "agent-answer-" + m_shown->profile().name, "md");
    afterFinish(std::move(written), *this, [this](QFuture<ExportedFile> done) {
        try {
            // The future has already finished, so this does not block; it is called to rethrow an
            // exception stored by the export, which the handler turns into an error toast.
            done.waitForFinished();
        } catch (...) {
            ui::show(m_agents.app(),
                     toQString(core::ZorvaError::wrap(std::current_exception()).message()),
                     design::Toast::Kind::error);
            return;
        }
        // A cancelled future finishes without a result, and asking it for one would not be valid.
        if (done.resultCount() == 0) {
            return;
        }
        shareExported(*this, done.result(), m_shareSheet);
    });
}

// The bar has three states: without a run, Start, with the activity sign while the controller is
// starting one; with a run in progress, Stop; with an ended run, the actions for afterwards.
// showRun calls this for a null run too, so m_shown is tested before its state is read.
void AgentRunScreen::updateBar() {
    const AgentRunSession *run = m_shown;
    m_bar->setVisible(true);
    m_start->setVisible(run == nullptr);
    m_starting->setVisible(run == nullptr && m_agents.state().isStarting);
    m_stop->setVisible(run != nullptr && !run->state().outcome);
    m_after->setVisible(run != nullptr && run->state().outcome.has_value());
    if (run != nullptr) {
        m_stop->setText(run->state().stopRequested ? QStringLiteral("Stopping")
                                                   : QStringLiteral("Stop"));
    }
}

void AgentRunScreen::newRun() {
    if (!m_shown) {
        return;
    }
    // The goal is copied back first: once the controller clears the session, m_shown may be null
    // and the goal could no longer be read.
    setGoal(toQString(m_shown->goal()));
    m_agents.clearFinishedSession();
}

} // namespace zorva::ui
