#pragma once

#include "ZorvaUI/Shared/Runner.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QObject>

#include <memory>

namespace zorva::bench {

// The runner of every object a benchmark makes, as the application model's is.
[[nodiscard]] inline const std::shared_ptr<ui::Runner> &runner() {
    static const auto instance = std::make_shared<ui::Runner>();
    return instance;
}

// Jobs of no object in particular, for parts that take a scope.
[[nodiscard]] inline ui::RunnerScope &jobs() {
    static QObject owner;
    static ui::RunnerScope scope(owner, *runner());
    return scope;
}

} // namespace zorva::bench
