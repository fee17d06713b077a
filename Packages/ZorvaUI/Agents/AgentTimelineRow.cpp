/*
 * Builds the widget for one timeline item and keeps it current as the item changes. The
 * constructor and setItem both go through make, which picks the view by the variant's active case.
 * When the case stays the same, tool cards, sub-agent cards and text are updated in place, while
 * other content gets a fresh view. Growing text passes through showText, which shares a
 * single-shot timer and a pending flag with the timer's handler to limit how often it is laid out.
 */
#include "ZorvaUI/Agents/AgentTimelineRow.hpp"

#include "ZorvaAgents/AgentModel/BudgetKind.hpp"
#include "ZorvaAgents/AgentModel/PlanTool.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Agents/AgentDelegateCard.hpp"
#include "ZorvaUI/Agents/AgentToolCard.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"
#include "ZorvaUI/Agents/AgentViewParts.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;

// Returned without a parent; the row's layout adopts it when make's result is added. The label
// keeps its own width and the rule, with stretch 1, takes the rest.
QWidget *timelineDivider(std::int64_t number) {
    auto *divider = new QWidget;
    divider->setObjectName(QStringLiteral("agent-step-divider"));
    auto *row = new QHBoxLayout(divider);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(ZorvaSpace::sm));
    const QString text = QStringLiteral("Step ") + QString::number(number);
    row->addWidget(new design::ZorvaText(text, ZorvaFont::captionEmphasis(),
                                         ZorvaColor::textSecondary, divider),
                   0, Qt::AlignVCenter);
    row->addWidget(new AgentRule(divider), 1, Qt::AlignVCenter);
    design::ZorvaAccessible::mark(divider, design::ZorvaAccessible::Kind::heading);
    divider->setAccessibleName(text);
    return divider;
}

QWidget *timelinePlanLine(const QString &text) {
    auto *line = new QWidget;
    line->setObjectName(QStringLiteral("agent-plan-line"));
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(ZorvaSpace::s6));
    row->addWidget(
        new design::SymbolImage(toQString(AgentToolCatalog::symbol(agents::PlanTool::name)), 12,
                                ZorvaColor::textSecondary, line),
        0, Qt::AlignVCenter);
    auto *label =
        new design::ZorvaText(text, ZorvaFont::footnote(), ZorvaColor::textSecondary, line);
    row->addWidget(label, 1);
    return line;
}

design::NoticeCard *timelineNotice(design::NoticeCard::Kind kind, const QString &title,
                                   const std::string &message) {
    return new design::NoticeCard(kind, title, toQString(message));
}

} // namespace

QString AgentTimelineRow::warningTitle(const agents::BudgetWarning &warning) {
    return QStringLiteral("Close to the ") + toQString(agents::label(warning.kind));
}

// The total is the number of steps in the plan, so two completed steps out of five give "Plan
// updated: 2 of 5 finished".
QString AgentTimelineRow::planLine(const agents::AgentPlan &plan) {
    return QStringLiteral("Plan updated: ") + QString::number(plan.completedCount()) +
           QStringLiteral(" of ") + QString::number(plan.steps.size()) +
           QStringLiteral(" finished");
}

AgentTimelineRow::AgentTimelineRow(AppModel &app, AgentTimelineItem item, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_item(std::move(item))
    , m_frame(new QVBoxLayout(this))
    , m_textFrame(new QTimer(this)) {
    setObjectName(QStringLiteral("agent-timeline-row"));
    m_textFrame->setSingleShot(true);
    m_textFrame->setInterval(textFrameMilliseconds);
    connect(m_textFrame, &QTimer::timeout, this, [this] {
        // The flag is cleared before showText runs, and showText starts the next frame. With
        // changes at 0, 10 and 30 ms, the first shows at once, the other two only set the flag,
        // and at 40 ms the text of the last one shows. If nothing is pending the timer just stops.
        if (std::exchange(m_textPending, false)) {
            showText();
        }
    });
    m_frame->setContentsMargins(0, 0, 0, 0);
    m_content = make();
    m_frame->addWidget(m_content);
}

void AgentTimelineRow::setItem(AgentTimelineItem item) {
    if (item == m_item) {
        return;
    }
    // Compared before the move below, since afterwards m_item already holds the new case.
    const bool sameCase = item.content.index() == m_item.content.index();
    m_item = std::move(item);
    // The cards and the text change in place; they keep their toggles and layouts.
    if (sameCase) {
        // The static casts here hold because make built m_content for this same case, and takeText
        // swaps the view only when it is a text view.
        if (const auto *tool = std::get_if<AgentToolActivity>(&m_item.content)) {
            static_cast<AgentToolCard *>(m_content)->setTool(*tool);
            return;
        }
        if (const auto *delegate = std::get_if<AgentDelegateActivity>(&m_item.content)) {
            static_cast<AgentDelegateCard *>(m_content)->setActivity(*delegate);
            return;
        }
        if (std::holds_alternative<AgentTimelineItem::Text>(m_item.content)) {
            showText();
            return;
        }
    }
    // Reached when the case changed, and also for notes, dividers, plan lines, warnings and
    // problems, which have no in-place update. Deletion waits for the event loop, so the old view
    // is hidden first to keep it from showing beside the new one.
    m_frame->removeWidget(m_content);
    m_content->hide();
    m_content->deleteLater();
    m_content = make();
    m_frame->addWidget(m_content);
}

AgentMarkdown *AgentTimelineRow::takeText() {
    auto *markdown = qobject_cast<AgentMarkdown *>(m_content);
    if (markdown == nullptr) {
        return nullptr;
    }
    // Ends the frame so that a late timeout has nothing to do once the view is gone.
    m_textFrame->stop();
    m_textPending = false;
    m_frame->removeWidget(markdown);
    // An empty widget keeps m_content non-null for later setItem calls. The view handed out still
    // has this row as its Qt parent, so the caller must reparent it before the row is destroyed.
    m_content = new QWidget(this);
    m_frame->addWidget(m_content);
    return markdown;
}

// Before the first resize, or when the height does not depend on the width, the usual hint
// applies.
QSize AgentTimelineRow::sizeHint() const {
    if (!testAttribute(Qt::WA_Resized) || !hasHeightForWidth()) {
        return QWidget::sizeHint();
    }
    return {width(), heightForWidth(width())};
}

// Does nothing when the item is not text or the view was given away by takeText. The text that
// make builds does not start a frame, so the first change after it shows at once.
void AgentTimelineRow::showText() {
    const auto *text = std::get_if<AgentTimelineItem::Text>(&m_item.content);
    auto *markdown = qobject_cast<AgentMarkdown *>(m_content);
    if (text == nullptr || markdown == nullptr) {
        return;
    }
    if (m_textFrame->isActive()) {
        m_textPending = true;
        return;
    }
    markdown->setText(text->text);
    m_textFrame->start();
}

// The last branch takes whatever the earlier ones leave, which is Problem now; a case added to the
// variant needs its own branch or it lands there.
QWidget *AgentTimelineRow::make() {
    using Kind = design::NoticeCard::Kind;
    return std::visit(
        [this](const auto &content) -> QWidget * {
            using Content = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<Content, AgentDelegateActivity>) {
                return new AgentDelegateCard(content, this);
            } else if constexpr (std::is_same_v<Content, AgentTimelineItem::Notice>) {
                return timelineNotice(Kind::info, QStringLiteral("Note"), content.text);
            } else if constexpr (std::is_same_v<Content, AgentTimelineItem::Step>) {
                return timelineDivider(content.number);
            } else if constexpr (std::is_same_v<Content, AgentTimelineItem::Text>) {
                auto *text = new AgentMarkdown(content.text, this);
                text->setObjectName(QStringLiteral("agent-timeline-text"));
                return text;
            } else if constexpr (std::is_same_v<Content, agents::AgentPlan>) {
                return timelinePlanLine(planLine(content));
            } else if constexpr (std::is_same_v<Content, AgentToolActivity>) {
                return new AgentToolCard(m_app, content, this);
            } else if constexpr (std::is_same_v<Content, agents::BudgetWarning>) {
                return timelineNotice(Kind::warning, warningTitle(content), content.message);
            } else {
                return timelineNotice(Kind::error, QStringLiteral("Problem"), content.text);
            }
        },
        m_item.content);
}

} // namespace zorva::ui
