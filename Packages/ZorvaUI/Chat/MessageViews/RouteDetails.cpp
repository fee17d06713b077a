/*
 * Builds a block that explains a routing decision, once, from a route record that the widget
 * keeps. The constructor stacks a title, a wrapping line of badges, the reasons, an optional
 * estimate and an optional list of models tried earlier. The static helpers turn parts of the
 * record into text, and both the constructor and shownTexts use them, so the visible lines and the
 * accessible name share their wording.
 */
#include "ZorvaUI/Chat/MessageViews/RouteDetails.hpp"

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Chat/MessageViews/SymbolLabel.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;

// Every fixed text goes through one translation context, also from the static helpers.
QString routeText(const char *text) {
    return QCoreApplication::translate("zorva::ui::RouteDetails", text);
}

} // namespace

QString RouteDetails::locationSymbol(core::ExecutionLocation location) {
    switch (location) {
    case core::ExecutionLocation::onDevice:
        return toQString(core::DeviceName::symbol);
    case core::ExecutionLocation::cloud:
        return QStringLiteral("cloud");
    case core::ExecutionLocation::ownServer:
        return QStringLiteral("server.rack");
    }
    // Reached only by a value outside the three enumerators; it then gets the cloud symbol.
    return QStringLiteral("cloud");
}

std::optional<QString> RouteDetails::estimateText(const core::RouteRecord &route) {
    // A missing, zero or negative cost gives no text. Written as a negated comparison, the test
    // also turns away NaN, which is not greater than 0.
    if (!route.estimatedCostUSD || !(*route.estimatedCostUSD > 0)) {
        return std::nullopt;
    }
    return routeText("Upper-bound estimate before sending: %1.")
        .arg(toQString(core::CostEstimate::format(*route.estimatedCostUSD)));
}

std::vector<QString> RouteDetails::triedTexts(const core::RouteRecord &route) {
    std::vector<QString> texts;
    for (const auto &skipped : route.fallbackHistory) {
        // A model "a" skipped for reason "b" becomes "a: b"; the order of the history is kept.
        texts.push_back(toQString(skipped.model) + QStringLiteral(": ") +
                        toQString(skipped.reason));
    }
    return texts;
}

RouteDetails::RouteDetails(core::RouteRecord route, QWidget *parent)
    : QWidget(parent)
    , m_route(std::move(route)) {
    setObjectName(QStringLiteral("route-details"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(design::margins(0, design::ZorvaSpace::xs, 0, 0));
    column->setSpacing(design::pixels(design::ZorvaSpace::xs));

    auto *title = new QHBoxLayout;
    title->setSpacing(design::pixels(design::ZorvaSpace::xs));
    const QFont emphasis = ZorvaFont::captionEmphasis();
    // The symbol is sized from the font, so it follows the text: a line height of 20 gives a
    // symbol of 18.
    auto *symbol =
        new design::SymbolImage(QStringLiteral("arrow.triangle.branch"),
                                QFontMetricsF(emphasis).height() * 0.9, ZorvaColor::violet, this);
    // The symbol is decoration; the block is read as one element through the name set at the end.
    design::ZorvaAccessible::mark(symbol, design::ZorvaAccessible::Kind::hidden);
    title->addWidget(symbol, 0, Qt::AlignVCenter);
    title->addWidget(new design::ZorvaText(routeText("Chosen by routing"), emphasis,
                                           ZorvaColor::textPrimary, this),
                     1, Qt::AlignVCenter);
    column->addLayout(title);

    // The badges need a widget of their own to carry the flow layout, which wraps them apart from
    // the column.
    auto *badgeHolder = new QWidget(this);
    auto *badges = new design::FlowLayout(4, badgeHolder);
    badges->setContentsMargins(0, 0, 0, 0);
    using Tone = design::ZorvaBadge::Tone;
    const auto addBadge = [&](const QString &text, std::optional<QString> badgeSymbol, Tone tone) {
        auto *badge = new design::ZorvaBadge(text, std::move(badgeSymbol), tone, badgeHolder);
        badges->addWidget(badge);
        // The holder owns the badge as its parent; m_badges only points to it, in the order of
        // adding, for shownTexts.
        m_badges.push_back(badge);
    };
    addBadge(toQString(core::title(m_route.mode)), QStringLiteral("slider.horizontal.3"),
             Tone::accent);
    addBadge(toQString(core::title(m_route.location)), locationSymbol(m_route.location),
             Tone::neutral);
    addBadge(toQString(core::title(m_route.task)), std::nullopt, Tone::neutral);
    column->addWidget(badgeHolder);

    const QFont caption = ZorvaFont::caption();
    for (const auto &reason : m_route.reasons) {
        column->addWidget(
            new design::ZorvaText(toQString(reason), caption, ZorvaColor::textSecondary, this));
    }
    // Without an estimate no line is added, so the column shows no gap for it.
    if (const auto estimate = estimateText(m_route)) {
        column->addWidget(
            new design::ZorvaText(*estimate, caption, ZorvaColor::textSecondary, this));
    }
    if (!m_route.fallbackHistory.empty()) {
        column->addSpacing(design::pixels(design::ZorvaSpace::xxs));
        column->addWidget(new design::ZorvaText(routeText("Tried first"), emphasis,
                                                ZorvaColor::textPrimary, this));
        for (const QString &tried : triedTexts(m_route)) {
            column->addWidget(new SymbolLabel(QStringLiteral("arrow.uturn.right"), tried, caption,
                                              ZorvaColor::textSecondary, this));
        }
    }
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::element);
    // This must follow the badges, because shownTexts reads their texts from m_badges; any
    // earlier, the name would lack them.
    setAccessibleName(shownTexts().join(QStringLiteral(", ")));
}

// Repeats the constructor's order and conditions by hand. A line added to or moved in one must be
// changed in the other too, or the block would be read differently from what it shows.
QStringList RouteDetails::shownTexts() const {
    QStringList texts{routeText("Chosen by routing")};
    for (const auto *badge : m_badges) {
        texts << badge->text();
    }
    for (const auto &reason : m_route.reasons) {
        texts << toQString(reason);
    }
    if (const auto estimate = estimateText(m_route)) {
        texts << *estimate;
    }
    if (!m_route.fallbackHistory.empty()) {
        texts << routeText("Tried first");
        for (const QString &tried : triedTexts(m_route)) {
            texts << tried;
        }
    }
    return texts;
}

} // namespace zorva::ui
