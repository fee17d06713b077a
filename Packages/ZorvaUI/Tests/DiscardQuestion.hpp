#pragma once

// The question a form with unsaved input asks before it goes.
#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace zorva::ui::testing {

// "Discard your changes?" while it shows, or null.
inline QMessageBox *discardQuestion() {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget);
            box != nullptr && box->isVisible() &&
            box->text() == QStringLiteral("Discard your changes?")) {
            return box;
        }
    }
    return nullptr;
}

} // namespace zorva::ui::testing
