/*
 * A row of two arrow buttons around a version label. A click only reports a step of -1 or +1
 * through the callback; the shown position changes when the owner calls setPosition, which
 * refreshes the label, its accessible name and both buttons' enabled state together.
 */
#include "ZorvaUI/Chat/MessageViews/BranchSwitcher.hpp"

#include "ZorvaDesign/Components/SymbolButton.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Chat/MessageViews/MessageRow.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>

namespace zorva::ui {
namespace {

QString branchText(const char *text) {
    return QCoreApplication::translate("zorva::ui::BranchSwitcher", text);
}

} // namespace

BranchSwitcher::BranchSwitcher(persistence::BranchPosition position,
                               std::function<void(int step)> move, QWidget *parent)
    : QWidget(parent)
    , m_move(std::move(move)) {
    const double symbolPoints = design::ZorvaFont::pointSize(design::ZorvaFont::TextStyle::caption);
    m_previous =
        new design::SymbolButton(QStringLiteral("chevron.left"), branchText("Previous version"),
                                 symbolPoints, design::ZorvaColor::textSecondary, this);
    m_previous->setProperty(MessageRow::controlProperty, QStringLiteral("previous"));
    using Font = design::ZorvaFont;
    // Starts empty; the setPosition call at the end of the constructor fills it in.
    auto *label = new design::ZorvaText(
        QString(),
        Font::make({Font::TextStyle::caption2, Font::Design::standard, QFont::Medium, true}),
        design::ZorvaColor::textSecondary, this);
    label->setMaxLines(1);
    m_label = label;
    m_next = new design::SymbolButton(QStringLiteral("chevron.right"), branchText("Next version"),
                                      symbolPoints, design::ZorvaColor::textSecondary, this);
    m_next->setProperty(MessageRow::controlProperty, QStringLiteral("next"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::xxs));
    row->addWidget(m_previous, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addWidget(m_next, 0, Qt::AlignVCenter);
    connect(m_previous, &QAbstractButton::clicked, this, [this] {
        // Without a callback a click does nothing, as calling an empty std::function would throw.
        if (m_move) {
            m_move(-1);
        }
    });
    connect(m_next, &QAbstractButton::clicked, this, [this] {
        if (m_move) {
            m_move(+1);
        }
    });
    // Must come last: it writes to the label and both buttons, which have to exist by then.
    setPosition(std::move(position));
}

// The index counts from zero and the label from one, so index 1 of 3 reads "2 / 3".
QString BranchSwitcher::label(const persistence::BranchPosition &position) {
    return branchText("%1 / %2").arg(position.index + 1).arg(position.count);
}

void BranchSwitcher::setPosition(persistence::BranchPosition position) {
    m_position = std::move(position);
    // The cast holds because the constructor stores a ZorvaText in m_label and nothing reassigns
    // it.
    static_cast<design::ZorvaText *>(m_label)->setText(label(m_position));
    m_label->setAccessibleName(
        branchText("Version %1 of %2").arg(m_position.index + 1).arg(m_position.count));
    // The arrows stop at the ends. With a count of 3, index 0 disables only previous and index 2
    // only next; with a count of 1 both are disabled.
    m_previous->setEnabled(m_position.index > 0);
    m_next->setEnabled(m_position.index < m_position.count - 1);
}

} // namespace zorva::ui
