// Prompt templates as a user or an import wrote them, rendered with values for some of their
// placeholders: the missing and unused names are distinct and say what was left.
#include "ZorvaPersistence/PromptStudio/PromptRenderer.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace renderer = zorva::persistence::PromptRenderer;

namespace {

bool distinct(const std::vector<std::string> &names) {
    return std::set<std::string>(names.begin(), names.end()).size() == names.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string text = input.ConsumeRandomLengthString();
    const auto names = renderer::variables(text);
    if (!distinct(names)) {
        __builtin_trap();
    }
    std::map<std::string, std::string> values;
    for (const auto &name : names) {
        if (input.ConsumeBool()) {
            values[name] = input.ConsumeRandomLengthString(64);
        }
    }
    if (input.ConsumeBool()) {
        values[input.ConsumeRandomLengthString(16)] = input.ConsumeRandomLengthString(16);
    }
    const auto result = renderer::render(text, values);
    if (!distinct(result.missing) || !distinct(result.unused)) {
        __builtin_trap();
    }
    for (const auto &name : result.missing) {
        if (values.count(name) != 0 || std::find(names.begin(), names.end(), name) == names.end()) {
            __builtin_trap();
        }
    }
    for (const auto &name : result.unused) {
        if (values.count(name) == 0) {
            __builtin_trap();
        }
    }
    return 0;
}
