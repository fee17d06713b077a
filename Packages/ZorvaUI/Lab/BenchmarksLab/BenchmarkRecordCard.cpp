/*
 * Builds the widgets for one stored benchmark record and for one row of a model comparison. Both
 * lay out text that was prepared beforehand: the card takes a finished BenchmarkRecordContent, and
 * the row gets its tiles from comparisonTiles. They share two helpers, one for a line of metric
 * tiles and one for text that bends to the width it is given. The card keeps its id and content
 * for its accessors and for the delete callback, while the row keeps nothing after construction.
 */
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkRecordCard.hpp"

#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/IconButton.hpp"
#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {
namespace {

constexpr double recordLogoSide = 30;

// Gives every tile the same stretch, so the tiles divide the width between them. A tile's symbol
// is passed on only if the caller wants symbols and the tile has one; an empty string becomes an
// absent symbol.
QWidget *recordTileRow(const std::vector<LabRunContent::Tile> &tiles, bool symbols,
                       QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(design::ZorvaSpace::md));
    for (const auto &tile : tiles) {
        auto *metric = new design::MetricTile(
            tile.label, tile.value, tile.unit,
            symbols && !tile.symbol.isEmpty() ? std::optional(tile.symbol) : std::nullopt, row);
        layout->addWidget(metric, 1, Qt::AlignTop);
    }
    return row;
}

// With the Ignored policy the layout disregards the text's own preferred width, so a long name or
// summary takes the width that is there instead of forcing its container wider.
design::ZorvaText *recordWrappedText(const QString &text, const QFont &font,
                                     design::DynamicColor color, QWidget *parent) {
    auto *label = new design::ZorvaText(text, font, color, parent);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace

// The content argument is moved into m_content before the body runs, so everything below must read
// the member and not the argument. onDelete must hold a callable, because the click handler calls
// it without a test.
BenchmarkRecordCard::BenchmarkRecordCard(std::string id, const core::ModelRef &model,
                                         BenchmarkRecordContent content,
                                         std::function<void(const std::string &)> onDelete,
                                         QWidget *parent)
    : design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg, std::nullopt, parent)
    , m_id(std::move(id))
    , m_content(std::move(content)) {
    setObjectName(QStringLiteral("benchmark-record"));
    // The explicit this-> is needed, since the constructor's argument of the same name hides the
    // inherited content().
    QVBoxLayout *column = this->content();
    // Clearing the alignment lets the rows fill the column's width, which the width-ignoring texts
    // depend on.
    column->setAlignment(Qt::Alignment());
    column->setSpacing(design::pixels(design::ZorvaSpace::sm));

    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(design::pixels(design::ZorvaSpace::sm));
    headerRow->addWidget(new ProviderLogo(model, m_content.vendor, recordLogoSide, header), 0,
                         Qt::AlignTop);
    auto *titles = new QWidget(header);
    auto *titleColumn = new QVBoxLayout(titles);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(design::pixels(design::ZorvaSpace::xs));
    auto *name = recordWrappedText(m_content.name, design::ZorvaFont::bodyEmphasis(),
                                   design::ZorvaColor::textPrimary, titles);
    name->setObjectName(QStringLiteral("benchmark-record-name"));
    name->setMaxLines(2);
    titleColumn->addWidget(name);
    auto *badges = new QWidget(titles);
    auto *flow = new design::FlowLayout(design::ZorvaSpace::xs, badges);
    for (const auto &badge : m_content.badges) {
        auto *shown = new design::ZorvaBadge(badge.text, badge.symbol, badge.tone, badges);
        shown->setObjectName(QStringLiteral("benchmark-record-badge"));
        flow->addWidget(shown);
    }
    titleColumn->addWidget(badges);
    // The titles hold the only stretch in the header, so they take the width that the logo and the
    // delete button leave over.
    headerRow->addWidget(titles, 1, Qt::AlignTop);
    auto *remove =
        new design::IconButton(QStringLiteral("trash"), QStringLiteral("Delete this record"),
                               design::ZorvaColor::textTertiary, false, header);
    remove->setObjectName(QStringLiteral("benchmark-record-delete"));
    headerRow->addWidget(remove, 0, Qt::AlignTop);
    column->addWidget(header);
    // With the card as context object the connection ends when the card is destroyed. The callback
    // receives a reference to m_id, so it has to copy the id if it needs it for longer than the
    // card lives.
    connect(remove, &QAbstractButton::clicked, this,
            [this, onDelete = std::move(onDelete)] { onDelete(m_id); });

    column->addWidget(recordTileRow(m_content.figures, true, this));
    if (m_content.noteFigures) {
        auto *second = recordTileRow(*m_content.noteFigures, true, this);
        second->setObjectName(QStringLiteral("benchmark-record-notes"));
        column->addWidget(second);
    }
    auto *facts = recordWrappedText(m_content.facts, design::ZorvaFont::micro(),
                                    design::ZorvaColor::textTertiary, this);
    facts->setObjectName(QStringLiteral("benchmark-record-facts"));
    column->addWidget(facts);
    if (m_content.summary) {
        auto *summary = recordWrappedText(*m_content.summary, design::ZorvaFont::caption(),
                                          design::ZorvaColor::textSecondary, this);
        summary->setObjectName(QStringLiteral("benchmark-record-summary"));
        column->addWidget(summary);
    }
}

// The tiles get the full width below the name, and symbols are switched off for them, as
// comparisonTiles fills none in.
ComparisonRowView::ComparisonRowView(const ComparisonRow &row, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("comparison-row"));
    auto *column = new QVBoxLayout(this);
    const int padding = design::pixels(design::ZorvaSpace::sm);
    column->setContentsMargins(0, padding, 0, padding);
    column->setSpacing(design::pixels(design::ZorvaSpace::xs));
    auto *top = new QWidget(this);
    auto *line = new QHBoxLayout(top);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(design::pixels(design::ZorvaSpace::sm));
    auto *name = recordWrappedText(
        row.name, design::ZorvaFont::withWeight(design::ZorvaFont::subheadline(), QFont::DemiBold),
        design::ZorvaColor::textPrimary, top);
    name->setObjectName(QStringLiteral("comparison-row-name"));
    name->setMaxLines(2);
    // The name stretches and may run to two lines while the detail keeps its own width; bottom
    // alignment sets the detail level with the name's last line.
    line->addWidget(name, 1, Qt::AlignBottom);
    line->addSpacing(design::pixels(design::ZorvaSpace::sm));
    auto *detail = new design::ZorvaText(row.detail, design::ZorvaFont::micro(),
                                         design::ZorvaColor::textTertiary, top);
    detail->setObjectName(QStringLiteral("comparison-row-detail"));
    detail->setMaxLines(1);
    line->addWidget(detail, 0, Qt::AlignBottom);
    column->addWidget(top);
    column->addWidget(recordTileRow(comparisonTiles(row), false, this));
}

} // namespace zorva::ui
