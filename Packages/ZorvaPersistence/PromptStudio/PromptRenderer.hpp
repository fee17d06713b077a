#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// The placeholders of prompt templates: {{name}}, with optional white space (line breaks
// included) inside the braces; a name starts with a letter, a digit (any script) or "_" and
// goes on with letters, digits, "_", "." and "-". There is no escape. Placeholders are found
// left to right without overlap. The pattern is compiled once per process; every function is
// safe to call from any thread.
namespace zorva::persistence::PromptRenderer {

// The outcome of one rendering.
struct Result {
    std::string text{};
    // Placeholder names without a value, once each, in order of first appearance.
    std::vector<std::string> missing{};
    // Supplied names no placeholder used, in character-code order.
    std::vector<std::string> unused{};

    [[nodiscard]] bool isComplete() const noexcept { return missing.empty(); }

    static constexpr auto fields() {
        return std::tuple{core::field("text", &Result::text),
                          core::field("missing", &Result::missing),
                          core::field("unused", &Result::unused)};
    }
    friend bool operator==(const Result &a, const Result &b) { return core::equalFields(a, b); }
};

// The distinct placeholder names of the text in order of first appearance, compared exactly
// (Name and name are two). Empty when the text has none, or when the pattern cannot be built.
[[nodiscard]] std::vector<std::string> variables(std::string_view text);

// The template with each placeholder whose name is a key of `values` (exactly) replaced by
// its value, copied literally and never scanned again; a placeholder without a value stays as
// written. Never fails.
[[nodiscard]] Result render(std::string_view templateText,
                            const std::map<std::string, std::string> &values);

} // namespace zorva::persistence::PromptRenderer

template <>
struct std::hash<zorva::persistence::PromptRenderer::Result>
    : zorva::core::FieldHash<zorva::persistence::PromptRenderer::Result> {};
