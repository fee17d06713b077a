#include "ZorvaUI/Agents/AgentViewParts.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QPainter>
#include <QVBoxLayout>

namespace zorva::ui {

QVBoxLayout *agentColumn(QWidget *owner, double spacing) {
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(spacing));
    return layout;
}

void clearLater(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

AgentRule::AgentRule(QWidget *parent)
    : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AgentRule::paintEvent(QPaintEvent *) {
    QPainter(this).fillRect(rect(), design::ZorvaColor::stroke.resolve(
                                        design::ZorvaAppearance::of(this).colorScheme()));
}

} // namespace zorva::ui
