/*
 * Turns one stored step of a run into a row widget. layout() picks the form from the step's kind
 * and, for a note, from its text; make() then builds that form from m_step, using the static
 * helpers for labels, captions, badges and usage. A tool call is first converted by activity()
 * into the value that the tool card takes. setStep() either hands a new value to the card that is
 * already there or replaces the content widget, so m_content matches the layout of m_step whenever
 * it returns.
 */
#include "ZorvaUI/Agents/AgentAuditRow.hpp"

#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Agents/AgentToolCard.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"
#include "ZorvaUI/Agents/AgentViewParts.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;
using AuditKind = persistence::AgentStepKind;
using AuditTone = design::ZorvaBadge::Tone;

// The trailing space is part of the match: a note "Step 2" becomes a divider, while "Steps done"
// stays a standard row.
constexpr std::string_view auditStepPrefix = "Step ";

} // namespace

// The switch has no default, so a compiler can warn when a kind is added. The final kind leaves
// the switch and takes the return below it.
QString AgentAuditRow::label(AuditKind kind) {
    switch (kind) {
    case AuditKind::plan:
        return QStringLiteral("Plan");
    case AuditKind::modelMessage:
        return QStringLiteral("Model");
    case AuditKind::toolCall:
        return QStringLiteral("Tool call");
    case AuditKind::toolResult:
        return QStringLiteral("Tool result");
    case AuditKind::approvalRequest:
        return QStringLiteral("Approval asked");
    case AuditKind::approvalDecision:
        return QStringLiteral("Your answer");
    case AuditKind::memoryRead:
        return QStringLiteral("Memory read");
    case AuditKind::memoryWrite:
        return QStringLiteral("Memory write");
    case AuditKind::note:
        return QStringLiteral("Note");
    case AuditKind::error:
        return QStringLiteral("Stopped");
    case AuditKind::final:
        break;
    }
    return QStringLiteral("Finished");
}

// setStep() relies on this being a pure function of the step: it compares the layouts of the old
// and the new step to decide whether the widget can stay.
AgentAuditRow::Layout AgentAuditRow::layout(const persistence::AgentStepRecord &step) {
    switch (step.kind) {
    case AuditKind::modelMessage:
        return Layout::model;
    case AuditKind::toolCall:
        return Layout::toolCard;
    case AuditKind::approvalRequest:
        return Layout::approvalCard;
    case AuditKind::note:
        return step.text.starts_with(auditStepPrefix) ? Layout::divider : Layout::standard;
    case AuditKind::error:
        return Layout::warning;
    case AuditKind::final:
        return Layout::success;
    default:
        return Layout::standard;
    }
}

QString AgentAuditRow::caption(const QString &label, core::Date createdAt,
                               const std::string &locale, const std::string &timeZone) {
    return label + QStringLiteral(" \u00B7 ") +
           toQString(formatDate(createdAt, locale, timeZone, DateForm::timeWithSeconds));
}

// Rebuilds a tool's activity from what was stored. A step without output counts as interrupted and
// carries no output text. Otherwise the output's "text" string is shown, or the raw JSON when
// there is none: {"text":"ok","isError":true} gives "ok" with the error mark, while {"lines":3} is
// shown as it stands.
AgentToolActivity AgentAuditRow::activity(const persistence::AgentStepRecord &step) {
    AgentToolActivity tool;
    tool.callID = step.id;
    tool.name = step.toolName.value_or("tool");
    // Missing input becomes an empty object, so the card gets a JSON object in either case.
    tool.arguments = step.input().value_or(core::JSONValue::object({}));
    tool.state = step.outputJSON ? AgentToolActivity::State::finished
                                 : AgentToolActivity::State::interrupted;
    if (!step.outputJSON) {
        return tool;
    }
    const std::optional<core::JSONValue> output = step.output();
    const core::JSONValue *text = output ? (*output)["text"] : nullptr;
    tool.output =
        text != nullptr && text->stringValue() != nullptr ? *text->stringValue() : *step.outputJSON;
    // The output was stored but gave no JSON value; its raw text is already set above, and there
    // are no fields to read from it.
    if (!output) {
        return tool;
    }
    if (const core::JSONValue *error = (*output)["isError"]) {
        // A value that is not a boolean counts as no error.
        tool.isError = error->boolValue().value_or(false);
    }
    const core::JSONValue *flagged = (*output)["flagged"];
    if (flagged == nullptr || flagged->arrayValue() == nullptr) {
        return tool;
    }
    for (const core::JSONValue &element : *flagged->arrayValue()) {
        const core::JSONValue *category = element["category"];
        const std::string *name = category != nullptr ? category->stringValue() : nullptr;
        const auto found = name != nullptr
                               ? core::fromRawValue<agents::InjectionFinding::Category>(*name)
                               : std::nullopt;
        // A finding whose category is missing, not a string or unknown to this build is left out,
        // and the others are still kept.
        if (!found) {
            continue;
        }
        const core::JSONValue *excerpt = element["excerpt"];
        const std::string *quoted = excerpt != nullptr ? excerpt->stringValue() : nullptr;
        // A missing excerpt does not drop the finding; it is listed with an empty one.
        tool.flagged.push_back({*found, quoted != nullptr ? *quoted : std::string()});
    }
    return tool;
}

// Tests whether a count is present, not whether it is above zero, so a stored zero is still shown.
// With only an output count the line has no separator, and with neither count there is no line at
// all.
std::optional<QString> AgentAuditRow::usageLine(const core::TokenUsage &usage,
                                                const std::string &locale) {
    QStringList parts;
    if (usage.inputTokens) {
        parts << formattedTokens(*usage.inputTokens, locale) + QStringLiteral(" in");
    }
    if (usage.outputTokens) {
        parts << formattedInteger(*usage.outputTokens, locale) + QStringLiteral(" out");
    }
    if (parts.isEmpty()) {
        return std::nullopt;
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

AgentAuditRow::ApprovalBadge
AgentAuditRow::approvalBadge(const std::optional<persistence::ApprovalDecision> &approval) {
    using Decision = persistence::ApprovalDecision;
    // An empty optional equals none of these values, so a step without a decision falls through to
    // "No answer". An automatic approval reads the same as one given by the user.
    if (approval == Decision::approved || approval == Decision::autoApproved) {
        return {QStringLiteral("Allowed"), QStringLiteral("hand.thumbsup"), AuditTone::success};
    }
    if (approval == Decision::denied) {
        return {QStringLiteral("Denied"), QStringLiteral("hand.raised"), AuditTone::danger};
    }
    return {QStringLiteral("No answer"), std::nullopt, AuditTone::neutral};
}

AgentAuditRow::AgentAuditRow(AppModel &app, persistence::AgentStepRecord step, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_step(std::move(step))
    , m_frame(agentColumn(this, 0)) {
    setObjectName(QStringLiteral("agent-audit-row"));
    // make() reads m_step, which the initializers have already set.
    m_content = make();
    m_frame->addWidget(m_content);
}

void AgentAuditRow::setStep(persistence::AgentStepRecord step) {
    // An equal step leaves the widgets untouched, so a reload that brings nothing new does not
    // rebuild the row.
    if (step == m_step) {
        return;
    }
    // Must be worked out before m_step is overwritten, since it needs the old step's layout.
    const bool sameCard = layout(step) == Layout::toolCard && layout(m_step) == Layout::toolCard;
    m_step = std::move(step);
    // A tool card keeps its open output across a reload.
    if (sameCard) {
        // The cast holds because make() builds an AgentToolCard for the toolCard layout, and
        // m_content was made from the old step, whose layout was just checked.
        static_cast<AgentToolCard *>(m_content)->setTool(activity(m_step));
        return;
    }
    // deleteLater() leaves the old widget alive until control returns to the event loop, so it is
    // taken out of the frame and hidden first; otherwise it could show beside its successor.
    m_frame->removeWidget(m_content);
    m_content->hide();
    m_content->deleteLater();
    m_content = make();
    m_frame->addWidget(m_content);
}

// Builds the content for the current m_step and leaves it to the caller to put it into m_frame.
// The widgets copy what they show, so a later change of m_step needs setStep() to reach them.
QWidget *AgentAuditRow::make() {
    const QString kindLabel = label(m_step.kind);
    const auto captionText = [&](const QString &text, QWidget *parent) {
        return new design::ZorvaText(caption(text, m_step.createdAt),
                                     ZorvaFont::captionEmphasis(), ZorvaColor::textTertiary,
                                     parent);
    };
    switch (layout(m_step)) {
    case Layout::toolCard:
        return new AgentToolCard(m_app, activity(m_step), this);
    case Layout::warning:
        // Made without a parent; adding it to m_frame gives it one. An empty text falls back to a
        // fixed word so that the card is never blank.
        return new design::NoticeCard(design::NoticeCard::Kind::warning,
                                      m_step.text.empty() ? QStringLiteral("Stopped")
                                                          : toQString(m_step.text));
    case Layout::success:
        return new design::NoticeCard(design::NoticeCard::Kind::success,
                                      m_step.text.empty() ? QStringLiteral("Completed")
                                                          : toQString(m_step.text));
    case Layout::divider: {
        auto *divider = new QWidget(this);
        divider->setObjectName(QStringLiteral("agent-audit-divider"));
        auto *row = new QHBoxLayout(divider);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(design::pixels(ZorvaSpace::sm));
        row->addWidget(new design::ZorvaText(toQString(m_step.text), ZorvaFont::captionEmphasis(),
                                             ZorvaColor::textSecondary, divider),
                       0, Qt::AlignVCenter);
        // Only the rule has a stretch factor, so it takes the width left between the text and the
        // time.
        row->addWidget(new AgentRule(divider), 1, Qt::AlignVCenter);
        const QString time = toQString(formatDate(m_step.createdAt, {}, {}, DateForm::time));
        row->addWidget(
            new design::ZorvaText(time, ZorvaFont::micro(), ZorvaColor::textTertiary, divider), 0,
            Qt::AlignVCenter);
        design::ZorvaAccessible::mark(divider, design::ZorvaAccessible::Kind::heading);
        // The name joins the text and the time, so the heading is announced with both, as in "Step
        // 2, " followed by the time.
        divider->setAccessibleName(toQString(m_step.text) + QStringLiteral(", ") + time);
        return divider;
    }
    case Layout::approvalCard: {
        auto *card =
            new design::ZorvaCard(ZorvaSpace::md, design::ZorvaRadius::md, std::nullopt, this);
        card->setObjectName(QStringLiteral("agent-audit-approval"));
        card->content()->setAlignment(Qt::Alignment());
        card->content()->setSpacing(design::pixels(ZorvaSpace::xs));
        auto *header = new QWidget(card);
        auto *row = new QHBoxLayout(header);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(design::pixels(ZorvaSpace::sm));
        QString title = kindLabel;
        // With a tool name the caption reads "Approval asked for" and the tool's catalog title;
        // without one it ends after "asked".
        if (m_step.toolName) {
            title += QStringLiteral(" for ") + toQString(AgentToolCatalog::title(*m_step.toolName));
        }
        row->addWidget(captionText(title, header), 0, Qt::AlignVCenter);
        // The stretch takes up the free width and pushes the badge to the far end of the header.
        row->addStretch(1);
        const ApprovalBadge badge = approvalBadge(m_step.approval);
        auto *shown = new design::ZorvaBadge(badge.text, badge.symbol, badge.tone, header);
        shown->setObjectName(QStringLiteral("agent-audit-approval-badge"));
        row->addWidget(shown, 0, Qt::AlignVCenter);
        card->content()->addWidget(header);
        card->content()->addWidget(new design::ZorvaText(
            toQString(m_step.text), ZorvaFont::footnote(), ZorvaColor::textPrimary, card));
        return card;
    }
    case Layout::model: {
        auto *column = new QWidget(this);
        auto *layout = agentColumn(column, ZorvaSpace::xs);
        layout->addWidget(captionText(kindLabel, column));
        // A model step can have no text, for instance when it only called tools; the caption then
        // stands without an empty text block.
        if (!m_step.text.empty()) {
            auto *text = new AgentMarkdown(m_step.text, column);
            text->setObjectName(QStringLiteral("agent-audit-model-text"));
            layout->addWidget(text);
        }
        // There are two ways to have no line: the step has no usage, or its usage has neither
        // count.
        if (const auto line = m_step.usage ? usageLine(*m_step.usage) : std::nullopt) {
            auto *usage =
                new design::ZorvaText(*line, ZorvaFont::micro(), ZorvaColor::textTertiary, column);
            usage->setObjectName(QStringLiteral("agent-audit-usage"));
            layout->addWidget(usage);
        }
        return column;
    }
    case Layout::standard:
        break;
    }
    // Reached only by the standard layout, since the other cases return inside the switch.
    auto *column = new QWidget(this);
    auto *layout = agentColumn(column, ZorvaSpace::xxs);
    layout->addWidget(captionText(kindLabel, column));
    layout->addWidget(new design::ZorvaText(toQString(m_step.text), ZorvaFont::footnote(),
                                            ZorvaColor::textSecondary, column));
    // Marks the column as one element, whose name joins the caption and the text that the two
    // labels show separately.
    design::ZorvaAccessible::mark(column, design::ZorvaAccessible::Kind::element);
    column->setAccessibleName(caption(kindLabel, m_step.createdAt) + QStringLiteral(", ") +
                              toQString(m_step.text));
    return column;
}

} // namespace zorva::ui
