// The edit-and-resend sheet: the user's message in an editor, sent again as a new version.

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaDesign/Components/TextButton.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {
namespace {

// The sheet's page: the background colour, and the editor's rounded field behind it.
class EditPage final : public QWidget {
public:
    // The page only borrows the field: makeEditSheet makes the editor a child of this page
    // afterwards, so the page owns it and the pointer stays good while the page paints.
    explicit EditPage(QWidget *field)
        : m_field(field) {
        // Automatic filling is off because paintEvent covers the whole rectangle itself.
        setAutoFillBackground(false);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        // The scheme is looked up on every paint, so a repaint after a change between light and
        // dark picks up the new colours.
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        painter.fillRect(rect(), design::ZorvaColor::background.resolve(scheme));
        painter.setRenderHint(QPainter::Antialiasing);
        // The editor is a direct child, so its geometry is already in page coordinates. The field
        // reaches 8 pixels past it on each side, into the margins the layout leaves around the
        // editor.
        const QRectF box = QRectF(m_field->geometry()).adjusted(-8, -8, 8, 8);
        QPainterPath path;
        // The half-pixel inset puts the 1-pixel outline on whole pixels. With the editor at x = 20
        // the box starts at 12 and the path at 12.5, so the stroke covers 12 to 13 instead of
        // blurring over two columns.
        path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), design::ZorvaRadius::md,
                            design::ZorvaRadius::md);
        painter.fillPath(path, design::ZorvaColor::surface.resolve(scheme));
        painter.setPen(QPen(design::ZorvaColor::stroke.resolve(scheme), 1));
        painter.drawPath(path);
    }

private:
    QWidget *m_field;
};

// Text that is empty once trimmed counts as blank. The Resend button and resend() both ask this,
// so the button is not enabled for text that resend() would turn away.
bool blank(const QString &text) {
    return core::text::trimmed(text.toStdString()).empty();
}

} // namespace

// Builds the page from the screen's state and ties the two together both ways: typing writes
// editText, and a change of editText from elsewhere is put back into the editor.
ZorvaSheet *ChatScreen::makeEditSheet() {
    auto *editor = new QPlainTextEdit;
    editor->setObjectName(QStringLiteral("edit-message-text"));
    editor->setAccessibleName(tr("Message text"));
    // Tab moves on to the buttons instead of typing a tab character, so the keyboard can leave the
    // editor.
    editor->setTabChangesFocus(true);
    editor->setFont(design::ZorvaFont::body());
    editor->setFrameShape(QFrame::NoFrame);
    // The viewport must stay unfilled, or it would cover the rounded field that EditPage paints
    // behind it.
    editor->viewport()->setAutoFillBackground(false);
    design::ZorvaPalette::clearBase(*editor);
    // The text is set before textChanged is connected, so filling the editor does not write back
    // into the state.
    editor->setPlainText(QString::fromStdString(m_state.editText));
    editor->moveCursor(QTextCursor::End);

    auto *page = new EditPage(editor);
    page->setObjectName(QStringLiteral("edit-sheet"));
    // The editor had to exist before the page, whose constructor takes it, so it gets its parent
    // only here.
    editor->setParent(page);

    auto *title = new QLabel(tr("Edit message"), page);
    title->setObjectName(QStringLiteral("edit-sheet-title"));
    title->setFont(design::ZorvaFont::headline());
    title->setAlignment(Qt::AlignCenter);
    auto *cancel = new design::TextButton(tr("Cancel"), design::ZorvaFont::body(),
                                          design::ZorvaColor::textSecondary, page);
    cancel->setObjectName(QStringLiteral("edit-cancel"));
    auto *resendButton = new design::TextButton(tr("Resend"), design::ZorvaFont::bodyEmphasis(),
                                                design::ZorvaColor::violet, page);
    resendButton->setObjectName(QStringLiteral("edit-resend"));
    // No signal has fired for the initial text, so the button's first state is worked out by hand.
    resendButton->setEnabled(!blank(editor->toPlainText()));

    auto *bar = new QHBoxLayout;
    bar->addWidget(cancel);
    bar->addWidget(title, 1);
    bar->addWidget(resendButton);

    auto *explanation =
        new QLabel(tr("The edited message starts a new version of the conversation. The "
                      "original stays available with the version arrows."),
                   page);
    explanation->setWordWrap(true);
    explanation->setFont(design::ZorvaFont::footnote());
    explanation->setForegroundRole(QPalette::PlaceholderText);

    auto *field = new QVBoxLayout;
    field->setContentsMargins(design::margins(design::ZorvaSpace::sm));
    field->addWidget(editor);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(design::margins(design::ZorvaSpace::lg, design::ZorvaSpace::sm,
                                               design::ZorvaSpace::lg, design::ZorvaSpace::lg));
    layout->setSpacing(design::pixels(design::ZorvaSpace::md));
    layout->addLayout(bar);
    layout->addWidget(explanation);
    layout->addLayout(field, 1);

    // The page is the context object, so the connection ends with it.
    connect(editor, &QPlainTextEdit::textChanged, page, [this, editor, resendButton] {
        const QString text = editor->toPlainText();
        resendButton->setEnabled(!blank(text));
        change([&text](State &s) { s.editText = text.toStdString(); });
    });
    connect(this, &ChatScreen::stateChanged, editor, [this, editor] {
        const QString text = QString::fromStdString(m_state.editText);
        // Typing comes back here through the state with equal text. The comparison ends that loop
        // and spares the cursor and undo history, which setPlainText would reset.
        if (editor->toPlainText() != text) {
            editor->setPlainText(text);
        }
    });
    // Cancelling clears editing and leaves editText as it is, the same change that the callback
    // given to openSheet makes.
    connect(cancel, &QAbstractButton::clicked, this,
            [this] { change([](State &s) { s.editing.reset(); }); });
    connect(resendButton, &QAbstractButton::clicked, this, &ChatScreen::resend);
    ZorvaSheet *sheet = openSheet(m_editSheet, page, [](State &s) { s.editing.reset(); });
    editor->setFocus();
    return sheet;
}

// Checks the state again rather than relying on the button, then copies the text and message,
// since clearing editing destroys the record they are read from.
void ChatScreen::resend() {
    if (!m_state.editing || blank(QString::fromStdString(m_state.editText))) {
        return;
    }
    std::string text = m_state.editText;
    persistence::MessageRecord message = *m_state.editing;
    change([](State &s) { s.editing.reset(); });
    // The callback may run after the screen is gone; the QPointer is null by then.
    QPointer<ChatScreen> self(this);
    // The id is copied out because the message is moved into the callback within the same call,
    // and the order in which arguments are evaluated is not fixed.
    const std::string id = message.id;
    (void)m_chat.editAndResend(id, text,
                               [self, text, message = std::move(message)](bool taken) mutable {
                                   // A refused resend reopens the sheet with the edit.
                                   if (taken || !self || self->m_state.editing) {
                                       // If another edit has been opened meanwhile, it is left
                                       // alone; restoring this one would overwrite its text.
                                       return;
                                   }
                                   // Text and message go back in one change, so no observer sees
                                   // the sheet reopened with the wrong text.
                                   self->change([&](State &s) {
                                       s.editText = std::move(text);
                                       s.editing = std::move(message);
                                   });
                               });
}

} // namespace zorva::ui
