/*
 * The "*" pattern lets every file through, and the option hides it from the filter's label.
 */
#include "ZorvaUI/Shared/FileDialogKinds.hpp"

#include <QFileDialog>

namespace zorva::ui {

void offerFileKinds(QFileDialog &dialog, const QString &kinds) {
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(kinds + QStringLiteral(" (*)"));
}

} // namespace zorva::ui
