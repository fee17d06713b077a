/*
 * Builds requests, performs them on a runtime and keeps what came back, so that a test can compare
 * plain values. A test loads a scripted model through the fixture, makes a request with ask, and
 * passes both to run, which collects the streamed events and the final result in a Run. The
 * default folder name and the model ID in ask agree on test/m.
 */
#pragma once

#include "ScriptedModels.hpp"
#include "TempFolder.hpp"
#include "ZorvaLocal/MLXRuntime/MLXRuntime.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Running generations on a runtime in tests, and reading what they streamed.
namespace zorva::local::testing {

using core::GenerationRequest;
using core::PromptMessage;
using core::StreamEvent;

struct Run {
    std::vector<StreamEvent> events;
    LocalGenerationResult result;

    // The pieces of one kind of delta, joined.
    template <class Delta>
    [[nodiscard]] std::string joined() const {
        std::string all;
        for (const auto &event : events) {
            // The pointer is null for an event of another kind, which is skipped, so text on both
            // sides of a reasoning delta is joined without a gap.
            if (const auto *delta = event.as<Delta>()) {
                all += delta->text;
            }
        }
        return all;
    }
    [[nodiscard]] std::string text() const { return joined<StreamEvent::TextDelta>(); }
    [[nodiscard]] std::string reasoning() const {
        return joined<StreamEvent::ReasoningSummaryDelta>();
    }
    // Folds neighbouring text deltas into one entry, since how an answer is cut into pieces seldom
    // matters. Other kinds are kept one by one: text, text, reasoning, reasoning gives text,
    // reasoning, reasoning.
    [[nodiscard]] std::vector<StreamEvent::Kind> kinds() const {
        std::vector<StreamEvent::Kind> list;
        for (const auto &event : events) {
            if (list.empty() || list.back() != event.kind() ||
                event.kind() != StreamEvent::Kind::textDelta) {
                list.push_back(event.kind());
            }
        }
        return list;
    }
    [[nodiscard]] const LocalGenerationMetrics &metrics() const { return result.metrics; }
};

inline GenerationRequest ask(std::vector<PromptMessage> messages,
                             std::optional<std::string> key = std::nullopt) {
    GenerationRequest request{
        core::ModelRef(core::ProviderKind::mlx, "test/m"), {}, {}, {}, {}, {}, {}};
    request.messages = std::move(messages);
    // Zero temperature takes random sampling out of the answer, so expectations can be exact.
    request.parameters.temperature = 0;
    request.sessionKey = std::move(key);
    return request;
}

inline GenerationRequest ask(const std::string &text,
                             std::optional<std::string> key = std::nullopt) {
    return ask({PromptMessage::user(text)}, std::move(key));
}

inline core::ToolDefinition weatherTool() {
    return {"get_weather", "The weather in a city.",
            core::JSONValue::object(
                {{"type", "object"},
                 {"properties", core::JSONValue::object(
                                    {{"city", core::JSONValue::object({{"type", "string"}})}})}})};
}

// The event is stored before also sees it, so a callback may request a stop and that event is
// still in the Run. The result is filled in when perform returns. A default stop token can't be
// triggered.
inline Run run(MLXRuntime &runtime, const GenerationRequest &request,
               const std::stop_token &stop = {},
               const std::function<void(const StreamEvent &)> &also = {}) {
    Run result;
    result.result = runtime.perform(
        request,
        [&](const StreamEvent &event) {
            result.events.push_back(event);
            if (also) {
                also(event);
            }
        },
        stop);
    return result;
}

// Loads scripted models from a private folder.
class ScriptedRuntimeTest : public ::testing::Test {
protected:
    // The name picks both the folder and the ID, so a test that loads several models gives them
    // different names to keep their files apart.
    std::shared_ptr<MLXRuntime> load(const ScriptedModel &model, std::int64_t maxSessions = 2,
                                     const std::string &name = "m") {
        writeScriptedModel(m_folder.path() / name, model);
        return MLXRuntime::load("test/" + name, m_folder.path() / name, maxSessions, {});
    }
    std::shared_ptr<MLXRuntime> answering(const std::vector<std::string> &tokens,
                                          std::int64_t maxSessions = 2) {
        return load(scriptedAnswer(tokens), maxSessions);
    }

    TempFolder m_folder;
};

} // namespace zorva::local::testing
