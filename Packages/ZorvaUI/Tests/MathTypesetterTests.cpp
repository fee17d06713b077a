/*
 * Tests the TeX parser and the typesetter built on it, from single formulas up to random input and
 * a table of reference sizes. Parser tests look only at acceptance, error offsets and nesting
 * depth. Layout tests mostly go through one helper that typesets a formula and returns its box in
 * em, so that formulas can be compared with each other and with the reference rows. Tests that
 * drive a label directly keep the same order: set the options and the source, check for an error,
 * ask for the size, lay out, then read the display list.
 */
#include "TestPaths.hpp"
#include "ZorvaUI/Markdown/Math/MathTypesetter.hpp"
#include "ZorvaUI/Markdown/Math/TexParser.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::ui::math {
namespace {
namespace mathTypesetterTests {

// A formula's box in em, where height is the part above the baseline and depth the part below. The
// defaults describe a rejected formula: not accepted, all sizes zero.
struct Measured {
    bool accepted = false;
    double width = 0;
    double height = 0;
    double depth = 0;
};

// Sizes in em at a large size, so whole-point rounding plays no part.
Measured measure(const std::string &tex, bool display) {
    // Lengths come back in points and are divided by this, so a list 250 points wide is reported
    // as 2.5 em.
    constexpr double size = 100;
    MathTypesetter label;
    label.setDisplayErrorInline(false);
    label.setFontSize(size);
    label.setMode(display ? MathTypesetter::Mode::display : MathTypesetter::Mode::text);
    label.setLatex(tex);
    if (label.error()) {
        return {};
    }
    const QSizeF needed = label.sizeThatFits();
    // Rounding up and adding 2 leaves the formula at least two spare points each way, so the frame
    // never squeezes it: a needed width of 123.4 gives a frame of 126.
    label.layout(QRectF(0, 0, std::ceil(needed.width()) + 2, std::ceil(needed.height()) + 2));
    const auto &list = label.displayList();
    if (!list) {
        return {};
    }
    return {true, list->width / size, list->ascent / size, list->descent / size};
}

// Reads a decimal number regardless of the locale, so a comma locale cannot change the table's
// values. Text that does not start with a number yields 0, and anything after the number is
// ignored. Leading spaces are not skipped.
double number(const std::string &text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// One row of the reference table: the style to typeset in, the box the reference gave, and the TeX
// source.
struct Reference {
    bool display = true;
    Measured measured;
    std::string source;
};

// Reads the table row by row, taking tab-separated fields in the order style, accepted, width,
// height, depth, source. A row of D, yes, 1.2, 0.7, 0.1 and x becomes a display formula, accepted,
// 1.2 em wide, 0.7 high and 0.1 deep. If the file cannot be opened the result is empty, which the
// row count check in the comparison test turns into a failure.
std::vector<Reference> reference() {
    std::ifstream in(testsupport::sourcePath(ZORVA_UI_FIXTURES) / "math" / "reference.tsv");
    std::vector<Reference> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Only the first five tabs separate fields, and every row must have them. The rest of the
        // line is taken whole, so a tab inside the formula stays part of it.
        for (int i = 0; i < 5; ++i) {
            const std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(line.substr(start));
        out.push_back(
            {fields[0] == "D",
             {fields[1] == "yes", number(fields[2]), number(fields[3]), number(fields[4])},
             fields[5]});
    }
    return out;
}

// Each source must parse without throwing; layout is not tried here. The list includes edge cases
// such as the empty formula, a row break directly before the end of an environment, an invisible
// \right. delimiter, and a % comment that ends at the newline with the formula going on after it.
TEST(TexParser, AcceptsTheSubsetAnswersUse) {
    for (const char *source : {"",
                               "x",
                               "x^2_i",
                               "f'(x)",
                               "\\frac12",
                               "\\sqrt[n]{x}",
                               "\\sum\\limits_{i}^{n}",
                               "\\operatorname*{arg\\,max}_x",
                               "\\left( x \\middle| y \\right.",
                               "\\Big[ x \\Big]",
                               "\\hat x",
                               "\\overset{a}{\\to}",
                               "\\not\\subset",
                               "\\mathbb{R}",
                               "\\text{ünïcode 字}",
                               "\\color{red} x",
                               "\\textcolor{blue}{y}",
                               "\\hspace{1em}",
                               "\\begin{array}{|l|c|}a&b\\\\\\hline c&d\\end{array}",
                               "\\begin{cases}1&x\\\\2&y\\\\\\end{cases}",
                               "\\begin{aligned}a&=b\\\\[2pt]&=c\\end{aligned}",
                               "x % a comment\n + y",
                               "\\xrightarrow[a]{b}",
                               "\\{ \\} \\_ \\# \\% \\& \\$"}) {
        EXPECT_NO_THROW((void)TexParser::parse(source)) << source;
    }
}

// Offsets count bytes of the source after C++ has resolved its escapes, so "\\foo" takes four. An
// unknown command is reported where it starts: 4 in "x + \foo". A misplaced token is reported just
// past itself: the & in "a & b" is at 2 and the error at 3. Something left unclosed is reported at
// the end of the input, as with "{x" at 2.
TEST(TexParser, RejectsEverythingElseWithItsPlace) {
    struct Case {
        const char *source;
        std::size_t offset;
    };
    for (const auto &[source, offset] : std::initializer_list<Case>{
             {"x + \\foo", 4},
             {"\\def\\x{1}", 0},
             {"\\newcommand{\\R}{x}", 0},
             {"\\input{file}", 0},
             {"a & b", 3},
             {"a \\\\ b", 4},
             {"{x", 2},
             {"x}", 2},
             {"\\left( x", 8},
             {"x \\right)", 8},
             {"x^a^b", 4},
             {"\\begin{matrix} a \\end{pmatrix}", 30},
             {"\\begin{tabular}{c} a \\end{tabular}", 15},
             {"\\text{\\foo}", 6},
             {"\\color{red;}", 12},
             {"\\sqrt[3{x}", 10},
             {"x\\", 1},
             {"\\left\\foo x \\right)", 5},
             {"\\limits", 7},
             {"\\hspace{3furlongs}", 18},
         }) {
        try {
            (void)TexParser::parse(source);
            // Reached only if parse returned. It records the failure without leaving the loop, so
            // the remaining cases still run.
            ADD_FAILURE() << source << " was accepted";
        } catch (const MathParseError &error) {
            EXPECT_EQ(error.offset(), offset) << source << ": " << error.what();
        }
    }
}

TEST(TexParser, NestingPastTheBoundIsAnErrorNotARecursion) {
    // Wraps a single x in the given number of open and close pairs: depth 2 with braces gives
    // "{{x}}". The result is balanced, so a missing brace is not what makes the parser refuse it.
    const auto nested = [](int depth, const std::string &open, const std::string &close) {
        std::string text;
        for (int i = 0; i < depth; ++i) {
            text += open;
        }
        text += "x";
        for (int i = 0; i < depth; ++i) {
            text += close;
        }
        return text;
    };
    // One level below the bound must still parse and one level above must not; the bound itself is
    // left unasserted.
    EXPECT_NO_THROW((void)TexParser::parse(nested(TexParser::maximumDepth - 1, "{", "}")));
    // Each pair nests through a different construct, so the depth has to be counted on every one
    // of these routes and not just for plain braces.
    for (const auto &[open, close] : std::initializer_list<std::pair<std::string, std::string>>{
             {"{", "}"},
             {"x^{", "}"},
             {"\\frac{", "}{y}"},
             {"\\left(", "\\right)"},
             {"\\sqrt{", "}"},
             {"\\begin{matrix}", "\\end{matrix}"},
             {"\\text{{", "}}"}}) {
        EXPECT_THROW((void)TexParser::parse(nested(TexParser::maximumDepth + 1, open, close)),
                     MathParseError)
            << open;
        // Far deeper input ends the same way, without exhausting the stack.
        EXPECT_THROW((void)TexParser::parse(nested(100000, open, close)), MathParseError) << open;
    }
}

TEST(MathTypesetter, FollowsTheLayoutRulesOfMath) {
    const Measured x = measure("x", true);
    const Measured squared = measure("x^2", true);
    const Measured indexed = measure("x_i", true);
    // These checks compare formulas with one another instead of with fixed numbers, so they state
    // the rule and do not depend on the exact metrics of the font.
    EXPECT_GT(squared.height, x.height);
    EXPECT_GT(indexed.depth, x.depth);
    EXPECT_GT(squared.width, x.width);
    // Display style sets fractions and operators larger than text style.
    EXPECT_GT(measure("\\frac{a}{b}", true).height, measure("\\frac{a}{b}", false).height);
    EXPECT_GT(measure("\\sum_{i=1}^n i", true).height, measure("\\sum_{i=1}^n i", false).height);
    // \dfrac forces display style, so inside text mode it must come out exactly as high as \frac
    // does in display mode.
    EXPECT_NEAR(measure("\\dfrac{a}{b}", false).height, measure("\\frac{a}{b}", true).height, 1e-9);
    // Relations get thick spaces, binary operators medium ones, none in scripts.
    EXPECT_GT(measure("a=b", true).width, measure("a+b", true).width);
    // A plus with nothing to its left is not a binary operator in TeX and gets no operator
    // spacing, and two braced groups side by side get none between them. The separate widths must
    // therefore add up exactly to the joint one.
    EXPECT_NEAR(measure("+a", true).width + measure("b", true).width,
                measure("{+a}{b}", true).width, 1e-9);
    // Delimiters grow with what they enclose.
    EXPECT_GT(measure("\\left(\\frac{\\frac{a}{b}}{c}\\right)", true).height,
              measure("\\left(\\frac{a}{b}\\right)", true).height);
    // Height covers only the part above the baseline, so the six rows have to reach beyond 2.5 em
    // there alone, without counting what hangs below.
    EXPECT_GT(measure("\\left(\\begin{matrix}a\\\\b\\\\c\\\\d\\\\e\\\\f\\end{matrix}\\right)", true)
                  .height,
              2.5);
    // Arrays stack their rows.
    EXPECT_GT(measure("\\begin{matrix}a\\\\b\\\\c\\end{matrix}", true).height +
                  measure("\\begin{matrix}a\\\\b\\\\c\\end{matrix}", true).depth,
              3 * (x.height + x.depth));
}

// Takes one label through an error drawn inline, an error kept silent and then a valid formula, so
// it also shows that a new source replaces the earlier error and that layout works again
// afterwards.
TEST(MathTypesetter, LaysOutInItsFrameAndReportsErrors) {
    MathTypesetter label;
    label.setFontSize(20);
    label.setMode(MathTypesetter::Mode::text);
    label.setTextColor(Qt::black);
    label.setTextAlignment(MathTypesetter::Alignment::left);
    label.setLatex("\\undefined");
    ASSERT_TRUE(label.error().has_value());
    // Drawn inline (the label's default), the error's message takes the formula's place.
    EXPECT_FALSE(label.sizeThatFits().isEmpty());
    label.setDisplayErrorInline(false);
    label.setLatex("\\undefined");
    // With inline errors off, a rejected formula takes up no room, and laying it out leaves no
    // display list; callers have to test the list before reading it.
    EXPECT_TRUE(label.sizeThatFits().isEmpty());
    label.layout(QRectF(0, 0, 10, 10));
    EXPECT_FALSE(label.displayList().has_value());

    label.setLatex("x");
    ASSERT_FALSE(label.error().has_value());
    const QSizeF size = label.sizeThatFits();
    ASSERT_GT(size.width(), 0);
    label.layout(QRectF(0, 0, 40, 40));
    const auto &list = label.displayList();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->color, QColor(Qt::black));
    // Left alignment puts the formula one point in from the frame's edge, not flush with it.
    EXPECT_NEAR(list->position.x(), 1, 1e-9);
    // Centred vertically: the baseline sits the descent plus half the spare height up.
    const double content = std::max(list->ascent + list->descent, 10.0);
    // Qt's y axis points down, so 40 minus the position is the baseline's distance from the
    // bottom. The content counts as at least 10 points high, half the font size. With ascent 6 and
    // descent 1, content is 10, the spare half is 15, and the baseline sits 16 above the bottom,
    // at y 24.
    EXPECT_NEAR(40 - list->position.y(), list->descent + (40 - content) / 2, 1e-9);
}

// Random runs of the subset's tokens, well- and ill-formed: each parses to a finite layout or
// fails with a parse error that says why and where, never a crash or a sanitizer report.
TEST(MathTypesetter, TokenSoupParsesOrFailsCleanly) {
    // Openers and closers are separate tokens, so most of their combinations are unbalanced. The
    // lone backslash can fuse with whatever token follows it, and the last entry is a byte that is
    // never valid in UTF-8.
    const std::vector<std::string> tokens{"x",
                                          "2",
                                          "^",
                                          "_",
                                          "{",
                                          "}",
                                          "\\frac",
                                          "\\sqrt",
                                          "[",
                                          "]",
                                          "\\left(",
                                          "\\right)",
                                          "\\middle|",
                                          "&",
                                          "\\\\",
                                          "\\begin{matrix}",
                                          "\\end{matrix}",
                                          "\\begin{cases}",
                                          "\\end{cases}",
                                          "\\begin{array}{c|l}",
                                          "\\end{array}",
                                          "\\sum",
                                          "\\int",
                                          "\\limits",
                                          "\\hat",
                                          "\\widehat",
                                          "\\overbrace",
                                          "\\underbrace",
                                          "\\overset",
                                          "\\not",
                                          "=",
                                          "\\text{a}",
                                          "\\mathbb",
                                          "\\big(",
                                          "\\Bigg]",
                                          "'",
                                          "\\,",
                                          "\\!",
                                          "\\color{red}",
                                          "\\boxed",
                                          "\\xrightarrow",
                                          "\\binom",
                                          "\\operatorname*",
                                          "\\substack",
                                          "\\displaystyle",
                                          "\\vdots",
                                          "\\ldots",
                                          "+",
                                          "\\left.",
                                          "\\right\\}",
                                          " ",
                                          "%",
                                          "\n",
                                          "\\hspace{2pt}",
                                          "\\pmod",
                                          "\\",
                                          "\xC3\xA9",
                                          "\xFF"};
    // The seed is fixed and the standard defines this generator's output exactly, so a failing
    // formula comes back on every run and platform. Plain remainders keep that property, which the
    // library distributions do not promise. Adding or reordering tokens changes the formulas that
    // are generated.
    std::mt19937 random(21);
    int accepted = 0;
    int rejected = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string source;
        // Gives 1 to 30 tokens, so the source is never empty.
        const auto count = 1 + random() % 30;
        for (unsigned j = 0; j < count; ++j) {
            source += tokens[random() % tokens.size()];
        }
        MathTypesetter label;
        label.setFontSize(17);
        label.setMode(i % 2 == 0 ? MathTypesetter::Mode::display : MathTypesetter::Mode::text);
        label.setLatex(source);
        if (label.error()) {
            ++rejected;
            EXPECT_NE(std::string_view(label.error()->what()), "") << source;
            // The offset may equal the length, since an error can lie at the very end of the
            // input, but it must not point beyond it.
            EXPECT_LE(label.error()->offset(), source.size()) << source;
            // Drawn inline, the message takes the formula's place.
            const QSizeF message = label.sizeThatFits();
            ASSERT_TRUE(std::isfinite(message.width()) && message.width() > 0) << source;
            label.layout(QRectF(QPointF(0, 0), message + QSizeF(2, 2)));
            ASSERT_TRUE(label.displayList().has_value()) << source;
            continue;
        }
        ++accepted;
        const QSizeF size = label.sizeThatFits();
        // Only finite sizes are required here, not positive ones as for the message above, because
        // a valid formula may draw nothing.
        ASSERT_TRUE(std::isfinite(size.width()) && std::isfinite(size.height())) << source;
        label.layout(QRectF(QPointF(0, 0), size + QSizeF(2, 2)));
        ASSERT_TRUE(label.displayList().has_value()) << source;
    }
    // Both outcomes must be common, or one branch of the loop would hardly be exercised while the
    // test still passed.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(rejected, 100);
}

TEST(MathTypesetter, TakesWhatTheMathFontLacksFromTheInterfaceFont) {
    MathTypesetter label;
    label.setFontSize(20);
    label.setLatex("x + \\text{ok Привет}");
    const QSizeF size = label.sizeThatFits();
    label.layout(QRectF(QPointF(0, 0), size + QSizeF(2, 2)));
    const auto &list = label.displayList();
    ASSERT_TRUE(list.has_value());
    std::vector<QString> texts;
    // Only text items are collected, so glyphs drawn from the math font must arrive as another
    // kind. The whole word has to come as a single run: one item per letter would fail the
    // comparison below. Its size must match the label's, so that it does not stand out from the
    // formula.
    for (const DisplayItem &item : list->items) {
        if (item.kind == DisplayItem::Kind::text) {
            texts.push_back(item.text);
            EXPECT_DOUBLE_EQ(item.size, 20);
        }
    }
    // Latin letters and the space come from the math font, the Cyrillic word does not.
    EXPECT_EQ(texts, std::vector<QString>{QStringLiteral("Привет")});
    EXPECT_GT(size.width(), 20 * 4);
}

// The committed reference (scripts/math-reference) of the corpus: we reject whatever it
// rejects, accept the rest and come within a tolerance of its boxes. Its fonts are Computer
// Modern, ours Latin Modern (the same design), and its spacing rules are close to but not
// exactly TeX's, so the tolerance is 0.25 em plus 15%.
TEST(MathTypesetter, AgreesWithTheReferenceTypesetter) {
    const auto rows = reference();
    // Stops here if the table is missing or cut short, since the loop below would otherwise have
    // nothing to compare.
    ASSERT_GT(rows.size(), 100U);
    // A line break outside an environment stays an error here.
    const std::vector<std::string> strictlyRejected{"a \\\\ b"};
    int compared = 0;
    for (const Reference &row : rows) {
        const Measured ours = measure(row.source, row.display);
        // Where the reference rejects a formula there is no box to compare, so only the verdict
        // counts.
        if (!row.measured.accepted) {
            EXPECT_FALSE(ours.accepted) << "accepted what the reference rejects: " << row.source;
            continue;
        }
        if (std::find(strictlyRejected.begin(), strictlyRejected.end(), row.source) !=
            strictlyRejected.end()) {
            EXPECT_FALSE(ours.accepted) << row.source;
            continue;
        }
        // An unexpected rejection ends the test at once, while the size checks below record a
        // failure and go on to the next row.
        ASSERT_TRUE(ours.accepted) << "rejected: " << row.source;
        ++compared;
        // The 15% is taken of the second argument, so the reference value has to be passed there.
        // For a reference of 2 em the slack is 0.25 + 0.3 = 0.55, and 1.45 to 2.55 passes; for a
        // depth of 0 only the 0.25 remains.
        const auto near = [](double a, double b) { return std::abs(a - b) <= 0.25 + 0.15 * b; };
        EXPECT_TRUE(near(ours.width, row.measured.width))
            << row.source << ": width " << ours.width << " against " << row.measured.width;
        EXPECT_TRUE(near(ours.height, row.measured.height))
            << row.source << ": height " << ours.height << " against " << row.measured.height;
        EXPECT_TRUE(near(ours.depth, row.measured.depth))
            << row.source << ": depth " << ours.depth << " against " << row.measured.depth;
    }
    // Counts only rows whose boxes were compared, so a table made up mostly of rejected formulas
    // cannot pass for a real comparison.
    EXPECT_GT(compared, 100);
}

} // namespace mathTypesetterTests
} // namespace
} // namespace zorva::ui::math
