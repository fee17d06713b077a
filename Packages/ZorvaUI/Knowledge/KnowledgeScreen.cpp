#include "ZorvaUI/Knowledge/KnowledgeScreen.hpp"

#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"

namespace zorva::ui {

KnowledgeScreen::KnowledgeScreen(AppModel &, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("knowledge-screen"));
    design::zorvaBackdrop(this, 0.35);
}

} // namespace zorva::ui
