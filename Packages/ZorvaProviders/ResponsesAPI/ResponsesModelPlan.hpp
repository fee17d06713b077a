#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zorva::providers {

// What a Responses request may carry for one model; the adapters fill it from what they know.
struct ResponsesModelPlan {
    // False: the model refuses "temperature" and "top_p". True or absent: they are sent.
    std::optional<bool> acceptsSampling{};
    // The effort words the model takes, in catalogue order. Absent: no restriction; empty: no
    // "reasoning" object at all.
    std::optional<std::vector<std::string>> reasoningEfforts{};
    // The system text goes as a leading "developer" input item instead of "instructions".
    bool systemAsDeveloperMessage = false;
    // Without a requested effort the body still asks for a reasoning summary.
    bool isReasoningModel = false;
    // The replay format under which reasoning items travel in a tool call's provider state.
    std::string stateFormat{};
};

} // namespace zorva::providers
