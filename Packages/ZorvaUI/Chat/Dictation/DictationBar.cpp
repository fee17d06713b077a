/*
 * Lays out the recording row and keeps it current: the notice follows the dictation's
 * onDeviceChanged signal, and the waveform's opacity follows a looping animation that starts on
 * show and stops on hide. The dictation is held by reference, so it must outlive the row's use of
 * it. Pressing Done only emits donePressed; the recording state is left to whoever listens.
 */
#include "ZorvaUI/Chat/Dictation/DictationBar.hpp"

#include "ZorvaDesign/Components/TextButton.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Chat/Dictation/Dictation.hpp"

#include <QHBoxLayout>
#include <QVariantAnimation>

namespace zorva::ui {

using design::ZorvaColor;

namespace {

constexpr double waveformPoints = 16;
constexpr int pulseMilliseconds = 1200;

} // namespace

DictationBar::DictationBar(const Dictation &dictation, QWidget *parent)
    : QWidget(parent)
    , m_dictation(dictation)
    , m_waveform(new design::SymbolImage(QStringLiteral("waveform"), waveformPoints,
                                         ZorvaColor::danger, this))
    , m_notice(new design::ZorvaText(QString(), design::ZorvaFont::caption(),
                                     ZorvaColor::textSecondary, this))
    , m_done(new design::TextButton(tr("Done"), design::ZorvaFont::captionEmphasis(),
                                    ZorvaColor::violet, this))
    , m_pulse(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("composer-dictation"));
    m_notice->setObjectName(QStringLiteral("composer-dictation-notice"));
    m_notice->setMaxLines(1);
    m_done->setObjectName(QStringLiteral("composer-dictation-done"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(design::margins(design::ZorvaSpace::xs, 0));
    layout->setSpacing(design::pixels(design::ZorvaSpace::sm));
    layout->addWidget(m_waveform, 0, Qt::AlignVCenter);
    // The stretch of 1 gives the notice the spare width, which keeps Done at the far edge.
    layout->addWidget(m_notice, 1, Qt::AlignVCenter);
    layout->addWidget(m_done, 0, Qt::AlignVCenter);

    // The variable-colour pulse: the waveform dims and brightens in turn.
    m_pulse->setStartValue(1.0);
    // Over the 1200 ms loop the opacity falls from 1.0 to 0.35 at 600 ms and climbs back to 1.0,
    // so one loop runs into the next without a jump.
    m_pulse->setKeyValueAt(0.5, 0.35);
    m_pulse->setEndValue(1.0);
    m_pulse->setDuration(pulseMilliseconds);
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // Checked on each tick so that turning on reduce motion while the row is visible ends the
        // pulse. Full opacity is put back because the tick may come at a dim point.
        if (design::ZorvaAppearance::of(this).reduceMotion()) {
            m_pulse->stop();
            m_waveform->setColorOpacity(1.0);
            return;
        }
        m_waveform->setColorOpacity(value.toDouble());
    });
    connect(m_done, &design::TextButton::clicked, this, &DictationBar::donePressed);
    connect(&dictation, &Dictation::onDeviceChanged, this, &DictationBar::showNotice);
    // The signal reports later changes only, so the first text is set here.
    showNotice();
}

QString DictationBar::notice() const {
    return tr(m_dictation.onDevice() ? Dictation::onDeviceNotice : Dictation::cloudNotice);
}

bool DictationBar::isAnimating() const {
    return m_pulse->state() == QAbstractAnimation::Running;
}

void DictationBar::showNotice() {
    m_notice->setText(notice());
}

// Called from showEvent only, so a pulse stopped by reduce motion can start again at the next
// show. Starting one that already runs changes nothing.
void DictationBar::animate() {
    if (!design::ZorvaAppearance::of(this).reduceMotion()) {
        m_pulse->start();
    } else {
        m_pulse->stop();
        m_waveform->setColorOpacity(1.0);
    }
}

void DictationBar::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    animate();
}

void DictationBar::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    m_pulse->stop();
}

} // namespace zorva::ui
