#pragma once

// Small builders the on-device model sheet's sections share.

#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailSections.hpp"

#include <vector>

class QBoxLayout;
class QWidget;

namespace zorva::ui::detailparts {

// Fact rows one under the other, without spacing.
[[nodiscard]] QWidget *factColumn(const std::vector<FactLine> &rows, QWidget *parent);
// Shows `rows` in a column `factColumn` made: its rows take the new facts in place, rows are
// added or let go for a new count.
void showFacts(QWidget &column, const std::vector<FactLine> &rows);
// Puts `next` where `slot` was (at `index` when there was none) and lets the old one go.
void replace(QBoxLayout *layout, QWidget *&slot, QWidget *next, int index);
// A performance card: the badge, the three figures and the line under them.
[[nodiscard]] QWidget *measurementCard(const MeasurementCardContent &content,
                                       design::ZorvaBadge::Tone tone, const QString &name,
                                       QWidget *parent);

} // namespace zorva::ui::detailparts
