#pragma once

#include "ZorvaUI/Shell/BootFailure.hpp"

#include <QPointer>
#include <QWidget>

class QMessageBox;

namespace zorva::ui {

// A failed boot in one sentence, with "Try again" and, for a damaged database only, a fresh
// start behind a window-modal confirmation (Escape cancels it).
class BootFailureView final : public QWidget {
    Q_OBJECT

public:
    explicit BootFailureView(BootFailure failure, QWidget *parent = nullptr);

    [[nodiscard]] const BootFailure &failure() const noexcept { return m_failure; }
    // True while the fresh-start confirmation is shown.
    [[nodiscard]] bool confirming() const;
    [[nodiscard]] QMessageBox *confirmation() const;

Q_SIGNALS:
    void retry();
    void startFresh();

private:
    void confirmStartFresh();

    BootFailure m_failure;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace zorva::ui
