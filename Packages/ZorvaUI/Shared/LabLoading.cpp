/*
 * Shows a busy indicator with a line of text beside it, centred in the width available. The same
 * text names the widget and is handed to the indicator.
 */
#include "ZorvaUI/Shared/LabLoading.hpp"

#include "ZorvaDesign/Components/BusyIndicator.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QHBoxLayout>

namespace zorva::ui {

LabLoading::LabLoading(const QString &text, QWidget *parent)
    : QWidget(parent) {
    setMinimumHeight(smallestHeight);
    // Claims the full width, which gives the stretches at both ends room to share equally; without
    // either one the content would move off centre.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(text);
    auto *row = new QHBoxLayout(this);
    row->setSpacing(design::pixels(design::ZorvaSpace::md));
    row->addStretch();
    row->addWidget(new design::BusyIndicator(text, this), 0, Qt::AlignVCenter);
    m_text = new design::ZorvaText(text, design::ZorvaFont::subheadline(),
                                   design::ZorvaColor::textSecondary, this);
    m_text->setMaxLines(1);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    row->addStretch();
}

} // namespace zorva::ui
