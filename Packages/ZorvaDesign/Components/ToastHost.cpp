/*
 * Turns changes of the holder's toast into a pill that slides and fades over the content. Clicks
 * and the timer don't hide the pill directly: they clear the holder, whose signal comes back to
 * onToastChanged(), which starts the way out. All movement goes through one progress value, from
 * which place() derives the position and the animation the opacity. Two identifiers are kept
 * apart: the toast on show, and the toast the timer is waiting to clear.
 */
#include "ZorvaDesign/Components/ToastHost.hpp"

#include "ZorvaDesign/Components/ToastHolder.hpp"
#include "ZorvaDesign/Components/ToastPill.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QAccessible>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <cmath>

namespace zorva::design {
namespace {

constexpr int topPadding = pixels(ZorvaSpace::sm);
constexpr int sidePadding = pixels(ZorvaSpace::lg);

} // namespace

// The pill and its shadow are children of the content, not of this object, so that they can lie
// over it.
ToastHost::ToastHost(QWidget *content, ToastHolder *holder)
    : QObject(content)
    , m_content(content)
    , m_holder(holder)
    , m_shadow(new ToastShadow(content))
    , m_pill(new ToastPill(content))
    , m_timer(new QTimer(this)) {
    m_shadow->hide();
    m_pill->hide();
    m_timer->setObjectName(QStringLiteral("toast-clear-timer"));
    m_timer->setSingleShot(true);
    m_timer->setInterval(clearAfterMs);
    connect(m_timer, &QTimer::timeout, this, &ToastHost::onTimer);
    connect(m_pill, &ToastPill::dismissed, this, &ToastHost::dismiss);
    connect(holder, &ToastHolder::toastChanged, this, &ToastHost::onToastChanged);
    content->installEventFilter(this);
    // A toast set before the host existed sent its signal too early to be heard here.
    if (holder->toast()) {
        onToastChanged();
    }
}

ToastHost::~ToastHost() {
    // Leaving the screen ends the wait early, which counts as finished: an info or success
    // toast still shown is cleared, through the holder only while it lives.
    if (m_timerId && m_holder != nullptr && m_holder->toast() &&
        m_holder->toast()->id() == *m_timerId) {
        m_holder->setToast(std::nullopt);
    }
}

std::optional<QUuid> ToastHost::pendingClear() const {
    return m_timer->isActive() ? m_timerId : std::nullopt;
}

bool ToastHost::isAnimating() const {
    return m_animation != nullptr && m_animation->state() == QAbstractAnimation::Running;
}

QString ToastHost::hint(Toast::Kind kind) {
    return kind == Toast::Kind::error ? tr("Click to dismiss") : QString();
}

QString ToastHost::symbol(Toast::Kind kind) {
    switch (kind) {
    case Toast::Kind::info:
        return QStringLiteral("info.circle.fill");
    case Toast::Kind::success:
        return QStringLiteral("checkmark.circle.fill");
    case Toast::Kind::error:
        return QStringLiteral("exclamationmark.circle.fill");
    }
    return QStringLiteral("info.circle.fill");
}

// The one place where the display follows the holder, whether the toast was set, replaced, edited
// or cleared.
void ToastHost::onToastChanged() {
    if (m_holder == nullptr) {
        return;
    }
    const std::optional<Toast> &toast = m_holder->toast();
    if (!toast) {
        // Forgetting the identifier makes the same toast count as new if it is set again.
        m_shownId.reset();
        m_timer->stop();
        m_timerId.reset();
        animate(false);
        return;
    }
    // Filled and placed before the identifier check, since an edited text can change the pill's
    // size, and animate() reads its height.
    m_pill->showToast(*toast);
    place();
    if (m_shownId == toast->id()) {
        return; // the same toast, its text or kind changed
    }
    m_shownId = toast->id();
    // Announced through a notification element, as the platform has no announcement call.
    ZorvaAccessible::announce(m_pill);
    // A wait left from the previous toast must not run on into this one.
    m_timer->stop();
    m_timerId.reset();
    if (toast->kind != Toast::Kind::error) {
        m_timerId = toast->id();
        m_timer->start();
    }
    animate(true);
}

void ToastHost::onTimer() {
    const std::optional<QUuid> id = m_timerId;
    m_timerId.reset();
    // Clears only the toast the wait was started for, not one that has since taken its place.
    if (m_holder == nullptr || !id || !m_holder->toast() || m_holder->toast()->id() != *id) {
        return;
    }
    // The holder signals from within this call, so animate() finds the gentle preset as the
    // current transaction instead of falling back to the standard one.
    withZorvaMotion(ZorvaMotion::gentle(), ZorvaAppearance::of(m_content).reduceMotion(),
                    [this] { m_holder->setToast(std::nullopt); });
}

void ToastHost::dismiss() {
    if (m_holder != nullptr) {
        m_holder->setToast(std::nullopt);
    }
}

void ToastHost::place() {
    const int available = std::max(0, m_content->width() - 2 * sidePadding);
    const QSize size = m_pill->sizeFor(available);
    const int x = (m_content->width() - size.width()) / 2;
    // At progress 1 the offset is 0. At progress 0 it is the whole travel: for a pill 40 high that
    // is the top padding plus 40, which puts its top at -40, just out of view.
    const int offset = static_cast<int>(std::lround(-m_travel * (1.0 - m_progress)));
    m_pill->setGeometry(QRect(QPoint(x, topPadding + offset), size));
    const int margin = ToastShadow::margin;
    m_shadow->setGeometry(m_pill->geometry().adjusted(-margin, -margin, margin, margin));
    // The order matters: the shadow rises above the content first, then the pill above its shadow.
    m_shadow->raise();
    m_pill->raise();
}

void ToastHost::animate(bool showing) {
    const ZorvaAppearance &appearance = ZorvaAppearance::of(m_content);
    const MotionPreset preset = ZorvaMotion::currentTransaction().value_or(
        ZorvaMotion::resolve(ZorvaMotion::standard(), appearance.reduceMotion()));
    // Moving in from and out to the top edge; only the fade under reduce motion.
    m_travel = appearance.reduceMotion() ? 0.0 : topPadding + m_pill->height();
    // Stopping early doesn't emit finished(), so an interrupted way out can't hide the pill of a
    // toast that has just arrived.
    if (m_animation != nullptr) {
        m_animation->stop();
        m_animation->deleteLater();
    }
    m_animation = new MotionAnimation(preset, this);
    // Starting from the current progress lets a reversal halfway continue from where the pill
    // stands, without a jump.
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(showing ? 1.0 : 0.0);
    const auto apply = [this](double progress) {
        m_progress = progress;
        m_pill->setPaintOpacity(progress);
        m_shadow->setPaintOpacity(progress);
        place();
    };
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [apply](const QVariant &value) { apply(value.toDouble()); });
    // Hidden only at the end of the way out, so the pill stays visible while it fades.
    connect(m_animation, &QAbstractAnimation::finished, this, [this, showing] {
        if (!showing) {
            m_pill->hide();
            m_shadow->hide();
        }
    });
    if (showing) {
        m_pill->show();
        m_shadow->show();
    }
    // Applies the new travel and the current opacity before the first animation step.
    apply(m_progress);
    m_animation->start();
}

bool ToastHost::eventFilter(QObject *watched, QEvent *event) {
    // A hidden pill needs no placing here, as onToastChanged() places it before it is shown again.
    if (watched == m_content && event->type() == QEvent::Resize && m_pill->isVisible()) {
        place();
    }
    return QObject::eventFilter(watched, event);
}

ToastHost *zorvaToast(QWidget *content, ToastHolder *holder) {
    return new ToastHost(content, holder);
}

} // namespace zorva::design
