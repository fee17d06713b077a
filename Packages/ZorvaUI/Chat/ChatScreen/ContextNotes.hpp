#pragma once

#include "ZorvaCore/AdaptiveContext/ContextSummary.hpp"

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class ChatController;
class ChatScreen;
class ProviderLogo;
class ZorvaSheet;

// What the context notes show, taken from the controller: the summarising line, the
// dropped-messages sentence (a button that opens the summary when one was used) and the
// negotiation notes in the controller's order.
struct ContextNotesContent {
    bool summarizing = false;
    // The last plan's dropped count, when it is 1 or more.
    std::optional<std::int64_t> dropped;
    // The summary the last request used in place of the dropped messages.
    std::optional<core::ContextSummary> summary;
    std::vector<std::string> notes;

    [[nodiscard]] static ContextNotesContent of(const ChatController &chat);
    // Nothing to show: the transcript leaves the notes out.
    [[nodiscard]] bool isEmpty() const { return !summarizing && !dropped && notes.empty(); }

    [[nodiscard]] static QString summarizingText();
    // "1 earlier message was left out …" / "12 earlier messages were left out …".
    [[nodiscard]] static QString leftOutText(std::int64_t count);
    // "12 earlier messages no longer fit. … Read it".
    [[nodiscard]] static QString summarizedText(std::int64_t count);

    friend bool operator==(const ContextNotesContent &, const ContextNotesContent &) = default;
};

// The dropped-messages sentence as a button: its whole rectangle, at least 44 points high,
// opens the summary.
class SummaryNoteButton final : public QAbstractButton {
    Q_OBJECT

public:
    SummaryNoteButton(const QString &text, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
};

// The notes below the transcript's rows on how the last request fitted the model's context
// window. It follows the controller's change signals, hides itself while it has nothing to
// show, and presents the context summary sheet while the screen's shownSummary is set.
class ContextNotes final : public QWidget {
    Q_OBJECT

public:
    explicit ContextNotes(ChatScreen &screen, QWidget *parent = nullptr);
    ~ContextNotes() override;

    [[nodiscard]] const ContextNotesContent &content() const { return m_content; }
    // Draws `content`; the controller's changes call it with the controller's.
    void render(ContextNotesContent content);
    // The texts shown, in order.
    [[nodiscard]] std::vector<QString> lines() const;
    [[nodiscard]] SummaryNoteButton *summaryButton() const { return m_summaryButton; }
    // The summary sheet on screen, if any.
    [[nodiscard]] ZorvaSheet *summarySheet() const { return m_sheet; }

    // Clears the conversation's stored summary; the sheet closes once the conversation read
    // back has none, and otherwise stays with an error toast.
    void forget();

Q_SIGNALS:
    // The shown content changed (and with it, maybe, the height or visibility).
    void contentChanged();

private:
    // Opens or closes the summary sheet as the screen's shownSummary says.
    void syncSheet();

    ChatScreen &m_screen;
    ContextNotesContent m_content;
    bool m_drawn = false;
    QVBoxLayout *m_column;
    SummaryNoteButton *m_summaryButton = nullptr;
    QPointer<ZorvaSheet> m_sheet;
    // The identity of the summary the open sheet shows.
    std::string m_sheetIdentity;
};

// Shown instead of the transcript's rows while the conversation has no message: the app mark,
// "Ask anything", the conversation's model and where messages go. Follows the conversation's
// model.
class EmptyState final : public QWidget {
    Q_OBJECT

public:
    explicit EmptyState(ChatScreen &screen, QWidget *parent = nullptr);

    // "This model runs on your computer. …" or "Messages in this chat are sent to OpenAI …".
    [[nodiscard]] static QString destination(const ChatController &chat);
    // The model's display name in the application's library, else its identifier.
    [[nodiscard]] QString modelName() const;
    [[nodiscard]] design::ZorvaText *destinationText() const { return m_destination; }
    [[nodiscard]] design::ZorvaText *modelText() const { return m_model; }
    [[nodiscard]] ProviderLogo *logo() const { return m_logo; }

private:
    void showModel();

    ChatScreen &m_screen;
    QWidget *m_logoSlot;
    ProviderLogo *m_logo = nullptr;
    design::ZorvaText *m_model;
    design::ZorvaText *m_destination;
};

} // namespace zorva::ui
