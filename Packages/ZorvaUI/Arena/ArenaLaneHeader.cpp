/*
 * Shows one contender's mark, label and badges, marked as a single heading for assistive
 * technology. Data enters through set(), which passes the lane to the tile, writes the label and
 * takes the badge list from ArenaLaneHeaderContent. The list last drawn stays in m_shown, so the
 * badge widgets are rebuilt only when the new list differs from it.
 */
#include "ZorvaUI/Arena/ArenaLaneHeader.hpp"

#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Arena/ArenaLaneTile.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace zorva::ui {

ArenaLaneHeader::ArenaLaneHeader(QWidget *parent)
    : QWidget(parent) {
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::heading);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::md));
    m_tile = new ArenaLaneTile(34, this);
    row->addWidget(m_tile, 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout;
    column->setSpacing(design::pixels(design::ZorvaSpace::xs));
    m_label = new design::ZorvaText(QString(), design::ZorvaFont::headline(),
                                    design::ZorvaColor::textPrimary, this);
    m_label->setMaxLines(2);
    column->addWidget(m_label);
    m_badges = new design::FlowLayout(6);
    column->addLayout(m_badges);
    row->addLayout(column, 1);
}

void ArenaLaneHeader::set(const ArenaLane &lane, const std::string &label, bool hidden,
                          const std::optional<std::string> &vendor, bool isFirstToFinish) {
    m_tile->set(lane, hidden, vendor);
    const auto text = QString::fromStdString(label);
    m_label->setText(text);
    auto badges = ArenaLaneHeaderContent::make(lane, hidden, isFirstToFinish).badges;
    QStringList spoken{text};
    for (const auto &badge : badges) {
        spoken << QString::fromStdString(badge.text);
    }
    // Set before the early return below, because the label can change while the badges stay equal.
    // A label "Model A" with badges "First" and "Done" is spoken as "Model A, First, Done".
    setAccessibleName(spoken.join(QStringLiteral(", ")));
    if (badges == m_shown) {
        return;
    }
    // A layout item does not own its widget, so both are deleted, the widget first because it is
    // reached through the item. takeAt() gives null once the layout is empty, which ends the loop.
    while (auto *item = m_badges->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto &badge : badges) {
        m_badges->addWidget(new design::ZorvaBadge(QString::fromStdString(badge.text),
                                                   QString::fromStdString(badge.symbol), badge.tone,
                                                   this));
    }
    m_shown = std::move(badges);
}

} // namespace zorva::ui
