/*
 * Turns a list of math atoms into a flat display list of positioned glyphs, text runs and rules,
 * with the width, ascent and descent of the whole. The work is a recursion: a list lays out its
 * atoms one after another, an atom is handed to the builder for its kind, and that builder lays
 * out its own sub-lists in the style they call for before stacking the results. Boxes carry the
 * results upwards; placing one into another shifts its marks and moves them over, so the finished
 * box already holds absolute positions. Sizes come from the base font size, the current style and
 * the constants of the math font. The shared font and the base size are the only state kept
 * between steps.
 */
#include "ZorvaUI/Markdown/Math/MathLayout.hpp"

#include "ZorvaUI/Markdown/Math/MathFont.hpp"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>

namespace zorva::ui::math {
namespace {

using C = hb_ot_math_constant_t;

// A box of marks in points; the origin sits on the baseline at the left edge, y grows down.
struct Box {
    double width = 0;
    // Height and depth are both distances outwards from the baseline, so a mark whose top edge
    // lies at y = -6 needs a height of 6. They start at 0 and place and rule only raise them, so a
    // box filled by those two covers at least its baseline.
    double height = 0;
    double depth = 0;
    // The slant overhang at the right edge, kept apart from width so that the user of the box
    // decides: a plain symbol adds it to its width, a superscript moves right by it, and limits
    // split it between top and bottom.
    double italic = 0;
    std::vector<DisplayItem> items;

    // Shifts the marks of the other box by (dx, dy), takes them over and grows height and depth to
    // cover them. A box of height 4 and depth 1 placed at dy = -5 asks for height 9 and depth -4,
    // so the existing depth stays. Width is left alone and must be set by the caller, because an
    // overlay such as an accent or a slash must not widen the row. The other box loses its items,
    // but its measurements can still be read.
    void place(Box &&other, double dx, double dy) {
        for (DisplayItem &item : other.items) {
            // Both positions move whatever the kind of the item, so a nested rule travels with the
            // glyphs around it without a test on kind here.
            item.origin += QPointF(dx, dy);
            item.rect.translate(dx, dy);
            items.push_back(std::move(item));
        }
        height = std::max(height, other.height - dy);
        depth = std::max(depth, other.depth + dy);
    }

    // The top is a y coordinate, negative above the baseline. A rule with top -6 and height 1 asks
    // for a box height of 6 and a depth of -5, which leaves the depth as it was. The width of the
    // box is not changed, so lines at a table's edge may reach half their thickness beyond it.
    void rule(double x, double top, double w, double h) {
        DisplayItem item;
        item.kind = DisplayItem::Kind::rule;
        item.rect = QRectF(x, top, w, h);
        items.push_back(std::move(item));
        height = std::max(height, -top);
        depth = std::max(depth, top + h);
    }
};

// Appends boxes left to right.
void append(Box &row, Box &&box) {
    // The pen position is read before the width grows, so the new box starts where the row ended.
    // The row takes over the italic correction of its last box, as only that one touches the right
    // edge.
    const double x = row.width;
    row.width += box.width;
    row.italic = box.italic;
    row.place(std::move(box), x, 0);
}

// The style for superscripts, and also for subscripts, limits and arrow labels. The smallest style
// maps to itself, so deeper nesting stops shrinking after two steps.
MathStyle superscriptStyle(MathStyle style) {
    return style == MathStyle::display || style == MathStyle::text ? MathStyle::script
                                                                   : MathStyle::scriptScript;
}

// Differs from the script step in display style: the parts of a display fraction go to text style,
// which has the same scale of 1, so they keep their size. A fraction nested in them goes to script
// style, and the next one to the smallest.
MathStyle fractionPartStyle(MathStyle style) {
    switch (style) {
    case MathStyle::display:
        return MathStyle::text;
    case MathStyle::text:
        return MathStyle::script;
    default:
        return MathStyle::scriptScript;
    }
}

bool isScript(MathStyle style) {
    return style == MathStyle::script || style == MathStyle::scriptScript;
}

// TeX's spacing between atom classes in mu: 1 thin, 2 medium, 3 thick; negative entries apply
// in display and text style only.
constexpr std::array<std::array<int, 8>, 8> spacingTable{{
    //  ord op bin rel open close punct inner
    {0, 1, -2, -3, 0, 0, 0, -1},     // ord
    {1, 1, 0, -3, 0, 0, 0, -1},      // op
    {-2, -2, 0, 0, -2, 0, 0, -2},    // bin
    {-3, -3, 0, 0, -3, 0, 0, -3},    // rel
    {0, 0, 0, 0, 0, 0, 0, 0},        // open
    {0, 1, -2, -3, 0, 0, 0, -1},     // close
    {-1, -1, 0, -1, -1, -1, -1, -1}, // punct
    {-1, 1, -2, -3, -1, 0, -1, -1},  // inner
}};

// The class values index the table directly, so the order of the AtomClass enumerators has to
// match the rows and columns. Between an ordinary atom and a relation the entry is -3: in text
// style its absolute value picks 5 mu, which is about 2.78 points at a size of 10, while in script
// style the negative sign makes it 0.
double spacingMu(AtomClass left, AtomClass right, MathStyle style) {
    const int entry = spacingTable[static_cast<std::size_t>(left)][static_cast<std::size_t>(right)];
    if (entry < 0 && isScript(style)) {
        return 0;
    }
    static constexpr std::array<double, 4> mu{0, 3, 4, 5};
    return mu[static_cast<std::size_t>(std::abs(entry))];
}

// Relies on the letters of a math alphabet being contiguous and in A to Z order. With a
// small-letter start of 0x1D41A, 'c' gives 0x1D41C. The result 0 means that the character is not a
// basic Latin letter, and callers use it to try another mapping.
char32_t offsetLetter(char32_t c, char32_t capital, char32_t small) {
    if (c >= 'A' && c <= 'Z') {
        return capital + (c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return small + (c - 'a');
    }
    return 0;
}

// The Greek letter's index in the math alphabets' Greek order, or -1.
int greekIndex(char32_t c, bool &capital) {
    // The flag is written on each call, also when the result is -1, so the caller can rely on it.
    // Capitals and small letters both count from 0 to 24, and the flag is what tells them apart.
    capital = c >= 0x391 && c <= 0x3A9;
    if (capital) {
        return static_cast<int>(c - 0x391);
    }
    if (c >= 0x3B1 && c <= 0x3C9) {
        return static_cast<int>(c - 0x3B1);
    }
    // The variant symbols follow the small omega in the math alphabets, so they take the indices
    // 25 to 31 in this order; 0x3F5 is second and gives 26. Reordering the array would map them to
    // one another's shapes.
    static constexpr std::array<char32_t, 7> symbols{0x2202, 0x3F5, 0x3D1, 0x3F0,
                                                     0x3D5,  0x3F1, 0x3D6};
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (symbols[i] == c) {
            return 25 + static_cast<int>(i);
        }
    }
    return -1;
}

// A linear search through a short list of pairs. The result 0 stands for no entry, so 0 cannot be
// used as a target in a table.
char32_t exception(char32_t c, std::initializer_list<std::pair<char32_t, char32_t>> table) {
    for (const auto &[from, to] : table) {
        if (from == c) {
            return to;
        }
    }
    return 0;
}

// The code point of a character in a math alphabet (the character itself when it has none).
char32_t alphabet(char32_t c, MathVariant variant) {
    // Filled by greekIndex on the next line, before the lambda and the switch read it.
    bool capital = false;
    const int greek = greekIndex(c, capital);
    const bool digit = c >= '0' && c <= '9';
    // Adds the Greek index to the start of the wanted block: small pi has index 15, so a start of
    // 0x1D6FC gives 0x1D70B. The partial sign has an index too but is turned away here, so it
    // keeps its own code point in the styled alphabets.
    const auto greekIn = [&](char32_t capitals, char32_t smalls) -> char32_t {
        if (greek < 0 || c == 0x2202) {
            return 0;
        }
        return (capital ? capitals : smalls) + static_cast<char32_t>(greek);
    };
    char32_t mapped = 0;
    switch (variant) {
    case MathVariant::normal:
        // Unicode leaves the slot for a small italic h, 0x1D455, unassigned because the Planck
        // constant at 0x210E already has that shape. Adding the offset would give a code point
        // without a character.
        if (c == 'h') {
            return 0x210E;
        }
        mapped = offsetLetter(c, 0x1D434, 0x1D44E);
        // The default style slants Latin letters and small Greek but leaves Greek capitals
        // upright, which is why capitals are held back here while the italic case lets them
        // through. Digits fall through unchanged in both.
        if (mapped == 0 && !capital) {
            mapped = greekIn(0x1D6E2, 0x1D6FC);
        }
        break;
    case MathVariant::roman:
        break;
    case MathVariant::italic:
        mapped = c == 'h' ? 0x210E : offsetLetter(c, 0x1D434, 0x1D44E);
        if (mapped == 0) {
            mapped = greekIn(0x1D6E2, 0x1D6FC);
        }
        break;
    case MathVariant::bold:
        mapped = digit ? 0x1D7CE + (c - '0') : offsetLetter(c, 0x1D400, 0x1D41A);
        if (mapped == 0) {
            mapped = greekIn(0x1D6A8, 0x1D6C2);
        }
        break;
    case MathVariant::boldItalic:
        // Unicode has no bold italic digits, so this case shares the upright bold ones with the
        // bold case.
        mapped = digit ? 0x1D7CE + (c - '0') : offsetLetter(c, 0x1D468, 0x1D482);
        if (mapped == 0) {
            mapped = greekIn(0x1D71C, 0x1D736);
        }
        break;
    case MathVariant::sansSerif:
        mapped = digit ? 0x1D7E2 + (c - '0') : offsetLetter(c, 0x1D5A0, 0x1D5BA);
        break;
    case MathVariant::monospace:
        mapped = digit ? 0x1D7F6 + (c - '0') : offsetLetter(c, 0x1D670, 0x1D68A);
        break;
    case MathVariant::doubleStruck:
        // These capitals were in Unicode before the math alphabets were added, so their slots in
        // the block are unassigned. The table has to be asked first, since the offset alone would
        // yield an empty slot for 'R' instead of 0x211D. The script and fraktur cases follow the
        // same order for the same reason.
        mapped = exception(c, {{'C', 0x2102},
                               {'H', 0x210D},
                               {'N', 0x2115},
                               {'P', 0x2119},
                               {'Q', 0x211A},
                               {'R', 0x211D},
                               {'Z', 0x2124}});
        if (mapped == 0) {
            mapped = digit ? 0x1D7D8 + (c - '0') : offsetLetter(c, 0x1D538, 0x1D552);
        }
        break;
    case MathVariant::script:
        mapped = exception(c, {{'B', 0x212C},
                               {'E', 0x2130},
                               {'F', 0x2131},
                               {'H', 0x210B},
                               {'I', 0x2110},
                               {'L', 0x2112},
                               {'M', 0x2133},
                               {'R', 0x211B},
                               {'e', 0x212F},
                               {'g', 0x210A},
                               {'o', 0x2134}});
        if (mapped == 0) {
            mapped = offsetLetter(c, 0x1D49C, 0x1D4B6);
        }
        break;
    case MathVariant::fraktur:
        mapped = exception(
            c, {{'C', 0x212D}, {'H', 0x210C}, {'I', 0x2111}, {'R', 0x211C}, {'Z', 0x2128}});
        if (mapped == 0) {
            mapped = offsetLetter(c, 0x1D504, 0x1D51E);
        }
        break;
    }
    // A mapping of 0 means that the alphabet has no form for this character, so punctuation,
    // operators and other scripts pass through as they came.
    return mapped != 0 ? mapped : c;
}

// A precomposed negation of a relation, for \not.
char32_t negated(char32_t c) {
    // Returns 0 for a character without an entry, which tells list to draw a slash over it
    // instead. The test is on the raw code, before a math alphabet is applied.
    return exception(c, {{'=', 0x2260},
                         {0x2208, 0x2209},
                         {0x2261, 0x2262},
                         {'<', 0x226E},
                         {'>', 0x226F},
                         {0x2282, 0x2284},
                         {0x2283, 0x2285},
                         {0x2286, 0x2288},
                         {0x2287, 0x2289},
                         {0x223C, 0x2241},
                         {0x2243, 0x2244},
                         {0x2245, 0x2247},
                         {0x2248, 0x2249},
                         {0x2223, 0x2224},
                         {0x2225, 0x2226},
                         {0x2264, 0x2270},
                         {0x2265, 0x2271},
                         {0x220B, 0x220C}});
}

// Carries one layout run. The public list is the entry point and is also what the private builders
// call for their sub-lists, so style and crampedness travel as arguments down the recursion and a
// change in a sub-list cannot leak out to its parent.
class Layout {
public:
    explicit Layout(double fontSize)
        : m_font(MathFont::shared())
        , m_base(fontSize) {}

    // Works in three passes: lay out the atoms and note their classes, correct the classes of
    // binary operators, then join the boxes with the spacing the final classes ask for. The passes
    // cannot be merged, because an operator's class may still change when the atom after it is
    // seen. An empty list gives a box of size zero.
    Box list(const MathList &atoms, MathStyle style, bool cramped) {
        struct Laid {
            Box box;
            AtomClass atomClass;
            bool spacing; // takes part in inter-atom spacing
            MathStyle style;
        };
        std::vector<Laid> laid;
        laid.reserve(atoms.size());
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            const Atom &atom = atoms[i];
            if (atom.kind == Atom::Kind::styleChange) {
                // Changes the local copy of the style, so it holds for the atoms that follow in
                // this list and ends with it. No box is recorded, so it does not come between its
                // neighbours when spacing is worked out.
                style = atom.style;
                continue;
            }
            if (atom.kind == Atom::Kind::space) {
                Box space;
                space.width = atom.size * mu(style);
                // Marked as not taking part in spacing, so explicit space is added on top of the
                // spacing between its neighbours and does not hide them from each other. The
                // ordinary class given here is a filler that the later passes skip.
                laid.push_back({std::move(space), AtomClass::ord, false, style});
                continue;
            }
            if (atom.kind == Atom::Kind::negation) {
                if (i + 1 < atoms.size()) {
                    // A copy, because the list is constant and the code may be replaced below. The
                    // index then steps over the atom, which would otherwise be drawn a second time
                    // without its negation.
                    Atom next = atoms[i + 1];
                    ++i;
                    // With a ready-made negated form, '=' simply becomes 0x2260 and is laid out as
                    // a normal symbol with its scripts. The class is kept, so a negated relation
                    // is spaced like the plain one.
                    if (next.kind == Atom::Kind::symbol && negated(next.code) != 0) {
                        next.code = negated(next.code);
                        laid.push_back(
                            {this->atom(next, style, cramped), next.atomClass, true, style});
                    } else {
                        Box box = this->atom(next, style, cramped);
                        Box slash = glyphBox('/', MathVariant::roman, style);
                        // Brings the vertical middles together. A slash of height 7 and depth 2
                        // has its middle 2.5 above the baseline, a box of height 5 and depth 1 has
                        // it at 2, so the slash moves down by 0.5.
                        const double dy =
                            (slash.height - slash.depth) / 2 - (box.height - box.depth) / 2;
                        box.place(std::move(slash), (box.width - slash.width) / 2, dy);
                        laid.push_back({std::move(box), next.atomClass, true, style});
                    }
                } else {
                    laid.push_back(
                        {glyphBox('/', MathVariant::roman, style), AtomClass::ord, true, style});
                }
                continue;
            }
            laid.push_back({this->atom(atom, style, cramped), atom.atomClass, true, style});
        }
        // A binary operator with nothing to combine on its left or right is ordinary.
        std::optional<std::size_t> previous;
        // Goes from left to right so that a decision feeds the next one. In "a + + b" the first
        // plus stays binary, the second finds a binary operator before it and becomes ordinary. A
        // leading minus becomes ordinary too and so sits close to its operand.
        for (std::size_t i = 0; i < laid.size(); ++i) {
            if (!laid[i].spacing) {
                continue;
            }
            AtomClass &current = laid[i].atomClass;
            if (current == AtomClass::bin) {
                const AtomClass before =
                    previous ? laid[*previous].atomClass : AtomClass::op; // start counts as op
                if (!previous || before == AtomClass::bin || before == AtomClass::op ||
                    before == AtomClass::rel || before == AtomClass::open ||
                    before == AtomClass::punct) {
                    current = AtomClass::ord;
                }
            }
            // The same rule seen from the right: an operator directly before a relation, a closing
            // fence or punctuation has no right operand, so the earlier entry is changed after the
            // fact. This is the reason for remembering an index and not just a class.
            if ((current == AtomClass::rel || current == AtomClass::close ||
                 current == AtomClass::punct) &&
                previous && laid[*previous].atomClass == AtomClass::bin) {
                laid[*previous].atomClass = AtomClass::ord;
            }
            previous = i;
        }
        // An operator at the end of the list has no later atom to trigger the correction above, so
        // it is handled once the loop is done.
        if (previous && laid[*previous].atomClass == AtomClass::bin) {
            laid[*previous].atomClass = AtomClass::ord;
        }
        Box row;
        std::optional<AtomClass> last;
        for (Laid &item : laid) {
            if (item.spacing) {
                if (last) {
                    // The space goes in front of the right-hand atom and is measured in that
                    // atom's style, which matters when a style change stands between the two. The
                    // first atom gets none, since there is no class on its left.
                    row.width += spacingMu(*last, item.atomClass, item.style) * mu(item.style);
                }
                last = item.atomClass;
            }
            append(row, std::move(item.box));
        }
        return row;
    }

private:
    // The scale is relative to the base size and not to the enclosing style, so nested scripts do
    // not multiply: if the font gives 0.7 and 0.5, a base of 10 yields 7 points for scripts and 5
    // for scripts of scripts.
    double scale(MathStyle style) const {
        switch (style) {
        case MathStyle::script:
            return m_font.constant(HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN);
        case MathStyle::scriptScript:
            return m_font.constant(HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN);
        default:
            return 1.0;
        }
    }
    double em(MathStyle style) const { return m_base * scale(style); }
    double mu(MathStyle style) const { return em(style) / 18.0; }
    // Turns a font constant, given in em, into points at the size of the style. Constants that are
    // percentages are read from the font directly instead, as they must not be multiplied by a
    // size.
    double k(C which, MathStyle style) const { return m_font.constant(which) * em(style); }

    // Metrics arrive in em and are multiplied by the size once, here. The width is the bare
    // advance; the italic correction stays separate until the atom knows whether scripts follow.
    Box glyph(hb_codepoint_t id, double size) const {
        const GlyphMetrics m = m_font.metrics(id);
        Box box;
        box.width = m.advance * size;
        box.height = m.ascent * size;
        box.depth = m.descent * size;
        box.italic = m.italic * size;
        DisplayItem item;
        item.kind = DisplayItem::Kind::glyph;
        item.glyph = id;
        item.size = size;
        box.items.push_back(std::move(item));
        return box;
    }

    // Text in the interface font, for characters the math font lacks.
    // Text in the interface font, measured on a 72-dpi device so that its points are the
    // layout's units (the display list sizes it for the device it draws on).
    Box fallbackText(const QString &text, MathStyle style, bool bold) const {
        // Built on the first call and reused after that. One inch is 0.0254 metres, so 72 dots per
        // inch is about 2834.6 dots per metre, rounded to 2835. Measuring on the screen's own
        // device would make the widths depend on its resolution.
        static const QImage device = [] {
            QImage image(1, 1, QImage::Format_Alpha8);
            image.setDotsPerMeterX(2835);
            image.setDotsPerMeterY(2835);
            return image;
        }();
        QFont font = QGuiApplication::font();
        font.setPointSizeF(em(style));
        font.setBold(bold);
        const QFontMetricsF metrics(font, &device);
        Box box;
        box.width = metrics.horizontalAdvance(text);
        box.height = metrics.ascent();
        box.depth = metrics.descent();
        DisplayItem item;
        item.kind = DisplayItem::Kind::text;
        item.text = text;
        item.font = font;
        item.size = em(style);
        box.items.push_back(std::move(item));
        return box;
    }

    // Tries the styled code point first, then the plain one, then the interface font. A font
    // without a certain styled letter therefore still shows the letter, upright, in the math font.
    Box glyphBox(char32_t code, MathVariant variant, MathStyle style) const {
        const char32_t mapped = alphabet(code, variant);
        const auto lookup = [&](char32_t c) {
            // Scripts take the font's script-style forms (primes raised, strokes heavier).
            return isScript(style) ? m_font.scriptGlyph(c, style == MathStyle::script ? 1 : 2)
                                   : m_font.glyph(c);
        };
        // The lookup has to use the mapped code point, because the script-style forms are found
        // for the character that will really be drawn.
        auto id = lookup(mapped);
        if (!id && mapped != code) {
            id = lookup(code);
        }
        if (!id) {
            const char32_t text[] = {code, 0};
            return fallbackText(QString::fromUcs4(text, 1), style, false);
        }
        return glyph(*id, em(style));
    }

    // Sets running text: the characters are placed by their advances without inter-atom spacing.
    // Only the bold variant maps characters to another alphabet; for the others they are looked up
    // as they are.
    Box textBox(const std::string &text, MathVariant variant, MathStyle style) const {
        const QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        Box row;
        QString pending;
        // Sends the collected characters to the interface font as one run, so that neighbouring
        // letters are measured and drawn together. It has to run before a math glyph is appended
        // and once after the loop, or the text would come out in the wrong order or lose its end.
        const auto flush = [&] {
            if (!pending.isEmpty()) {
                append(row, fallbackText(pending, style, variant == MathVariant::bold));
                pending.clear();
            }
        };
        for (const char32_t c : string.toUcs4()) {
            const char32_t mapped =
                variant == MathVariant::bold ? alphabet(c, MathVariant::bold) : c;
            auto id = m_font.glyph(mapped);
            // A no-break space without a glyph of its own takes the ordinary space glyph, so it
            // does not switch to the interface font in the middle of the text.
            if (!id && c == 0xA0) {
                id = m_font.glyph(' ');
            }
            if (!id) {
                const char32_t one[] = {c, 0};
                pending += QString::fromUcs4(one, 1);
                continue;
            }
            flush();
            Box box = glyph(*id, em(style));
            // Letters in running text stand at their plain advances, so the correction is dropped
            // here and again for the whole row.
            box.italic = 0;
            append(row, std::move(box));
        }
        flush();
        row.italic = 0;
        return row;
    }

    // The smallest variant at least `target` tall (or wide), else an assembly, else the largest.
    Box stretched(char32_t code, double target, MathStyle style, bool vertical) const {
        // Looks up the plain glyph even in script styles, since the larger forms are reached from
        // it; the style still counts through the size.
        const auto id = m_font.glyph(code);
        if (!id) {
            const char32_t text[] = {code, 0};
            return fallbackText(QString::fromUcs4(text, 1), style, false);
        }
        const double size = em(style);
        const auto extent = [&](hb_codepoint_t g) {
            const GlyphMetrics m = m_font.metrics(g);
            return (vertical ? m.ascent + m.descent : m.advance) * size;
        };
        const std::vector<hb_codepoint_t> variants = m_font.variants(*id, vertical);
        // The variants come smallest first, so the first one that reaches the target is the
        // smallest that fits. With extents of 10, 14 and 20 and a target of 12 it picks 14.
        for (const hb_codepoint_t g : variants) {
            if (extent(g) >= target) {
                return glyph(g, size);
            }
        }
        const std::vector<GlyphPart> parts = m_font.assembly(*id, vertical);
        if (parts.empty()) {
            return glyph(variants.back(), size);
        }
        return assembled(parts, target, size, vertical);
    }

    // Builds a long shape from overlapping parts in two steps: first it finds how many copies of
    // the extender parts are needed, then it spreads the surplus over the joints so that the
    // length comes close to the target.
    Box assembled(const std::vector<GlyphPart> &parts, double target, double size,
                  bool vertical) const {
        const double minOverlap = m_font.minConnectorOverlap(vertical) * size;
        std::vector<GlyphPart> chosen;
        for (int repeats = 0; repeats < 200; ++repeats) {
            chosen.clear();
            for (const GlyphPart &part : parts) {
                const int count = part.extender ? repeats : 1;
                for (int i = 0; i < count; ++i) {
                    chosen.push_back(part);
                }
            }
            double total = 0;
            for (const GlyphPart &part : chosen) {
                total += part.fullAdvance * size;
            }
            // Uses the smallest overlap, so this is the greatest length that the current set of
            // parts can reach. Stopping at the first set that is long enough keeps the number of
            // repeats low.
            if (chosen.size() > 1) {
                total -= static_cast<double>(chosen.size() - 1) * minOverlap;
            }
            if (total >= target || chosen.size() == 1) {
                break;
            }
        }
        double advances = 0;
        double maxOverlap = 1e9;
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            advances += chosen[i].fullAdvance * size;
            if (i + 1 < chosen.size()) {
                // A joint can overlap no further than the shorter of the two connectors that meet
                // there. One overlap is used for the whole shape, so the tightest joint sets the
                // limit.
                maxOverlap =
                    std::min(maxOverlap,
                             std::min(chosen[i].endConnector, chosen[i + 1].startConnector) * size);
            }
        }
        // A single part has no joints; the 1 avoids a division by zero.
        const double joints = chosen.size() > 1 ? static_cast<double>(chosen.size() - 1) : 1.0;
        // Three parts of 10 points with a smallest overlap of 1 can span 28. For a target of 26
        // the surplus of 30 - 26 over two joints gives an overlap of 2 and a length of exactly 26,
        // if the connectors allow it. The inner maximum keeps the upper bound from falling below
        // the lower one, which clamp requires.
        const double overlap =
            std::clamp((advances - target) / joints, minOverlap, std::max(minOverlap, maxOverlap));
        Box box;
        double at = 0;
        for (const GlyphPart &part : chosen) {
            Box piece = glyph(part.glyph, size);
            if (vertical) {
                // Vertical parts are stacked upwards from the baseline in the order the font lists
                // them. Subtracting the depth puts the bottom edge of the part, not its baseline,
                // at the current position.
                const double bottom = -at; // bottom edge of this part, y down
                box.place(std::move(piece), 0, bottom - piece.depth);
            } else {
                box.place(std::move(piece), at, 0);
            }
            at += part.fullAdvance * size - overlap;
        }
        // The loop takes off an overlap after the last part too, where there is no joint, so it is
        // added back. In the example of three parts of 10 with overlap 2, the position goes from
        // 24 to 26.
        at += overlap;
        if (vertical) {
            const GlyphMetrics first = m_font.metrics(chosen.front().glyph);
            box.width = first.advance * size;
            // Parts of a brace or bracket can differ in width, so the widest one sets the width of
            // the box.
            for (const GlyphPart &part : chosen) {
                box.width = std::max(box.width, m_font.metrics(part.glyph).advance * size);
            }
            box.height = std::max(box.height, at);
            box.depth = std::max(box.depth, 0.0);
        } else {
            box.width = at;
        }
        box.italic = 0;
        return box;
    }

    // A delimiter of at least `target` total size, centred on the axis (0 draws nothing).
    Box delimiter(char32_t code, double target, MathStyle style) const {
        // An absent fence still takes up a small space, so material with an invisible delimiter
        // does not touch its neighbour.
        if (code == 0) {
            Box none;
            none.width = 0.12 * m_base;
            return none;
        }
        return onAxis(stretched(code, target, style, true), style);
    }

    // The box moved up or down so that it is centred on the math axis.
    Box onAxis(Box box, MathStyle style) const {
        const double axis = k(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, style);
        // The middle of the box lies at half of height minus depth above the baseline. With height
        // 8, depth 2 and an axis at 2.5 the middle is at 3, so the box moves down by 0.5 and ends
        // with height 7.5 and depth 2.5.
        const double shift = (box.height - box.depth) / 2 - axis;
        Box out;
        out.width = box.width;
        out.italic = box.italic;
        out.place(std::move(box), 0, shift);
        return out;
    }

    // TeX's size for fences around material of this height and depth: 90.1% of twice its
    // reach from the axis, and at most 0.5 em short of it.
    double fenceTarget(double height, double depth, MathStyle style) const {
        const double axis = k(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, style);
        // The larger distance from the axis counts for both sides, as the fence is centred there.
        // Height 10, depth 4 and an axis of 2.5 give a reach of 7.5; at 10 points the target is
        // the larger of 13.515 and 10. With tall material the second term wins: a reach of 50
        // gives 95 against 90.1.
        const double reach = std::max(height - axis, depth + axis);
        return std::max(2 * reach * 0.901, 2 * reach - 0.5 * em(style));
    }

    Box centered(Box &&box, double width) const {
        Box out;
        out.width = width;
        const double dx = (width - box.width) / 2;
        out.place(std::move(box), dx, 0);
        return out;
    }

    // Builds the nucleus for the kind of atom, then attaches scripts or limits in one common
    // place, so the builders need not care about them. The builders read their parts with at(), so
    // an atom with too few parts throws std::out_of_range instead of reading past the end.
    Box atom(const Atom &atom, MathStyle style, bool cramped) {
        Box nucleus;
        bool simpleGlyph = false;
        switch (atom.kind) {
        case Atom::Kind::symbol:
            if (atom.code == 0x22EE || atom.code == 0x22F1) {
                nucleus = stackedDots(atom.code == 0x22F1, style);
            } else if (atom.largeOperator) {
                nucleus = largeOperator(atom.code, style);
            } else {
                nucleus = glyphBox(atom.code, atom.variant, style);
                // Set for plain symbols only. It decides about the italic correction, about cut-in
                // kerns and about whether script shifts may ignore the height of the nucleus.
                simpleGlyph = true;
            }
            break;
        case Atom::Kind::text:
            nucleus = textBox(atom.text, atom.variant, style);
            break;
        case Atom::Kind::group:
            nucleus = list(atom.parts.at(0), style, cramped);
            break;
        case Atom::Kind::fraction:
            nucleus = fraction(atom, style, cramped);
            break;
        case Atom::Kind::radical:
            nucleus = radical(atom, style);
            break;
        case Atom::Kind::accent:
            nucleus = accent(atom, style);
            break;
        case Atom::Kind::overline:
        case Atom::Kind::underline:
            nucleus = bar(atom, style, cramped);
            break;
        case Atom::Kind::overBrace:
        case Atom::Kind::underBrace:
            nucleus = brace(atom, style, cramped);
            break;
        case Atom::Kind::delimited:
            nucleus = delimited(atom, style, cramped);
            break;
        case Atom::Kind::sizedDelimiter: {
            static constexpr std::array<double, 4> sizes{1.2, 1.623, 2.047, 2.470};
            // The level is clamped to 1 to 4 and its fraction cut off before it becomes an index
            // from 0 to 3: a size of 2.9 gives index 1 and the factor 1.623. The target is taken
            // from the base size, so the requested fence is equally tall in script styles.
            const auto index = static_cast<std::size_t>(std::clamp(atom.size, 1.0, 4.0)) - 1;
            nucleus = delimiter(atom.code, sizes[index] * m_base, style);
            break;
        }
        case Atom::Kind::stack:
            nucleus = stack(atom, style, cramped);
            break;
        case Atom::Kind::boxed:
            nucleus = boxed(atom, cramped);
            break;
        case Atom::Kind::extensibleArrow:
            nucleus = extensibleArrow(atom, style, cramped);
            break;
        case Atom::Kind::array:
            nucleus = array(atom, style);
            break;
        // Handled in list before it calls this method, as they act on the list and not on a
        // nucleus. They are named here so that the switch covers them without a default.
        case Atom::Kind::space:
        case Atom::Kind::styleChange:
        case Atom::Kind::negation:
            break;
        }
        if (!atom.superscript && !atom.subscript) {
            if (simpleGlyph) {
                // A symbol without scripts takes its slant into its width, so an upright neighbour
                // does not run into it. With scripts the correction is left separate, because the
                // superscript and the subscript need different positions.
                nucleus.width += nucleus.italic;
            }
            return nucleus;
        }
        // An explicit setting on the atom wins over the default, which stacks limits in display
        // style only. A sum with that default thus has its bounds above and below in a displayed
        // formula and at its side in running text.
        const bool limits = atom.atomClass == AtomClass::op &&
                            atom.limits.value_or(atom.displayLimits && style == MathStyle::display);
        if (limits) {
            return withLimits(std::move(nucleus), atom.superscript.get(), atom.subscript.get(),
                              style, cramped);
        }
        return withScripts(std::move(nucleus), atom, style, cramped, simpleGlyph);
    }

    // Vertical and diagonal dots built from periods as TeX builds them, 1.5 em tall.
    Box stackedDots(bool diagonal, MathStyle style) const {
        const double unit = em(style);
        Box out;
        for (int i = 0; i < 3; ++i) {
            Box dot = glyphBox('.', MathVariant::roman, style);
            const double dotWidth = dot.width;
            if (diagonal) {
                // Positions are in eighteenths of an em: at 18 points with a dot 5 wide, the dots
                // start at 1, 8 and 15 and the box is 21 wide. The heights fall from 0.7 to 0.1
                // em, so the diagonal runs down to the right.
                const double x = unit / 18 + i * (dotWidth + 2 * unit / 18);
                out.place(std::move(dot), x, -(0.7 - 0.3 * i) * unit);
                out.width = x + dotWidth + unit / 18;
            } else {
                out.place(std::move(dot), 0, -0.4 * i * unit);
                out.width = dotWidth;
            }
        }
        out.height = std::max(out.height, (diagonal ? 0.7 : 0.8) * unit + 0.7 * unit);
        return out;
    }

    Box largeOperator(char32_t code, MathStyle style) const {
        const auto id = m_font.glyph(code);
        if (!id) {
            return glyphBox(code, MathVariant::roman, style);
        }
        hb_codepoint_t chosen = *id;
        // Display style takes the first variant that reaches the height the font asks for, or the
        // largest one if none does. Metrics and minimum are both in em here, so no size enters the
        // comparison. Other styles keep the plain glyph.
        if (style == MathStyle::display) {
            const double minimum = m_font.constant(HB_OT_MATH_CONSTANT_DISPLAY_OPERATOR_MIN_HEIGHT);
            for (const hb_codepoint_t g : m_font.variants(*id, true)) {
                chosen = g;
                const GlyphMetrics m = m_font.metrics(g);
                if (m.ascent + m.descent >= minimum) {
                    break;
                }
            }
        }
        return onAxis(glyph(chosen, em(style)), style);
    }

    // Lays out both scripts, finds their vertical shifts, moves them apart if they come too close,
    // and then places them to the right of the nucleus. The shifts have to be final before the
    // kerns are looked up, because a kern depends on the height at which base and script meet.
    Box withScripts(Box nucleus, const Atom &atom, MathStyle style, bool cramped,
                    bool simpleGlyph) {
        const MathStyle scriptStyle = superscriptStyle(style);
        std::optional<Box> sup;
        std::optional<Box> sub;
        if (atom.superscript) {
            sup = list(*atom.superscript, scriptStyle, cramped);
        }
        if (atom.subscript) {
            // Subscripts are set cramped whatever the surroundings, while superscripts inherit
            // crampedness. It lowers the superscripts nested inside them.
            sub = list(*atom.subscript, scriptStyle, true);
        }
        const bool characterBox = simpleGlyph;
        double up = 0;
        double down = 0;
        if (sup) {
            // The largest of three demands: the font's usual shift, staying near the top of a tall
            // nucleus, and keeping the bottom of the script above a minimum height. The second is
            // dropped for a single symbol, so letters of different heights carry their exponents
            // on the same line.
            up = std::max(
                {k(cramped ? HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP_CRAMPED
                           : HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP,
                   style),
                 characterBox
                     ? 0.0
                     : nucleus.height - k(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BASELINE_DROP_MAX, style),
                 sup->depth + k(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MIN, style)});
        }
        if (sub) {
            down = std::max(
                {k(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN, style),
                 characterBox
                     ? 0.0
                     : nucleus.depth + k(HB_OT_MATH_CONSTANT_SUBSCRIPT_BASELINE_DROP_MIN, style),
                 sub->height - k(HB_OT_MATH_CONSTANT_SUBSCRIPT_TOP_MAX, style)});
        }
        if (sup && sub) {
            const double gapMin = k(HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN, style);
            // The free space between the bottom of the superscript and the top of the subscript.
            // With up 4, superscript depth 1, subscript height 5 and down 2 it is 3 - 3 = 0. If 2
            // is needed, down grows to 4.
            const double gap = (up - sup->depth) - (sub->height - down);
            if (gap < gapMin) {
                down += gapMin - gap;
                const double bottomMax =
                    k(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MAX_WITH_SUBSCRIPT, style);
                // Moves the pair up together when the superscript's bottom is below the font's
                // limit, so the gap just made stays the same. In the example with a limit of 3.5,
                // up becomes 4.5 and down 3.5, and the gap is still 2.
                const double lift = bottomMax - (up - sup->depth);
                if (lift > 0) {
                    up += lift;
                    down -= lift;
                }
            }
        }
        const double italic = nucleus.italic;
        // Cut-ins of the math font between a glyph and the first glyph of its script.
        double supKern = 0;
        double subKern = 0;
        // Kerns belong to single glyphs, so a nucleus that fell back to interface text, or that is
        // built from several marks, gets none.
        if (simpleGlyph && nucleus.items.size() == 1 &&
            nucleus.items[0].kind == DisplayItem::Kind::glyph) {
            const DisplayItem &base = nucleus.items[0];
            if (sup) {
                supKern =
                    cornerKern(base, *sup, -up, HB_OT_MATH_KERN_TOP_RIGHT,
                               HB_OT_MATH_KERN_BOTTOM_LEFT, {up - sup->depth, nucleus.height});
            }
            if (sub) {
                subKern =
                    cornerKern(base, *sub, down, HB_OT_MATH_KERN_BOTTOM_RIGHT,
                               HB_OT_MATH_KERN_TOP_LEFT, {sub->height - down, -nucleus.depth});
            }
        }
        Box out;
        out.width = nucleus.width;
        out.place(std::move(nucleus), 0, 0);
        // Starts at the nucleus's own width, so a strong negative kern cannot make the result
        // narrower than its base.
        double right = out.width;
        const double space = k(HB_OT_MATH_CONSTANT_SPACE_AFTER_SCRIPT, style);
        // A glyph's italic correction moves its superscript right; a large operator's moves
        // its subscript left instead (its advance already covers the slant).
        if (sup) {
            const double x = out.width + (simpleGlyph ? italic : 0) + supKern;
            right = std::max(right, x + sup->width);
            out.place(std::move(*sup), x, -up);
        }
        if (sub) {
            const double x = out.width - (atom.largeOperator ? italic : 0) + subKern;
            right = std::max(right, x + sub->width);
            out.place(std::move(*sub), x, down);
        }
        out.width = right + space;
        return out;
    }

    // The kern between a base glyph's corner and its script's first glyph: the larger of the
    // sums at the two heights (points above the base's baseline) where the two meet.
    double cornerKern(const DisplayItem &base, const Box &script, double scriptShift,
                      hb_ot_math_kern_t baseCorner, hb_ot_math_kern_t scriptCorner,
                      std::array<double, 2> heights) const {
        // The kern applies to a glyph at the script's left edge. A script that starts with a rule
        // or text, or whose first mark is moved to the right, is left without one.
        if (script.items.empty() || script.items[0].kind != DisplayItem::Kind::glyph ||
            script.items[0].origin.x() > 0.01) {
            return 0;
        }
        const DisplayItem &first = script.items[0];
        double best = -1e9;
        for (const double height : heights) {
            // The font expects heights in em of the glyph in question, and base and script differ
            // in size, so each height is divided by its own size and each kern multiplied by it
            // again.
            const double baseKern = m_font.kerning(base.glyph, baseCorner, height / base.size);
            // The script's own baseline sits `scriptShift` below the base's (y down).
            const double scriptHeight = height + scriptShift + first.origin.y();
            const double scriptKern =
                m_font.kerning(first.glyph, scriptCorner, scriptHeight / first.size);
            best = std::max(best, baseKern * base.size + scriptKern * first.size);
        }
        return best;
    }

    // Either pointer may be null for a missing limit, which then stays an empty optional. The atom
    // keeps ownership of the lists; they are only read here.
    Box withLimits(Box nucleus, const MathList *over, const MathList *under, MathStyle style,
                   bool cramped) {
        const MathStyle scriptStyle = superscriptStyle(style);
        std::optional<Box> top;
        std::optional<Box> bottom;
        if (over) {
            top = list(*over, scriptStyle, cramped);
        }
        if (under) {
            bottom = list(*under, scriptStyle, true);
        }
        return limitStack(std::move(nucleus), std::move(top), std::move(bottom), style);
    }

    // Centres the three boxes on the widest one. The baseline stays that of the nucleus, so an
    // operator with limits still lines up with the text beside it.
    Box limitStack(Box nucleus, std::optional<Box> top, std::optional<Box> bottom,
                   MathStyle style) const {
        const double italic = nucleus.italic;
        double width = nucleus.width;
        if (top) {
            width = std::max(width, top->width);
        }
        if (bottom) {
            width = std::max(width, bottom->width);
        }
        Box out;
        out.width = width;
        const double nucleusHeight = nucleus.height;
        const double nucleusDepth = nucleus.depth;
        const double nucleusWidth = nucleus.width;
        out.place(std::move(nucleus), (width - nucleusWidth) / 2, 0);
        if (top) {
            // The distance from the nucleus's top to the baseline of the upper box is the larger
            // of the gap plus that box's depth and the font's minimum rise. With a gap of 1, a
            // depth of 2 and a minimum of 2.5 it is 3, so a box with descenders is pushed further
            // up.
            const double rise =
                nucleusHeight +
                std::max(k(HB_OT_MATH_CONSTANT_UPPER_LIMIT_GAP_MIN, style) + top->depth,
                         k(HB_OT_MATH_CONSTANT_UPPER_LIMIT_BASELINE_RISE_MIN, style));
            // The operator leans to the right, so the upper box moves right by half the italic
            // correction and the lower one left by the other half, which keeps both in line with
            // the slant.
            const double x = (width - top->width) / 2 + italic / 2;
            out.place(std::move(*top), x, -rise);
        }
        if (bottom) {
            const double drop =
                nucleusDepth +
                std::max(k(HB_OT_MATH_CONSTANT_LOWER_LIMIT_GAP_MIN, style) + bottom->height,
                         k(HB_OT_MATH_CONSTANT_LOWER_LIMIT_BASELINE_DROP_MIN, style));
            const double x = (width - bottom->width) / 2 - italic / 2;
            out.place(std::move(*bottom), x, drop);
        }
        return out;
    }

    Box fraction(const Atom &atom, MathStyle style, bool cramped) {
        if (atom.fractionStyle) {
            // A forced style replaces the surrounding one for the whole fraction: the parts, the
            // shifts and the fences are all derived from it.
            style = *atom.fractionStyle;
        }
        const MathStyle partStyle = fractionPartStyle(style);
        Box numerator = list(atom.parts.at(0), partStyle, cramped);
        Box denominator = list(atom.parts.at(1), partStyle, true);
        const bool display = style == MathStyle::display;
        const double axis = k(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, style);
        double up = 0;
        double down = 0;
        double thickness = 0;
        if (atom.rule) {
            thickness = k(HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS, style);
            up = k(display ? HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_DISPLAY_STYLE_SHIFT_UP
                           : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_SHIFT_UP,
                   style);
            down = k(display ? HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_DISPLAY_STYLE_SHIFT_DOWN
                             : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_SHIFT_DOWN,
                     style);
            const double numGap = k(display ? HB_OT_MATH_CONSTANT_FRACTION_NUM_DISPLAY_STYLE_GAP_MIN
                                            : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_GAP_MIN,
                                    style);
            const double denGap =
                k(display ? HB_OT_MATH_CONSTANT_FRACTION_DENOM_DISPLAY_STYLE_GAP_MIN
                          : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_GAP_MIN,
                  style);
            // Guarantees the gap between the numerator's lower edge and the rule. With a gap of 1,
            // an axis of 2.5, a rule 0.4 thick and a depth of 2, the shift is at least 5.7: the
            // numerator ends at 3.7 and the rule starts at 2.7. The denominator's axis term has
            // the opposite sign because the rule lies above the baseline.
            up = std::max(up, numGap + axis + thickness / 2 + numerator.depth);
            down = std::max(down, denominator.height + denGap - axis + thickness / 2);
        } else {
            up = k(display ? HB_OT_MATH_CONSTANT_STACK_TOP_DISPLAY_STYLE_SHIFT_UP
                           : HB_OT_MATH_CONSTANT_STACK_TOP_SHIFT_UP,
                   style);
            down = k(display ? HB_OT_MATH_CONSTANT_STACK_BOTTOM_DISPLAY_STYLE_SHIFT_DOWN
                             : HB_OT_MATH_CONSTANT_STACK_BOTTOM_SHIFT_DOWN,
                     style);
            const double gapMin = k(display ? HB_OT_MATH_CONSTANT_STACK_DISPLAY_STYLE_GAP_MIN
                                            : HB_OT_MATH_CONSTANT_STACK_GAP_MIN,
                                    style);
            // Without a rule the two parts must keep clear of each other directly. A shortfall is
            // shared equally, so a missing 2 points moves the numerator up by 1 and the
            // denominator down by 1.
            const double gap = (up - numerator.depth) - (denominator.height - down);
            if (gap < gapMin) {
                up += (gapMin - gap) / 2;
                down += (gapMin - gap) / 2;
            }
        }
        // Space on both sides, so the rules of neighbouring fractions do not join into one line.
        // The rule spans the wider part without this space.
        const double pad = 0.12 * m_base;
        const double width = std::max(numerator.width, denominator.width);
        Box out;
        out.width = width + 2 * pad;
        const double numWidth = numerator.width;
        const double denWidth = denominator.width;
        out.place(std::move(numerator), pad + (width - numWidth) / 2, -up);
        out.place(std::move(denominator), pad + (width - denWidth) / 2, down);
        if (atom.rule) {
            out.rule(pad, -(axis + thickness / 2), width, thickness);
        }
        if (atom.left == 0 && atom.right == 0) {
            return out;
        }
        // Fences around a fraction, as in binomials, get a fixed size that depends on display
        // style and not on the content. If just one of them is set, the other side still receives
        // the small space of an absent delimiter.
        const double size = (display ? 2.39 : 1.01) * m_base;
        Box row;
        append(row, delimiter(atom.left, size, style));
        append(row, std::move(out));
        append(row, delimiter(atom.right, size, style));
        return row;
    }

    Box radical(const Atom &atom, MathStyle style) {
        Box body = list(atom.parts.at(0), style, true);
        const double thickness = k(HB_OT_MATH_CONSTANT_RADICAL_RULE_THICKNESS, style);
        double gap =
            k(style == MathStyle::display ? HB_OT_MATH_CONSTANT_RADICAL_DISPLAY_STYLE_VERTICAL_GAP
                                          : HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP,
              style);
        // The sign has to span the content, the gap and the rule. The chosen glyph may be taller,
        // since it comes in steps.
        const double target = body.height + body.depth + gap + thickness;
        Box sign = stretched(0x221A, target, style, true);
        const double signTotal = sign.height + sign.depth;
        if (signTotal > target) {
            // Half of the surplus height goes above the content and the rest stays below it. A
            // sign of 20 for a target of 16 widens the gap by 2, so the content sits near the
            // middle of the sign.
            gap += (signTotal - target) / 2;
        }
        const double ruleTop = -(body.height + gap + thickness);
        // The sign's top meets the rule's top.
        const double signShift = ruleTop + sign.height;
        Box out;
        double x = 0;
        if (atom.parts.size() > 1) {
            // The degree is set in the smallest style, whatever the style of the radical.
            Box index = list(atom.parts[1], MathStyle::scriptScript, false);
            const double before = k(HB_OT_MATH_CONSTANT_RADICAL_KERN_BEFORE_DEGREE, style);
            const double after = k(HB_OT_MATH_CONSTANT_RADICAL_KERN_AFTER_DEGREE, style);
            const double raise =
                m_font.constant(HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT) *
                signTotal;
            const double signBottom = signShift + sign.depth;
            const double indexWidth = index.width;
            // The degree's lower edge is raised from the bottom of the sign by a fraction of the
            // sign's total height, so it climbs along with a tall root.
            out.place(std::move(index), before, signBottom - raise - index.depth);
            // The kern after the degree can be negative to tuck it into the sign. With 3 before, a
            // width of 4 and -6 after, the sign starts at 1; with -8 the sum would be -1 and is
            // held at 0, so the sign does not start left of the box.
            x = std::max(0.0, before + indexWidth + after);
        }
        const double signWidth = sign.width;
        out.place(std::move(sign), x, signShift);
        x += signWidth;
        const double bodyWidth = body.width;
        out.place(std::move(body), x, 0);
        out.rule(x, ruleTop, bodyWidth, thickness);
        // Reserves the font's extra space above the rule, which the marks alone would not claim.
        out.height =
            std::max(out.height, -ruleTop + k(HB_OT_MATH_CONSTANT_RADICAL_EXTRA_ASCENDER, style));
        out.width = x + bodyWidth;
        return out;
    }

    Box accent(const Atom &atom, MathStyle style) {
        const MathList &baseList = atom.parts.at(0);
        Box base = list(baseList, style, true);
        const bool stretchy = atom.size > 0;
        const bool arrow = atom.code >= 0x2190 && atom.code <= 0x21FF;
        // Arrows are stretched to the width of the base and set above it with the gap of an
        // overline, so they need neither attachment points nor the accent height. The box widens
        // if the arrow is longer than the base.
        if (arrow) {
            Box mark = stretched(atom.code, base.width, style, false);
            const double gap = k(HB_OT_MATH_CONSTANT_OVERBAR_VERTICAL_GAP, style);
            Box out;
            const double width = std::max(base.width, mark.width);
            const double baseHeight = base.height;
            const double baseWidth = base.width;
            out.width = width;
            out.place(std::move(base), (width - baseWidth) / 2, 0);
            const double markWidth = mark.width;
            out.place(std::move(mark), (width - markWidth) / 2, -(baseHeight + gap + mark.depth));
            return out;
        }
        const auto id = m_font.glyph(atom.code);
        // Without a glyph for the accent the base is returned as it is, so the content stays
        // visible.
        if (!id) {
            return base;
        }
        hb_codepoint_t chosen = *id;
        if (stretchy) {
            for (const hb_codepoint_t g : m_font.variants(*id, false)) {
                // Keeps the widest variant that is at most 5 percent wider than the base. For a
                // base of 20 the bound is 21, so from 10, 15 and 22 it picks 15. The plain glyph
                // is exempt from the test, so a narrow base still gets its accent.
                if (m_font.metrics(g).advance * em(style) > base.width * 1.05 && g != *id) {
                    break;
                }
                chosen = g;
            }
        }
        Box mark = glyph(chosen, em(style));
        // Where the accent sits horizontally: the base's attachment point when it is a glyph.
        double baseAttach = base.width / 2;
        // The attachment point belongs to one glyph, so it is used only if the base is a lone
        // symbol without scripts that was really drawn as a single glyph. Other bases take the
        // accent at half their width.
        const bool single = baseList.size() == 1 && baseList[0].kind == Atom::Kind::symbol &&
                            !baseList[0].superscript && !baseList[0].subscript &&
                            base.items.size() == 1 &&
                            base.items[0].kind == DisplayItem::Kind::glyph;
        if (single) {
            const double attach = m_font.topAccentAttachment(base.items[0].glyph);
            if (attach != 0) {
                baseAttach = attach * em(style) + base.items[0].origin.x();
            }
        }
        double markAttach = m_font.topAccentAttachment(chosen) * em(style);
        if (markAttach == 0) {
            markAttach = mark.width / 2;
        }
        // The accent glyph is drawn at the right height for a base as tall as the font's accent
        // base height. A base of 7 with a constant of 4.5 lifts it by 2.5; a lower base gives 0,
        // so the accent does not sink.
        const double lift =
            base.height - std::min(base.height, k(HB_OT_MATH_CONSTANT_ACCENT_BASE_HEIGHT, style));
        Box out;
        // The width stays that of the base, so an accent may overhang without moving the
        // neighbours apart. The italic correction is passed on for the same reason: the right edge
        // is still the base's.
        out.width = base.width;
        out.italic = base.italic;
        out.place(std::move(base), 0, 0);
        out.place(std::move(mark), baseAttach - markAttach, -lift);
        return out;
    }

    Box bar(const Atom &atom, MathStyle style, bool cramped) {
        const bool over = atom.kind == Atom::Kind::overline;
        // Material under a line is cramped to leave room for it; an underline leaves the setting
        // as it came.
        Box base = list(atom.parts.at(0), style, over || cramped);
        Box out;
        out.width = base.width;
        const double h = base.height;
        const double d = base.depth;
        out.place(std::move(base), 0, 0);
        if (over) {
            const double gap = k(HB_OT_MATH_CONSTANT_OVERBAR_VERTICAL_GAP, style);
            const double t = k(HB_OT_MATH_CONSTANT_OVERBAR_RULE_THICKNESS, style);
            out.rule(0, -(h + gap + t), out.width, t);
            // Set outright, because the rule has only raised the height to its own top edge and
            // the font's extra space belongs above that.
            out.height = h + gap + t + k(HB_OT_MATH_CONSTANT_OVERBAR_EXTRA_ASCENDER, style);
        } else {
            const double gap = k(HB_OT_MATH_CONSTANT_UNDERBAR_VERTICAL_GAP, style);
            const double t = k(HB_OT_MATH_CONSTANT_UNDERBAR_RULE_THICKNESS, style);
            out.rule(0, d + gap, out.width, t);
            out.depth = d + gap + t + k(HB_OT_MATH_CONSTANT_UNDERBAR_EXTRA_DESCENDER, style);
        }
        return out;
    }

    Box brace(const Atom &atom, MathStyle style, bool cramped) {
        const bool over = atom.kind == Atom::Kind::overBrace;
        Box base = list(atom.parts.at(0), style, cramped);
        Box mark = stretched(atom.code, base.width, style, false);
        const double gap = k(HB_OT_MATH_CONSTANT_OVERBAR_VERTICAL_GAP, style);
        const double width = std::max(base.width, mark.width);
        Box out;
        out.width = width;
        const double h = base.height;
        const double d = base.depth;
        const double baseWidth = base.width;
        out.place(std::move(base), (width - baseWidth) / 2, 0);
        const double markWidth = mark.width;
        if (over) {
            // The mark's lower edge has to clear the base, hence its depth is added; in the case
            // below, its upper edge has to, hence its height. Both cases use the same gap
            // constant.
            out.place(std::move(mark), (width - markWidth) / 2, -(h + gap + mark.depth));
        } else {
            out.place(std::move(mark), (width - markWidth) / 2, d + gap + mark.height);
        }
        return out;
    }

    Box delimited(const Atom &atom, MathStyle style, bool cramped) {
        std::vector<Box> bodies;
        double height = 0;
        double depth = 0;
        // The sections are laid out before a fence is drawn, because the opening fence already
        // needs the height of the tallest section. The boxes wait in a vector, and the same target
        // makes outer and middle fences match.
        for (const MathList &part : atom.parts) {
            bodies.push_back(list(part, style, cramped));
            height = std::max(height, bodies.back().height);
            depth = std::max(depth, bodies.back().depth);
        }
        const double target = fenceTarget(height, depth, style);
        Box row;
        append(row, delimiter(atom.left, target, style));
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            if (i > 0) {
                // There must be one middle fence fewer than there are sections; at() throws if one
                // is lacking.
                append(row, delimiter(atom.middles.at(i - 1), target, style));
            }
            append(row, std::move(bodies[i]));
        }
        append(row, delimiter(atom.right, target, style));
        row.italic = 0;
        return row;
    }

    Box stack(const Atom &atom, MathStyle style, bool cramped) {
        Box base = list(atom.parts.at(0), style, cramped);
        const MathStyle scriptStyle = superscriptStyle(style);
        std::optional<Box> top;
        std::optional<Box> bottom;
        // The parts are base, above and below, in this order, and all three must exist. An empty
        // list means that nothing goes there, so no gap is reserved for it.
        if (!atom.parts.at(1).empty()) {
            top = list(atom.parts[1], scriptStyle, cramped);
        }
        if (!atom.parts.at(2).empty()) {
            bottom = list(atom.parts[2], scriptStyle, true);
        }
        // Clears the slant of the base, so limitStack centres the upper and lower parts without
        // the shift meant for operators.
        base.italic = 0;
        return limitStack(std::move(base), std::move(top), std::move(bottom), style);
    }

    Box boxed(const Atom &atom, bool cramped) {
        Box body = list(atom.parts.at(0), MathStyle::display, cramped);
        const double pad = 0.3 * m_base;
        const double t = 0.04 * m_base;
        Box out;
        const double w = body.width + 2 * pad + 2 * t;
        const double top = -(body.height + pad + t);
        const double bottom = body.depth + pad + t;
        out.width = w;
        out.place(std::move(body), pad + t, 0);
        out.rule(0, top, w, t);
        out.rule(0, bottom - t, w, t);
        out.rule(0, top, t, bottom - top);
        out.rule(w - t, top, t, bottom - top);
        return out;
    }

    Box extensibleArrow(const Atom &atom, MathStyle style, bool cramped) {
        const MathStyle scriptStyle = superscriptStyle(style);
        std::optional<Box> top;
        std::optional<Box> bottom;
        double width = 0;
        if (!atom.parts.at(0).empty()) {
            top = list(atom.parts[0], scriptStyle, cramped);
            width = std::max(width, top->width);
        }
        if (!atom.parts.at(1).empty()) {
            bottom = list(atom.parts[1], scriptStyle, true);
            width = std::max(width, bottom->width);
        }
        const double pad = 0.5 * em(style);
        // The arrow has to be longer than the wider label by half an em in total. Without labels
        // that half em is the whole target, and a longer glyph widens the box afterwards.
        Box arrow = stretched(atom.code, width + pad, style, false);
        width = std::max(width + pad, arrow.width);
        Box out;
        out.width = width;
        const double arrowHeight = arrow.height;
        const double arrowDepth = arrow.depth;
        const double arrowWidth = arrow.width;
        out.place(std::move(arrow), (width - arrowWidth) / 2, 0);
        if (top) {
            // The font measures the label's shift from the arrow's baseline, while the sum here
            // starts at the arrow's top, so the height is taken off inside the maximum and the two
            // cancel.
            const double rise =
                arrowHeight +
                std::max(k(HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_BELOW_MIN, style) + top->depth,
                         k(HB_OT_MATH_CONSTANT_STRETCH_STACK_TOP_SHIFT_UP, style) - arrowHeight);
            const double w = top->width;
            out.place(std::move(*top), (width - w) / 2, -rise);
        }
        if (bottom) {
            const double drop =
                arrowDepth +
                std::max(k(HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_ABOVE_MIN, style) + bottom->height,
                         k(HB_OT_MATH_CONSTANT_STRETCH_STACK_BOTTOM_SHIFT_DOWN, style) -
                             arrowDepth);
            const double w = bottom->width;
            out.place(std::move(*bottom), (width - w) / 2, drop);
        }
        return out;
    }

    Box array(const Atom &atom, MathStyle style) {
        MathStyle cellStyle = MathStyle::text;
        // Stacked lines keep the surrounding style, which is already reduced under an operator.
        // Other kinds start in text style unless the atom names a style of its own.
        if (atom.arrayKind == ArrayKind::substack) {
            cellStyle = style;
        } else if (atom.fractionStyle) {
            cellStyle = *atom.fractionStyle;
        }
        const std::size_t columnCount = [&] {
            std::size_t count = atom.columns.size();
            // Rows may be longer than the column description or shorter than one another, so the
            // longest decides. The width and position vectors below are indexed by this count.
            for (const auto &row : atom.rows) {
                count = std::max(count, row.size());
            }
            return count;
        }();
        const bool aligned = atom.arrayKind == ArrayKind::aligned;
        const auto alignment = [&](std::size_t column) {
            // Aligned equations pair their columns: right-aligned before the alignment point,
            // left-aligned after it, so the two sides meet there. A given column description is
            // ignored for them, and columns beyond a description are centred.
            if (aligned) {
                return column % 2 == 0 ? 'r' : 'l';
            }
            if (column < atom.columns.size()) {
                return atom.columns[column];
            }
            return 'c';
        };
        std::vector<std::vector<Box>> cells;
        std::vector<double> widths(columnCount, 0);
        std::vector<double> heights;
        std::vector<double> depths;
        const double unit = em(cellStyle);
        // A small matrix sets its script-style rows 0.6 em apart, its columns a thick space.
        const bool small = atom.arrayKind == ArrayKind::matrix && cellStyle == MathStyle::script;
        // Smallest height and depth of a row, so rows of low letters keep an even distance. They
        // add up to 1.2 em normally and to 0.6 of the base size in a small matrix.
        const double strutHeight = small ? 0.42 * m_base : 0.84 * unit;
        const double strutDepth = small ? 0.18 * m_base : 0.36 * unit;
        for (const auto &row : atom.rows) {
            cells.emplace_back();
            double h = strutHeight;
            double d = strutDepth;
            for (std::size_t c = 0; c < row.size(); ++c) {
                Box box;
                if (aligned && c % 2 == 1) {
                    // An empty ordinary atom first, so a leading relation keeps its spacing.
                    MathList withEmpty;
                    Atom empty;
                    empty.kind = Atom::Kind::group;
                    empty.parts.emplace_back();
                    withEmpty.push_back(std::move(empty));
                    // The cell is copied behind the empty group, so list sees an ordinary atom
                    // before a leading "=" and adds the space in front of it. That is also why
                    // columnGap puts nothing inside a pair.
                    withEmpty.insert(withEmpty.end(), row[c].begin(), row[c].end());
                    box = list(withEmpty, cellStyle, false);
                } else {
                    box = list(row[c], cellStyle, false);
                }
                widths[c] = std::max(widths[c], box.width);
                h = std::max(h, box.height);
                d = std::max(d, box.depth);
                cells.back().push_back(std::move(box));
            }
            heights.push_back(h);
            depths.push_back(d);
        }
        // The gap that follows the given column. In aligned equations it comes after odd columns
        // only, so columns 0 and 1 touch and a new pair starts 2 em further on.
        const auto columnGap = [&](std::size_t column) {
            switch (atom.arrayKind) {
            case ArrayKind::aligned:
                return column % 2 == 1 ? 2.0 * unit : 0.0;
            case ArrayKind::matrix:
                return small ? 5.0 / 18.0 * m_base : 1.0 * unit;
            case ArrayKind::cases:
            case ArrayKind::array:
                return 1.0 * unit;
            case ArrayKind::gathered:
            case ArrayKind::substack:
                break;
            }
            return 0.0;
        };
        const double rowGap = aligned || atom.arrayKind == ArrayKind::gathered ? 0.3 * unit : 0.0;
        const double outer = small ? 3.0 / 18.0 * m_base : 0.0;
        std::vector<double> lefts(columnCount, 0);
        double x = outer;
        for (std::size_t c = 0; c < columnCount; ++c) {
            lefts[c] = x;
            x += widths[c];
            if (c + 1 < columnCount) {
                x += columnGap(c);
            }
        }
        const double totalWidth = x + outer;
        double total = 0;
        for (std::size_t r = 0; r < heights.size(); ++r) {
            total += heights[r] + depths[r] + (r > 0 ? rowGap : 0);
        }
        const double axis = k(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, style);
        // Centres the rows on the axis of the surrounding style, not of the cells, so the table
        // lines up with the formula beside it. A total of 30 and an axis of 2.5 give a top of
        // -17.5 and a bottom of 12.5.
        const double top = -(total / 2 + axis);
        Box table;
        table.width = totalWidth;
        double y = top;
        for (std::size_t r = 0; r < cells.size(); ++r) {
            if (r > 0) {
                y += rowGap;
            }
            const double baseline = y + heights[r];
            for (std::size_t c = 0; c < cells[r].size(); ++c) {
                const char align = alignment(c);
                // The column widths are final only after the loop over all rows, which is why the
                // cells were kept and are placed here in a second pass.
                const double w = cells[r][c].width;
                const double dx = align == 'l'   ? 0
                                  : align == 'r' ? widths[c] - w
                                                 : (widths[c] - w) / 2;
                table.place(std::move(cells[r][c]), lefts[c] + dx, baseline);
            }
            y = baseline + depths[r];
        }
        // Covers the full rows including their struts, which may reach beyond the marks. The
        // fences and the column lines rely on this extent.
        table.height = std::max(table.height, -top);
        table.depth = std::max(table.depth, y);
        for (const int line : atom.columnLines) {
            // A line number names the column it stands in front of: 0 is the left edge, the column
            // count or more is the right edge, and in between the line runs through the middle of
            // the gap.
            const auto column = static_cast<std::size_t>(line);
            double lineX = 0;
            if (column == 0) {
                lineX = 0;
            } else if (column >= columnCount) {
                lineX = totalWidth;
            } else {
                lineX = lefts[column] - columnGap(column - 1) / 2;
            }
            const double t = k(HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS, style);
            table.rule(lineX - t / 2, top, t, total);
        }
        if (atom.left == 0 && atom.right == 0) {
            return table;
        }
        const double target = fenceTarget(table.height, table.depth, style);
        Box row;
        if (atom.left != 0) {
            append(row, delimiter(atom.left, target, style));
        }
        append(row, std::move(table));
        if (atom.right != 0) {
            append(row, delimiter(atom.right, target, style));
        } else {
            // An open right side, as after a left brace for cases, gets the small space of an
            // absent delimiter, while an absent left fence adds nothing.
            row.width += 0.12 * m_base;
        }
        return row;
    }

    // Refers to the one shared font, which is immutable, so a Layout is cheap to create for a
    // single formula.
    const MathFont &m_font;
    // The size in points of display and text style. Paddings taken from it directly do not shrink
    // in scripts.
    double m_base;
};

} // namespace

MathDisplayList MathLayout::layout(const MathList &list, double fontSize, MathStyle style) {
    // A new Layout for each call, so calls share nothing but the font. The outermost list is not
    // cramped, and its marks are moved out, as their positions already count from the left end of
    // the formula's baseline.
    Layout layout(fontSize);
    Box box = layout.list(list, style, false);
    MathDisplayList out;
    out.width = box.width;
    out.ascent = box.height;
    out.descent = box.depth;
    out.items = std::move(box.items);
    return out;
}

} // namespace zorva::ui::math
