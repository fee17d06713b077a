#pragma once

#include <QProgressBar>

namespace zorva::design {

// The platform's indeterminate progress indicator: the style's busy bar, 60 points wide at
// most, without text. While `Timeline`'s time is frozen, the style's animation holds the
// phase of that time, so a picture of it is the same at every capture.
class BusyIndicator final : public QProgressBar {
    Q_OBJECT

public:
    explicit BusyIndicator(const QString &accessibleName, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Pauses the style's animations at the frozen time, or lets paused ones run again.
    void followTimeline();
};

} // namespace zorva::design
