#include "ZorvaUI/Onboarding/OnboardingView.hpp"

#include "ZorvaUI/App/AppModel.hpp"

namespace zorva::ui {

OnboardingView::OnboardingView(AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app) {
    setObjectName(QStringLiteral("onboarding"));
}

} // namespace zorva::ui
