#pragma once

#include "ZorvaUI/Chat/Composer/ComposerBinding.hpp"
#include "ZorvaUI/Shared/ImageCodec.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <vector>

class QMenu;

namespace zorva::design {
class SymbolButton;
class ZorvaBadge;
} // namespace zorva::design

namespace zorva::ui {

class ChipButton;
class ComposerAttachments;
class RunnerScope;
class ComposerField;
class ContextMeter;
class Dictation;
class DictationBar;
class DraftStrip;
class InputRow;
// The message entry at the foot of the chat screen. It edits the owner's text and drafts
// through bindings and never empties them itself; it tells the owner what the user wants
// through callbacks (send, stop, pick a model, show an error). Rows: the drafts (while there
// are any), the dictation bar (while recording), the field between the attach menu and the
// send button, and the model chip, the thinking toggle or the "On device" badge, and the
// context meter. The owner calls refresh() whenever the values behind the members change.
class Composer final : public QWidget {
    Q_OBJECT

public:
    // Imports and thumbnails run as jobs of `jobs`, which must outlive the composer; imports
    // decode images with `images`.
    Composer(ComposerMembers members, RunnerScope &jobs, ImageCodec images,
             QWidget *parent = nullptr);
    ~Composer() override;

    // There is text besides white space and line breaks, or there are drafts.
    [[nodiscard]] bool canSend() const;

    // ---- Own state ----
    [[nodiscard]] bool focused() const;
    [[nodiscard]] bool showFiles() const { return m_fileDialog != nullptr; }
    [[nodiscard]] bool showPhotos() const { return m_photoDialog != nullptr; }
    [[nodiscard]] bool showCamera() const { return m_cameraSheet != nullptr; }
    // Opens or closes the file dialog, the photo dialog or the camera sheet.
    void setShowFiles(bool show);
    void setShowPhotos(bool show);
    void setShowCamera(bool show);
    [[nodiscard]] Dictation &dictation() const { return *m_dictation; }
    [[nodiscard]] ComposerAttachments &attachments() const { return *m_attachments; }

    // ---- Parts, for the screen's tests ----
    [[nodiscard]] ComposerField *field() const { return m_field; }
    [[nodiscard]] design::SymbolButton *sendButton() const { return m_send; }
    [[nodiscard]] design::SymbolButton *attachButton() const { return m_attach; }
    [[nodiscard]] QMenu *attachMenu() const { return m_menu; }
    [[nodiscard]] ChipButton *modelChip() const { return m_modelChip; }
    [[nodiscard]] ChipButton *thinkingToggle() const { return m_thinking; }
    [[nodiscard]] design::ZorvaBadge *onDeviceBadge() const { return m_onDevice; }
    [[nodiscard]] ContextMeter *contextMeter() const { return m_meter; }
    [[nodiscard]] DraftStrip *draftStrip() const { return m_strip; }
    [[nodiscard]] DictationBar *dictationBar() const { return m_dictationBar; }
    [[nodiscard]] QFileDialog *fileDialog() const { return m_fileDialog; }
    [[nodiscard]] QFileDialog *photoDialog() const { return m_photoDialog; }
    [[nodiscard]] ZorvaSheet *cameraSheet() const { return m_cameraSheet; }

public Q_SLOTS:
    // Reads every member again and redraws what changed.
    void refresh();
    // Only the text and the drafts, for an owner whose other values did not change.
    void refreshEdits();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void buildMenu();
    // Makes the files or photos dialog in `slot` when `show` asks for one and none is open,
    // or closes the open one; null when there is nothing more to set up.
    QFileDialog *
    openDialog(QPointer<QFileDialog> &slot, bool show, const QString &title, const QString &name,
               void (ComposerAttachments::*import)(std::vector<std::filesystem::path>));
    void textEdited();
    void showText();
    void showDrafts();
    void showSendButton();
    void showControls();
    void returnPressed();
    void sendPressed();
    void transcriptChanged();
    // Where a recogniser would end a recording; nothing ends one yet.
    void consultDictation();
    void importDropped(std::vector<std::filesystem::path> files);
    void thinkingPressed();

    ComposerMembers m_members;
    std::unique_ptr<ComposerAttachments> m_attachments;
    Dictation *m_dictation;
    DraftStrip *m_strip;
    DictationBar *m_dictationBar;
    InputRow *m_row;
    design::SymbolButton *m_attach;
    QMenu *m_menu;
    ComposerField *m_field;
    design::SymbolButton *m_send;
    ChipButton *m_modelChip;
    ChipButton *m_thinking;
    design::ZorvaBadge *m_onDevice;
    ContextMeter *m_meter;
    QPointer<QFileDialog> m_fileDialog;
    QPointer<QFileDialog> m_photoDialog;
    QPointer<ZorvaSheet> m_cameraSheet;
    // The text the field shows, as last written or read, so a refresh compares without
    // converting.
    std::string m_shownText;
    bool m_applying = false;
    bool m_generating = false;
};

} // namespace zorva::ui
