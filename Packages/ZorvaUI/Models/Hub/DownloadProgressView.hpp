#pragma once

#include "ZorvaLocal/DownloadCoordinator/DownloadStatus.hpp"

#include <QWidget>

class QBoxLayout;

namespace zorva::design {
class ZorvaProgressBar;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class TightLabel;

// The progress of one model download from its latest status: the bar, the phase with speed and
// time left beside (or, when narrow, above) the bytes done, and the background note while a
// background job runs. A pure function of the status; read as one element.
class DownloadProgressView final : public QWidget {
    Q_OBJECT

public:
    explicit DownloadProgressView(local::DownloadStatus status, QWidget *parent = nullptr);

    void setStatus(local::DownloadStatus status);
    [[nodiscard]] const local::DownloadStatus &status() const noexcept { return m_status; }

    // "Downloading · 12 MB/s · 3 min left", "Paused", the failure's sentence, ...
    [[nodiscard]] static QString phaseLabel(const local::DownloadStatus &status);
    // "120 MB of 1.5 GB".
    [[nodiscard]] static QString bytesText(const local::DownloadStatus &status);
    [[nodiscard]] static bool showsBackgroundNote(const local::DownloadStatus &status);

    [[nodiscard]] design::ZorvaProgressBar *bar() const { return m_bar; }
    [[nodiscard]] design::ZorvaText *phaseText() const { return m_phase; }
    [[nodiscard]] design::ZorvaText *bytesLine() const { return m_bytes; }
    [[nodiscard]] TightLabel *backgroundNote() const { return m_note; }
    // Whether the phase and byte lines are stacked (too narrow for one row).
    [[nodiscard]] bool isStacked() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void update();
    void arrange(int width);

    local::DownloadStatus m_status;
    design::ZorvaProgressBar *m_bar;
    design::ZorvaText *m_phase;
    design::ZorvaText *m_bytes;
    QBoxLayout *m_line;
    TightLabel *m_note;
    bool m_arranged = false;
};

} // namespace zorva::ui
