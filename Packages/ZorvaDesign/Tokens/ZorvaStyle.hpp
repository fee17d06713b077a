#pragma once

#include <QEvent>
#include <QProxyStyle>

class QStyleOptionSlider;

namespace zorva::design {

// The application's style: Fusion, the one place for what the program paints differently and
// for the rules every control of a kind follows (the wheel over value controls, Return on
// buttons, the focus ring of scroll areas and tool buttons). Scroll bars: a thumb in a text
// colour on a sunken track, so that it reads as the thumb against its track in either scheme;
// the arrows stay Fusion's. No widget takes a style sheet: a widget under one keeps the palette
// it was polished with, so that a change of scheme would not reach it.
class ZorvaStyle final : public QProxyStyle {
public:
    // A tool button with this property set is a menu drawn plain: its symbol alone, no frame,
    // no background and no menu indicator, whether hovered or pressed.
    static constexpr const char *plainMenuProperty = "zorvaPlainMenu";

    ZorvaStyle();

    using QProxyStyle::polish;
    void polish(QWidget *widget) override;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget = nullptr) const override;

private:
    void drawScrollBarArrows(const QStyleOptionSlider &bar, QPainter &painter,
                             const QWidget *widget) const;
};

// Makes `ZorvaStyle` the application's style.
void applyZorvaStyle();

// Lets the layout requests pending when a window is about to paint run first, and those they
// post in turn: a change that moves widgets then paints once, at its final geometry, instead of
// once before its layout and again after each pass up its parents. Then it delivers the events
// of `beforePaintEvent()`. An event filter on the whole application, installed once.
void settleLayoutsBeforePaint();

// A posted event of this type is delivered before the next paint of a window, once the layouts
// have settled (or in its turn, when no window paints first): a view that scrolls to follow what
// a layout changed posts one, and the frame paints the scrolled view only.
[[nodiscard]] QEvent::Type beforePaintEvent();

} // namespace zorva::design
