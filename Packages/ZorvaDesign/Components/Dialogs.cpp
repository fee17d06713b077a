/*
 * Builds and opens two window-modal dialogs without blocking: each function returns at once, and
 * the answer arrives later through the callback it was given. Cancelling runs no callback. Child
 * widgets and connections hang on the dialog, which deletes itself on closing, so a caller that
 * keeps the returned pointer must not use it after that.
 */
#include "ZorvaDesign/Components/Dialogs.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace zorva::design {

QMessageBox *confirmAction(QWidget *parent, const QString &title, const QString &message,
                           const QString &confirmTitle, ConfirmKind kind,
                           std::function<void()> confirm, const ConfirmLook &look) {
    auto *box = new QMessageBox(parent);
    const auto named = [&look](const char *part) {
        return look.name.isEmpty() ? QString::fromLatin1(part)
                                   : look.name + QLatin1Char('-') + QString::fromLatin1(part);
    };
    // Without a name the box itself stays unnamed, while its buttons still get their plain part
    // names.
    if (!look.name.isEmpty()) {
        box->setObjectName(named("confirmation"));
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(look.warning ? QMessageBox::Warning : QMessageBox::NoIcon);
    // Plain text keeps markup characters in the title, such as those in a file name, from being
    // interpreted.
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    box->setWindowTitle(title);
    QPushButton *yes =
        box->addButton(confirmTitle, kind == ConfirmKind::destructive ? QMessageBox::DestructiveRole
                                                                      : QMessageBox::AcceptRole);
    yes->setObjectName(named("confirm"));
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(named("cancel"));
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    // With the box as context the connection, and the callback it holds, ends when the box is
    // destroyed.
    QObject::connect(yes, &QPushButton::clicked, box, std::move(confirm));
    box->open();
    return box;
}

QDialog *promptForText(QWidget *parent, const QString &title, const QString &label,
                       const QString &initial, const QString &acceptTitle,
                       std::function<void(const QString &)> accept, const PromptLook &look) {
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    auto *caption = new QLabel(label, dialog);
    caption->setTextFormat(Qt::PlainText);
    caption->setWordWrap(true);
    auto *field = new QLineEdit(initial, dialog);
    field->setObjectName(QStringLiteral("prompt-field"));
    field->setPlaceholderText(look.placeholder);
    field->selectAll();
    caption->setBuddy(field);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *ok = buttons->addButton(acceptTitle, QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("accept"));
    ok->setDefault(true);
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Push buttons in a dialog are auto-default, so Cancel would take over Return whenever it had
    // the focus; switching that off leaves the accepting button as the default.
    cancel->setAutoDefault(false);
    column->addWidget(caption);
    column->addWidget(field);
    column->addWidget(buttons);
    // The blank flag is copied because look is a reference that may be gone by the time the user
    // types. With it false, a field holding two spaces trims to nothing and disables the button;
    // "a" enables it.
    const auto follow = [ok, field, blank = look.acceptsBlank] {
        ok->setEnabled(blank || !field->text().trimmed().isEmpty());
    };
    // textChanged does not fire for the text the field was built with, so the first state is set
    // by hand.
    follow();
    QObject::connect(field, &QLineEdit::textChanged, ok, follow);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The callback runs before the dialog closes, while the field can still be read. With blanks
    // accepted it may receive an empty string.
    QObject::connect(ok, &QPushButton::clicked, dialog,
                     [dialog, field, accept = std::move(accept)] {
                         accept(field->text().trimmed());
                         dialog->accept();
                     });
    dialog->open();
    return dialog;
}

} // namespace zorva::design
