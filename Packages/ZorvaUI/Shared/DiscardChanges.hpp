#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace zorva::ui {

// "Discard your changes?" over a form about to go with unsaved input: "Discard changes" runs
// `discard`, "Keep editing" keeps the form as it is. The box and its buttons are named after
// `name` ("<name>-confirmation", "<name>-confirm", "<name>-cancel").
QMessageBox *askToDiscardChanges(QWidget *parent, const QString &name,
                                 std::function<void()> discard);

} // namespace zorva::ui
