// The screen's sheets and confirmation dialogs, each on screen exactly while its state says so.

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/CodeCompareSheet/CodeCompareSheet.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace zorva::ui {

// Puts the content in a new sheet, records it in slot and lets the sheet's end write back to the
// state through reset. The handler keeps the slot's address, not a copy, so slot has to be a
// member that lives as long as the screen; the connection itself ends with the screen.
ZorvaSheet *ChatScreen::openSheet(QPointer<ZorvaSheet> &slot, QWidget *content,
                                  std::function<void(State &)> reset) {
    ZorvaSheet *sheet = zorvaSheet(this, content);
    slot = sheet;
    QPointer<ZorvaSheet> *where = &slot;
    connect(sheet, &QDialog::finished, this, [this, where, sheet, reset = std::move(reset)] {
        // A sheet that is no longer in its slot was closed by closeSheet or has a successor. Its
        // end must not reset a state that may already describe the next sheet.
        if (*where != sheet) {
            return;
        }
        *where = nullptr;
        // The slot is emptied before the state changes, so code that reacts to the change finds no
        // sheet left to close.
        change(reset);
    });
    return sheet;
}

// Closes a sheet on the state's behalf. The slot is emptied before close(), so the finished
// handler from openSheet sees a mismatch and leaves the state alone.
void ChatScreen::closeSheet(QPointer<ZorvaSheet> &slot) {
    if (ZorvaSheet *sheet = slot) {
        slot = nullptr;
        sheet->close();
    }
}

// Brings one slot in line with the state. With a sheet open and both shown and replace true, the
// old sheet closes first, which empties the slot, and make then builds the new one. The result of
// make goes unused because openSheet fills the slot itself.
void ChatScreen::syncSheet(QPointer<ZorvaSheet> &slot, bool shown, bool replace,
                           const std::function<ZorvaSheet *()> &make) {
    if (slot && (!shown || replace)) {
        closeSheet(slot);
    }
    if (shown && !slot) {
        make();
    }
}

ZorvaSheet *ChatScreen::makeModelPicker() {
    auto *picker = new ModelPickerSheet(
        m_app, m_chat.conversation().model, tr("Model for this chat"),
        [chat = &m_chat](const core::ModelRef &model) { (void)chat->switchModel(model); });
    return openSheet(m_modelPickerSheet, picker, [](State &s) { s.showModelPicker = false; });
}

ZorvaSheet *ChatScreen::makeRegeneratePicker() {
    // Needs regenerateTarget to be set. The ID is copied here, so the callback still has it after
    // the sheet's end has reset the state.
    const IdentifiedString item{*m_state.regenerateTarget};
    auto *picker = new ModelPickerSheet(m_app, m_chat.conversation().model, tr("Regenerate with"),
                                        [chat = &m_chat, item](const core::ModelRef &model) {
                                            (void)chat->regenerate(item.value, model);
                                        });
    return openSheet(m_regenerateSheet, picker, [](State &s) { s.regenerateTarget.reset(); });
}

ZorvaSheet *ChatScreen::makeCompareSheet() {
    // Needs comparison to be set; the optional is dereferenced without a check.
    const CodeComparison &comparison = *m_state.comparison;
    auto *content =
        new CodeCompareSheet(m_app.jobs(), comparison.old, comparison.new_, comparison.language);
    return openSheet(m_compareSheet, content, [](State &s) { s.comparison.reset(); });
}

// Opens a dialog when its state is set and none is up, and closes it when the state has been
// cleared. Calling it again with the same state does nothing.
void ChatScreen::syncDialogs() {
    if (m_state.confirmUpload && !m_uploadDialog) {
        const QString provider =
            QString::fromStdString(providerName(m_chat.library(), m_chat.conversation().model));
        const QString device = QString::fromUtf8(core::DeviceName::noun);
        m_uploadDialog = design::confirmAction(
            this, tr("Send attachments to %1?").arg(provider),
            tr("The files you attached will leave this %2 and be processed by %1 under its own "
               "terms. On-device models keep attachments on this %2.")
                .arg(provider, device),
            tr("Send to %1").arg(provider), design::ConfirmKind::plain, [this] {
                // performSend is handed over as the follow-up to storing the consent, so the
                // message is not sent straight from the click.
                afterFinish(rememberUploadConsent(m_app, m_chat.conversation().model.provider),
                            *this, [this] { performSend(); });
            });
        m_uploadDialog->setObjectName(QStringLiteral("upload-consent"));
        connect(m_uploadDialog, &QDialog::finished, this,
                [this] { change([](State &s) { s.confirmUpload = false; }); });
    } else if (!m_state.confirmUpload && m_uploadDialog) {
        m_uploadDialog->close();
    }
    if (m_state.confirmDelete && !m_deleteDialog) {
        m_deleteDialog = design::confirmAction(
            this, tr("Delete this message and everything after it?"),
            tr("Other versions of earlier turns are kept."), tr("Delete"),
            design::ConfirmKind::destructive,
            // The dialog's closing clears confirmDelete before this runs.
            [chat = &m_chat, id = *m_state.confirmDelete] { (void)chat->deleteFrom(id); });
        m_deleteDialog->setObjectName(QStringLiteral("delete-confirmation"));
        connect(m_deleteDialog, &QDialog::finished, this,
                [this] { change([](State &s) { s.confirmDelete.reset(); }); });
    } else if (!m_state.confirmDelete && m_deleteDialog) {
        m_deleteDialog->close();
    }
}

} // namespace zorva::ui
