#pragma once

#include "ZorvaUI/App/AppModel.hpp"

#include <memory>
#include <utility>

namespace zorva::ui {

// Bootstrap and the tests reach the application model's construction through this.
struct AppModelAccess {
    [[nodiscard]] static std::shared_ptr<AppModel> make(AppModel::Services services,
                                                        bool onboardingDone) {
        return std::shared_ptr<AppModel>(new AppModel(std::move(services), onboardingDone));
    }
};

} // namespace zorva::ui
