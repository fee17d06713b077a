/*
 * Draws the fixed pieces around the chat's rows and builds the error banner. The painters resolve
 * their colours from the widget's current appearance at paint time, so none are kept except those
 * in the viewport's star cache. The viewport asks a callback for the scroll offset on each paint
 * and shifts its stars by it. The jump button runs on one progress value from 0 to 1: present()
 * animates it, and painting turns it into opacity and scale.
 */
#include "ZorvaUI/Chat/ChatScreen/TranscriptParts.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaShadow.hpp"
#include "ZorvaUI/App/AppModel.hpp"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zorva::ui {
namespace {

constexpr double starDensity = 0.35;
constexpr std::uint64_t starSeed = 7;

design::ColorScheme schemeOf(const QWidget *widget) {
    return design::ZorvaAppearance::of(widget).colorScheme();
}

} // namespace

// Only a missing credential gets a button; for other errors the title and the action both stay
// empty. The action keeps a plain pointer to `app`, which must outlive the banner.
QWidget *makeBanner(const core::ZorvaError &error, AppModel &app, QWidget *parent) {
    std::optional<QString> actionTitle;
    std::function<void()> action;
    if (error.errorCase() == core::ZorvaError::Case::missingCredential) {
        actionTitle = QCoreApplication::translate("zorva::ui::Transcript", "Open Models");
        action = [app = &app] { app->setTab(AppTab::models); };
    }
    auto *banner = new design::NoticeCard(
        design::NoticeCard::Kind::error, QString::fromStdString(error.title()),
        QString::fromStdString(error.message()), actionTitle, std::move(action), parent);
    banner->setObjectName(QStringLiteral("chat-banner"));
    return banner;
}

TranscriptViewport::TranscriptViewport(std::function<int()> scrollOffset, QWidget *parent)
    : QWidget(parent)
    , m_offset(std::move(scrollOffset)) {
    // Qt no longer clears the background before a paint, so paintEvent has to fill the whole
    // exposed rectangle before it draws stars.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TranscriptViewport::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    const design::ColorScheme scheme = schemeOf(this);
    const QRect exposed = event->rect();
    painter.fillRect(exposed, design::ZorvaColor::background.resolve(scheme));
    // The stars are generated again only when the width or scheme changes. The height is no part
    // of the key because a tile's height is fixed, and the initial width of -1 makes the first
    // paint generate them.
    if (m_starsWidth != width() || m_starsScheme != scheme) {
        m_stars = design::Starfield::stars(width(), tileHeight, starDensity, starSeed, 0, scheme);
        m_starsWidth = width();
        m_starsScheme = scheme;
    }
    if (m_stars.empty()) {
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int offset = m_offset();
    const int top = offset + exposed.top();
    const int bottom = offset + exposed.bottom();
    // Visits just the tiles that meet the exposed strip. With offset 1000 and rows 0 to 599
    // exposed, the strip is content 1000 to 1599: tile 1 starts at 900 and is drawn with shift
    // -100, and tile 2 at 1800 ends the loop.
    for (int tile = top / tileHeight; tile * tileHeight <= bottom; ++tile) {
        const double shift = tile * tileHeight - offset;
        for (const design::Starfield::Star &star : m_stars) {
            const QPointF centre(star.centre.x(), star.centre.y() + shift);
            // QRect::bottom() is the last row inside the rectangle, so the strip's lower edge lies
            // one further down.
            if (centre.y() + star.radius < exposed.top() ||
                centre.y() - star.radius > exposed.bottom() + 1) {
                continue;
            }
            painter.setBrush(star.color);
            painter.drawEllipse(centre, star.radius, star.radius);
        }
    }
}

TranscriptScrollBar::TranscriptScrollBar(QWidget *parent)
    : QScrollBar(Qt::Vertical, parent) {
    setObjectName(QStringLiteral("transcript-scroll-bar"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QSize TranscriptScrollBar::sizeHint() const {
    return {10, QScrollBar::sizeHint().height()};
}

void TranscriptScrollBar::paintEvent(QPaintEvent *) {
    // With nothing to scroll there is no thumb, and the division by `range` below never meets
    // zero.
    if (maximum() <= minimum()) {
        return;
    }
    QPainter painter(this);
    const design::ColorScheme scheme = schemeOf(this);
    painter.fillRect(rect(), design::ZorvaColor::background.resolve(scheme));
    const double range = maximum() - minimum();
    const double total = range + pageStep();
    // The thumb's share of the track is the page's share of the content, but at least 24 high. For
    // height 600, page 600 and range 1800 the length is 150; at value 900 the top is 450 * 900 /
    // 1800 = 225.
    const double length = std::max(24.0, height() * pageStep() / total);
    const double top = (height() - length) * (value() - minimum()) / range;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(design::ZorvaColor::textTertiary.resolve(scheme, isSliderDown() ? 0.8 : 0.5));
    const QRectF thumb(width() - 8, top + 2, 5, length - 4);
    // Round ends: the corner is half the thumb's width.
    painter.drawRoundedRect(thumb, thumb.width() / 2, thumb.width() / 2);
}

JumpButton::JumpButton(QWidget *parent)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("transcript-jump"));
    setAccessibleName(tr("Jump to latest"));
    setToolTip(tr("Jump to latest"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    resize(side, side);
    hide();
}

// Asking for the state already requested leaves a running transition alone. A reversal starts from
// the current progress, so a button caught at 0.4 fades from there without a jump.
void JumpButton::present(bool shown, bool reduceMotion) {
    if (shown == m_presented) {
        return;
    }
    m_presented = shown;
    if (m_animation != nullptr) {
        // deleteLater() waits for the event loop; without the stop the old animation could still
        // write m_progress beside the new one.
        m_animation->stop();
        m_animation->deleteLater();
    }
    m_animation = new design::MotionAnimation(
        design::ZorvaMotion::resolve(design::ZorvaMotion::quick(), reduceMotion), this);
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(shown ? 1.0 : 0.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_progress = std::clamp(v.toDouble(), 0.0, 1.0);
        update();
    });
    // Hiding waits until here so that the fade-out can be seen.
    connect(m_animation, &QAbstractAnimation::finished, this, [this] {
        m_progress = m_presented ? 1.0 : 0.0;
        setVisible(m_presented);
    });
    if (shown) {
        show();
        raise();
    }
    m_animation->start();
}

bool JumpButton::inTransition() const {
    return m_animation != nullptr && m_animation->state() != QAbstractAnimation::Stopped;
}

void JumpButton::focusInEvent(QFocusEvent *event) {
    design::FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

void JumpButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const design::ColorScheme scheme = schemeOf(this);
    painter.setOpacity(m_progress);
    // Scaling happens about the button's centre, hence the translations on both sides. Progress
    // 0.5 gives 0.925.
    const double scale = 0.85 + 0.15 * m_progress;
    painter.translate(side / 2.0, side / 2.0);
    painter.scale(scale, scale);
    painter.translate(-side / 2.0, -side / 2.0);
    const double inset = (side - circle) / 2;
    const QRectF disc(inset, inset, circle, circle);
    design::zorvaShadow(painter, disc, circle / 2, design::ZorvaShadow::low());
    QPainterPath path;
    path.addEllipse(disc);
    painter.fillPath(path, design::ZorvaColor::surfaceRaised.resolve(scheme));
    painter.setPen(QPen(design::ZorvaColor::strokeStrong.resolve(scheme), 1));
    // Half a pixel inwards keeps the 1-wide outline inside the disc.
    painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
    const double glyph = 14;
    const QRectF arrow(side / 2 - glyph / 2, side / 2 - glyph / 2, glyph, glyph);
    design::ZorvaSymbols::paint(painter, arrow, QStringLiteral("arrow.down"),
                                design::ZorvaColor::textPrimary.resolve(scheme));
    design::FocusRing::paint(painter, *this, path);
}

} // namespace zorva::ui
