#include "ZorvaUI/Markdown/MathBlock.hpp"

#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaUI/Markdown/SelectableText.hpp"

namespace zorva::ui {

QWidget *makeMathBlockView(const std::string &tex, const MarkdownEnvironment &environment,
                           design::ColorScheme scheme, QWidget *parent) {
    // The source, as a formula that cannot be typeset shows.
    auto *text = new SelectableText(parent);
    text->document()->setDefaultFont(
        design::ZorvaFont::system(environment.transcriptFontSize * 0.92, QFont::Normal,
                                  design::ZorvaFont::Design::monospaced));
    text->setPlainText(QString::fromStdString(tex));
    text->setForeground(design::ZorvaColor::textSecondary);
    text->setColorScheme(scheme);
    return text;
}

} // namespace zorva::ui
