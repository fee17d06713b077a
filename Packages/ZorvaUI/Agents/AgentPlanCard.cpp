/*
 * Draws a plan as a card with a heading and a row for each step. The constructor sets up the card
 * and keeps its content layout in m_column; from then on rebuild empties that layout and fills it
 * again from m_plan. setPlan goes through the same path, but only when the plan differs. Symbol,
 * colours and spoken status of a row are all derived from the step's status.
 */
#include "ZorvaUI/Agents/AgentPlanCard.hpp"

#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace zorva::ui {
namespace {

using design::DynamicColor;
using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;
using PlanStatus = agents::AgentPlan::Status;

// Pending and skipped steps share the quiet colour, so only the symbol's shape and the title
// colour tell them apart.
DynamicColor planSymbolColor(PlanStatus status) {
    switch (status) {
    case PlanStatus::inProgress:
        return ZorvaColor::violet;
    case PlanStatus::done:
        return ZorvaColor::success;
    case PlanStatus::failed:
        return ZorvaColor::danger;
    case PlanStatus::pending:
    case PlanStatus::skipped:
        break;
    }
    return ZorvaColor::textTertiary;
}

// Titles of done and skipped steps step back; a failed one keeps the primary colour, as it still
// needs attention.
DynamicColor planTitleColor(PlanStatus status) {
    return status == PlanStatus::done || status == PlanStatus::skipped ? ZorvaColor::textSecondary
                                                                       : ZorvaColor::textPrimary;
}

} // namespace

AgentPlanCard::StatusStyle AgentPlanCard::style(PlanStatus status) {
    switch (status) {
    case PlanStatus::pending:
        return {QStringLiteral("circle"), QStringLiteral("To do")};
    case PlanStatus::inProgress:
        return {QStringLiteral("circle.dotted.circle"), QStringLiteral("In progress")};
    case PlanStatus::done:
        return {QStringLiteral("checkmark.circle.fill"), QStringLiteral("Done")};
    case PlanStatus::skipped:
        return {QStringLiteral("minus.circle"), QStringLiteral("Skipped")};
    case PlanStatus::failed:
        // Failed is returned after the switch, so the function has a result on each path; a status
        // outside the enumerators would also show as failed.
        break;
    }
    return {QStringLiteral("xmark.circle"), QStringLiteral("Failed")};
}

QString AgentPlanCard::progress(const agents::AgentPlan &plan) {
    return QString::number(plan.completedCount()) + QStringLiteral(" of ") +
           QString::number(plan.steps.size()) + QStringLiteral(" finished");
}

AgentPlanCard::AgentPlanCard(agents::AgentPlan plan, QWidget *parent)
    : QWidget(parent)
    , m_plan(std::move(plan)) {
    setObjectName(QStringLiteral("agent-plan"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *card = new design::ZorvaCard(design::ZorvaCard::defaultPadding,
                                       design::ZorvaCard::defaultRadius, std::nullopt, this);
    // Must be set before rebuild, which works on m_column alone.
    m_column = card->content();
    // Clears the layout's own alignment, so the rows get the full width of the card.
    m_column->setAlignment(Qt::Alignment());
    m_column->setSpacing(design::pixels(ZorvaSpace::sm));
    layout->addWidget(card);
    rebuild();
}

void AgentPlanCard::setPlan(agents::AgentPlan plan) {
    // An equal plan keeps the existing row widgets; a different one destroys and recreates them
    // all, so no pointer to a row may be kept across setPlan.
    if (plan == m_plan) {
        return;
    }
    m_plan = std::move(plan);
    rebuild();
}

void AgentPlanCard::rebuild() {
    // takeAt only detaches the item, and the widget would remain a visible child of the card, so
    // both are deleted. Deletion is immediate, so this must not run from within an event of one of
    // the rows.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The widget the layout is installed on becomes the parent, and so the owner, of the new
    // heading and rows.
    QWidget *card = m_column->parentWidget();
    m_column->addWidget(new design::SectionTitle(QStringLiteral("Plan"), progress(m_plan), card));
    for (const auto &step : m_plan.steps) {
        auto *row = new QWidget(card);
        row->setObjectName(QStringLiteral("agent-plan-step"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(design::pixels(ZorvaSpace::sm));
        const StatusStyle shown = style(step.status);
        auto *symbol = new design::SymbolImage(shown.symbol, 14, planSymbolColor(step.status), row);
        line->addWidget(symbol, 0, Qt::AlignTop);
        const QFont font = step.status == PlanStatus::inProgress
                               ? ZorvaFont::withWeight(ZorvaFont::subheadline(), QFont::DemiBold)
                               : ZorvaFont::subheadline();
        auto *title =
            new design::ZorvaText(toQString(step.title), font, planTitleColor(step.status), row);
        line->addWidget(title, 1);
        // The row is read as a whole: a finished step titled "Read files" has that as its name and
        // "Done" as its value.
        design::ZorvaAccessible::mark(row, design::ZorvaAccessible::Kind::element);
        row->setAccessibleName(toQString(step.title));
        design::ZorvaAccessible::setValue(row, shown.text);
        m_column->addWidget(row);
    }
}

} // namespace zorva::ui
