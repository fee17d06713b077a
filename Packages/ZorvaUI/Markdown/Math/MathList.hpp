#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui::math {

// TeX's atom classes, which decide the spacing between neighbours.
enum class AtomClass { ord, op, bin, rel, open, close, punct, inner };

// The alphabet a letter or digit is drawn from.
enum class MathVariant {
    normal, // italic letters, upright digits and capital Greek
    roman,
    italic,
    bold,
    boldItalic,
    sansSerif,
    monospace,
    doubleStruck,
    script,
    fraktur,
};

enum class MathStyle { display, text, script, scriptScript };

struct Atom;
using MathList = std::vector<Atom>;

// The environments of the accepted subset, by their layout.
enum class ArrayKind { matrix, cases, array, aligned, gathered, substack };

// One atom of a formula, with its nucleus and scripts. Parts holds the sublists whose meaning
// depends on the kind (a fraction's numerator and denominator, a radical's body and index...).
struct Atom {
    enum class Kind {
        symbol,          // code drawn from the math font
        text,            // text drawn upright, outside the math alphabets
        group,           // a braced list
        fraction,        // parts: numerator, denominator
        radical,         // parts: body, optional index
        accent,          // code: the accent; parts: base
        overline,        // parts: base
        underline,       // parts: base
        overBrace,       // code: the brace; parts: base
        underBrace,      // code: the brace; parts: base
        delimited,       // parts: the bodies between left, middle... and right delimiters
        sizedDelimiter,  // code: the delimiter; size: 1 to 4 (big to Bigg)
        space,           // size: the width in mu
        styleChange,     // style
        stack,           // parts: base, over (may be empty), under (may be empty)
        boxed,           // parts: body
        negation,        // a slash over the following atom
        extensibleArrow, // code: the arrow; parts: over, under
        array,           // rows of cells
    };

    Kind kind = Kind::symbol;
    AtomClass atomClass = AtomClass::ord;
    char32_t code = 0;
    std::string text;
    MathVariant variant = MathVariant::normal;
    std::vector<MathList> parts;
    std::shared_ptr<const MathList> superscript;
    std::shared_ptr<const MathList> subscript;
    // Big operators and operator names: limits above and below (absent: by style).
    std::optional<bool> limits;
    // Whether limits go above and below in display style when `limits` is absent.
    bool displayLimits = false;
    bool largeOperator = false;
    double size = 0;
    MathStyle style = MathStyle::text;

    // Fractions: whether the bar is drawn and which style the parts take (absent: the next).
    bool rule = true;
    std::optional<MathStyle> fractionStyle;
    // Delimited and fraction-like atoms: the fences (0 for none).
    char32_t left = 0;
    char32_t right = 0;
    std::vector<char32_t> middles;

    // Arrays.
    ArrayKind arrayKind = ArrayKind::matrix;
    std::string columns;          // one of l, c, r per column (empty: by kind)
    std::vector<int> columnLines; // columns before which a vertical line is drawn
    std::vector<std::vector<MathList>> rows;
};

} // namespace zorva::ui::math
