/*
 * Maps a code action to its menu wording, its symbol name and the request text built around a
 * block's code. The three functions are independent switches without a default and share no state,
 * so a new enumerator needs a case in each of them.
 */
#include "ZorvaUI/Markdown/CodeAction.hpp"

namespace zorva::ui {

std::string_view label(CodeAction action) {
    switch (action) {
    case CodeAction::explain:
        return "Explain this code";
    case CodeAction::refactor:
        return "Refactor";
    case CodeAction::findProblems:
        return "Find problems";
    case CodeAction::addComments:
        return "Add comments";
    case CodeAction::writeTests:
        return "Write tests";
    case CodeAction::compare:
        return "Compare with the previous block";
    }
    // Reached only with a value that is no enumerator; the result is then an empty view.
    return {};
}

std::string_view symbol(CodeAction action) {
    switch (action) {
    case CodeAction::explain:
        return "text.magnifyingglass";
    case CodeAction::refactor:
        return "arrow.triangle.2.circlepath";
    case CodeAction::findProblems:
        return "ladybug";
    case CodeAction::addComments:
        return "text.bubble";
    case CodeAction::writeTests:
        return "checklist";
    case CodeAction::compare:
        return "plus.forwardslash.minus";
    }
    return {};
}

std::optional<std::string> codeActionPrompt(CodeAction action, std::string_view code,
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
        // Leaves before any text is put together, so callers must handle a missing prompt.
        return std::nullopt;
    }
    // A missing and an empty language fall together here. With "cpp" the explain text starts
    // "Explain this cpp code step by step"; without one it reads "Explain this code step by step".
    const std::string name = language.value_or("");
    const std::string subject = name.empty() ? "this code" : "this " + name + " code";
    std::string out;
    out.append(opening).append(subject).append(ending);
    // The language directly follows the opening fence, and the added newline puts the closing
    // fence on its own line even when the code does not end in one.
    out.append("```").append(name).append("\n").append(code).append("\n```");
    return out;
}

} // namespace zorva::ui
