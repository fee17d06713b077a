/*
 * Turns one stored message into the panel of figures for an answer. Two static functions, tiles
 * and lines, do the formatting and return plain text; the constructor makes one widget for each
 * entry they return, then adds the route part when the message has one. Nothing is updated
 * afterwards: the widgets show the values as they were at construction, so changed figures need a
 * new panel. A missing value reaches its tile as an empty optional, while a missing fact has no
 * line.
 */
#include "ZorvaUI/Chat/MessageViews/AnswerDetails.hpp"

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Chat/MessageViews/MessageText.hpp"
#include "ZorvaUI/Chat/MessageViews/RouteDetails.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;

// A translation is found only under this exact context; without one, Qt returns the source text.
QString detailsText(const char *text) {
    return QCoreApplication::translate("zorva::ui::AnswerDetails", text);
}

// QString::number always writes a full stop, whatever the locale.
std::optional<QString> fixed(std::optional<double> value, int decimals) {
    // No value stays no value instead of becoming 0, so unmeasured and zero remain different. With
    // 2 decimals, 0.4567 gives 0.46.
    if (!value) {
        return std::nullopt;
    }
    return QString::number(*value, 'f', decimals);
}

std::optional<QString> count(std::optional<std::int64_t> value) {
    if (!value) {
        return std::nullopt;
    }
    return QString::number(*value);
}

} // namespace

std::vector<AnswerDetails::Tile> AnswerDetails::tiles(const persistence::MessageRecord &message) {
    const auto &completion = message.completion;
    const auto &usage = completion.usage;
    std::optional<QString> cost;
    if (completion.cost) {
        cost = toQString(completion.cost->label());
    }
    // The order is also the layout: the constructor fills rows of three from it, so the times and
    // the speed make the first row, the counts and the cost the second. Without usage both count
    // tiles stay empty.
    return {
        {detailsText("First token"), fixed(completion.timeToFirstToken, 2), QStringLiteral("s")},
        {detailsText("Total"), fixed(completion.totalTime, 1), QStringLiteral("s")},
        {detailsText("Speed"), fixed(message.tokensPerSecond(), 1), QStringLiteral("tok/s")},
        {detailsText("Input"), usage ? count(usage->inputTokens) : std::nullopt,
         QStringLiteral("tok")},
        {detailsText("Output"), usage ? count(usage->outputTokens) : std::nullopt,
         QStringLiteral("tok")},
        {detailsText("Cost"), cost, std::nullopt},
    };
}

std::vector<AnswerDetails::Line>
AnswerDetails::lines(const persistence::MessageRecord &message,
                     const std::optional<std::string> &reportedModel,
                     const std::optional<std::string> &servedBy) {
    const auto &completion = message.completion;
    std::vector<Line> lines;
    // A name that is present but empty counts as absent, or the panel would show a label with
    // nothing beside it.
    if (reportedModel && !reportedModel->empty()) {
        lines.push_back({detailsText("Answered by"), toQString(*reportedModel)});
    }
    if (servedBy && !servedBy->empty()) {
        lines.push_back({detailsText("Served by"), toQString(*servedBy)});
    }
    // A provider that sent no counts (a cloud answer stopped or broken off before its usage):
    // the tiles show placeholders, and this says why.
    if (completion.status != persistence::MessageStatus::streaming &&
        (!completion.usage ||
         (!completion.usage->inputTokens && !completion.usage->outputTokens))) {
        // One known count is enough to leave this line out, and a reported 0 is known: usage with
        // 0 input tokens and no output count adds nothing here.
        lines.push_back(
            {detailsText("Tokens"), detailsText("Unknown: the provider sent no counts")});
    }
    if (completion.usage) {
        const auto &usage = *completion.usage;
        // Both of these counts need at least 1 token, so a reported 0 gives no line. The plain %1
        // is filled without locale grouping: 12000 reads "12000 tok".
        if (usage.cachedInputTokens && *usage.cachedInputTokens >= 1) {
            lines.push_back(
                {detailsText("Cached input"), detailsText("%1 tok").arg(*usage.cachedInputTokens)});
        }
        if (usage.reasoningTokens && *usage.reasoningTokens >= 1) {
            lines.push_back(
                {detailsText("Reasoning"), detailsText("%1 tok").arg(*usage.reasoningTokens)});
        }
    }
    if (completion.stopReason) {
        lines.push_back({detailsText("Ended"), toQString(core::label(*completion.stopReason))});
    }
    // The line needs all three: a cost, the basis estimatedFromUsage and a price date to name. A
    // cost with another basis keeps its tile but gets no such line.
    if (completion.cost &&
        completion.cost->basis == core::CostEstimate::Basis::estimatedFromUsage &&
        completion.cost->pricingAsOf) {
        lines.push_back({detailsText("Price basis"),
                         detailsText("Published prices of %1; an estimate, not a bill")
                             .arg(toQString(*completion.cost->pricingAsOf))});
    }
    return lines;
}

AnswerDetails::AnswerDetails(persistence::MessageRecord message,
                             std::optional<std::string> reportedModel,
                             std::optional<std::string> servedBy, QWidget *parent)
    : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);

    auto *grid = new QGridLayout;
    grid->setSpacing(spacing);
    const auto shown = tiles(message);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        auto *tile = new design::MetricTile(shown[i].label, shown[i].value, shown[i].unit,
                                            std::nullopt, this);
        // An Ignored width keeps the length of a tile's text out of the column widths, so the
        // equal stretches set below can share the width evenly; 10 is the least a tile can shrink
        // to.
        tile->setMinimumWidth(10);
        tile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        grid->addWidget(tile, static_cast<int>(i / 3), static_cast<int>(i % 3), Qt::AlignLeft);
        m_tiles.push_back(tile);
    }
    for (int c = 0; c < 3; ++c) {
        grid->setColumnStretch(c, 1);
    }
    column->addLayout(grid);

    const auto facts = lines(message, reportedModel, servedBy);
    if (!facts.empty()) {
        auto *list = new QVBoxLayout;
        // The list's lines, a gap between the two smallest tokens.
        constexpr int factLineSpacing = 3;
        list->setSpacing(factLineSpacing);
        for (const auto &fact : facts) {
            auto *line = new QWidget(this);
            auto *row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(design::pixels(design::ZorvaSpace::s6));
            auto *label = new design::ZorvaText(fact.label, ZorvaFont::micro(),
                                                ZorvaColor::textTertiary, line);
            // Each line has a layout of its own, so only this shared fixed width makes the values
            // start at the same x.
            label->setFixedWidth(labelWidth);
            row->addWidget(label, 0, Qt::AlignTop);
            auto *value =
                new MessageText(fact.value, ZorvaFont::caption(), ZorvaColor::textSecondary, line);
            row->addWidget(value, 1);
            // Label and value are presented as one element, with a joined name such as "Cached
            // input: 512 tok".
            design::ZorvaAccessible::mark(line, design::ZorvaAccessible::Kind::group);
            line->setAccessibleName(fact.label + QStringLiteral(": ") + fact.value);
            list->addWidget(line);
            m_lines.push_back(line);
        }
        column->addLayout(list);
    }
    if (message.completion.route) {
        m_route = new RouteDetails(*message.completion.route, this);
        column->addWidget(m_route);
    }
}

void AnswerDetails::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    // Looked up at every paint, so after a change of colour scheme a repaint is enough.
    const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
    design::paintContinuousRect(painter, QRectF(rect()), design::ZorvaRadius::md,
                                ZorvaColor::surface.resolve(scheme),
                                ZorvaColor::stroke.resolve(scheme));
}

} // namespace zorva::ui
