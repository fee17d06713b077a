/*
 * Builds a one-line heading row from a title, a gap and an optional detail, leaving all
 * positioning to the layout.
 */
#include "ZorvaDesign/Components/SectionTitle.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QHBoxLayout>

namespace zorva::design {

SectionTitle::SectionTitle(const QString &title, std::optional<QString> detail, QWidget *parent)
    : QWidget(parent)
    , m_title(new ZorvaText(title, ZorvaFont::headline(), ZorvaColor::textPrimary, this)) {
    m_title->setMaxLines(1);
    ZorvaAccessible::mark(m_title, ZorvaAccessible::Kind::heading);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_title, 0, Qt::AlignBottom);
    // The fixed spacing is the smallest gap; the stretch takes up spare width and pushes the
    // detail to the trailing edge.
    row->addSpacing(pixels(ZorvaSpace::sm));
    row->addStretch(1);
    // Without a detail m_detail stays null, and detailText returns that.
    if (detail) {
        m_detail = new ZorvaText(*detail, ZorvaFont::footnote(), ZorvaColor::textTertiary, this);
        m_detail->setMaxLines(1);
        row->addWidget(m_detail, 0, Qt::AlignBottom);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

} // namespace zorva::design
