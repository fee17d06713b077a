#pragma once

// The two small dialogs every screen asks with: a confirmation of an action and a prompt for one
// line of text. Both are window-modal, open at once and delete themselves on closing; Escape
// cancels either.

#include <QString>

#include <functional>

class QMessageBox;
class QDialog;
class QWidget;

namespace zorva::design {

enum class ConfirmKind {
    plain,       // an action that changes nothing irreversibly
    destructive, // deletes or discards: the confirming button says so
};

// How a confirmation presents itself beyond its texts.
struct ConfirmLook {
    // Names the box "<name>-confirmation" and its buttons "<name>-confirm" and "<name>-cancel";
    // without one the buttons are "confirm" and "cancel".
    QString name;
    // A warning sign beside the texts, for what cannot be undone or weakens protection.
    bool warning = false;
};

// Asks `title` with `message` below it; `confirm` runs when the `confirmTitle` button is
// pressed. Cancel is the default button, so Return never confirms by accident.
QMessageBox *confirmAction(QWidget *parent, const QString &title, const QString &message,
                           const QString &confirmTitle, ConfirmKind kind,
                           std::function<void()> confirm, const ConfirmLook &look = {});

// How a prompt presents itself beyond its texts.
struct PromptLook {
    // Shown in the empty field.
    QString placeholder;
    // Accepting stays possible with a blank text, for a caller that checks the text itself.
    bool acceptsBlank = false;
};

// Asks for one line of text, starting from `initial` (selected); `accept` gets the trimmed text
// when the `acceptTitle` button (the default, so Return accepts) is pressed; it stays disabled
// while the text is blank unless the look accepts blanks. The field is named "prompt-field",
// the buttons "accept" and "cancel".
QDialog *promptForText(QWidget *parent, const QString &title, const QString &label,
                       const QString &initial, const QString &acceptTitle,
                       std::function<void(const QString &)> accept, const PromptLook &look = {});

} // namespace zorva::design
