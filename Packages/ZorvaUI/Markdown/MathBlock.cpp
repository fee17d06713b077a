/*
 * Turns one formula into a new widget, taking from the Markdown environment only its transcript
 * font size.
 */
#include "ZorvaUI/Markdown/MathBlock.hpp"

#include "ZorvaUI/Markdown/Math/MathBlockView.hpp"

namespace zorva::ui {

QWidget *makeMathBlockView(const std::string &tex, const MarkdownEnvironment &environment,
                           design::ColorScheme scheme, QWidget *parent) {
    return new MathBlockView(tex, environment.transcriptFontSize, scheme, parent);
}

} // namespace zorva::ui
