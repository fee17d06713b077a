/*
 * Lays out a symbol and a one-line title in a row; the symbol's size comes from the title's font
 * at construction, and later changes replace symbol, text and colour but not the font.
 */
#include "ZorvaUI/Models/Hub/TightLabel.hpp"

#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>

namespace zorva::ui {

TightLabel::TightLabel(const QString &symbol, const QString &title, const QFont &font,
                       design::DynamicColor color, QWidget *parent)
    : QWidget(parent)
    // The small image scale: the symbol a little under the text's cap height.
    , m_icon(new design::SymbolImage(symbol, QFontMetricsF(font).height() * 0.8, color, this))
    , m_title(new design::ZorvaText(title, font, color, this)) {
    m_title->setMaxLines(1);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    // The stretch of 1 gives the title the spare width; the symbol takes none.
    row->addWidget(m_title, 1, Qt::AlignVCenter);
    setAccessibleName(title);
}

void TightLabel::setContent(const QString &symbol, const QString &title,
                            design::DynamicColor color) {
    m_icon->setSymbol(symbol);
    m_icon->setColor(color);
    m_title->setText(title);
    m_title->setColor(color);
    // The accessible name does not follow the title by itself; without this a screen reader would
    // announce the old one.
    setAccessibleName(title);
}

} // namespace zorva::ui
