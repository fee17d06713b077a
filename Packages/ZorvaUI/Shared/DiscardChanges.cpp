/*
 * Builds on the shared destructive confirmation and changes only the wording of its cancel button.
 */
#include "ZorvaUI/Shared/DiscardChanges.hpp"

#include "ZorvaDesign/Components/Dialogs.hpp"

#include <QAbstractButton>
#include <QMessageBox>

#include <utility>

namespace zorva::ui {

QMessageBox *askToDiscardChanges(QWidget *parent, const QString &name,
                                 std::function<void()> discard) {
    QMessageBox *box =
        design::confirmAction(parent, QStringLiteral("Discard your changes?"), QString(),
                              QStringLiteral("Discard changes"), design::ConfirmKind::destructive,
                              std::move(discard), design::ConfirmLook{name});
    // The button is found by object name, "form-cancel" for the name "form"; if none matches, the
    // box keeps the label it came with.
    if (auto *keep = box->findChild<QAbstractButton *>(name + QStringLiteral("-cancel"))) {
        keep->setText(QStringLiteral("Keep editing"));
    }
    return box;
}

} // namespace zorva::ui
