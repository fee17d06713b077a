/*
 * Lays out a row from leading to trailing edge: symbol, a column with the title and any detail, a
 * gap, and the chevron if asked for. All of it happens in the constructor, and the widgets are
 * children of the row, which deletes them with itself. Nothing here handles input, so the row can
 * sit inside a button such as LabLinkRow.
 */
#include "ZorvaUI/Shared/LabActionRow.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace zorva::ui {
namespace {

// The icon column's width and the symbols' sizes, in points.
constexpr int actionIconWidth = 28;
constexpr double actionSymbolPoints = 17;
constexpr double actionChevronPoints = 11;

} // namespace

LabActionRow::LabActionRow(const QString &title, std::optional<QString> detail,
                           const QString &symbol, design::DynamicColor tint, bool showsChevron,
                           QWidget *parent)
    : QWidget(parent) {
    // A minimum only, so a row with a detail can grow taller.
    setMinimumHeight(design::pixels(design::ZorvaSpace::hit));
    auto *row = new QHBoxLayout(this);
    // No padding here: the wrapper adds its own, as LabLinkRow does.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::md));
    auto *icon = new design::SymbolImage(symbol, actionSymbolPoints, tint, this);
    // LabLinkRow::dividerIndent() counts on this width and on the md spacing set above. Change
    // them together, or its dividers no longer line up with the title.
    icon->setFixedWidth(actionIconWidth);
    design::ZorvaAccessible::mark(icon, design::ZorvaAccessible::Kind::hidden);
    row->addWidget(icon, 0, Qt::AlignVCenter);

    // Made without a parent; addLayout() below hands it to the row.
    auto *column = new QVBoxLayout;
    column->setSpacing(design::pixels(design::ZorvaSpace::xxs));
    auto *titleText = new design::ZorvaText(title, design::ZorvaFont::bodyEmphasis(),
                                            design::ZorvaColor::textPrimary, this);
    titleText->setObjectName(QStringLiteral("lab-action-title"));
    column->addWidget(titleText);
    if (detail) {
        auto *detailText = new design::ZorvaText(*detail, design::ZorvaFont::footnote(),
                                                 design::ZorvaColor::textSecondary, this);
        detailText->setObjectName(QStringLiteral("lab-action-detail"));
        detailText->setMaxLines(0);
        column->addWidget(detailText);
    }
    // The only item with a stretch factor, so the column takes the spare width and pushes the
    // chevron to the trailing edge.
    row->addLayout(column, 1);
    // Added with or without a chevron, so the text keeps this distance from the trailing edge
    // either way.
    row->addSpacing(design::pixels(design::ZorvaSpace::sm));
    if (showsChevron) {
        auto *chevron =
            new design::SymbolImage(QStringLiteral("chevron.right"), actionChevronPoints,
                                    design::ZorvaColor::textTertiary, this);
        chevron->setObjectName(QStringLiteral("lab-action-chevron"));
        design::ZorvaAccessible::mark(chevron, design::ZorvaAccessible::Kind::hidden);
        row->addWidget(chevron, 0, Qt::AlignVCenter);
    }
}

} // namespace zorva::ui
