/*
 * Holds one formula's settings and source and turns them into a positioned display list. setLatex
 * parses at once and keeps either a list or an error; measuring waits until sizeThatFits or layout
 * asks, and is reused until a setting that affects it changes. Colour and alignment do not affect
 * it, as layout applies them to a copy. Call layout again after any change to refresh the display
 * list.
 */
#include "ZorvaUI/Markdown/Math/MathTypesetter.hpp"

#include "ZorvaUI/Markdown/Math/MathLayout.hpp"

#include <algorithm>

namespace zorva::ui::math {

void MathTypesetter::setFontSize(double points) {
    m_fontSize = points;
    m_measured.reset();
}

void MathTypesetter::setMode(Mode mode) {
    m_mode = mode;
    m_measured.reset();
}

void MathTypesetter::setLatex(std::string latex) {
    m_latex = std::move(latex);
    m_list.reset();
    m_error.reset();
    m_measured.reset();
    m_laidOut.reset();
    try {
        m_list = TexParser::parse(m_latex);
    } catch (const MathParseError &error) {
        m_error = error;
    }
}

void MathTypesetter::typeset() {
    if (m_measured) {
        return;
    }
    const MathStyle style = m_mode == Mode::display ? MathStyle::display : MathStyle::text;
    if (m_list) {
        m_measured = MathLayout::layout(*m_list, m_fontSize, style);
    } else if (m_error && m_displayErrorInline) {
        // The error's message in place of the formula.
        Atom message;
        message.kind = Atom::Kind::text;
        message.text = m_error->what();
        m_measured = MathLayout::layout(MathList{message}, m_fontSize, style);
    }
}

QSizeF MathTypesetter::sizeThatFits() {
    typeset();
    if (!m_measured) {
        // A default QSizeF is -1 by -1, so a caller that tests for a positive size refuses it.
        return {};
    }
    return {m_measured->width, m_measured->ascent + m_measured->descent};
}

void MathTypesetter::layout(const QRectF &frame) {
    typeset();
    if (!m_measured) {
        m_laidOut.reset();
        return;
    }
    MathDisplayList list = *m_measured;
    list.color = m_color;
    double x = frame.left();
    switch (m_alignment) {
    case Alignment::left:
        // One point in, so ink overhanging the first advance stays inside the frame.
        x += std::min(1.0, std::max(0.0, (frame.width() - list.width) / 2));
        break;
    case Alignment::center:
        x += (frame.width() - list.width) / 2;
        break;
    case Alignment::right:
        x += frame.width() - list.width;
        break;
    }
    // Centred vertically on a content height of at least half the font size.
    const double content = std::max(list.ascent + list.descent, m_fontSize / 2);
    // With ascent 10, descent 4, font size 20 and a frame from 0 to 16, content is 14 and the gap
    // 1, which puts the baseline at 16 - 1 - 4 = 11.
    const double bottomGap = (frame.height() - content) / 2;
    list.position = QPointF(x, frame.bottom() - bottomGap - list.descent);
    m_laidOut = std::move(list);
}

} // namespace zorva::ui::math
