#include "ZorvaCore/Support/HandOff.hpp"

#ifdef ZORVA_THREAD_SANITIZER

#include <mutex>

namespace zorva::core::detail {

namespace {

// Recursive: a hand-off drops the moved-from husks of what it queued, and each takes over.
// Never destroyed: a step still queued at exit is dropped, and takes over, after statics go.
std::recursive_mutex &handOffLock() noexcept {
    static auto *const lock = new std::recursive_mutex;
    return *lock;
}

} // namespace

void lockHandOff() noexcept {
    handOffLock().lock();
}
void unlockHandOff() noexcept {
    handOffLock().unlock();
}

} // namespace zorva::core::detail

#endif
