#pragma once

#include <QRectF>
#include <QString>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

class QWidget;

namespace zorva::testing {

// Whether every text a window shows is whole and apart from the others, read from what the
// widgets really draw: each visible widget is painted alone into a device that keeps the texts
// drawn, where, and under which clip, whichever way the widget draws them (labels, the style's
// buttons, custom painting, item views, scenes).
//
// A text is clipped when its glyphs reach past the painter's clip, its widget or the visible
// part of an ancestor; a scroll area's viewport clips only along an axis it cannot scroll. Since
// a painter leaves out lines that fall outside its clip, a text widget (a leaf with a height for
// its width, or a label) lower than its text needs at its width is clipped too. A text that ends
// in an ellipsis the widget did not write is elided: a fault unless the full text is exposed (the
// tooltip or accessible name of the widget or an ancestor, the tooltip of an item of a view or
// scene). Texts overlap when the glyphs of two of them, shown, share more than a pixel each way.
// Editable fields scroll their text by design and count only for overlaps. Glyph runs drawn
// without their characters (static texts) are not read.
struct DrawnText {
    QString text;
    // The drawing widget: object names (or classes) from the root.
    QString widget;
    // The glyphs' extent (their advance along the line, their ink across it), its part left
    // visible, and where they may reach without being cut (the visible part, but unbounded along an
    // axis a viewport on the way scrolls), in the root's coordinates.
    QRectF ink;
    QRectF shown;
    QRectF room;
    double baseline = 0;
    const QWidget *source = nullptr;
    bool elided = false;
    // Whether the widget keeps its text in a field that scrolls it.
    bool editable = false;
    // Whether the widget is lower than its text needs at its width, so that lines are missing.
    bool short_ = false;
};

struct LayoutFault {
    enum class Kind { clipped, elided, overlapping };
    Kind kind = Kind::clipped;
    DrawnText text;
    // The other text of an overlap.
    DrawnText other;
};

// Lays the root out and reads the texts of its visible widgets (the root included), in paint
// order.
[[nodiscard]] std::vector<DrawnText> drawnTexts(QWidget &root);
[[nodiscard]] std::vector<LayoutFault> layoutFaults(QWidget &root);

// Success when the root shows no fault; otherwise every fault, each on a line, after `where`.
[[nodiscard]] ::testing::AssertionResult textsFitApart(QWidget &root, const QString &where = {});

void PrintTo(const LayoutFault &fault, std::ostream *os);

} // namespace zorva::testing
