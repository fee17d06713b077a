/*
 * Builds a window-modal password prompt whose outcome leaves through one of two callbacks or
 * through neither. OK moves the submit callback out and passes it the password, a rejection runs
 * the cancel callback, and dismiss() empties both so that closing is silent. The two members act
 * as one-shot slots: whichever path runs first clears them, so a later close signal finds nothing
 * to call.
 */
#include "ZorvaUI/Lab/SettingsLab/LockPasswordDialog.hpp"

#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shell/Lock/PasswordField.hpp"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {

LockPasswordDialog::LockPasswordDialog(const QString &reason,
                                       std::function<void(SecretBuffer)> submit,
                                       std::function<void()> cancel, QWidget *parent)
    : QDialog(parent)
    , m_submit(std::move(submit))
    , m_cancel(std::move(cancel)) {
    setObjectName(QStringLiteral("settings-lock-dialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(reason);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(design::margins(design::ZorvaSpace::lg));
    column->setSpacing(design::pixels(design::ZorvaSpace::md));
    auto *heading = new design::ZorvaText(reason, design::ZorvaFont::headline(),
                                          design::ZorvaColor::textPrimary, this);
    heading->setObjectName(QStringLiteral("settings-lock-reason"));
    column->addWidget(heading);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("settings-lock-password"));
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setAccessibleName(tr("Login password"));
    m_field->setPlaceholderText(tr("Login password"));
    m_field->setMinimumWidth(240);
    column->addWidget(m_field);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("settings-lock-confirm"));
    ok->setDefault(true);
    QPushButton *cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    cancelButton->setObjectName(QStringLiteral("settings-lock-cancel"));
    cancelButton->setAutoDefault(false);
    column->addWidget(buttons);
    // The callback and the password are in locals before accept() closes the dialog, so the call
    // afterwards needs nothing from the dialog, which deletes itself on closing. Clearing m_cancel
    // first keeps a rejection that follows from also reporting a cancel.
    connect(ok, &QPushButton::clicked, this, [this] {
        auto submitted = std::exchange(m_submit, nullptr);
        m_cancel = nullptr;
        SecretBuffer password = takePassword(*m_field);
        accept();
        if (submitted) {
            submitted(std::move(password));
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The exchange empties m_cancel before the call, so a callback that leads back into dismiss()
    // cannot run it a second time.
    connect(this, &QDialog::rejected, this, [this] {
        m_submit = nullptr;
        if (auto cancelled = std::exchange(m_cancel, nullptr)) {
            cancelled();
        }
    });
    m_field->setFocus(Qt::OtherFocusReason);
}

// reject() emits rejected, whose handler would run m_cancel, so both callbacks have to be emptied
// first.
void LockPasswordDialog::dismiss() {
    m_submit = nullptr;
    m_cancel = nullptr;
    m_field->clear();
    reject();
}

} // namespace zorva::ui
