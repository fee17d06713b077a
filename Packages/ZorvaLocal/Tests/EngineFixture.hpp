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

namespace zorva::local::testing {

// A greedy request for a model; the key names it in snapshots.
[[nodiscard]] inline core::GenerationRequest
engineRequest(const std::string &modelID, std::optional<std::string> key = std::nullopt,
              std::optional<std::int64_t> maxTokens = std::nullopt) {
    core::GenerationRequest request{.model = core::ModelRef(core::ProviderKind::mlx, modelID),
                                    .parameters = {}};
    request.messages.push_back(core::PromptMessage::user("Hi"));
    request.parameters.temperature = 0;
    request.parameters.maxOutputTokens = maxTokens;
    request.sessionKey = std::move(key);
    return request;
}

// What a generation's stream gave: its events and the failure it ended with.
struct Streamed {
    std::vector<core::StreamEvent> events;
    std::optional<core::ZorvaError> error;

    [[nodiscard]] std::string text() const {
        std::string all;
        for (const auto &event : events) {
            if (const auto *delta = event.as<core::StreamEvent::TextDelta>()) {
                all += delta->text;
            }
        }
        return all;
    }
};

// The context decision at a heat for a requested context.
struct DecisionCase {
    ThermalLevel level;
    std::optional<std::int64_t> requested;
    LocalEngine::ContextDecision expected;
};

inline void expectDecisions(LocalEngine &engine, Readings &readings, const std::string &modelID,
                            std::initializer_list<DecisionCase> cases) {
    for (const auto &[level, requested, expected] : cases) {
        readings.thermal = level;
        const auto decision = engine.contextDecision(modelID, requested);
        EXPECT_EQ(decision, expected) << static_cast<int>(level);
        EXPECT_EQ(decision.wasReduced(), expected.reason.has_value());
    }
}

// Reads the stream to its end.
[[nodiscard]] inline Streamed drain(core::AsyncStream<core::StreamEvent> &stream) {
    Streamed streamed;
    try {
        while (auto event = stream.next()) {
            streamed.events.push_back(std::move(*event));
        }
    } catch (const core::ZorvaError &error) {
        streamed.error = error;
    }
    return streamed;
}

// Reads until the first text arrives: the generation is then running.
inline void awaitText(core::AsyncStream<core::StreamEvent> &stream) {
    while (auto event = stream.next()) {
        if (event->kind() == core::StreamEvent::Kind::textDelta) {
            return;
        }
    }
    ADD_FAILURE() << "the stream ended without text";
}

} // namespace zorva::local::testing
