/*
 * Shows a failed boot as a message over a starfield, with buttons that lead to signals; the work
 * of retrying or starting afresh is left to whoever listens. A click on retry emits its signal
 * directly. The fresh start first opens a confirmation box, and its signal goes out only through
 * that box's action.
 */
#include "ZorvaUI/Shell/BootFailureView.hpp"

#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Identity/Starfield.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QGridLayout>
#include <QMessageBox>
#include <QVBoxLayout>

namespace zorva::ui {

BootFailureView::BootFailureView(BootFailure failure, QWidget *parent)
    : QWidget(parent)
    , m_failure(std::move(failure)) {
    setObjectName(QStringLiteral("boot-failure"));
    auto *actions = new QWidget;
    auto *buttons = new QVBoxLayout(actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(design::pixels(design::ZorvaSpace::md));
    auto *retryButton = new design::ZorvaButton(QStringLiteral("Try again"),
                                                design::ZorvaPrimaryButtonStyle{}, actions);
    retryButton->setObjectName(QStringLiteral("boot-retry"));
    connect(retryButton, &QAbstractButton::clicked, this, &BootFailureView::retry);
    buttons->addWidget(retryButton, 0, Qt::AlignHCenter);
    // The newer and other kinds get the retry button alone.
    if (m_failure.kind == BootFailure::Kind::damaged) {
        auto *fresh = new design::ZorvaButton(QStringLiteral("Start with a new database"),
                                              design::ZorvaSecondaryButtonStyle{}, actions);
        fresh->setObjectName(QStringLiteral("boot-start-fresh"));
        connect(fresh, &QAbstractButton::clicked, this, &BootFailureView::confirmStartFresh);
        buttons->addWidget(fresh, 0, Qt::AlignHCenter);
    }

    // Both layers share one grid cell, and a sibling made later is drawn on top, so the sky has to
    // be created before the message.
    auto *sky = new design::Starfield(1.0, false, 7, this);
    auto *state = new design::EmptyStateView(QStringLiteral("exclamationmark.triangle"),
                                             QStringLiteral("TEVK Zorva could not open its data"),
                                             m_failure.message, actions, this);
    auto *layers = new QGridLayout(this);
    layers->setContentsMargins(0, 0, 0, 0);
    layers->addWidget(sky, 0, 0);
    // The alignment keeps the message at its own size in the middle, while the sky, added without
    // one, fills the cell.
    layers->addWidget(state, 0, 0, Qt::AlignCenter);
}

bool BootFailureView::confirming() const {
    // The guarded pointer turns null by itself when the box is destroyed, so no handler has to
    // reset it.
    return !m_confirmation.isNull();
}

QMessageBox *BootFailureView::confirmation() const {
    return m_confirmation;
}

void BootFailureView::confirmStartFresh() {
    // While a box exists, another click does nothing, so two confirmations cannot be open at once.
    if (m_confirmation) {
        return;
    }
    // The queued signal is dropped if this view is destroyed before the event loop delivers it.
    m_confirmation = design::confirmAction(
        this, QStringLiteral("Start with a new database?"),
        QStringLiteral("Your conversations will not be visible in the new database. The damaged "
                       "file stays on this device, renamed, so it can be recovered later."),
        QStringLiteral("Start fresh and keep the damaged file"), design::ConfirmKind::plain,
        [this] {
            // After the box has closed: the fresh start replaces this view.
            QMetaObject::invokeMethod(this, &BootFailureView::startFresh, Qt::QueuedConnection);
        },
        {.name = QStringLiteral("boot-start-fresh"), .warning = true});
}

} // namespace zorva::ui
