/*
 * Shows one budget figure in parts that are created once and then refilled. The constructor and
 * setContent both store the content and end in apply, which pushes it into the figure, the bar,
 * the detail line and the accessible value together, so what is seen and what is spoken stay in
 * step.
 */
#include "ZorvaUI/Agents/AgentMeterTile.hpp"

#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaProgressBar.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QVBoxLayout>

namespace zorva::ui {

// With the value "3 of 10" and the detail "7 left" this gives "3 of 10, 7 left"; without a detail
// there is no trailing comma.
QString AgentMeterTile::spokenValue(const Content &content) {
    QString spoken = content.value.value_or(QStringLiteral("not available yet"));
    if (content.detail) {
        spoken += QStringLiteral(", ") + *content.detail;
    }
    return spoken;
}

// The figure reads m_content, since the parameter has already been moved from; m_content must
// therefore stay declared before m_figure.
AgentMeterTile::AgentMeterTile(Content content, QWidget *parent)
    : QWidget(parent)
    , m_content(std::move(content))
    , m_figure(new design::MetricTile(m_content.label, std::nullopt, std::nullopt, m_content.symbol,
                                      this))
    , m_bar(new design::ZorvaProgressBar(0, this))
    , m_detail(new design::ZorvaText(QString(), design::ZorvaFont::micro(),
                                     design::ZorvaColor::textTertiary, this)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::xs));
    column->addWidget(m_figure);
    column->addWidget(m_bar);
    column->addWidget(m_detail);
    column->addStretch(1);
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::element);
    apply();
}

void AgentMeterTile::setContent(Content content) {
    if (content == m_content) {
        return;
    }
    m_content = std::move(content);
    apply();
}

void AgentMeterTile::apply() {
    setAccessibleName(m_content.label);
    design::ZorvaAccessible::setValue(this, spokenValue(m_content));
    m_figure->setValue(m_content.value);
    m_bar->setVisible(m_content.fraction.has_value());
    // The 0 clears the previous fraction from a bar that is now hidden.
    m_bar->setFraction(m_content.fraction.value_or(0));
    m_detail->setVisible(m_content.detail.has_value());
    m_detail->setText(m_content.detail.value_or(QString()));
}

} // namespace zorva::ui
