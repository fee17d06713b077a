#pragma once

#include <QWidget>

namespace zorva::ui {

// What the window shows while the application model boots: a still starfield with the app mark,
// no text and no controls.
class LaunchView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int markSide = 96;

    explicit LaunchView(QWidget *parent = nullptr);
};

} // namespace zorva::ui
