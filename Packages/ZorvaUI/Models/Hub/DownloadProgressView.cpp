/*
 * Shows one download as a progress bar, a line with the phase and the byte counts, and a note
 * about background work. The constructor builds these children once and update() refills them from
 * the stored status, so setStatus() only stores a different status and calls it. The texts come
 * from static functions that read nothing but the status passed in. arrange() puts phase and bytes
 * side by side or one above the other; it runs after each refill and each resize, because text and
 * width both decide what fits.
 */
#include "ZorvaUI/Models/Hub/DownloadProgressView.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaProgressBar.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Models/Hub/TightLabel.hpp"
#include "ZorvaUI/Models/Support/ModelFormat.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QResizeEvent>

#include <cmath>
#include <utility>

namespace zorva::ui {

namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using Kind = local::DownloadStatus::Phase::Kind;

QString format(std::int64_t bytes) {
    return formattedByteCount(bytes);
}

// The length is passed along with the pointer, so the device name needs no terminating zero.
QString backgroundNoteText() {
    return QStringLiteral("Continues in the background when ") +
           QString::fromUtf8(core::DeviceName::system.data(),
                             static_cast<qsizetype>(core::DeviceName::system.size())) +
           QStringLiteral(" allows.");
}

} // namespace

// Every kind but downloading returns from inside the switch. Downloading breaks out of it and
// joins up to three parts with " · ": what is being fetched, the speed and the time left.
QString DownloadProgressView::phaseLabel(const local::DownloadStatus &status) {
    switch (status.phase.kind()) {
    case Kind::preparing:
        return QStringLiteral("Preparing…");
    case Kind::verifying:
        return QStringLiteral("Verifying checksums…");
    case Kind::paused:
        return QStringLiteral("Paused");
    case Kind::completed:
        return QStringLiteral("Verified");
    case Kind::cancelled:
        return QStringLiteral("Cancelled");
    case Kind::failed: {
        const auto &error = status.phase.error();
        // Both the error and its description may be absent, and either gap ends in the general
        // sentence.
        const std::optional<std::string> sentence =
            error ? error->errorDescription() : std::nullopt;
        return sentence ? QString::fromStdString(*sentence)
                        : QStringLiteral("The download failed.");
    }
    case Kind::downloading:
        break;
    }
    // A replacement wins over a fallback source when both flags are set.
    QString text = status.replacesInstalled ? QStringLiteral("Downloading the new version")
                   : status.usedFallback    ? QStringLiteral("Downloading from Hugging Face")
                                            : QStringLiteral("Downloading");
    // Past 2^62 bytes a second the speed is absurd, and its conversion would overflow.
    if (status.bytesPerSecond && std::isfinite(*status.bytesPerSecond) &&
        *status.bytesPerSecond > 0 && *status.bytesPerSecond < 0x1p62) {
        text += QStringLiteral(" · ") + format(static_cast<std::int64_t>(*status.bytesPerSecond)) +
                QStringLiteral("/s");
    }
    // The time is tested apart from the speed, so either can appear without the other; zero,
    // negative, infinite and NaN values leave it out.
    if (status.etaSeconds && std::isfinite(*status.etaSeconds) && *status.etaSeconds > 0 &&
        *status.etaSeconds < 9.2e18) {
        text += QStringLiteral(" · ") + ModelFormat::duration(*status.etaSeconds) +
                QStringLiteral(" left");
    }
    return text;
}

QString DownloadProgressView::bytesText(const local::DownloadStatus &status) {
    return format(status.bytesDone) + QStringLiteral(" of ") + format(status.bytesTotal);
}

bool DownloadProgressView::showsBackgroundNote(const local::DownloadStatus &status) {
    return status.usesBackgroundSession && status.phase.isActive();
}

DownloadProgressView::DownloadProgressView(local::DownloadStatus status, QWidget *parent)
    : QWidget(parent)
    , m_status(std::move(status))
    , m_bar(new design::ZorvaProgressBar(0, this))
    , m_phase(new design::ZorvaText({}, ZorvaFont::caption(), ZorvaColor::textSecondary, this))
    , m_bytes(
          new design::ZorvaText({},
                                ZorvaFont::make({ZorvaFont::TextStyle::caption2,
                                                 ZorvaFont::Design::standard, QFont::Medium, true}),
                                ZorvaColor::textTertiary, this))
    , m_line(new QBoxLayout(QBoxLayout::LeftToRight))
    , m_note(new TightLabel(QStringLiteral("moon.zzz"), backgroundNoteText(), ZorvaFont::micro(),
                            ZorvaColor::textTertiary, this)) {
    setObjectName(QStringLiteral("download-progress"));
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::element);
    m_bytes->setMaxLines(1);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::sm));
    column->addWidget(m_bar);
    m_line->setSpacing(design::pixels(design::ZorvaSpace::sm));
    m_line->addWidget(m_phase, 1);
    m_line->addWidget(m_bytes, 0, Qt::AlignRight | Qt::AlignTop);
    // The line was made without a parent; adding it here hands its ownership to the column.
    column->addLayout(m_line);
    // The note wraps in a narrow view rather than being cut.
    m_note->titleText()->setMaxLines(0);
    column->addWidget(m_note);
    update();
}

void DownloadProgressView::setStatus(local::DownloadStatus status) {
    if (status == m_status) {
        return;
    }
    m_status = std::move(status);
    update();
}

// Hides QWidget::update() inside this class: a bare update() here refills the children and is not
// a repaint request.
void DownloadProgressView::update() {
    m_bar->setFraction(m_status.fraction());
    m_phase->setText(phaseLabel(m_status));
    m_phase->setColor(m_status.phase.kind() == Kind::failed ? ZorvaColor::danger
                                                            : ZorvaColor::textSecondary);
    m_bytes->setText(bytesText(m_status));
    m_note->setVisible(showsBackgroundNote(m_status));
    setAccessibleName(phaseLabel(m_status) + QStringLiteral(", ") + bytesText(m_status));
    // Last, because the widths of the texts just set decide the arrangement.
    arrange(width());
}

bool DownloadProgressView::isStacked() const {
    return m_line->direction() == QBoxLayout::TopToBottom;
}

// With a phase 220 wide and bytes 90 wide, 220 + 8 + 90 = 318 is needed: a width of 300 stacks
// them, a width of 320 keeps one row.
void DownloadProgressView::arrange(int width) {
    // One row when the phase on one line, 8 points and the bytes fit; else stacked.
    const double needed = QFontMetricsF(m_phase->textFont()).horizontalAdvance(m_phase->text()) +
                          8 + QFontMetricsF(m_bytes->textFont()).horizontalAdvance(m_bytes->text());
    // A width of 0 says nothing about the room there will be, so it counts as one row.
    const bool stack = width > 0 && needed > width;
    // Each of these invalidates the layouts up to the window, even when nothing changes.
    if (stack == isStacked() && m_arranged) {
        return;
    }
    // The first pass gets here even when the direction already matches, so the spacing and
    // alignment below are applied at least once.
    m_arranged = true;
    m_line->setDirection(stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_line->setSpacing(design::pixels(stack ? design::ZorvaSpace::xxs : design::ZorvaSpace::sm));
    m_line->setAlignment(m_bytes, stack ? Qt::AlignLeft : (Qt::AlignRight | Qt::AlignTop));
}

void DownloadProgressView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    arrange(event->size().width());
}

} // namespace zorva::ui
