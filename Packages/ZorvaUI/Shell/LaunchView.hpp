#pragma once

#include <QWidget>

class QLabel;

namespace zorva::ui {

// What the window shows while the application starts.
class LaunchView final : public QWidget {
    Q_OBJECT

public:
    explicit LaunchView(QWidget *parent = nullptr);

    // Shows why the start failed, as plain text.
    void showFailure(const QString &message);
    // Empty until a failure is shown.
    [[nodiscard]] QString failureText() const;

private:
    QLabel *m_failure;
};

} // namespace zorva::ui
