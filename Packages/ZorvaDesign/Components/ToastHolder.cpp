/*
 * Stores the new toast before signalling; setting an equal one signals nothing.
 */
#include "ZorvaDesign/Components/ToastHolder.hpp"

namespace zorva::design {

void ToastHolder::setToast(std::optional<Toast> toast) {
    if (toast == m_toast) {
        return;
    }
    m_toast = std::move(toast);
    Q_EMIT toastChanged();
}

} // namespace zorva::design
