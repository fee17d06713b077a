#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Markdown/Math/TranscriptFontSize.hpp"

#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QMenu;
class QScrollArea;

namespace zorva::ui {

// One display formula of the transcript: the typeset image centred in the width offered (or
// scrolling sideways when wider), else its source as selectable monospaced text.
class MathBlockView : public QWidget {
    Q_OBJECT

public:
    // The formula is typeset at 1.15 times the base size, its fallback text at 0.92 times.
    static constexpr double formulaScale = 1.15;
    static constexpr double fallbackScale = 0.92;
    // Space above and below the formula.
    static constexpr int verticalPadding = design::pixels(design::ZorvaSpace::xs);

    explicit MathBlockView(std::string tex, double fontSize = TranscriptFontSizeKey::defaultValue,
                           design::ColorScheme scheme = design::ColorScheme::light,
                           QWidget *parent = nullptr);

    [[nodiscard]] const std::string &tex() const { return m_tex; }
    [[nodiscard]] double fontSize() const { return m_fontSize; }
    // Whether the formula was typeset (false: the source shows as text).
    [[nodiscard]] bool isTypeset() const;
    // The scroll area that holds the typeset formula, or the fallback label; one is null.
    [[nodiscard]] QScrollArea *formulaArea() const { return m_area; }
    [[nodiscard]] QLabel *fallbackLabel() const { return m_fallback; }

    // The formula's menu: one item, "Copy LaTeX".
    [[nodiscard]] std::unique_ptr<QMenu> contextMenu();
    // Puts the source without delimiters on the clipboard ("Copy LaTeX").
    void copyLaTeX() const;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    std::string m_tex;
    double m_fontSize;
    QScrollArea *m_area = nullptr;
    QLabel *m_fallback = nullptr;
};

} // namespace zorva::ui
