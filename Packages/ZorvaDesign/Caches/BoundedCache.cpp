/*
 * Holds the debug-build thread check behind GUI-thread caches; before a QCoreApplication exists
 * there is no thread to compare with, so it passes.
 */
#include "ZorvaDesign/Caches/BoundedCache.hpp"

#include <QCoreApplication>
#include <QThread>

namespace zorva::design::cacheDetail {

#ifndef QT_NO_DEBUG
void checkGuiThread() {
    Q_ASSERT_X(QCoreApplication::instance() == nullptr ||
                   QThread::currentThread() == QCoreApplication::instance()->thread(),
               "BoundedCache", "a GUI-thread cache used off the GUI thread");
}
#endif

} // namespace zorva::design::cacheDetail
