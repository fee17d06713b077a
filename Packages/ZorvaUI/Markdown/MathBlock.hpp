#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaUI/Markdown/MarkdownEnvironment.hpp"

#include <string>

class QWidget;

namespace zorva::ui {

// The view of one display formula in a message, at the environment's base size.
[[nodiscard]] QWidget *makeMathBlockView(const std::string &tex,
                                         const MarkdownEnvironment &environment,
                                         design::ColorScheme scheme, QWidget *parent);

} // namespace zorva::ui
