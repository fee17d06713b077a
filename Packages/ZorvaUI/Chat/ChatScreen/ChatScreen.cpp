/*
 * Builds the chat page and keeps it in step with one State value. Edits made through change() are
 * compared with the state before them; a real difference is written to the kept draft, rendered
 * into sheets, dialogs and transcript, and then announced by stateChanged. The title takes another
 * path, following the controller's conversation changes. Desktop font and reduced-motion changes
 * also enter through change(), so they reach the transcript like any other edit.
 */
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"

#include "ZorvaDesign/Components/IconButton.hpp"
#include "ZorvaDesign/Identity/Starfield.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/Transcript.hpp"
#include "ZorvaUI/Chat/Composer/ComposerDrafts.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {
namespace {

// The base body size the design system's type scale is relative to.
constexpr double referenceBody = 13.0;

// The hairline between the transcript and the composer.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget *parent)
        : QWidget(parent) {
        setFixedHeight(1);
        // paintEvent fills the whole rectangle, so Qt need not erase the background first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        painter.fillRect(rect(), design::ZorvaColor::stroke.resolve(scheme));
    }
};

} // namespace

ChatScreen::ChatScreen(AppModel &app, ChatController &chat, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_chat(chat) {
    setObjectName(QStringLiteral("chat-screen"));
    m_state.fontSize = scaledFontSize();
    m_state.reduceMotion = design::ZorvaAppearance::of(this).reduceMotion();
    // What was typed and attached here before, by this screen or an earlier one.
    ComposerDraft kept = ComposerDrafts::shared(app).draft(chat.conversation().id);
    // Written straight into m_state: change() would render into a transcript that does not exist
    // yet.
    m_state.draftText = std::move(kept.text);
    m_state.drafts = std::move(kept.attachments);

    auto *stars = new design::Starfield(0.35, false, 7, this);
    stars->setObjectName(QStringLiteral("chat-starfield"));
    // The transcript between the title and the composer paints the background and stars
    // itself, so that scrolling moves what it has drawn; glows above and below would end at
    // its edges.
    stars->setGlows(false);
    // The star field is in no layout. It lies beneath its siblings across the whole screen, and
    // eventFilter resizes it.
    stars->lower();
    stars->setGeometry(rect());
    installEventFilter(this);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("chat-title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(design::ZorvaFont::headline());
    auto *settings =
        new design::IconButton(QStringLiteral("slider.horizontal.3"), tr("Conversation settings"),
                               design::ZorvaColor::textPrimary, false, this);
    settings->setObjectName(QStringLiteral("chat-settings"));
    settings->setAccessibleName(tr("Conversation settings"));
    connect(settings, &QAbstractButton::clicked, this,
            [this] { change([](State &s) { s.showSettings = true; }); });
    m_settingsButton = settings;

    auto *header = new QHBoxLayout;
    header->setContentsMargins(design::margins(design::ZorvaSpace::lg, design::ZorvaSpace::s6,
                                               design::ZorvaSpace::s10, design::ZorvaSpace::s6));
    header->addWidget(m_title, 1);
    header->addWidget(settings);

    // The transcript and the composer are built on the screen itself, so m_state has to be filled
    // before this point.
    m_transcript = new Transcript(*this, this);
    m_composer = makeComposer();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(m_transcript, 1);
    layout->addWidget(new Divider(this));
    layout->addWidget(m_composer);

    connect(&chat, &ChatController::changed, this, [this](ChatController::Changes changes) {
        if (changes & ChatController::Change::conversation) {
            showTitle();
        }
    });
    connect(&design::ZorvaAppearance::application(), &design::ZorvaAppearance::changed, this,
            [this] {
                // An appearance change that leaves reduceMotion as it was yields an equal state,
                // and change() stops there.
                change([this](State &s) {
                    s.reduceMotion = design::ZorvaAppearance::of(this).reduceMotion();
                });
            });
    // The connection above reports later changes only, so the first title is set by hand.
    showTitle();
}

ChatScreen::~ChatScreen() = default;

// The edit runs synchronously, before this returns, so callers may capture locals by reference. An
// edit that leaves the state equal saves, renders and signals nothing. The signal comes last: its
// listeners find the draft kept and the sheets already matching the state.
void ChatScreen::change(const std::function<void(State &)> &edit) {
    State old = m_state;
    edit(m_state);
    if (m_state == old) {
        return;
    }
    keepDraft(old);
    render(old);
    Q_EMIT stateChanged();
}

// Text and attachments are compared separately, so a scroll request or an opened sheet does not
// touch the draft store. Emptying the composer is a difference too and empties the kept draft with
// it.
void ChatScreen::keepDraft(const State &old) {
    ComposerDrafts &kept = ComposerDrafts::shared(m_app);
    const std::string &id = m_chat.conversation().id;
    if (m_state.draftText != old.draftText) {
        kept.setText(id, m_state.draftText);
    }
    if (m_state.drafts != old.drafts) {
        kept.setAttachments(id, m_state.drafts);
    }
}

void ChatScreen::toast(const QString &text, design::Toast::Kind kind) {
    ui::show(m_app, text, kind);
}

void ChatScreen::requestScroll(bool animated) {
    change([animated](State &s) {
        s.follow = true;
        s.scrollAnimated = animated;
        // The counter makes each request a new state. Without it, a second request with follow
        // already true and the same animation would compare equal and be dropped.
        ++s.scrollTick;
    });
}

double ChatScreen::scaledFontSize() {
    // A 13 point body gives 17, and a 26 point body gives 34.
    return baseFontSize * design::ZorvaFont::body().pointSizeF() / referenceBody;
}

QString ChatScreen::title() const {
    const std::string &title = m_chat.conversation().title;
    return title.empty() ? tr("New chat") : QString::fromStdString(title);
}

void ChatScreen::showTitle() {
    m_title->setText(title());
    setWindowTitle(title());
}

// The font size is copied when this is called, so a later size change needs a new environment. The
// callback holds the screen by plain pointer and must not outlive it.
MarkdownEnvironment ChatScreen::markdownEnvironment() {
    MarkdownEnvironment environment;
    environment.transcriptFontSize = m_state.fontSize;
    environment.codeActions = [this](CodeAction action, const std::string &code,
                                     const std::optional<std::string> &language) {
        runCodeAction(action, code, language);
    };
    return environment;
}

// The screen filters its own events to catch its resizes. Only a direct child is looked up, and
// the event is passed on, so the layout still handles it.
bool ChatScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched == this && event->type() == QEvent::Resize) {
        if (auto *stars = findChild<design::Starfield *>(QStringLiteral("chat-starfield"),
                                                         Qt::FindDirectChildrenOnly)) {
            stars->setGeometry(rect());
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatScreen::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        // Both events can arrive for one font change; the second finds the same size and ends in
        // change().
        change([](State &s) { s.fontSize = scaledFontSize(); });
    }
}

// Brings each sheet in line with the state, then the dialogs, then the transcript. The old state
// is needed to tell a sheet that should stay open from one whose subject was exchanged.
void ChatScreen::render(const State &old) {
    const State &now = m_state;
    syncSheet(m_modelPickerSheet, now.showModelPicker, false, [this] { return makeModelPicker(); });
    // Going from one target straight to another keeps has_value() true, so the changed target is
    // what asks for a replacement sheet.
    syncSheet(m_regenerateSheet, now.regenerateTarget.has_value(),
              now.regenerateTarget != old.regenerateTarget,
              [this] { return makeRegeneratePicker(); });
    // Settings open only on the step from false to true, so other edits made while they are
    // showing do not present them again.
    if (now.showSettings && !old.showSettings) {
        presentSettings();
    } else if (!now.showSettings && m_settingsSheet) {
        closeSheet(m_settingsSheet);
    }
    // Compared by id and not by the whole record: a changed copy of the same message, or typing
    // into editText, leaves the open sheet in place.
    const auto editedID = [](const State &s) {
        return s.editing ? std::optional<std::string>(s.editing->id) : std::nullopt;
    };
    syncSheet(m_editSheet, now.editing.has_value(), editedID(now) != editedID(old),
              [this] { return makeEditSheet(); });
    // As with editing, only a different id replaces the sheet; a comparison updated under the same
    // id keeps it.
    const auto comparisonID = [](const State &s) {
        return s.comparison ? std::optional<core::UUID>(s.comparison->id) : std::nullopt;
    };
    syncSheet(m_compareSheet, now.comparison.has_value(), comparisonID(now) != comparisonID(old),
              [this] { return makeCompareSheet(); });
    syncDialogs();
    m_transcript->render(old);
}

} // namespace zorva::ui
