#pragma once

#include "ZorvaUI/Shared/Runner.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QObject>

#include <memory>

namespace zorva::ui {

// The runner of every object a test makes, as the application model's is; it outlives them.
[[nodiscard]] inline const std::shared_ptr<Runner> &testRunner() {
    static const auto runner = std::make_shared<Runner>();
    return runner;
}

// Jobs of no object in particular, for parts that take a scope and deliver to themselves.
[[nodiscard]] inline RunnerScope &testJobs() {
    static QObject owner;
    static RunnerScope jobs(owner, *testRunner());
    return jobs;
}

} // namespace zorva::ui
