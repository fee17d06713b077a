/*
 * Hands each text on as one signal, unqueued and unfiltered.
 */
#include "ZorvaUI/Shared/Announcer.hpp"

namespace zorva::ui {

void Announcer::announce(const QString &text) {
    Q_EMIT announced(text);
}

} // namespace zorva::ui
