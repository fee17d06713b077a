#pragma once

#include "ZorvaUI/Markdown/CodeAction.hpp"
#include "ZorvaUI/Markdown/Math/TranscriptFontSize.hpp"

#include <functional>
#include <optional>
#include <string>

namespace zorva::ui {

// Called with the chosen action, the block's code and its language as written.
using CodeActionHandler = std::function<void(CodeAction action, const std::string &code,
                                             const std::optional<std::string> &language)>;

// What the hosting screen hands every Markdown view: the base size that all text sizes are
// multiples of, and the code-action handler (none hides the action menu).
struct MarkdownEnvironment {
    static constexpr double defaultTranscriptFontSize = TranscriptFontSizeKey::defaultValue;

    double transcriptFontSize = defaultTranscriptFontSize;
    CodeActionHandler codeActions;
};

} // namespace zorva::ui
