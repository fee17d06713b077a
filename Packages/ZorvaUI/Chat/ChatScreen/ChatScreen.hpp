#pragma once

// The screen of one open conversation: the transcript above the composer, the title and the
// settings button, and every sheet and dialog of the conversation. It holds view state only:
// one State value, rendered together with the controller's observable state. Every lasting
// change goes through the controller or the application model.
//
// The screen's areas live in their own files beside this one: the transcript
// (Transcript.hpp), the sheets and dialogs (ChatScreenSheets.cpp, EditSheet.cpp), sending
// (ChatScreenSending.cpp), the message actions (ChatScreenActions.cpp), the code actions
// (CodeActions.cpp), the context notes with the summary sheet (ContextNotes.hpp), the
// composer's place (ChatScreenComposer.cpp) and the settings sheet (ChatScreenSettings.cpp).

#include "ZorvaCore/AdaptiveContext/ContextSummary.hpp"
#include "ZorvaDesign/Components/Toast.hpp"
#include "ZorvaPersistence/Records/AttachmentDraft.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaUI/Chat/CodeCompareSheet/CodeComparison.hpp"
#include "ZorvaUI/Chat/MessageViews/MessageActions.hpp"
#include "ZorvaUI/Markdown/CodeAction.hpp"
#include "ZorvaUI/Markdown/MarkdownEnvironment.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QAbstractButton;

namespace zorva::ui {

class AppModel;
class ChatController;
class Transcript;

// A plain string identifier a sheet can be presented for.
struct IdentifiedString {
    std::string value;

    [[nodiscard]] const std::string &id() const { return value; }
    friend bool operator==(const IdentifiedString &, const IdentifiedString &) = default;
};

class ChatScreen final : public QWidget {
    Q_OBJECT

public:
    // The screen's members in their order; the application model and the controller are the
    // screen's references (app(), chat()), fixed for its life.
    struct State {
        // The summary shown in the summary sheet; set shows the sheet.
        std::optional<core::ContextSummary> shownSummary;
        // The composer's text and attachments; a new screen starts from the conversation's kept
        // draft.
        std::string draftText;
        std::vector<persistence::AttachmentDraft> drafts;
        // "Model for this chat" is shown.
        bool showModelPicker = false;
        // The answer to regenerate with another model; set shows "Regenerate with".
        std::optional<std::string> regenerateTarget;
        bool showSettings = false;
        // The user message being edited; set shows the edit sheet.
        std::optional<persistence::MessageRecord> editing;
        std::string editText;
        // The upload-consent dialog is shown.
        bool confirmUpload = false;
        // The message to delete with everything after it; set shows the confirmation.
        std::optional<std::string> confirmDelete;
        std::optional<CodeComparison> comparison;
        // The end of the transcript is in view; written by the transcript only.
        bool atBottom = true;
        // The transcript keeps its end in view while an answer streams.
        bool follow = true;
        // Each increment scrolls the transcript to its end, animated when scrollAnimated.
        std::int64_t scrollTick = 0;
        bool scrollAnimated = false;
        // 17 points at the desktop's standard body size, scaled with it.
        double fontSize = baseFontSize;
        bool reduceMotion = false;

        friend bool operator==(const State &, const State &) = default;
    };

    // The thinking control's reading and writing of the conversation's reasoning effort.
    struct ThinkingBinding {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };

    static constexpr double baseFontSize = 17;

    ChatScreen(AppModel &app, ChatController &chat, QWidget *parent = nullptr);
    ~ChatScreen() override;

    [[nodiscard]] AppModel &app() const { return m_app; }
    [[nodiscard]] ChatController &chat() const { return m_chat; }
    [[nodiscard]] const State &state() const { return m_state; }
    // Applies `edit` to the state and renders what changed; signals stateChanged when it did.
    void change(const std::function<void(State &)> &edit);
    // Shows a toast over the window.
    void toast(const QString &text, design::Toast::Kind kind);
    // A scroll request: follow again and scroll to the end, animated or at once.
    void requestScroll(bool animated);

    // 17 points scaled by the desktop's body size against the design system's base body.
    [[nodiscard]] static double scaledFontSize();
    // The title shown: the conversation's title, or "New chat" when it has none.
    [[nodiscard]] QString title() const;

    // ---- Sending ----
    // The composer's send: asks for upload consent first when attachments would reach a cloud
    // provider not yet allowed, else sends.
    void send();
    // Empties the composer, scrolls to the end and hands the message to the controller; a
    // message the controller refused comes back into a still-empty composer.
    void performSend();
    // None when the conversation's model cannot reason.
    [[nodiscard]] std::optional<ThinkingBinding> thinkingBinding() const;

    // ---- Actions ----
    // The callbacks every message row acts through.
    [[nodiscard]] MessageActions actions();
    // What every Markdown view of the screen is given.
    [[nodiscard]] MarkdownEnvironment markdownEnvironment();
    // Runs a code block's action on its code (CodeActions.cpp).
    void runCodeAction(CodeAction action, std::string code, std::optional<std::string> language);

    // ---- Parts ----
    [[nodiscard]] Transcript *transcript() const { return m_transcript; }
    [[nodiscard]] QWidget *composer() const { return m_composer; }
    [[nodiscard]] QAbstractButton *settingsButton() const { return m_settingsButton; }
    // The sheet or dialog on screen for a piece of state; null when none is.
    [[nodiscard]] ZorvaSheet *modelPickerSheet() const { return m_modelPickerSheet; }
    [[nodiscard]] ZorvaSheet *regenerateSheet() const { return m_regenerateSheet; }
    [[nodiscard]] ZorvaSheet *settingsSheet() const { return m_settingsSheet; }
    [[nodiscard]] ZorvaSheet *editSheet() const { return m_editSheet; }
    [[nodiscard]] ZorvaSheet *compareSheet() const { return m_compareSheet; }
    [[nodiscard]] QMessageBox *uploadDialog() const { return m_uploadDialog; }
    [[nodiscard]] QMessageBox *deleteDialog() const { return m_deleteDialog; }

Q_SIGNALS:
    // After every change of the state.
    void stateChanged();

protected:
    void changeEvent(QEvent *event) override;

private:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Shows what the state says: title, sheets, dialogs, the transcript's scroll.
    void render(const State &old);
    // Hands the composer's text and attachments, where they changed, to the conversation's
    // kept draft, which outlives the screen.
    void keepDraft(const State &old);
    void showTitle();
    // The composer's place under the divider (ChatScreenComposer.cpp).
    QWidget *makeComposer();
    // Presents the conversation settings sheet once showSettings turns true; its closing writes
    // false back (ChatScreenSettings.cpp).
    void presentSettings();

    // ---- Sheets and dialogs (ChatScreenSheets.cpp) ----
    // Presents `content` in a sheet held by `slot`; whichever way it closes, `reset` is
    // applied to the state, unless the sheet was replaced or closed by the state meanwhile.
    ZorvaSheet *openSheet(QPointer<ZorvaSheet> &slot, QWidget *content,
                          std::function<void(State &)> reset);
    // Closes the sheet without writing the state back.
    static void closeSheet(QPointer<ZorvaSheet> &slot);
    // Opens the sheet while `shown`, closing the one showing first when `replace`.
    static void syncSheet(QPointer<ZorvaSheet> &slot, bool shown, bool replace,
                          const std::function<ZorvaSheet *()> &make);
    ZorvaSheet *makeModelPicker();
    ZorvaSheet *makeRegeneratePicker();
    ZorvaSheet *makeCompareSheet();
    void syncDialogs();
    // The edit-and-resend sheet for the message being edited (EditSheet.cpp).
    ZorvaSheet *makeEditSheet();
    void resend();

    AppModel &m_app;
    ChatController &m_chat;
    State m_state;
    QLabel *m_title = nullptr;
    QAbstractButton *m_settingsButton = nullptr;
    Transcript *m_transcript = nullptr;
    QWidget *m_composer = nullptr;
    QPointer<ZorvaSheet> m_modelPickerSheet;
    QPointer<ZorvaSheet> m_regenerateSheet;
    QPointer<ZorvaSheet> m_settingsSheet;
    QPointer<ZorvaSheet> m_editSheet;
    QPointer<ZorvaSheet> m_compareSheet;
    QPointer<QMessageBox> m_uploadDialog;
    QPointer<QMessageBox> m_deleteDialog;
};

} // namespace zorva::ui
