#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"

namespace zorva::ui {

QWidget *ChatScreen::makeComposer() {
    // The composer's place under the divider; the composer itself plugs in here.
    auto *place = new QWidget(this);
    place->setObjectName(QStringLiteral("composer"));
    place->setMinimumHeight(56);
    return place;
}

} // namespace zorva::ui
