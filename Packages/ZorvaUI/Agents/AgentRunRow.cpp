#include "ZorvaUI/Agents/AgentRunRow.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QHBoxLayout>
#include <QLocale>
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
    case AgentRunStatus::budgetExceeded:
        break;
    }
    return {QStringLiteral("Budget reached"), QStringLiteral("gauge.with.dots.needle.67percent"),
            Tone::warning};
}

QString AgentRunRow::detail(const persistence::AgentRunRecord &run, const std::string &locale,
                            const std::string &timeZone) {
    QStringList parts{toQString(formatDate(run.startedAt, locale, timeZone))};
    parts << (run.toolCallCount == 1
                  ? QStringLiteral("1 tool call")
                  : QString::number(run.toolCallCount) + QStringLiteral(" tool calls"));
    if (const auto tokens = run.usage.totalTokens()) {
        parts << formattedInteger(*tokens, locale) + QStringLiteral(" tokens");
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
    const StatusBadge badge = statusBadge(run.status);
    first->addWidget(new design::ZorvaBadge(badge.text, badge.symbol, badge.tone, this));
    QStringList spoken{badge.text};
    if (showsProfile) {
        auto *name = new design::ZorvaText(toQString(run.profileName), ZorvaFont::caption(),
                                           ZorvaColor::textSecondary, this);
        name->setMaxLines(1);
        first->addWidget(name, 1);
        spoken << name->text();
    } else {
        first->addStretch(1);
    }
    column->addLayout(first);
    auto *goal = new design::ZorvaText(toQString(run.goal), ZorvaFont::subheadline(),
                                       ZorvaColor::textPrimary, this);
    goal->setMaxLines(2);
    column->addWidget(goal);
    auto *line = new design::ZorvaText(detail(run, QLocale().name().toStdString()),
                                       ZorvaFont::caption(), ZorvaColor::textTertiary, this);
    line->setObjectName(QStringLiteral("agent-run-detail"));
    column->addWidget(line);
    spoken << goal->text() << line->text();
    setAccessibleName(spoken.join(QStringLiteral(", ")));
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::element);
}

} // namespace zorva::ui
