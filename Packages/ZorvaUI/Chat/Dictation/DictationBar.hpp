#pragma once

#include <QWidget>

class QVariantAnimation;

namespace zorva::design {
class SymbolImage;
class TextButton;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class Dictation;

// The composer's row while a recording runs: a pulsing waveform (still under reduce motion),
// the notice of where speech is recognised, and "Done".
class DictationBar final : public QWidget {
    Q_OBJECT

public:
    explicit DictationBar(const Dictation &dictation, QWidget *parent = nullptr);

    [[nodiscard]] QString notice() const;
    [[nodiscard]] bool isAnimating() const;
    [[nodiscard]] design::TextButton *doneButton() const { return m_done; }

Q_SIGNALS:
    void donePressed();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void showNotice();
    void animate();

    const Dictation &m_dictation;
    design::SymbolImage *m_waveform;
    design::ZorvaText *m_notice;
    design::TextButton *m_done;
    QVariantAnimation *m_pulse;
};

} // namespace zorva::ui
