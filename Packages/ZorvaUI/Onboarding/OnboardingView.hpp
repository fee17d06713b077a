#pragma once

#include <QWidget>

namespace zorva::ui {

class AppModel;

// The first-launch introduction over the whole window: welcome, privacy and first-model pages,
// a page indicator, "Continue" and "Skip". Every way out finishes onboarding on the model.
class OnboardingView final : public QWidget {
    Q_OBJECT

public:
    explicit OnboardingView(AppModel &app, QWidget *parent = nullptr);

private:
    AppModel &m_app;
};

} // namespace zorva::ui
