#pragma once

#include <QWidget>

namespace zorva::ui {

// What the window shows while the application starts.
class LaunchView final : public QWidget {
    Q_OBJECT

public:
    explicit LaunchView(QWidget *parent = nullptr);
};

} // namespace zorva::ui
