#pragma once

#include "EngineTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace zorva::local::testing {

// An engine over a private store and test readings.
class EngineFixture : public ::testing::Test {
protected:
    std::shared_ptr<Readings> readings = std::make_shared<Readings>();
    EngineStore models;
    std::shared_ptr<LocalRuntimeMonitor> monitor = std::make_shared<LocalRuntimeMonitor>();
    LocalEngine::Configuration configuration{std::nullopt, DeviceFacts::Platform::linux};

    [[nodiscard]] std::unique_ptr<LocalEngine> makeEngine() {
        return std::make_unique<LocalEngine>(models.store(), configuration, monitor,
                                             MemoryGovernor(DeviceFacts::Platform::linux),
                                             ThermalGovernor{}, testEnvironment(readings));
    }
};

// The message of the ZorvaError `run` throws; fails the test when it throws none.
template <class Run>
std::string zorvaMessage(Run &&run) {
    try {
        run();
    } catch (const core::ZorvaError &error) {
        return error.message();
    }
    ADD_FAILURE() << "no ZorvaError";
    return {};
}

} // namespace zorva::local::testing
