#include "ZorvaUI/Markdown/CodeAction.hpp"

namespace zorva::ui {

std::optional<std::string> prompt(CodeAction action, std::string_view code,
                                  const std::optional<std::string> &language) {
    std::string_view opening;
    std::string_view ending;
    switch (action) {
    case CodeAction::explain:
        opening = "Explain ";
        ending = " step by step, then summarise what it does in one sentence.\n\n";
        break;
    case CodeAction::refactor:
        opening = "Refactor ";
        ending = " for clarity and correctness without changing its behaviour. Return the full "
                 "refactored code in one code block, then list what you changed.\n\n";
        break;
    case CodeAction::findProblems:
        opening = "Review ";
        ending = ". List concrete bugs, edge cases and risks, most serious first, and show a "
                 "corrected version if something is wrong.\n\n";
        break;
    case CodeAction::addComments:
        opening = "Add concise, useful comments to ";
        ending = ". Return the full commented code in one code block.\n\n";
        break;
    case CodeAction::writeTests:
        opening = "Write unit tests for ";
        ending = ", covering normal cases and edge cases. Return the tests in one code block.\n\n";
        break;
    case CodeAction::compare:
        return std::nullopt;
    }
    const std::string name = language.value_or("");
    const std::string subject = name.empty() ? "this code" : "this " + name + " code";
    std::string out;
    out.append(opening).append(subject).append(ending);
    out.append("```").append(name).append("\n").append(code).append("\n```");
    return out;
}

} // namespace zorva::ui
