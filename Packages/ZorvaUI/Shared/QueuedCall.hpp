#pragma once

#include "ZorvaCore/Support/HandOff.hpp"

#include <QMetaObject>
#include <QObject>

#include <utility>

namespace zorva::ui {

// Runs `step` on `receiver`'s thread from its event loop, after what was posted to it before;
// Qt drops it unrun when the receiver has gone by then. Any thread; never runs `step` at once.
// What the caller did before is seen by `step`, ThreadSanitizer included (see HandOff.hpp).
template <class Step>
void postTo(QObject &receiver, Step step) {
    core::handOver([&] {
        QMetaObject::invokeMethod(&receiver, core::takingOver(std::move(step)),
                                  Qt::QueuedConnection);
    });
}

} // namespace zorva::ui
