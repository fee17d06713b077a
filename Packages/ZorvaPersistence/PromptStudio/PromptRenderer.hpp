#pragma once

#include <string>
#include <string_view>
#include <vector>

// The placeholders of prompt templates: {{name}}, with optional white space (line breaks
// included) inside the braces; a name starts with a letter, a digit (any script) or "_" and
// goes on with letters, digits, "_", "." and "-". The pattern is compiled once per process.
namespace zorva::persistence::PromptRenderer {

// The distinct placeholder names of the text in order of first appearance, compared exactly
// (Name and name are two). Empty when the text has none, or when the pattern cannot be built.
[[nodiscard]] std::vector<std::string> variables(std::string_view text);

} // namespace zorva::persistence::PromptRenderer
