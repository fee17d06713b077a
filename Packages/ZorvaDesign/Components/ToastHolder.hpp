#pragma once

#include "ZorvaDesign/Components/Toast.hpp"

#include <QObject>

#include <optional>

namespace zorva::design {

// Holds the one optional toast and signals each change; its owner (the application model)
// sets it, the toast host shows and clears it.
class ToastHolder : public QObject {
    Q_OBJECT

public:
    explicit ToastHolder(QObject *parent = nullptr)
        : QObject(parent) {}

    [[nodiscard]] const std::optional<Toast> &toast() const { return m_toast; }
    void setToast(std::optional<Toast> toast);
    void show(const QString &text, Toast::Kind kind) { setToast(Toast(text, kind)); }
    void clear() { setToast(std::nullopt); }

Q_SIGNALS:
    void toastChanged();

private:
    std::optional<Toast> m_toast;
};

} // namespace zorva::design
