#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::ui {

// What the code-actions menu of a code block can ask for.
enum class CodeAction { explain, refactor, findProblems, addComments, writeTests, compare };

inline constexpr std::array<CodeAction, 6> allCodeActions{
    CodeAction::explain,     CodeAction::refactor,   CodeAction::findProblems,
    CodeAction::addComments, CodeAction::writeTests, CodeAction::compare};

// The request text sent for an action over a block's code; none for compare. An empty language
// counts as none.
[[nodiscard]] std::optional<std::string> prompt(CodeAction action, std::string_view code,
                                                const std::optional<std::string> &language);

} // namespace zorva::ui
