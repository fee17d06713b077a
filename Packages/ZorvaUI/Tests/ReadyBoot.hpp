#pragma once

// The boot of a program window that hands over a model the test has made already.

#include "ZorvaUI/Shell/ZorvaRootView.hpp"

#include <QFuture>
#include <QPromise>

#include <memory>
#include <stop_token>
#include <utility>

namespace zorva::ui::testing {

inline ZorvaRootView::Boot readyBoot(std::shared_ptr<AppModel> model) {
    return [model = std::move(model)](std::stop_token) {
        QPromise<std::shared_ptr<AppModel>> booted;
        booted.start();
        booted.addResult(model);
        booted.finish();
        return booted.future();
    };
}

} // namespace zorva::ui::testing
