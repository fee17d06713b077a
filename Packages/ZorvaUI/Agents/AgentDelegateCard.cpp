/*
 * Shows one sub-agent as a card built afresh from two pieces of state: the activity and whether
 * the report is open. setActivity and setShowReport compare, store and call rebuild, which
 * replaces the whole card, so no pointers to inner widgets are kept and none can go stale. An
 * activity without a status is still running; once it has one, the card gains the report toggle.
 * The static functions derive the state wording, which serves both the visible mark and assistive
 * technology.
 */
#include "ZorvaUI/Agents/AgentDelegateCard.hpp"

#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"
#include "ZorvaUI/Agents/AgentViewParts.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;

QString delegateTitle(const AgentDelegateActivity &activity) {
    return toQString(agents::title(activity.role)) + QStringLiteral(" sub-agent");
}

// The report toggle: the whole row answers a press, at least 44 points high.
class DelegateReportToggle final : public QAbstractButton {
public:
    // The texts are fixed at construction. A press leads to a rebuild, which creates a new toggle
    // with the other wording.
    DelegateReportToggle(bool shown, const QString &status, QWidget *parent)
        : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(design::pixels(ZorvaSpace::sm));
        auto *title = new design::ZorvaText(
            shown ? QStringLiteral("Hide report") : QStringLiteral("Show report"),
            ZorvaFont::withWeight(ZorvaFont::subheadline(), QFont::DemiBold), ZorvaColor::violet,
            this);
        title->setMaxLines(1);
        // Centred in the row's height.
        row->addWidget(title, 0, Qt::AlignVCenter);
        row->addStretch(1);
        auto *label =
            new design::ZorvaText(status, ZorvaFont::caption(), ZorvaColor::textSecondary, this);
        label->setMaxLines(1);
        row->addWidget(label, 0, Qt::AlignVCenter);
        // The labels lie over the button and could take the press themselves; this passes it
        // through to the button. It runs after both labels are added, since a child created later
        // would not be covered.
        for (QWidget *child : findChildren<QWidget *>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        setMinimumHeight(design::pixels(ZorvaSpace::hit));
    }

protected:
    // QAbstractButton leaves painting to its subclasses. The child labels draw everything here, so
    // there is nothing to paint.
    void paintEvent(QPaintEvent *) override {}
};

} // namespace

// An end status wins over the waiting flag, and the flag wins over the step number.
QString AgentDelegateCard::stateValue(const AgentDelegateActivity &activity) {
    if (activity.status) {
        return toQString(activity.status->label());
    }
    if (activity.waitingForApproval) {
        return QStringLiteral("Waiting for your approval");
    }
    return QStringLiteral("Working, step ") + QString::number(activity.step);
}

QString AgentDelegateCard::stateMark(const AgentDelegateActivity &activity) {
    if (!activity.status) {
        // A step count of 0 is shown as "Step 1", so a sub-agent that has just started does not
        // read as step zero.
        return activity.waitingForApproval
                   ? QStringLiteral("Needs approval")
                   : QStringLiteral("Step ") +
                         QString::number(std::max<std::int64_t>(activity.step, 1));
    }
    return didNotFinish(activity) ? QStringLiteral("Did not finish") : QStringLiteral("Done");
}

// False while the sub-agent runs, because there is no status yet; true for an end status of any
// kind other than Completed. Callers that need to tell running from done must test status as well.
bool AgentDelegateCard::didNotFinish(const AgentDelegateActivity &activity) {
    return activity.status && activity.status->as<agents::AgentRunStatus::Completed>() == nullptr;
}

// The frame layout is created in the initialiser list because rebuild clears it and adds the card
// to it.
AgentDelegateCard::AgentDelegateCard(AgentDelegateActivity activity, QWidget *parent)
    : QWidget(parent)
    , m_activity(std::move(activity))
    , m_frame(new QVBoxLayout(this)) {
    m_frame->setContentsMargins(0, 0, 0, 0);
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::group);
    rebuild();
}

void AgentDelegateCard::setActivity(AgentDelegateActivity activity) {
    // Skips the costly replacement of the card when nothing differs. The task text is compared on
    // its own in addition to the equality test. An open report stays open across updates, as
    // m_showReport is not touched.
    if (activity == m_activity && activity.task == m_activity.task) {
        return;
    }
    m_activity = std::move(activity);
    rebuild();
}

// May be called before the sub-agent has ended. The choice is then remembered and already affects
// the task's line limit, while the report itself appears once there is a status.
void AgentDelegateCard::setShowReport(bool shown) {
    if (shown == m_showReport) {
        return;
    }
    m_showReport = shown;
    rebuild();
}

void AgentDelegateCard::rebuild() {
    // This can run inside the clicked signal of the toggle on the old card, so that card must not
    // be destroyed before the signal handler has returned.
    clearLater(m_frame);
    setAccessibleName(delegateTitle(m_activity));
    design::ZorvaAccessible::setValue(this, stateValue(m_activity));
    auto *card = new design::ZorvaCard(
        ZorvaSpace::md, design::ZorvaRadius::md,
        didNotFinish(m_activity) ? std::optional(ZorvaColor::warningSoft) : std::nullopt, this);
    card->setObjectName(QStringLiteral("agent-delegate-card"));
    QVBoxLayout *column = card->content();
    column->setAlignment(Qt::Alignment());
    column->setSpacing(design::pixels(ZorvaSpace::sm));

    auto *header = new QWidget(card);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(ZorvaSpace::sm));
    auto *symbol = new design::SymbolImage(toQString(agents::symbol(m_activity.role)), 16,
                                           ZorvaColor::violet, header);
    symbol->setFixedWidth(design::pixels(ZorvaSpace::icon));
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto *texts = new QWidget(header);
    auto *textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(design::pixels(ZorvaSpace::xxs));
    textColumn->addWidget(new design::ZorvaText(
        delegateTitle(m_activity), ZorvaFont::withWeight(ZorvaFont::subheadline(), QFont::DemiBold),
        ZorvaColor::textPrimary, texts));
    auto *task = new design::ZorvaText(toQString(m_activity.task), ZorvaFont::caption(),
                                       ZorvaColor::textSecondary, texts);
    task->setObjectName(QStringLiteral("agent-delegate-task"));
    // The task is held to three lines while the report is hidden; opening the report lifts that
    // cap too.
    task->setMaxLines(m_showReport ? 0 : 3);
    textColumn->addWidget(task);
    row->addWidget(texts, 1, Qt::AlignTop);

    const QString markText = stateMark(m_activity);
    // One of three widgets follows: a badge while approval is awaited, an activity sign with the
    // step while working, or a symbol once ended. Each branch must set mark, because it is named
    // and added to the row below.
    QWidget *mark = nullptr;
    if (!m_activity.status && m_activity.waitingForApproval) {
        mark = new design::ZorvaBadge(markText, QStringLiteral("hand.raised"),
                                      design::ZorvaBadge::Tone::warning, header);
    } else if (!m_activity.status) {
        mark = new QWidget(header);
        auto *working = new QHBoxLayout(mark);
        working->setContentsMargins(0, 0, 0, 0);
        working->setSpacing(design::pixels(ZorvaSpace::xs));
        auto *busy = new design::OrbitActivity(16, mark);
        busy->setAccessibleName(markText);
        working->addWidget(busy, 0, Qt::AlignVCenter);
        working->addWidget(
            new design::ZorvaText(markText, ZorvaFont::caption(), ZorvaColor::textSecondary, mark),
            0, Qt::AlignVCenter);
        // The spinner and its text form one element for assistive technology, with a fuller name
        // than the short visible text.
        design::ZorvaAccessible::mark(mark, design::ZorvaAccessible::Kind::element);
        mark->setAccessibleName(QStringLiteral("Working, step ") +
                                QString::number(std::max<std::int64_t>(m_activity.step, 1)));
    } else {
        const bool done = !didNotFinish(m_activity);
        mark =
            new design::SymbolImage(done ? QStringLiteral("checkmark.circle.fill")
                                         : QStringLiteral("exclamationmark.circle.fill"),
                                    16, done ? ZorvaColor::success : ZorvaColor::warning, header);
        mark->setAccessibleName(markText);
    }
    mark->setObjectName(QStringLiteral("agent-delegate-state"));
    row->addWidget(mark, 0, Qt::AlignTop);
    column->addWidget(header);

    if (!m_activity.tools.empty()) {
        auto *tools = new QWidget(card);
        tools->setObjectName(QStringLiteral("agent-delegate-tools"));
        auto *flow = new design::FlowLayout(ZorvaSpace::xs, tools);
        for (const auto &tool : m_activity.tools) {
            // The failed field has three states: unset shows an ellipsis, true a cross in the
            // danger tone, false a check mark. The fallback to false affects only the tone, so the
            // symbol choice has to test for unset first.
            const bool failed = tool.failed.value_or(false);
            flow->addWidget(new design::ZorvaBadge(
                toQString(AgentToolCatalog::title(tool.name)),
                !tool.failed ? QStringLiteral("ellipsis")
                             : (failed ? QStringLiteral("xmark") : QStringLiteral("checkmark")),
                failed ? design::ZorvaBadge::Tone::danger : design::ZorvaBadge::Tone::neutral,
                tools));
        }
        column->addWidget(tools);
    }

    if (m_activity.status) {
        auto *toggle =
            new DelegateReportToggle(m_showReport, toQString(m_activity.status->label()), card);
        toggle->setObjectName(QStringLiteral("agent-delegate-report-toggle"));
        toggle->setAccessibleName(m_showReport ? QStringLiteral("Hide report")
                                               : QStringLiteral("Show report"));
        design::ZorvaAccessible::setValue(toggle, m_showReport ? QStringLiteral("Shown")
                                                               : QStringLiteral("Hidden"));
        // With the card as context object, the connection ends when the card does. The handler
        // replaces the very toggle that sent the signal.
        connect(toggle, &QAbstractButton::clicked, this, [this] { setShowReport(!m_showReport); });
        column->addWidget(toggle);
        if (m_showReport) {
            if (m_activity.report.empty()) {
                column->addWidget(
                    new design::ZorvaText(QStringLiteral("The sub-agent returned no report."),
                                          ZorvaFont::footnote(), ZorvaColor::textSecondary, card));
            } else {
                auto *report = new AgentMarkdown(m_activity.report, card);
                report->setObjectName(QStringLiteral("agent-delegate-report"));
                column->addWidget(report);
            }
            // Shown whenever the report area is open, also under the line that stands in for an
            // empty report.
            column->addWidget(new design::ZorvaText(
                QStringLiteral("A sub-agent's report is material for the agent to check, not a "
                               "verified result."),
                ZorvaFont::caption(), ZorvaColor::textSecondary, card));
        }
    }
    m_frame->addWidget(card);
}

} // namespace zorva::ui
