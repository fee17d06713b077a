/*
 * Turns a stored run record into one row of badge, optional agent name, goal and detail line. The
 * constructor lays out empty widgets and passes the record to setRun, the same way later records
 * take, so a row can be reused without a new layout. The spoken name is put together from the same
 * statusBadge and detail texts that the row displays, which keeps what is read aloud in line with
 * what is seen.
 */
#include "ZorvaUI/Agents/AgentRunRow.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace zorva::ui {

using design::ZorvaColor;
using design::ZorvaFont;
using persistence::AgentRunStatus;

AgentRunRow::StatusBadge AgentRunRow::statusBadge(AgentRunStatus status) {
    using Tone = design::ZorvaBadge::Tone;
    switch (status) {
    case AgentRunStatus::running:
        return {QStringLiteral("Running"), QStringLiteral("play.circle"), Tone::accent};
    case AgentRunStatus::awaitingApproval:
        return {QStringLiteral("Waiting for approval"), QStringLiteral("hand.raised"),
                Tone::warning};
    case AgentRunStatus::completed:
        return {QStringLiteral("Completed"), QStringLiteral("checkmark.circle"), Tone::success};
    case AgentRunStatus::failed:
        return {QStringLiteral("Failed"), QStringLiteral("xmark.octagon"), Tone::danger};
    case AgentRunStatus::cancelled:
        return {QStringLiteral("Stopped"), QStringLiteral("stop.circle"), Tone::neutral};
    // Leaves the switch for the return below it, which also covers a value outside the
    // enumerators. As there is no default label, a compiler can warn when a new status has no
    // case.
    case AgentRunStatus::budgetExceeded:
        break;
    }
    return {QStringLiteral("Budget reached"), QStringLiteral("gauge.with.dots.needle.67percent"),
            Tone::warning};
}

QString AgentRunRow::detail(const persistence::AgentRunRecord &run, const std::string &locale,
                            const std::string &timeZone) {
    QStringList parts{toQString(formatDate(run.startedAt, locale, timeZone))};
    // A count of 1 gives "1 tool call", while 0 and 3 give "0 tool calls" and "3 tool calls".
    parts << (run.toolCallCount == 1
                  ? QStringLiteral("1 tool call")
                  : QString::number(run.toolCallCount) + QStringLiteral(" tool calls"));
    // Without a total the part is left out before the join, so no separator is left dangling at
    // the end.
    if (const auto tokens = run.usage.totalTokens()) {
        parts << formattedTokens(*tokens, locale);
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

AgentRunRow::AgentRunRow(const persistence::AgentRunRecord &run, bool showsProfile, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("agent-run-row"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::xs));
    auto *first = new QHBoxLayout;
    first->setSpacing(design::pixels(design::ZorvaSpace::sm));
    m_badge =
        new design::ZorvaBadge(QString(), std::nullopt, design::ZorvaBadge::Tone::neutral, this);
    first->addWidget(m_badge);
    m_name =
        new design::ZorvaText(QString(), ZorvaFont::caption(), ZorvaColor::textSecondary, this);
    m_name->setMaxLines(1);
    first->addWidget(m_name, 1);
    // Takes the width the hidden name leaves.
    first->addStretch(0);
    column->addLayout(first);
    m_goal =
        new design::ZorvaText(QString(), ZorvaFont::subheadline(), ZorvaColor::textPrimary, this);
    m_goal->setMaxLines(2);
    column->addWidget(m_goal);
    m_detail =
        new design::ZorvaText(QString(), ZorvaFont::caption(), ZorvaColor::textTertiary, this);
    m_detail->setObjectName(QStringLiteral("agent-run-detail"));
    column->addWidget(m_detail);
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::element);
    setRun(run, showsProfile);
}

void AgentRunRow::setRun(const persistence::AgentRunRecord &run, bool showsProfile) {
    const StatusBadge badge = statusBadge(run.status);
    m_badge->setContent(badge.text, badge.symbol, badge.tone);
    // Set on each call, because a reused row may have shown the name for the run before. A hidden
    // name keeps its old text, but that is not read aloud: spokenName goes by the same flag.
    m_name->setVisible(showsProfile);
    if (showsProfile) {
        m_name->setText(toQString(run.profileName));
    }
    m_goal->setText(toQString(run.goal));
    // Passes no time zone, so the start is given in the user's own; spokenName makes the same
    // call.
    m_detail->setText(detail(run, userLocale()));
    setAccessibleName(spokenName(run, showsProfile));
}

QString AgentRunRow::spokenName(const persistence::AgentRunRecord &run, bool showsProfile) {
    QStringList spoken{statusBadge(run.status).text};
    if (showsProfile) {
        spoken << toQString(run.profileName);
    }
    spoken << toQString(run.goal) << detail(run, userLocale());
    return spoken.join(QStringLiteral(", "));
}

} // namespace zorva::ui
