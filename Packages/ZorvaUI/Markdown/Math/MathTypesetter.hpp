#pragma once

#include "ZorvaUI/Markdown/Math/MathDisplayList.hpp"
#include "ZorvaUI/Markdown/Math/MathList.hpp"
#include "ZorvaUI/Markdown/Math/TexParser.hpp"

#include <QColor>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <string>

namespace zorva::ui::math {

// The typesetter's label: takes its settings and the LaTeX source, reports a parse error,
// answers the size it needs, lays itself out in a frame and hands out the display list.
class MathTypesetter {
public:
    enum class Mode { display, text };
    enum class Alignment { left, center, right };

    void setDisplayErrorInline(bool on) {
        m_displayErrorInline = on;
        m_measured.reset();
    }
    void setFontSize(double points);
    void setMode(Mode mode);
    void setTextColor(const QColor &color) { m_color = color; }
    void setTextAlignment(Alignment alignment) { m_alignment = alignment; }
    void setLatex(std::string latex);

    [[nodiscard]] bool displayErrorInline() const { return m_displayErrorInline; }
    [[nodiscard]] const std::optional<MathParseError> &error() const { return m_error; }
    // The size that shows the whole formula; when it does not parse, empty, or the error's
    // message when errors are drawn inline.
    [[nodiscard]] QSizeF sizeThatFits();
    void layout(const QRectF &frame);
    // The laid-out result; absent before layout, or when the source does not parse and errors
    // are not drawn inline.
    [[nodiscard]] const std::optional<MathDisplayList> &displayList() const { return m_laidOut; }

private:
    void typeset();

    bool m_displayErrorInline = true;
    double m_fontSize = 20;
    Mode m_mode = Mode::display;
    QColor m_color = Qt::black;
    Alignment m_alignment = Alignment::center;
    std::string m_latex;
    std::optional<MathList> m_list;
    std::optional<MathParseError> m_error;
    std::optional<MathDisplayList> m_measured;
    std::optional<MathDisplayList> m_laidOut;
};

} // namespace zorva::ui::math
