#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::ui {

// What the code-actions menu of a code block can ask for.
enum class CodeAction { explain, refactor, findProblems, addComments, writeTests, compare };

} // namespace zorva::ui

template <>
struct zorva::core::EnumTraits<zorva::ui::CodeAction> {
    using CodeAction = zorva::ui::CodeAction;
    static constexpr std::array<std::pair<CodeAction, std::string_view>, 6> cases{{
        {CodeAction::explain, "explain"},
        {CodeAction::refactor, "refactor"},
        {CodeAction::findProblems, "findProblems"},
        {CodeAction::addComments, "addComments"},
        {CodeAction::writeTests, "writeTests"},
        {CodeAction::compare, "compare"},
    }};
};

namespace zorva::ui {

// Every action, in menu order.
inline constexpr auto allCodeActions = core::allCases<CodeAction>();

// The menu's label and symbol name of an action.
[[nodiscard]] std::string_view label(CodeAction action);
[[nodiscard]] std::string_view symbol(CodeAction action);

// The request text sent for an action over a block's code; none for compare. An empty language
// counts as none.
[[nodiscard]] std::optional<std::string>
codeActionPrompt(CodeAction action, std::string_view code,
                 const std::optional<std::string> &language);

} // namespace zorva::ui
