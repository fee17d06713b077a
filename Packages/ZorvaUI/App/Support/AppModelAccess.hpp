#pragma once

#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryTasks.hpp"

#include <memory>
#include <utility>

namespace zorva::ui {

// The application model's areas reach its construction and its workers through this.
struct AppModelAccess {
    [[nodiscard]] static std::shared_ptr<AppModel> make(AppModel::Services services,
                                                        bool onboardingDone) {
        return std::shared_ptr<AppModel>(new AppModel(std::move(services), onboardingDone));
    }
    [[nodiscard]] static LibraryTasks &tasks(AppModel &model) { return *model.m_tasks; }
};

} // namespace zorva::ui
