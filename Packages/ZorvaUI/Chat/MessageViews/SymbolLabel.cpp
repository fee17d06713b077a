/*
 * Lays out a symbol and a text side by side and presents them to assistive technology as a single
 * element named by the text.
 */
#include "ZorvaUI/Chat/MessageViews/SymbolLabel.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>

namespace zorva::ui {

SymbolLabel::SymbolLabel(const QString &symbol, const QString &text, const QFont &font,
                         design::DynamicColor color, QWidget *parent)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::s6));
    // The symbol grows with the font: a line height of 20 gives a side of 18.
    const double side = QFontMetricsF(font).height() * 0.9;
    auto *image = new design::SymbolImage(symbol, side, color, this);
    design::ZorvaAccessible::mark(image, design::ZorvaAccessible::Kind::hidden);
    // Top alignment keeps the symbol by the first line when the text wraps.
    row->addWidget(image, 0, Qt::AlignTop);
    m_text = new design::ZorvaText(text, font, color, this);
    row->addWidget(m_text, 1);
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::element);
    setAccessibleName(text);
}

QString SymbolLabel::text() const {
    return m_text->text();
}

} // namespace zorva::ui
