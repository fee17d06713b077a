/*
 * Turns a list of capabilities into a row of symbols and one spoken value. The work is done once,
 * in the constructor: an empty list ends it early with a hidden widget that has no layout,
 * otherwise the symbols and the titles are gathered in the same loop and so keep the same order.
 */
#include "ZorvaUI/Models/Support/CapabilityGlyphs.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QHBoxLayout>

#include <cmath>

namespace zorva::ui {

CapabilityGlyphs::CapabilityGlyphs(std::vector<BackedCapability> capabilities, QWidget *parent)
    : QWidget(parent)
    , m_capabilities(std::move(capabilities)) {
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    if (m_capabilities.empty()) {
        design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::hidden);
        // A layout gives a hidden widget no room, and an explicit hide also holds when the parent
        // is shown later.
        hide();
        return;
    }
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::element);
    setAccessibleName(QStringLiteral("Capabilities"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::sm));
    const double side = std::round(design::ZorvaFont::caption().pointSizeF());
    QStringList titles;
    for (const BackedCapability &capability : m_capabilities) {
        auto *glyph = new design::SymbolImage(QString::fromStdString(capability.symbol), side,
                                              design::ZorvaColor::textSecondary, this);
        glyph->setObjectName(QString::fromStdString(capability.id));
        row->addWidget(glyph, 0, Qt::AlignVCenter);
        titles.push_back(QString::fromStdString(capability.title));
    }
    // Reasoning and vision together are read as "Reasoning, Vision".
    design::ZorvaAccessible::setValue(this, titles.join(QStringLiteral(", ")));
}

} // namespace zorva::ui
