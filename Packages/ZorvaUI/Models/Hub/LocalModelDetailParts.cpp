/*
 * Builds and updates the widget blocks that the sections of the model sheet share: columns of fact
 * rows, cards of measured figures, and the exchange of one widget for another in a layout.
 * factColumn makes a column and showFacts later changes it in place, so both rely on it holding
 * nothing but FactRow widgets in the order of the facts. Widgets that leave are taken out of the
 * layout and hidden at once but deleted later.
 */
#include "ZorvaUI/Models/Hub/LocalModelDetailParts.hpp"

#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"

#include <QBoxLayout>

#include <algorithm>

namespace zorva::ui::detailparts {

using design::ZorvaColor;
using design::ZorvaFont;

QWidget *factColumn(const std::vector<FactLine> &rows, QWidget *parent) {
    auto *column = new QWidget(parent);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const FactLine &row : rows) {
        layout->addWidget(new FactRow(row.label, row.value, row.source, row.mono, column));
    }
    return column;
}

// Works in three passes over the row count taken at the start: update the shared rows, append the
// missing ones, drop the surplus. With five rows and three new facts, rows 0 to 2 are updated,
// nothing is appended, and indexes 4 and 3 are removed in that order.
void showFacts(QWidget &column, const std::vector<FactLine> &rows) {
    QLayout *layout = column.layout();
    const auto count = static_cast<std::size_t>(layout->count());
    for (std::size_t i = 0; i < std::min(count, rows.size()); ++i) {
        const FactLine &row = rows[i];
        static_cast<FactRow *>(layout->itemAt(static_cast<int>(i))->widget())
            ->setFact(row.label, row.value, row.source, row.mono);
    }
    for (std::size_t i = count; i < rows.size(); ++i) {
        const FactLine &row = rows[i];
        auto *fact = new FactRow(row.label, row.value, row.source, row.mono, &column);
        layout->addWidget(fact);
        fact->show();
    }
    // Runs from the end, so removing a row does not shift the indexes still to be visited.
    for (std::size_t i = count; i > rows.size(); --i) {
        QWidget *surplus = layout->itemAt(static_cast<int>(i - 1))->widget();
        layout->removeWidget(surplus);
        surplus->hide();
        surplus->deleteLater();
    }
}

void replace(QBoxLayout *layout, QWidget *&slot, QWidget *next, int index) {
    if (slot) {
        // Read before the removal, as indexOf gives -1 for a widget no longer in the layout and
        // insertWidget would then append. The index passed in counts only while slot is null.
        index = layout->indexOf(slot);
        layout->removeWidget(slot);
        slot->hide();
        // Later: a button of the old content may be delivering its click.
        slot->deleteLater();
    }
    layout->insertWidget(index, next);
    next->show();
    slot = next;
}

QWidget *measurementCard(const MeasurementCardContent &content, design::ZorvaBadge::Tone tone,
                         const QString &name, QWidget *parent) {
    auto *card = new design::ZorvaCard;
    card->setParent(parent);
    card->setObjectName(name);
    card->content()->setSpacing(design::pixels(design::ZorvaSpace::md));
    auto *badgeRow = new QHBoxLayout;
    badgeRow->setSpacing(design::pixels(design::ZorvaSpace::sm));
    badgeRow->addWidget(new design::ZorvaBadge(content.badge, content.badgeSymbol, tone, card));
    badgeRow->addStretch(1);
    card->content()->addLayout(badgeRow);
    if (content.figures) {
        auto *tiles = new QWidget(card);
        auto *row = new QHBoxLayout(tiles);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(design::pixels(design::ZorvaSpace::md));
        int height = 0;
        for (const MetricFigure &figure : *content.figures) {
            auto *tile = new design::MetricTile(figure.label, figure.value, figure.unit,
                                                figure.symbol, tiles);
            // The object name is derived from the label: in a card named performance-here, a label
            // "Peak memory" would give performance-here-peak-memory.
            tile->setObjectName(name + QStringLiteral("-") +
                                figure.label.toLower().replace(QLatin1Char(' '), QLatin1Char('-')));
            height = std::max(height, tile->sizeHint().height());
            row->addWidget(tile, 1);
        }
        // The tiles keep their full height beside the wrapped line under them.
        tiles->setFixedHeight(height);
        card->addContent(tiles);
    }
    if (content.line) {
        auto *line = content.figures ? new design::ZorvaText(*content.line, ZorvaFont::caption(),
                                                             ZorvaColor::textTertiary, card)
                                     : new design::ZorvaText(*content.line, ZorvaFont::footnote(),
                                                             ZorvaColor::textSecondary, card);
        line->setObjectName(name + QStringLiteral("-line"));
        card->addContent(line);
    }
    return card;
}

} // namespace zorva::ui::detailparts
