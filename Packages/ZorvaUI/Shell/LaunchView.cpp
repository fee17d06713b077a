/*
 * Lays a starfield and a centred glyph over each other by giving both the one cell of a
 * margin-free grid.
 */
#include "ZorvaUI/Shell/LaunchView.hpp"

#include "ZorvaDesign/Identity/Starfield.hpp"
#include "ZorvaDesign/Identity/ZorvaGlyph.hpp"

#include <QGridLayout>

namespace zorva::ui {

LaunchView::LaunchView(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("launch"));
    setAccessibleName(QStringLiteral("TEVK Zorva is starting"));
    auto *sky = new design::Starfield(0.8, false, 7, this);
    // Created after the sky, as later siblings are painted over earlier ones.
    auto *mark = new design::ZorvaGlyph(std::nullopt, false, this);
    mark->setFixedSize(markSide, markSide);
    auto *layers = new QGridLayout(this);
    layers->setContentsMargins(0, 0, 0, 0);
    layers->addWidget(sky, 0, 0);
    layers->addWidget(mark, 0, 0, Qt::AlignCenter);
}

} // namespace zorva::ui
