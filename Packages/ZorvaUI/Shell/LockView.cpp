/*
 * Shows the lock screen and passes the typed password to a LockController it owns. Two inputs
 * drive what is visible: the controller's changed signal runs render(), which sets the message and
 * enables the controls, and the app's isLockedChanged runs follow(), which shows or hides them.
 * Return and the button both end in unlock(), and the outcome comes back through those two
 * signals.
 */
#include "ZorvaUI/Shell/LockView.hpp"

#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/Starfield.hpp"
#include "ZorvaDesign/Identity/ZorvaGlyph.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Shell/Lock/PasswordField.hpp"

#include <QLineEdit>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace zorva::ui {

namespace {

constexpr int controlWidth = 240;

} // namespace

const QString LockView::title = QStringLiteral("TEVK Zorva is locked");
const QString LockView::reason = QStringLiteral("Unlock your conversations");
const QString LockView::failureMessage =
    QStringLiteral("Authentication did not succeed. Try again.");
const QString LockView::unavailableMessage =
    QStringLiteral("Authentication is not available right now. Try again in a moment.");

QString LockView::noPasswordMessage() {
    return LockController::noPasswordMessage();
}

// Looks at the failure alone, not at checking, so a refusal's message stays up while the next
// password is checked.
std::optional<QString> LockView::messageFor(const LockController::State &state) {
    if (!state.failure) {
        return std::nullopt;
    }
    switch (*state.failure) {
    case LockController::Failure::refused:
        return failureMessage;
    case LockController::Failure::unavailable:
        return unavailableMessage;
    case LockController::Failure::noPassword:
        return noPasswordMessage();
    }
    // The cases above cover each enumerator; this gives the function a value on the remaining
    // path.
    return std::nullopt;
}

LockView::LockView(AppModel &app, PamService service, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_controller(std::make_unique<LockController>(app, std::move(service))) {
    setObjectName(QStringLiteral("lock-view"));
    auto *layers = new QStackedLayout(this);
    // The default mode shows only the current widget; here the controls and the backdrop must show
    // together.
    layers->setStackingMode(QStackedLayout::StackAll);
    layers->setContentsMargins(0, 0, 0, 0);

    auto *front = new QWidget(this);
    auto *column = new QVBoxLayout(front);
    column->setContentsMargins(design::margins(design::ZorvaSpace::xxl));
    // The glyph, the title and the field stand apart wider than the extra-large gap.
    constexpr int lockColumnSpacing = 22;
    column->setSpacing(lockColumnSpacing);
    // This stretch and the equal one after the button centre the column vertically.
    column->addStretch(1);
    auto *glyph = new design::ZorvaGlyph(std::nullopt, false, front);
    glyph->setFixedSize(88, 88);
    column->addWidget(glyph, 0, Qt::AlignHCenter);

    m_title = new design::ZorvaText(title, design::ZorvaFont::title(),
                                    design::ZorvaColor::textPrimary, front);
    m_title->setObjectName(QStringLiteral("lock-title"));
    m_title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(m_title);

    m_messageText = new design::ZorvaText(QString(), design::ZorvaFont::footnote(),
                                          design::ZorvaColor::textSecondary, front);
    m_messageText->setObjectName(QStringLiteral("lock-message"));
    m_messageText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Hidden rather than empty, so it takes no room in the column until there is a message.
    m_messageText->hide();
    column->addWidget(m_messageText);

    m_field = new QLineEdit(front);
    m_field->setObjectName(QStringLiteral("lock-password"));
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setPlaceholderText(reason);
    m_field->setAccessibleName(tr("Login password"));
    m_field->setFixedWidth(controlWidth);
    column->addWidget(m_field, 0, Qt::AlignHCenter);

    m_button = new design::ZorvaButton(tr("Unlock"), design::ZorvaPrimaryButtonStyle{false}, front);
    m_button->setObjectName(QStringLiteral("unlock"));
    m_button->setMaximumWidth(controlWidth);
    m_button->setMinimumWidth(controlWidth);
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    column->addStretch(1);

    layers->addWidget(front);
    layers->addWidget(new design::Starfield(0.8, false, 7, this));
    // In this stacking mode the current widget is the top one, which keeps the controls above the
    // starfield and within reach of the mouse.
    layers->setCurrentWidget(front);

    connect(m_field, &QLineEdit::returnPressed, this, &LockView::unlock);
    connect(m_button, &QAbstractButton::clicked, this, &LockView::unlock);
    connect(m_controller.get(), &LockController::changed, this, &LockView::render);
    connect(m_controller.get(), &LockController::unlockFinished, this, &LockView::unlockFinished);
    connect(&app, &AppModel::isLockedChanged, this, &LockView::follow);
    // The signal reports changes only, so the lock state at construction is applied by hand.
    follow();
}

LockView::~LockView() = default;

void LockView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // In place of a self-starting system prompt: the field takes the keyboard.
    QTimer::singleShot(0, m_field, [field = QPointer<QLineEdit>(m_field)] {
        // Runs on a later turn of the event loop, when a check may have disabled the field; it
        // then gets no focus here and render() gives it back at the end.
        if (field != nullptr && field->isEnabled()) {
            field->setFocus(Qt::OtherFocusReason);
        }
    });
}

void LockView::unlock() {
    // Asked before takePassword(), which empties the field: a call the controller would ignore
    // must not cost the user the typed text.
    if (!m_controller->canUnlock()) {
        return;
    }
    m_controller->unlock(takePassword(*m_field));
}

// After a wrong password this runs twice: with checking true it disables the controls, then with
// checking false and refused it shows the failure message, enables them and returns the focus.
void LockView::render() {
    const LockController::State &state = m_controller->state();
    m_message = messageFor(state);
    m_messageText->setText(m_message.value_or(QString()));
    // Needs the lock as well, since a state can change while the app is unlocked; follow() applies
    // the same condition when the lock changes instead.
    m_messageText->setVisible(m_message.has_value() && m_app.isLocked());
    m_field->setEnabled(!state.checking);
    m_button->setEnabled(!state.checking);
    // Disabling the field took its focus away. It is given back only after the field is enabled
    // again, as a disabled widget cannot take it, and only while the view is on screen.
    if (!state.checking && isVisible()) {
        m_field->setFocus(Qt::OtherFocusReason);
    }
}

// Leaves the glyph and the starfield showing when the lock lifts. The message text is not
// recomputed here: m_message holds what render() last set.
void LockView::follow() {
    const bool locked = m_app.isLocked();
    m_title->setVisible(locked);
    m_messageText->setVisible(locked && m_message.has_value());
    m_field->setVisible(locked);
    m_button->setVisible(locked);
}

} // namespace zorva::ui
