/*
 * Builds a grid of measurements inside a horizontally scrolling card and keeps it in step with the
 * controller's lanes. Grid row 0 holds the lane headers and grid column 0 the metric labels, so
 * lane i sits in column i + 1 and metric i in row i + 1. refresh() first matches the number of
 * columns to the lanes, then fills each through refreshLane() and calls fit(). fit() also runs on
 * resizes and decides both the scroll bar and the height of the area. m_columns is indexed by lane
 * position, not by lane identity.
 */
#include "ZorvaUI/Arena/ArenaMetricsTable.hpp"

#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaLaneContent.hpp"
#include "ZorvaUI/Arena/ArenaLaneTile.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace zorva::ui {

namespace {
namespace arenaMetricsTable {

QLabel *plainLabel(const QFont &font, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

void tint(QLabel *label, const design::DynamicColor &color) {
    design::ZorvaPalette::setColor(*label, QPalette::WindowText, color);
}

} // namespace arenaMetricsTable
} // namespace

// The controller and library are kept as references and read on later refreshes, so both must
// outlive the table. The grid and scroll area have to exist before refresh() is called at the end.
ArenaMetricsTable::ArenaMetricsTable(ArenaController &controller, const ModelLibrary &library,
                                     QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_library(library) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new design::ZorvaCard(design::ZorvaCard::defaultPadding,
                                       design::ZorvaCard::defaultRadius, std::nullopt, this);
    outer->addWidget(card);
    card->content()->setSpacing(design::pixels(design::ZorvaSpace::md));
    card->addContent(new design::SectionTitle(QStringLiteral("Measured"),
                                              QStringLiteral("Not a ranking"), card));
    m_scroll = new QScrollArea(card);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_grid = new QWidget;
    m_grid->setAutoFillBackground(false);
    m_layout = new QGridLayout(m_grid);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setHorizontalSpacing(design::pixels(design::ZorvaSpace::md));
    m_layout->setVerticalSpacing(design::pixels(design::ZorvaSpace::sm));
    // The grid widget takes exactly the size its layout asks for, rather than being squeezed to
    // the viewport; the excess width is what can be scrolled.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    const auto rows = metrics(false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto *label = arenaMetricsTable::plainLabel(design::ZorvaFont::caption(), m_grid);
        label->setText(QString::fromStdString(rows[i].label));
        arenaMetricsTable::tint(label, design::ZorvaColor::textSecondary);
        // Hidden from assistive technology because refreshLane() puts the metric label into the
        // accessible name of each value cell.
        design::ZorvaAccessible::mark(label, design::ZorvaAccessible::Kind::hidden);
        m_layout->addWidget(label, static_cast<int>(i) + 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }
    m_scroll->setWidget(m_grid);
    // The scroll area fills the widget it is given; the card's own fill shows through.
    m_grid->setAutoFillBackground(false);
    m_scroll->installEventFilter(this);
    card->addContent(m_scroll);
    refresh();
}

QLabel *ArenaMetricsTable::cell(std::size_t metric, std::size_t lane) const {
    if (lane >= m_columns.size() || metric >= m_columns[lane].cells.size()) {
        return nullptr;
    }
    return m_columns[lane].cells[metric];
}

QWidget *ArenaMetricsTable::header(std::size_t lane) const {
    return lane < m_columns.size() ? m_columns[lane].header : nullptr;
}

// The scroll bar policy doubles as the stored state: fit() switches it between always on and
// always off.
bool ArenaMetricsTable::scrolls() const {
    return m_scroll->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}

void ArenaMetricsTable::refresh() {
    const auto &lanes = m_controller.state().lanes;
    // Surplus columns go from the back, so the remaining ones keep their position and grid column.
    // Going from four lanes to two deletes columns 3 and 2 and leaves 0 and 1 in place, to be
    // filled again below.
    while (m_columns.size() > lanes.size()) {
        auto &column = m_columns.back();
        // The tile and the name are children of the header and go with it. The cells are children
        // of m_grid, so they are deleted one by one.
        delete column.header;
        for (auto *cellLabel : column.cells) {
            delete cellLabel;
        }
        m_columns.pop_back();
    }
    const auto rows = metrics(false);
    while (m_columns.size() < lanes.size()) {
        // Grid column 0 belongs to the metric labels, so the first lane gets column 1.
        const int at = static_cast<int>(m_columns.size()) + 1;
        Column column;
        column.header = new QWidget(m_grid);
        column.header->setMinimumWidth(56);
        design::ZorvaAccessible::mark(column.header, design::ZorvaAccessible::Kind::heading);
        auto *stack = new QVBoxLayout(column.header);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(design::pixels(design::ZorvaSpace::xxs));
        column.tile = new ArenaLaneTile(26, column.header);
        stack->addWidget(column.tile, 0, Qt::AlignHCenter);
        column.name = arenaMetricsTable::plainLabel(design::ZorvaFont::micro(), column.header);
        arenaMetricsTable::tint(column.name, design::ZorvaColor::textSecondary);
        stack->addWidget(column.name, 0, Qt::AlignHCenter);
        m_layout->addWidget(column.header, 0, at, Qt::AlignRight | Qt::AlignBottom);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto *value = arenaMetricsTable::plainLabel(design::ZorvaFont::metricSmall(), m_grid);
            design::ZorvaAccessible::mark(value, design::ZorvaAccessible::Kind::element);
            m_layout->addWidget(value, static_cast<int>(i) + 1, at,
                                Qt::AlignRight | Qt::AlignVCenter);
            column.cells.push_back(value);
        }
        m_columns.push_back(column);
    }
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        refreshLane(i);
    }
    fit();
}

// Rewrites one lane's column in place without creating cells. A position outside the lanes or the
// columns is ignored, which covers a lane list that has changed before refresh() has matched the
// columns to it.
void ArenaMetricsTable::refreshLane(std::size_t position) {
    const auto &lanes = m_controller.state().lanes;
    if (position >= lanes.size() || position >= m_columns.size()) {
        return;
    }
    const auto &lane = lanes[position];
    const bool hidden = m_controller.isBlindHidden();
    const auto name = ArenaLaneName::of(m_library, lane, hidden);
    const auto full = QString::fromStdString(name.label);
    auto &column = m_columns[position];
    column.tile->set(lane, hidden, name.vendor);
    // The narrow header shows a shortened name, while the accessible names of the header and the
    // cells carry the full label.
    column.name->setText(QString::fromStdString(shortName(name.label)));
    column.header->setAccessibleName(full);
    // The cells were created from metrics(false), yet are filled by index from metrics(hidden).
    // Both lists must therefore agree in length and order, or a value would land in the wrong row
    // or beyond the cells.
    const auto rows = metrics(hidden);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto value = rows[i].value(lane);
        auto *label = column.cells[i];
        // A missing value appears as a dash in the fainter colour, and is spoken as "not
        // available" because a dash says little when read aloud.
        label->setText(value ? QString::fromStdString(*value) : QStringLiteral("—"));
        arenaMetricsTable::tint(label, value ? design::ZorvaColor::textPrimary
                                             : design::ZorvaColor::textTertiary);
        label->setAccessibleName(full + QStringLiteral(", ") +
                                 QString::fromStdString(rows[i].label));
        design::ZorvaAccessible::setValue(label, value ? QString::fromStdString(*value)
                                                       : QStringLiteral("not available"));
    }
}

void ArenaMetricsTable::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fit();
}

bool ArenaMetricsTable::eventFilter(QObject *watched, QEvent *event) {
    // The scroll area takes its width after the table's own resize: the bar follows it.
    if (watched == m_scroll && event->type() == QEvent::Resize) {
        fit();
    }
    // The base class result is passed on, so the scroll area still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// Turns the bar on when the grid is wider than the area, and adds the bar's height so that it does
// not cover the last row. A grid of 400 by 120 in an area 300 wide, with a bar 14 high, gives a
// height of 134; at 400 wide the bar goes and the height is 120. Setting the height can resize the
// area and bring eventFilter() back here, but the choice rests on width alone, so the second pass
// sets the same height and it settles.
void ArenaMetricsTable::fit() {
    const int natural = m_grid->sizeHint().width();
    // Framed by nothing and never scrolled vertically, the area is as wide as what it shows.
    const bool fits = natural <= m_scroll->width() || m_scroll->width() == 0;
    m_scroll->setHorizontalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
    const int bar = fits ? 0 : m_scroll->horizontalScrollBar()->sizeHint().height();
    m_scroll->setFixedHeight(m_grid->sizeHint().height() + bar);
}

} // namespace zorva::ui
