/*
 * Parses TeX math into a tree of atoms by recursive descent over UTF-8 text. Parser reads a list
 * atom by atom; a command is looked up in a static table, and its entry decides which arguments
 * are read and which kind of atom results. Whatever ends a list is reported to the caller, which
 * decides whether that ending was the right one for its construct. All nested calls share one read
 * position and one depth counter. Any error leaves as a MathParseError, so a caller gets a whole
 * tree or none.
 */
#include "ZorvaUI/Markdown/Math/TexParser.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace zorva::ui::math {
namespace {

// Says which branch of parseAtom builds the atom. Six of these (middle, right, end, limits,
// nolimits, hline) have no branch there: parseList deals with them because they end a list, change
// the atom before them or are dropped. A new command needs a value here, a table entry and a
// branch, or it is reported as misplaced.
enum class Command {
    symbol,    // code and class
    letter,    // a Greek letter: follows the alphabet in force
    largeOp,   // code; number: 1 when limits by default in display style
    namedOp,   // text; number: 1 when limits by default in display style
    accent,    // code; number: 1 when it stretches
    font,      // variant
    text,      // variant (roman or bold)
    space,     // number: width in mu
    style,     // style
    atomClass, // class
    fraction,  // number: 0 auto, 1 display, 2 text; rule
    binomial,  // number: as fraction
    sqrt,
    left,
    middle,
    right,
    big, // number: size 1..4; class
    limits,
    nolimits,
    operatorName,
    overline,
    underline,
    overBrace,
    underBrace,
    overset,
    underset,
    stackrel,
    boxed,
    negation,
    color,
    textColor,
    begin,
    end,
    hspace,
    extensibleArrow, // code
    bmod,
    pmod,
    mod,
    substack,
    hline,
    paddedRelation, // code: a relation with thick spaces on both sides
    dots,           // code: three of it, as punctuation, in an inner atom
};

// One row of the command table. The fields a row uses depend on its command, and number in
// particular changes meaning: a limits flag for operators, a width for spaces, a size step for big
// delimiters.
struct Entry {
    explicit Entry(Command command, char32_t code = 0, AtomClass atomClass = AtomClass::ord,
                   int number = 0, MathVariant variant = MathVariant::normal,
                   MathStyle style = MathStyle::text, const char *text = nullptr)
        : command(command)
        , code(code)
        , atomClass(atomClass)
        , number(number)
        , variant(variant)
        , style(style)
        , text(text) {}

    Command command;
    char32_t code;
    AtomClass atomClass;
    int number;
    MathVariant variant;
    MathStyle style;
    // Points at a string literal, so it needs no owner.
    const char *text;
};

using Table = std::unordered_map<std::string_view, Entry>;

void addSymbols(Table &table, AtomClass atomClass,
                std::initializer_list<std::pair<const char *, char32_t>> symbols) {
    for (const auto &[name, code] : symbols) {
        // The map keys are views of the string literals, which live as long as the program.
        // emplace keeps the first entry when a name is added twice, so a later duplicate is
        // silently ignored.
        table.emplace(name, Entry{Command::symbol, code, atomClass});
    }
}

const Table &commands() {
    // Built once, on the first call, and only read afterwards. Initialisation of a local static is
    // thread-safe, so parsers on several threads can share the table.
    static const Table table = [] {
        Table t;
        // The plain and var forms need care: epsilon is U+03F5 while varepsilon is U+03B5, and phi
        // is U+03D5 while varphi is U+03C6. As letters they keep the default variant, so a
        // surrounding \mathbf can restyle them; the symbols added further down are fixed to roman.
        for (const auto &[name, code] : std::initializer_list<std::pair<const char *, char32_t>>{
                 {"alpha", 0x3B1},    {"beta", 0x3B2},       {"gamma", 0x3B3},    {"delta", 0x3B4},
                 {"epsilon", 0x3F5},  {"varepsilon", 0x3B5}, {"zeta", 0x3B6},     {"eta", 0x3B7},
                 {"theta", 0x3B8},    {"vartheta", 0x3D1},   {"iota", 0x3B9},     {"kappa", 0x3BA},
                 {"varkappa", 0x3F0}, {"lambda", 0x3BB},     {"mu", 0x3BC},       {"nu", 0x3BD},
                 {"xi", 0x3BE},       {"pi", 0x3C0},         {"varpi", 0x3D6},    {"rho", 0x3C1},
                 {"varrho", 0x3F1},   {"sigma", 0x3C3},      {"varsigma", 0x3C2}, {"tau", 0x3C4},
                 {"upsilon", 0x3C5},  {"phi", 0x3D5},        {"varphi", 0x3C6},   {"chi", 0x3C7},
                 {"psi", 0x3C8},      {"omega", 0x3C9},      {"Gamma", 0x393},    {"Delta", 0x394},
                 {"Theta", 0x398},    {"Lambda", 0x39B},     {"Xi", 0x39E},       {"Pi", 0x3A0},
                 {"Sigma", 0x3A3},    {"Upsilon", 0x3A5},    {"Phi", 0x3A6},      {"Psi", 0x3A8},
                 {"Omega", 0x3A9}}) {
            t.emplace(name, Entry{Command::letter, code});
        }
        // Names made of a single punctuation mark, such as | or %, work because peek cuts exactly
        // one character after a backslash that no letter follows. That is how \% prints a percent
        // sign, although a bare % starts a comment.
        addSymbols(t, AtomClass::ord,
                   {{"infty", 0x221E},
                    {"partial", 0x2202},
                    {"nabla", 0x2207},
                    {"hbar", 0x210F},
                    {"hslash", 0x210F},
                    {"ell", 0x2113},
                    {"emptyset", 0x2205},
                    {"varnothing", 0x2205},
                    {"forall", 0x2200},
                    {"exists", 0x2203},
                    {"nexists", 0x2204},
                    {"neg", 0xAC},
                    {"lnot", 0xAC},
                    {"aleph", 0x2135},
                    {"beth", 0x2136},
                    {"Re", 0x211C},
                    {"Im", 0x2111},
                    {"wp", 0x2118},
                    {"prime", 0x2032},
                    {"angle", 0x2220},
                    {"triangle", 0x25B3},
                    {"top", 0x22A4},
                    {"bot", 0x22A5},
                    {"flat", 0x266D},
                    {"natural", 0x266E},
                    {"sharp", 0x266F},
                    {"imath", 0x131},
                    {"jmath", 0x237},
                    {"backslash", 0x5C},
                    {"vdots", 0x22EE},
                    {"ddots", 0x22F1},
                    {"complement", 0x2201},
                    {"surd", 0x221A},
                    {"Box", 0x25A1},
                    {"square", 0x25A1},
                    {"clubsuit", 0x2663},
                    {"diamondsuit", 0x2662},
                    {"heartsuit", 0x2661},
                    {"spadesuit", 0x2660},
                    {"vert", 0x7C},
                    {"Vert", 0x2016},
                    {"|", 0x2016},
                    {"_", 0x5F},
                    {"#", 0x23},
                    {"%", 0x25},
                    {"&", 0x26},
                    {"$", 0x24},
                    {"checkmark", 0x2713}});
        // The code is that of one dot. parseAtom repeats it three times, low dots for \ldots and
        // raised ones for \cdots.
        for (const auto &[name, code] :
             std::initializer_list<std::pair<const char *, char32_t>>{{"ldots", '.'},
                                                                      {"dots", '.'},
                                                                      {"dotsc", '.'},
                                                                      {"cdots", 0x22C5},
                                                                      {"dotsb", 0x22C5}}) {
            t.emplace(name, Entry{Command::dots, code, AtomClass::inner});
        }
        // These share their arrows with \Longrightarrow, \Longleftarrow and \Longleftrightarrow.
        // The separate command adds space on both sides, so \implies is set wider than
        // \Longrightarrow.
        for (const auto &[name, code] : std::initializer_list<std::pair<const char *, char32_t>>{
                 {"implies", 0x27F9}, {"impliedby", 0x27F8}, {"iff", 0x27FA}}) {
            t.emplace(name, Entry{Command::paddedRelation, code, AtomClass::rel});
        }
        // The class matters as much as the code. \lvert, \rvert and \vert are all U+007C, but are
        // entered as opening, closing and ordinary.
        addSymbols(t, AtomClass::open,
                   {{"{", 0x7B},
                    {"lbrace", 0x7B},
                    {"langle", 0x27E8},
                    {"lfloor", 0x230A},
                    {"lceil", 0x2308},
                    {"lvert", 0x7C},
                    {"lVert", 0x2016},
                    {"lbrack", 0x5B}});
        addSymbols(t, AtomClass::close,
                   {{"}", 0x7D},
                    {"rbrace", 0x7D},
                    {"rangle", 0x27E9},
                    {"rfloor", 0x230B},
                    {"rceil", 0x2309},
                    {"rvert", 0x7C},
                    {"rVert", 0x2016},
                    {"rbrack", 0x5D}});
        // Punctuation, whereas a typed : becomes a relation in characterAtom.
        addSymbols(t, AtomClass::punct, {{"colon", 0x3A}});
        // Some shapes also appear under another class: \bigtriangleup is the U+25B3 of \triangle
        // and \cdot the dot of \cdots, but here they are binary operators.
        addSymbols(t, AtomClass::bin,
                   {{"pm", 0xB1},
                    {"mp", 0x2213},
                    {"times", 0xD7},
                    {"div", 0xF7},
                    {"cdot", 0x22C5},
                    {"ast", 0x2217},
                    {"star", 0x22C6},
                    {"circ", 0x2218},
                    {"bullet", 0x2219},
                    {"cap", 0x2229},
                    {"cup", 0x222A},
                    {"wedge", 0x2227},
                    {"land", 0x2227},
                    {"vee", 0x2228},
                    {"lor", 0x2228},
                    {"setminus", 0x2216},
                    {"smallsetminus", 0x2216},
                    {"oplus", 0x2295},
                    {"ominus", 0x2296},
                    {"otimes", 0x2297},
                    {"oslash", 0x2298},
                    {"odot", 0x2299},
                    {"uplus", 0x228E},
                    {"sqcap", 0x2293},
                    {"sqcup", 0x2294},
                    {"dagger", 0x2020},
                    {"ddagger", 0x2021},
                    {"amalg", 0x2A3F},
                    {"diamond", 0x22C4},
                    {"bigtriangleup", 0x25B3},
                    {"bigtriangledown", 0x25BD},
                    {"triangleleft", 0x25C3},
                    {"triangleright", 0x25B9},
                    {"wr", 0x2240}});
        addSymbols(t, AtomClass::rel,
                   {{"leq", 0x2264},
                    {"le", 0x2264},
                    {"geq", 0x2265},
                    {"ge", 0x2265},
                    {"neq", 0x2260},
                    {"ne", 0x2260},
                    {"equiv", 0x2261},
                    {"approx", 0x2248},
                    {"sim", 0x223C},
                    {"simeq", 0x2243},
                    {"cong", 0x2245},
                    {"propto", 0x221D},
                    {"in", 0x2208},
                    {"notin", 0x2209},
                    {"ni", 0x220B},
                    {"owns", 0x220B},
                    {"subset", 0x2282},
                    {"supset", 0x2283},
                    {"subseteq", 0x2286},
                    {"supseteq", 0x2287},
                    {"subsetneq", 0x228A},
                    {"supsetneq", 0x228B},
                    {"mid", 0x2223},
                    {"parallel", 0x2225},
                    {"perp", 0x22A5},
                    {"models", 0x22A8},
                    {"vdash", 0x22A2},
                    {"dashv", 0x22A3},
                    {"ll", 0x226A},
                    {"gg", 0x226B},
                    {"prec", 0x227A},
                    {"succ", 0x227B},
                    {"preceq", 0x2AAF},
                    {"succeq", 0x2AB0},
                    {"asymp", 0x224D},
                    {"doteq", 0x2250},
                    {"to", 0x2192},
                    {"gets", 0x2190},
                    {"leftarrow", 0x2190},
                    {"rightarrow", 0x2192},
                    {"Leftarrow", 0x21D0},
                    {"Rightarrow", 0x21D2},
                    {"leftrightarrow", 0x2194},
                    {"Leftrightarrow", 0x21D4},
                    {"mapsto", 0x21A6},
                    {"longrightarrow", 0x27F6},
                    {"longleftarrow", 0x27F5},
                    {"Longrightarrow", 0x27F9},
                    {"Longleftarrow", 0x27F8},
                    {"longleftrightarrow", 0x27F7},
                    {"Longleftrightarrow", 0x27FA},
                    {"longmapsto", 0x27FC},
                    {"uparrow", 0x2191},
                    {"downarrow", 0x2193},
                    {"updownarrow", 0x2195},
                    {"Uparrow", 0x21D1},
                    {"Downarrow", 0x21D3},
                    {"Updownarrow", 0x21D5},
                    {"nearrow", 0x2197},
                    {"searrow", 0x2198},
                    {"swarrow", 0x2199},
                    {"nwarrow", 0x2196},
                    {"hookrightarrow", 0x21AA},
                    {"hookleftarrow", 0x21A9},
                    {"rightleftharpoons", 0x21CC},
                    {"leftharpoonup", 0x21BC},
                    {"rightharpoonup", 0x21C0},
                    {"lesssim", 0x2272},
                    {"gtrsim", 0x2273},
                    {"leqslant", 0x2A7D},
                    {"geqslant", 0x2A7E},
                    {"approxeq", 0x224A},
                    {"triangleq", 0x225C},
                    {"sqsubseteq", 0x2291},
                    {"sqsupseteq", 0x2292},
                    {"nleq", 0x2270},
                    {"ngeq", 0x2271},
                    {"nsim", 0x2241},
                    {"ncong", 0x2247},
                    {"nmid", 0x2224},
                    {"nparallel", 0x2226},
                    {"nsubseteq", 0x2288},
                    {"nsupseteq", 0x2289},
                    {"bowtie", 0x22C8},
                    {"smile", 0x2323},
                    {"frown", 0x2322}});
        // The last number becomes displayLimits. Sums, products and the big set operators have 1;
        // the integrals have 0, so their scripts stay at the side unless \limits asks otherwise.
        for (const auto &[name, code, limits] :
             std::initializer_list<std::tuple<const char *, char32_t, int>>{
                 {"sum", 0x2211, 1},
                 {"prod", 0x220F, 1},
                 {"coprod", 0x2210, 1},
                 {"int", 0x222B, 0},
                 {"iint", 0x222C, 0},
                 {"iiint", 0x222D, 0},
                 {"oint", 0x222E, 0},
                 {"bigcup", 0x22C3, 1},
                 {"bigcap", 0x22C2, 1},
                 {"bigoplus", 0x2A01, 1},
                 {"bigotimes", 0x2A02, 1},
                 {"bigodot", 0x2A00, 1},
                 {"biguplus", 0x2A04, 1},
                 {"bigsqcup", 0x2A06, 1},
                 {"bigvee", 0x22C1, 1},
                 {"bigwedge", 0x22C0, 1}}) {
            t.emplace(name, Entry{Command::largeOp, code, AtomClass::op, limits});
        }
        // Here the name serves both as the key and as the text that is printed. These operators do
        // not take limits by default.
        for (const char *name : {"arccos", "arcsin", "arctan", "arg",  "cos", "cosh", "cot", "coth",
                                 "csc",    "deg",    "dim",    "exp",  "hom", "ker",  "lg",  "ln",
                                 "log",    "sec",    "sin",    "sinh", "tan", "tanh"}) {
            t.emplace(name, Entry{Command::namedOp, 0, AtomClass::op, 0, MathVariant::normal,
                                  MathStyle::text, name});
        }
        // The same, but with limits by default in display style, so the subscript of \lim goes
        // underneath there.
        for (const char *name : {"det", "gcd", "inf", "lim", "max", "min", "Pr", "sup"}) {
            t.emplace(name, Entry{Command::namedOp, 0, AtomClass::op, 1, MathVariant::normal,
                                  MathStyle::text, name});
        }
        // Kept apart from the loop because the printed text has a space that the command name
        // lacks.
        t.emplace("liminf", Entry{Command::namedOp, 0, AtomClass::op, 1, MathVariant::normal,
                                  MathStyle::text, "lim inf"});
        t.emplace("limsup", Entry{Command::namedOp, 0, AtomClass::op, 1, MathVariant::normal,
                                  MathStyle::text, "lim sup"});
        // \hat and \widehat use the same mark and differ in the last number alone, which parseAtom
        // passes on in the atom's size field.
        for (const auto &[name, code, stretchy] :
             std::initializer_list<std::tuple<const char *, char32_t, int>>{
                 {"hat", 0x302, 0},
                 {"widehat", 0x302, 1},
                 {"check", 0x30C, 0},
                 {"tilde", 0x303, 0},
                 {"widetilde", 0x303, 1},
                 {"acute", 0x301, 0},
                 {"grave", 0x300, 0},
                 {"dot", 0x307, 0},
                 {"ddot", 0x308, 0},
                 {"breve", 0x306, 0},
                 {"bar", 0x304, 0},
                 {"vec", 0x20D7, 0},
                 {"mathring", 0x30A, 0},
                 {"overrightarrow", 0x2192, 1},
                 {"overleftarrow", 0x2190, 1},
                 {"overleftrightarrow", 0x2194, 1}}) {
            t.emplace(name, Entry{Command::accent, code, AtomClass::ord, stretchy});
        }
        // \mathcal and \mathscr give the same variant. \mathnormal maps to normal, the value
        // applyVariant treats as not yet styled, so an outer font can still restyle what is inside
        // it.
        for (const auto &[name, variant] :
             std::initializer_list<std::pair<const char *, MathVariant>>{
                 {"mathrm", MathVariant::roman},
                 {"mathit", MathVariant::italic},
                 {"mathbf", MathVariant::bold},
                 {"mathsf", MathVariant::sansSerif},
                 {"mathtt", MathVariant::monospace},
                 {"mathbb", MathVariant::doubleStruck},
                 {"mathcal", MathVariant::script},
                 {"mathscr", MathVariant::script},
                 {"mathfrak", MathVariant::fraktur},
                 {"boldsymbol", MathVariant::boldItalic},
                 {"mathnormal", MathVariant::normal}}) {
            t.emplace(name, Entry{Command::font, 0, AtomClass::ord, 0, variant});
        }
        for (const char *name : {"text", "textrm", "mbox", "textit"}) {
            t.emplace(name, Entry{Command::text, 0, AtomClass::ord, 0, MathVariant::roman});
        }
        t.emplace("textbf", Entry{Command::text, 0, AtomClass::ord, 0, MathVariant::bold});
        // Widths in mu, 18 to the em: \quad is 18 and \qquad twice that. Negative widths pull the
        // neighbours together.
        for (const auto &[name, mu] :
             std::initializer_list<std::pair<const char *, int>>{{",", 3},
                                                                 {":", 4},
                                                                 {">", 4},
                                                                 {";", 5},
                                                                 {"!", -3},
                                                                 {"quad", 18},
                                                                 {"qquad", 36},
                                                                 {" ", 6},
                                                                 {"thinspace", 3},
                                                                 {"medspace", 4},
                                                                 {"thickspace", 5},
                                                                 {"negthinspace", -3},
                                                                 {"negmedspace", -4},
                                                                 {"negthickspace", -5},
                                                                 {"enspace", 9}}) {
            t.emplace(name, Entry{Command::space, 0, AtomClass::ord, mu});
        }
        // These take no argument. Each puts a styleChange atom into the list instead of wrapping
        // what follows.
        for (const auto &[name, style] : std::initializer_list<std::pair<const char *, MathStyle>>{
                 {"displaystyle", MathStyle::display},
                 {"textstyle", MathStyle::text},
                 {"scriptstyle", MathStyle::script},
                 {"scriptscriptstyle", MathStyle::scriptScript}}) {
            t.emplace(name,
                      Entry{Command::style, 0, AtomClass::ord, 0, MathVariant::normal, style});
        }
        for (const auto &[name, atomClass] :
             std::initializer_list<std::pair<const char *, AtomClass>>{
                 {"mathord", AtomClass::ord},
                 {"mathop", AtomClass::op},
                 {"mathbin", AtomClass::bin},
                 {"mathrel", AtomClass::rel},
                 {"mathopen", AtomClass::open},
                 {"mathclose", AtomClass::close},
                 {"mathpunct", AtomClass::punct},
                 {"mathinner", AtomClass::inner}}) {
            t.emplace(name, Entry{Command::atomClass, 0, atomClass});
        }
        // The number is the forced style: 0 leaves it open, 1 forces display and 2 forces text.
        // \cfrac is therefore built exactly like \dfrac.
        t.emplace("frac", Entry{Command::fraction, 0, AtomClass::ord, 0});
        t.emplace("dfrac", Entry{Command::fraction, 0, AtomClass::ord, 1});
        t.emplace("cfrac", Entry{Command::fraction, 0, AtomClass::ord, 1});
        t.emplace("tfrac", Entry{Command::fraction, 0, AtomClass::ord, 2});
        t.emplace("binom", Entry{Command::binomial, 0, AtomClass::ord, 0});
        t.emplace("dbinom", Entry{Command::binomial, 0, AtomClass::ord, 1});
        t.emplace("tbinom", Entry{Command::binomial, 0, AtomClass::ord, 2});
        // The suffix picks the class: l opens, r closes, m is a relation, and none is ordinary.
        // The number is the size step, so \Biggl is step 4 and opening.
        for (const auto &[name, size, atomClass] :
             std::initializer_list<std::tuple<const char *, int, AtomClass>>{
                 {"big", 1, AtomClass::ord},
                 {"Big", 2, AtomClass::ord},
                 {"bigg", 3, AtomClass::ord},
                 {"Bigg", 4, AtomClass::ord},
                 {"bigl", 1, AtomClass::open},
                 {"Bigl", 2, AtomClass::open},
                 {"biggl", 3, AtomClass::open},
                 {"Biggl", 4, AtomClass::open},
                 {"bigr", 1, AtomClass::close},
                 {"Bigr", 2, AtomClass::close},
                 {"biggr", 3, AtomClass::close},
                 {"Biggr", 4, AtomClass::close},
                 {"bigm", 1, AtomClass::rel},
                 {"Bigm", 2, AtomClass::rel},
                 {"biggm", 3, AtomClass::rel},
                 {"Biggm", 4, AtomClass::rel}}) {
            t.emplace(name, Entry{Command::big, 0, atomClass, size});
        }
        t.emplace("xrightarrow", Entry{Command::extensibleArrow, 0x2192, AtomClass::rel});
        t.emplace("xleftarrow", Entry{Command::extensibleArrow, 0x2190, AtomClass::rel});
        // Commands that need nothing but their own branch; the other fields of the entry keep
        // their defaults.
        for (const auto &[name, command] : std::initializer_list<std::pair<const char *, Command>>{
                 {"sqrt", Command::sqrt},
                 {"left", Command::left},
                 {"middle", Command::middle},
                 {"right", Command::right},
                 {"limits", Command::limits},
                 {"nolimits", Command::nolimits},
                 {"operatorname", Command::operatorName},
                 {"overline", Command::overline},
                 {"underline", Command::underline},
                 {"overbrace", Command::overBrace},
                 {"underbrace", Command::underBrace},
                 {"overset", Command::overset},
                 {"underset", Command::underset},
                 {"stackrel", Command::stackrel},
                 {"boxed", Command::boxed},
                 {"not", Command::negation},
                 {"color", Command::color},
                 {"textcolor", Command::textColor},
                 {"begin", Command::begin},
                 {"end", Command::end},
                 {"hspace", Command::hspace},
                 {"bmod", Command::bmod},
                 {"pmod", Command::pmod},
                 {"mod", Command::mod},
                 {"substack", Command::substack},
                 {"hline", Command::hline}}) {
            t.emplace(name, Entry{command});
        }
        return t;
    }();
    return table;
}

// Delimiters accepted after \left, \right, \middle and \big: by command name.
std::optional<char32_t> namedDelimiter(std::string_view name) {
    static const std::unordered_map<std::string_view, char32_t> delimiters{{"{", 0x7B},
                                                                           {"}", 0x7D},
                                                                           {"lbrace", 0x7B},
                                                                           {"rbrace", 0x7D},
                                                                           {"langle", 0x27E8},
                                                                           {"rangle", 0x27E9},
                                                                           {"lfloor", 0x230A},
                                                                           {"rfloor", 0x230B},
                                                                           {"lceil", 0x2308},
                                                                           {"rceil", 0x2309},
                                                                           {"|", 0x2016},
                                                                           {"vert", 0x7C},
                                                                           {"Vert", 0x2016},
                                                                           {"lvert", 0x7C},
                                                                           {"rvert", 0x7C},
                                                                           {"lVert", 0x2016},
                                                                           {"rVert", 0x2016},
                                                                           {"uparrow", 0x2191},
                                                                           {"downarrow", 0x2193},
                                                                           {"updownarrow", 0x2195},
                                                                           {"Uparrow", 0x21D1},
                                                                           {"Downarrow", 0x21D3},
                                                                           {"Updownarrow", 0x21D5},
                                                                           {"backslash", 0x5C},
                                                                           {"lbrack", 0x5B},
                                                                           {"rbrack", 0x5D}};
    const auto it = delimiters.find(name);
    if (it == delimiters.end()) {
        return std::nullopt;
    }
    return it->second;
}

// What an environment fixes before its body is read. A delimiter of 0 means none, the same value
// parseDelimiter returns for a dot. An empty column string means that the environment sets no
// alignment of its own.
struct Environment {
    explicit Environment(ArrayKind kind, char32_t left = 0, char32_t right = 0,
                         const char *columns = "", std::optional<MathStyle> style = std::nullopt)
        : kind(kind)
        , left(left)
        , right(right)
        , columns(columns)
        , style(style) {}

    ArrayKind kind;
    char32_t left;
    char32_t right;
    const char *columns;
    std::optional<MathStyle> style;
};

std::optional<Environment> environment(std::string_view name) {
    // \begin{cases} has a brace on the left and 0 on the right, so one side stays open. array
    // starts without columns because parseEnvironment fills them from its specification. equation
    // is absent since it has no rows or cells and is handled before this lookup.
    static const std::unordered_map<std::string_view, Environment> environments{
        {"matrix", Environment{ArrayKind::matrix}},
        {"pmatrix", Environment{ArrayKind::matrix, '(', ')'}},
        {"bmatrix", Environment{ArrayKind::matrix, '[', ']'}},
        {"Bmatrix", Environment{ArrayKind::matrix, '{', '}'}},
        {"vmatrix", Environment{ArrayKind::matrix, '|', '|'}},
        {"Vmatrix", Environment{ArrayKind::matrix, 0x2016, 0x2016}},
        {"smallmatrix", Environment{ArrayKind::matrix, 0, 0, "", MathStyle::script}},
        {"cases", Environment{ArrayKind::cases, '{', 0, "ll"}},
        {"array", Environment{ArrayKind::array}},
        {"aligned", Environment{ArrayKind::aligned, 0, 0, "", MathStyle::display}},
        {"align", Environment{ArrayKind::aligned, 0, 0, "", MathStyle::display}},
        {"align*", Environment{ArrayKind::aligned, 0, 0, "", MathStyle::display}},
        {"split", Environment{ArrayKind::aligned, 0, 0, "", MathStyle::display}},
        {"gathered", Environment{ArrayKind::gathered, 0, 0, "c", MathStyle::display}},
        {"gather", Environment{ArrayKind::gathered, 0, 0, "c", MathStyle::display}},
        {"gather*", Environment{ArrayKind::gathered, 0, 0, "c", MathStyle::display}},
    };
    const auto it = environments.find(name);
    if (it == environments.end()) {
        return std::nullopt;
    }
    return it->second;
}

// What ended a list.
enum class Stop { end, closeBrace, closeBracket, ampersand, newline, right, middle, endEnv };

// One pass over one source. Methods move m_pos forward as they read and throw on the first error.
// There is no recovery, so a parser that has thrown must not be used again.
class Parser {
public:
    explicit Parser(std::string_view source)
        : m_source(source) {}

    MathList top() {
        MathList list;
        const Stop stop = parseList(list, false, false);
        // Only the end of the source may end the outermost list. For "a}" the list stops at the
        // brace, and the message is "extra close brace".
        if (stop != Stop::end) {
            fail(stopMessage(stop));
        }
        return list;
    }

private:
    // A token read ahead but not yet taken. name leaves out the backslash and views the source;
    // code is set for characters alone; offset is where the token starts, after any spaces and
    // comments.
    struct Token {
        enum class Kind { end, character, command } kind = Kind::end;
        char32_t code = 0;
        std::string_view name;
        std::size_t offset = 0;
    };

    [[noreturn]] void fail(const std::string &message) const {
        // Reports the current read position, so it matters whether the offending token was
        // consumed before the call. Being noreturn, fail can also end a function that has to
        // return a value.
        throw MathParseError(message, m_pos);
    }

    static std::string stopMessage(Stop stop) {
        switch (stop) {
        case Stop::closeBrace:
            return "extra close brace";
        case Stop::ampersand:
            return "misplaced &";
        case Stop::newline:
            return "misplaced \\\\";
        case Stop::right:
            return "\\right without \\left";
        case Stop::middle:
            return "\\middle without \\left";
        case Stop::endEnv:
            return "\\end without \\begin";
        // These two share the general wording: callers that can meet a premature end word that
        // case themselves, naming what was missing.
        case Stop::closeBracket:
        case Stop::end:
            break;
        }
        return "unexpected end";
    }

    // Counts one level of nesting for as long as it lives. Each route back into parseList below
    // top holds one, which bounds the recursion and keeps a long run of open braces from
    // exhausting the stack.
    struct Depth {
        explicit Depth(Parser &parser)
            : m_parser(parser) {
            // If this throws, the destructor does not run and the count stays raised. That has no
            // effect, since the exception leaves the parser altogether.
            if (++m_parser.m_depth > TexParser::maximumDepth) {
                m_parser.fail("nested too deeply");
            }
        }
        ~Depth() { --m_parser.m_depth; }
        Depth(const Depth &) = delete;
        Depth &operator=(const Depth &) = delete;

    private:
        Parser &m_parser;
    };

    // Reads one UTF-8 character at the given offset and moves the offset past it, but only once
    // the whole character has been accepted. The bytes C3 97 give 3 from the first and 0x17 from
    // the second, so (3 << 6) | 0x17 = 0xD7.
    char32_t decode(std::size_t &at) const {
        const auto byte = static_cast<unsigned char>(m_source[at]);
        int length = 1;
        char32_t code = byte;
        if (byte >= 0xF0) {
            length = 4;
            code = byte & 0x07U;
        } else if (byte >= 0xE0) {
            length = 3;
            code = byte & 0x0FU;
        } else if (byte >= 0xC0) {
            length = 2;
            code = byte & 0x1FU;
        } else if (byte >= 0x80) {
            // 0x80 to 0xBF can only continue a character, not start one.
            throw MathParseError("ill-formed text", at);
        }
        // Checked before the loop, which would otherwise read past the end of a source cut off in
        // the middle of a character.
        if (at + static_cast<std::size_t>(length) > m_source.size()) {
            throw MathParseError("ill-formed text", at);
        }
        for (int i = 1; i < length; ++i) {
            const auto next =
                static_cast<unsigned char>(m_source[at + static_cast<std::size_t>(i)]);
            if ((next & 0xC0U) != 0x80) {
                throw MathParseError("ill-formed text", at);
            }
            code = (code << 6U) | (next & 0x3FU);
        }
        at += static_cast<std::size_t>(length);
        return code;
    }

    // Skips whitespace and comments. A comment runs up to the newline, which the next turn of the
    // outer loop then takes as whitespace. \% is not caught here because the scan stops at its
    // backslash.
    void skipSpaces() {
        while (m_pos < m_source.size()) {
            const char c = m_source[m_pos];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++m_pos;
            } else if (c == '%') {
                while (m_pos < m_source.size() && m_source[m_pos] != '\n') {
                    ++m_pos;
                }
            } else {
                break;
            }
        }
    }

    // Returns the next token without taking it. It does move m_pos past spaces and comments, so a
    // repeated call gives the same token, but code that cares about a space has to look before
    // calling it.
    Token peek() {
        skipSpaces();
        Token token;
        token.offset = m_pos;
        if (m_pos >= m_source.size()) {
            return token;
        }
        if (m_source[m_pos] == '\\') {
            std::size_t at = m_pos + 1;
            // A backslash as the last byte has nothing to name, and reading on would pass the end.
            if (at >= m_source.size()) {
                fail("lone backslash");
            }
            token.kind = Token::Kind::command;
            const auto isLetter = [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            };
            // A letter starts a name that takes in all the letters after it, so \alphax is one
            // unknown command and not \alpha followed by x.
            if (isLetter(m_source[at])) {
                std::size_t end = at;
                while (end < m_source.size() && isLetter(m_source[end])) {
                    ++end;
                }
                token.name = m_source.substr(at, end - at);
            } else {
                std::size_t end = at;
                // Called for its advance and its check; the code is dropped. The name is then one
                // whole character even if it takes several bytes: "," for a thin space, a single
                // backslash for a row break.
                decode(end);
                token.name = m_source.substr(at, end - at);
            }
            return token;
        }
        std::size_t at = m_pos;
        token.kind = Token::Kind::character;
        token.code = decode(at);
        return token;
    }

    void consume(const Token &token) {
        // Starts again from the token's own offset, so the result does not depend on where m_pos
        // stands. The extra 1 is the backslash, which name leaves out.
        m_pos = token.offset;
        if (token.kind == Token::Kind::command) {
            m_pos += 1 + token.name.size();
        } else if (token.kind == Token::Kind::character) {
            // The token does not record its width in bytes, so the character is decoded again to
            // step over it.
            decode(m_pos);
        }
    }

    // Reads atoms into `list` until something ends it; returns what did.
    Stop parseList(MathList &list, bool inEnvironment, bool inBracket) {
        for (;;) {
            const Token token = peek();
            if (token.kind == Token::Kind::end) {
                return Stop::end;
            }
            if (token.kind == Token::Kind::character) {
                if (token.code == '}') {
                    consume(token);
                    return Stop::closeBrace;
                }
                // Outside an optional argument ] is an ordinary closing character and falls
                // through to parseAtom. To put one inside an optional argument, wrap it in braces.
                if (token.code == ']' && inBracket) {
                    consume(token);
                    return Stop::closeBracket;
                }
                if (token.code == '&') {
                    consume(token);
                    if (!inEnvironment) {
                        fail("misplaced &");
                    }
                    return Stop::ampersand;
                }
                if (token.code == '^' || token.code == '_' || token.code == '\'') {
                    // A script needs an atom to sit on. At the start of a list, or after a space
                    // or style change, an empty group is added to carry it, so "^2" parses as if
                    // it were "{}^2".
                    if (list.empty() || list.back().kind == Atom::Kind::space ||
                        list.back().kind == Atom::Kind::styleChange) {
                        Atom empty;
                        empty.kind = Atom::Kind::group;
                        empty.parts.emplace_back();
                        list.push_back(std::move(empty));
                    }
                    // Scripts are read here and not in parseAtom because they belong to the last
                    // atom of the list. As parseArgument skips this step, "\frac a^2 b" fails: ^
                    // stands where the second argument should begin.
                    parseScripts(list.back());
                    continue;
                }
            } else {
                const std::string_view name = token.name;
                if (name == "\\") {
                    consume(token);
                    if (!inEnvironment) {
                        fail("misplaced \\\\");
                    }
                    // The optional length in "\\[2pt]" is checked and skipped, and does not reach
                    // the row.
                    skipOptionalDimension();
                    return Stop::newline;
                }
                if (name == "right") {
                    consume(token);
                    return Stop::right;
                }
                if (name == "middle") {
                    consume(token);
                    return Stop::middle;
                }
                if (name == "end") {
                    // Takes \end itself but leaves the braced name unread, so that
                    // parseEnvironment can compare it with the name it opened.
                    consume(token);
                    return Stop::endEnv;
                }
                if (name == "limits" || name == "nolimits") {
                    consume(token);
                    // Applies to the atom just before it. Scripts do not get in the way, as they
                    // are stored inside that atom: \limits works before or after the subscript of
                    // \sum. If both commands follow an operator, the later one wins.
                    if (list.empty() || list.back().atomClass != AtomClass::op) {
                        fail("\\limits is allowed only on operators");
                    }
                    list.back().limits = name == "limits";
                    continue;
                }
                if (name == "hline") {
                    consume(token);
                    if (!inEnvironment) {
                        fail("misplaced \\hline");
                    }
                    // Accepted between cells and dropped; no atom is added, so the cell it stands
                    // in can still count as empty.
                    continue;
                }
                if (name == "color") {
                    consume(token);
                    // Checks the name and moves on without adding an atom. In "x\color{red}^2" the
                    // exponent therefore still attaches to x.
                    readColorName();
                    continue;
                }
            }
            list.push_back(parseAtom());
        }
    }

    // Reads subscripts, superscripts and primes in any order until some other token comes, which
    // is left for the caller. Each kind may occur once for an atom.
    void parseScripts(Atom &atom) {
        for (;;) {
            const Token token = peek();
            if (token.kind != Token::Kind::character) {
                return;
            }
            if (token.code == '\'') {
                consume(token);
                // Primes are a superscript, so "x^2'" fails here, while "x'^2" is accepted because
                // the ^ is picked up below together with the primes.
                if (atom.superscript) {
                    fail("double exponent");
                }
                MathList primes;
                Atom prime;
                prime.code = 0x2032;
                primes.push_back(prime);
                // The whole run is gathered into one list. Left to the outer loop, the second mark
                // of f'' would be taken for a double exponent.
                for (Token more = peek(); more.kind == Token::Kind::character && more.code == '\'';
                     more = peek()) {
                    consume(more);
                    primes.push_back(prime);
                }
                const Token next = peek();
                if (next.kind == Token::Kind::character && next.code == '^') {
                    consume(next);
                    MathList rest = parseArgument();
                    // The written exponent goes after the primes in the same list, so "f'^2" has a
                    // superscript of two atoms, a prime and a 2.
                    primes.insert(primes.end(), rest.begin(), rest.end());
                }
                atom.superscript = std::make_shared<const MathList>(std::move(primes));
            } else if (token.code == '^') {
                consume(token);
                if (atom.superscript) {
                    fail("double exponent");
                }
                atom.superscript = std::make_shared<const MathList>(parseArgument());
            } else if (token.code == '_') {
                consume(token);
                if (atom.subscript) {
                    fail("double subscript");
                }
                atom.subscript = std::make_shared<const MathList>(parseArgument());
            } else {
                return;
            }
        }
    }

    // A braced group or one token, as a script or a command's argument.
    MathList parseArgument() {
        // Needed even without braces: in \sqrt\sqrt\sqrt x each command calls parseArgument again
        // through parseAtom, and no brace would count those levels.
        const Depth depth(*this);
        const Token token = peek();
        if (token.kind == Token::Kind::end) {
            fail("missing argument");
        }
        if (token.kind == Token::Kind::character) {
            if (token.code == '{') {
                consume(token);
                MathList list;
                const Stop stop = parseList(list, false, false);
                // The braces themselves are dropped and the bare list returned. Any other ending
                // is an error, and the source running out gets its own message.
                if (stop != Stop::closeBrace) {
                    fail(stop == Stop::end ? "missing close brace" : stopMessage(stop));
                }
                return list;
            }
            // These would end or modify a list and cannot stand for an argument, so "x^_2" is
            // refused here. They are left unconsumed, and the error position is therefore the
            // token itself.
            if (token.code == '}' || token.code == '&' || token.code == '^' || token.code == '_') {
                fail("missing argument");
            }
        } else if (token.name == "\\" || token.name == "right" || token.name == "middle" ||
                   token.name == "end" || token.name == "limits" || token.name == "nolimits") {
            fail("missing argument");
        }
        // Without braces just one atom is taken: "x^23" raises the 2 and leaves the 3 on the line.
        // A command still reads its own arguments, so \sqrt\frac12 puts the whole fraction under
        // the root.
        return MathList{parseAtom()};
    }

    // The raw text of a braced argument, for text and names.
    std::string parseRawArgument() {
        // The opening brace may follow spaces, but it must be there: \text x is an error, unlike
        // \sqrt x. After the brace the loop reads m_source directly, so spaces are kept and % is a
        // plain character.
        const Token token = peek();
        if (token.kind != Token::Kind::character || token.code != '{') {
            fail("missing argument");
        }
        consume(token);
        std::string out;
        // Depth of braces inside the argument. They must balance but are not copied, so "{a{b}c}"
        // gives "abc".
        int level = 0;
        while (m_pos < m_source.size()) {
            const char c = m_source[m_pos];
            if (c == '\\') {
                if (m_pos + 1 >= m_source.size()) {
                    fail("lone backslash");
                }
                const char next = m_source[m_pos + 1];
                if (std::string_view("{}_#%&$ \\").find(next) == std::string_view::npos ||
                    next == '\\') {
                    fail("command in text");
                }
                out += next;
                m_pos += 2;
                continue;
            }
            if (c == '$') {
                fail("math in text");
            }
            if (c == '{') {
                if (++level > TexParser::maximumDepth) {
                    fail("nested too deeply");
                }
            } else if (c == '}') {
                // At level 0 this brace closes the argument. It is stepped over first, so the
                // caller continues after it.
                if (level == 0) {
                    ++m_pos;
                    return out;
                }
                --level;
            }
            if (c != '{' && c != '}') {
                out += c;
            }
            ++m_pos;
        }
        fail("missing close brace");
    }

    void readColorName() {
        const std::string name = parseRawArgument();
        // Accepts forms such as red, #ff0000 or red!50. This checks the characters used, not
        // whether such a colour exists. The name is not returned, so callers merely move past it.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '#' || c == '!';
            })) {
            fail("bad colour");
        }
    }

    // A dimension like 2pt, -1.5em or 3mu, in mu.
    double parseDimension(std::string_view text) const {
        // 2pt gives 2 * 1.8 = 3.6 and -1.5em gives -1.5 * 18 = -27. Spaces around the number and
        // the unit are allowed, but a unit is required.
        std::size_t at = 0;
        while (at < text.size() && text[at] == ' ') {
            ++at;
        }
        double value = 0;
        // from_chars ignores the locale, so the decimal mark is a point everywhere. It takes a
        // minus sign but no plus. In "1.5em" no digits follow the e, so it is not read as an
        // exponent and the unit begins there.
        const auto [end, error] =
            std::from_chars(text.data() + at, text.data() + text.size(), value);
        if (error != std::errc{}) {
            fail("bad dimension");
        }
        std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
        while (!unit.empty() && unit.front() == ' ') {
            unit.remove_prefix(1);
        }
        while (!unit.empty() && unit.back() == ' ') {
            unit.remove_suffix(1);
        }
        // An em is 18 mu and a pt 1.8, so one em counts as ten pt whatever the font size.
        static const std::unordered_map<std::string_view, double> perUnit{
            {"mu", 1.0},  {"em", 18.0}, {"ex", 18.0 * 0.43}, {"pt", 1.8},
            {"mm", 5.12}, {"cm", 51.2}, {"in", 130.1},       {"px", 1.35}};
        const auto it = perUnit.find(unit);
        if (it == perUnit.end()) {
            fail("bad dimension");
        }
        // Keeps a huge length from blowing up the layout: 100em would be 1800 and is held at 1000.
        return std::clamp(value * it->second, -1000.0, 1000.0);
    }

    void skipOptionalDimension() {
        // Kept so that, when no bracket follows, the position returns to just after the row break.
        // A row that should begin with a bracket has to be written with {[}, since a bare one is
        // taken for a length.
        const std::size_t save = m_pos;
        skipSpaces();
        if (m_pos < m_source.size() && m_source[m_pos] == '[') {
            // The search covers the rest of the source and ignores braces, so the first ] ends the
            // length.
            const std::size_t close = m_source.find(']', m_pos);
            if (close == std::string_view::npos) {
                fail("missing ]");
            }
            (void)parseDimension(m_source.substr(m_pos + 1, close - m_pos - 1));
            m_pos = close + 1;
            return;
        }
        m_pos = save;
    }

    // Reads the delimiter after \left, \middle, \right or a \big command. The result 0 stands for
    // a dot, meaning nothing is drawn on that side. A plain brace is refused; it has to be written
    // \{ or \}.
    char32_t parseDelimiter() {
        const Token token = peek();
        if (token.kind == Token::Kind::character) {
            consume(token);
            switch (token.code) {
            case '(':
            case ')':
            case '[':
            case ']':
            case '|':
            case '/':
                return token.code;
            case '.':
                return 0;
            // A typed < or > becomes an angle bracket here, while elsewhere the same characters
            // are relations.
            case '<':
                return 0x27E8;
            case '>':
                return 0x27E9;
            default:
                fail("missing or unrecognised delimiter");
            }
        }
        if (token.kind == Token::Kind::command) {
            // The command is consumed only once it is known to be a delimiter, so a failure is
            // reported at its start.
            if (const auto code = namedDelimiter(token.name)) {
                consume(token);
                return *code;
            }
        }
        fail("missing or unrecognised delimiter");
    }

    std::string parseEnvironmentName() {
        std::string name = parseRawArgument();
        // Spaces are removed wherever they stand, at \begin and \end alike, so "{ align }" matches
        // "{align}".
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        return name;
    }

    // Runs after \begin has been consumed. It reads the name, then the body up to \end, and then
    // the closing name, which has to equal the first. Nested environments pair up because each
    // call reads exactly one closing name.
    Atom parseEnvironment() {
        const Depth depth(*this);
        const std::string name = parseEnvironmentName();
        if (name == "equation" || name == "equation*") {
            Atom group;
            group.kind = Atom::Kind::group;
            group.parts.emplace_back();
            const Stop stop = parseList(group.parts.back(), false, false);
            if (stop != Stop::endEnv) {
                fail(stop == Stop::end ? "missing \\end{" + name + "}" : stopMessage(stop));
            }
            if (parseEnvironmentName() != name) {
                fail("\\begin{" + name + "} ended by another environment");
            }
            return group;
        }
        const auto env = environment(name);
        if (!env) {
            fail("unknown environment " + name);
        }
        Atom atom;
        atom.kind = Atom::Kind::array;
        atom.arrayKind = env->kind;
        atom.left = env->left;
        atom.right = env->right;
        atom.columns = env->columns;
        // style is overwritten only when the environment names one. fractionStyle receives the
        // optional itself, so it stays empty for a plain matrix.
        if (env->style) {
            atom.style = *env->style;
        }
        atom.fractionStyle = env->style;
        if (env->kind == ArrayKind::array) {
            const std::string spec = parseRawArgument();
            for (const char c : spec) {
                if (c == 'l' || c == 'c' || c == 'r') {
                    atom.columns += c;
                } else if (c == '|') {
                    atom.columnLines.push_back(static_cast<int>(atom.columns.size()));
                } else if (c != ' ') {
                    fail("bad column specification");
                }
            }
            // A specification of bars or spaces alone has no column to put cells in.
            if (atom.columns.empty()) {
                fail("bad column specification");
            }
        }
        parseRows(atom);
        if (parseEnvironmentName() != name) {
            fail("\\begin{" + name + "} ended by another environment");
        }
        return atom;
    }

    // Cells up to \end, split by & and \\.
    void parseRows(Atom &atom) {
        std::vector<MathList> row;
        for (;;) {
            MathList cell;
            const Stop stop = parseList(cell, true, false);
            row.push_back(std::move(cell));
            if (stop == Stop::ampersand) {
                continue;
            }
            if (stop == Stop::newline || stop == Stop::endEnv) {
                // A row break right before \end leaves one empty cell behind, which is not a row.
                // The last test keeps a single empty row when the whole body is empty.
                const bool emptyLast =
                    stop == Stop::endEnv && row.size() == 1 && row[0].empty() && !atom.rows.empty();
                if (!emptyLast) {
                    // Rows may have fewer cells than array declares, but not more. Other kinds are
                    // not checked, even cases with its two fixed columns.
                    if (!atom.columns.empty() && atom.arrayKind == ArrayKind::array &&
                        row.size() > atom.columns.size()) {
                        fail("extra alignment tab");
                    }
                    atom.rows.push_back(std::move(row));
                }
                // The row may have been moved from, and clearing puts it back into a known state
                // for the next one.
                row.clear();
                if (stop == Stop::endEnv) {
                    return;
                }
                continue;
            }
            fail(stop == Stop::end ? "missing \\end" : stopMessage(stop));
        }
    }

    // Wraps a list so that the outside sees one atom of the given class. Scripts that follow then
    // belong to the whole group.
    Atom group(MathList list, AtomClass atomClass = AtomClass::ord) {
        Atom atom;
        atom.kind = Atom::Kind::group;
        atom.atomClass = atomClass;
        atom.parts.push_back(std::move(list));
        return atom;
    }

    // Applies a font to every letter and digit of a list.
    static void applyVariant(MathList &list, MathVariant variant) {
        for (Atom &atom : list) {
            // Touches only symbols without a font yet. Inner commands are parsed first, so in
            // \mathbf{a\mathrm{b}} the b is already roman and stays so while a becomes bold.
            if (atom.kind == Atom::Kind::symbol && atom.variant == MathVariant::normal) {
                atom.variant = variant;
            }
            for (MathList &part : atom.parts) {
                applyVariant(part, variant);
            }
        }
    }

    // Takes one token and whatever arguments it needs, and returns a single atom. Following
    // scripts are left to parseList. Callers have to rule out the end of the source first, since
    // an end token would be looked up as an empty command name.
    Atom parseAtom() {
        const Token token = peek();
        consume(token);
        if (token.kind == Token::Kind::character) {
            return characterAtom(token);
        }
        const auto &table = commands();
        const auto it = table.find(token.name);
        if (it == table.end()) {
            // Moves back to the backslash so that the error points at the command and not behind
            // it.
            m_pos = token.offset;
            fail("undefined control sequence \\" + std::string(token.name));
        }
        const Entry &entry = it->second;
        Atom atom;
        switch (entry.command) {
        case Command::symbol:
            atom.code = entry.code;
            atom.atomClass = entry.atomClass;
            // Fixed at once, so a surrounding font command passes it over.
            atom.variant = MathVariant::roman;
            return atom;
        case Command::letter:
            atom.code = entry.code;
            // The variant is left at its default, which lets applyVariant give the letter a font.
            return atom;
        case Command::largeOp:
            atom.code = entry.code;
            atom.atomClass = AtomClass::op;
            atom.largeOperator = true;
            atom.variant = MathVariant::roman;
            // Records the default for display style alone; \limits and \nolimits write a separate
            // field, so the two do not overwrite each other.
            atom.displayLimits = entry.number == 1;
            return atom;
        case Command::namedOp:
            atom.kind = Atom::Kind::text;
            atom.text = entry.text;
            atom.atomClass = AtomClass::op;
            atom.displayLimits = entry.number == 1;
            return atom;
        case Command::operatorName: {
            bool star = false;
            // The star must touch the command name. With it, as in \operatorname*{argmax}, the
            // scripts become limits in display style.
            if (m_pos < m_source.size() && m_source[m_pos] == '*') {
                star = true;
                ++m_pos;
            }
            MathList name = parseArgument();
            applyVariant(name, MathVariant::roman);
            atom = group(std::move(name), AtomClass::op);
            atom.displayLimits = star;
            return atom;
        }
        case Command::accent: {
            atom.kind = Atom::Kind::accent;
            atom.code = entry.code;
            // Carries 1 for an accent that stretches and 0 for one that does not.
            atom.size = entry.number;
            atom.parts.push_back(parseArgument());
            return atom;
        }
        case Command::font: {
            // The argument is parsed in full before the font is applied, and then wrapped in a
            // group, so the font ends with the argument.
            MathList body = parseArgument();
            applyVariant(body, entry.variant);
            return group(std::move(body));
        }
        case Command::text:
            atom.kind = Atom::Kind::text;
            // Read raw, so the spaces between words survive and the content is not parsed as math.
            atom.text = parseRawArgument();
            atom.variant = entry.variant;
            return atom;
        case Command::space:
            atom.kind = Atom::Kind::space;
            atom.size = entry.number;
            return atom;
        case Command::hspace: {
            // The starred form is accepted and treated like the plain one.
            if (m_pos < m_source.size() && m_source[m_pos] == '*') {
                ++m_pos;
            }
            atom.kind = Atom::Kind::space;
            atom.size = parseDimension(parseRawArgument());
            return atom;
        }
        case Command::style:
            atom.kind = Atom::Kind::styleChange;
            atom.style = entry.style;
            return atom;
        case Command::atomClass:
            return group(parseArgument(), entry.atomClass);
        case Command::fraction:
        case Command::binomial: {
            atom.kind = Atom::Kind::fraction;
            // The upper part comes first, then the lower one. Each argument may be a single
            // character, so \frac12 is one half.
            atom.parts.push_back(parseArgument());
            atom.parts.push_back(parseArgument());
            // The number 0 matches neither test and leaves fractionStyle as it was.
            if (entry.number == 1) {
                atom.fractionStyle = MathStyle::display;
            } else if (entry.number == 2) {
                atom.fractionStyle = MathStyle::text;
            }
            // A binomial is a fraction without the line and with round brackets around it.
            if (entry.command == Command::binomial) {
                atom.rule = false;
                atom.left = '(';
                atom.right = ')';
            }
            return atom;
        }
        case Command::sqrt: {
            atom.kind = Atom::Kind::radical;
            MathList index;
            bool hasIndex = false;
            skipSpaces();
            if (m_pos < m_source.size() && m_source[m_pos] == '[') {
                ++m_pos;
                // Lives just for the optional index. The body read below takes its own level
                // inside parseArgument.
                const Depth depth(*this);
                const Stop stop = parseList(index, false, true);
                if (stop != Stop::closeBracket) {
                    fail(stop == Stop::end ? "missing ]" : stopMessage(stop));
                }
                hasIndex = true;
            }
            // The body goes in first although the index is written before it: \sqrt[3]{x} has x as
            // part 0 and 3 as part 1. Without brackets there is just one part.
            atom.parts.push_back(parseArgument());
            if (hasIndex) {
                atom.parts.push_back(std::move(index));
            }
            return atom;
        }
        case Command::left: {
            const Depth depth(*this);
            atom.kind = Atom::Kind::delimited;
            atom.atomClass = AtomClass::inner;
            atom.left = parseDelimiter();
            // Each \middle closes one part and adds one delimiter, so there is always one more
            // part than there are middles. "\left( a \middle| b \right)" gives the parts a and b
            // with | between them.
            for (;;) {
                MathList body;
                const Stop stop = parseList(body, false, false);
                atom.parts.push_back(std::move(body));
                if (stop == Stop::middle) {
                    atom.middles.push_back(parseDelimiter());
                    continue;
                }
                if (stop == Stop::right) {
                    atom.right = parseDelimiter();
                    return atom;
                }
                // A stray brace, & or \end inside the pair is an error, so a \left has to be
                // closed in the same group or cell where it was opened.
                fail(stop == Stop::end ? "missing \\right" : stopMessage(stop));
            }
        }
        case Command::big:
            atom.kind = Atom::Kind::sizedDelimiter;
            atom.atomClass = entry.atomClass;
            atom.size = entry.number;
            // Only the delimiter is taken; unlike \left, these commands need no partner.
            atom.code = parseDelimiter();
            return atom;
        case Command::overline:
        case Command::underline:
            atom.kind =
                entry.command == Command::overline ? Atom::Kind::overline : Atom::Kind::underline;
            atom.parts.push_back(parseArgument());
            return atom;
        case Command::overBrace:
        case Command::underBrace:
            atom.kind = entry.command == Command::overBrace ? Atom::Kind::overBrace
                                                            : Atom::Kind::underBrace;
            atom.code = entry.command == Command::overBrace ? 0x23DE : 0x23DF;
            atom.atomClass = AtomClass::op;
            atom.limits = true;
            atom.parts.push_back(parseArgument());
            return atom;
        case Command::overset:
        case Command::underset:
        case Command::stackrel: {
            // The source gives the script before the base, while the atom stores base, over and
            // under in that order, with an empty list for the side not used.
            MathList script = parseArgument();
            MathList base = parseArgument();
            atom.kind = Atom::Kind::stack;
            atom.atomClass = AtomClass::ord;
            if (entry.command == Command::stackrel) {
                atom.atomClass = AtomClass::rel;
            } else if (base.size() == 1 && (base[0].atomClass == AtomClass::rel ||
                                            base[0].atomClass == AtomClass::bin)) {
                atom.atomClass = base[0].atomClass;
            }
            const bool over = entry.command != Command::underset;
            atom.parts.push_back(std::move(base));
            atom.parts.push_back(over ? std::move(script) : MathList{});
            atom.parts.push_back(over ? MathList{} : std::move(script));
            return atom;
        }
        case Command::boxed:
            atom.kind = Atom::Kind::boxed;
            atom.parts.push_back(parseArgument());
            return atom;
        case Command::negation:
            // Takes no argument; the mark is an atom of its own, followed by the one it negates.
            atom.kind = Atom::Kind::negation;
            atom.atomClass = AtomClass::ord;
            return atom;
        case Command::color:
            // Handled in parseList; here only as an argument.
            readColorName();
            // An argument has to yield one atom, so an empty group stands in for the command.
            return group({});
        case Command::textColor: {
            readColorName();
            // The coloured content is kept as one group; the name before it is checked and
            // dropped.
            return group(parseArgument());
        }
        case Command::begin:
            return parseEnvironment();
        case Command::extensibleArrow: {
            atom.kind = Atom::Kind::extensibleArrow;
            atom.atomClass = AtomClass::rel;
            atom.code = entry.code;
            // The optional text below is written first but stored second: \xrightarrow[a]{b} has b
            // as part 0 and a as part 1. Without brackets the second part is still there, but
            // empty.
            MathList under;
            skipSpaces();
            if (m_pos < m_source.size() && m_source[m_pos] == '[') {
                ++m_pos;
                const Depth depth(*this);
                if (parseList(under, false, true) != Stop::closeBracket) {
                    fail("missing ]");
                }
            }
            atom.parts.push_back(parseArgument());
            atom.parts.push_back(std::move(under));
            return atom;
        }
        case Command::dots:
        case Command::paddedRelation: {
            Atom mark;
            mark.code = entry.code;
            mark.variant = MathVariant::roman;
            MathList list;
            if (entry.command == Command::dots) {
                mark.atomClass = AtomClass::punct;
                // Three separate marks of class punct. The group around them takes its class from
                // the table entry, which is inner for dots and rel for the padded arrows.
                list.assign(3, mark);
            } else {
                Atom space;
                space.kind = Atom::Kind::space;
                space.size = 5;
                mark.atomClass = AtomClass::rel;
                // \implies becomes 5 mu, the arrow and 5 mu, all in one group that its neighbours
                // see as a single relation.
                list = {space, mark, space};
            }
            return group(std::move(list), entry.atomClass);
        }
        case Command::bmod:
            atom.kind = Atom::Kind::text;
            atom.text = "mod";
            // As a binary operator it stands between its operands, as in a \bmod b, and so reads
            // no argument.
            atom.atomClass = AtomClass::bin;
            return atom;
        case Command::pmod:
        case Command::mod: {
            MathList list;
            Atom space;
            space.kind = Atom::Kind::space;
            // For \pmod{n} the list is 18 mu, an opening bracket, mod, 6 mu, n and a closing
            // bracket. \mod{n} starts with 12 mu and has no brackets.
            space.size = entry.command == Command::pmod ? 18 : 12;
            list.push_back(space);
            if (entry.command == Command::pmod) {
                Atom open;
                open.code = '(';
                open.atomClass = AtomClass::open;
                list.push_back(open);
            }
            Atom word;
            word.kind = Atom::Kind::text;
            word.text = "mod";
            list.push_back(word);
            // push_back stored a copy, so changing space here leaves the leading gap as it was.
            space.size = 6;
            list.push_back(space);
            MathList argument = parseArgument();
            list.insert(list.end(), argument.begin(), argument.end());
            if (entry.command == Command::pmod) {
                Atom close;
                close.code = ')';
                close.atomClass = AtomClass::close;
                list.push_back(close);
            }
            return group(std::move(list));
        }
        case Command::substack: {
            const Token open = peek();
            if (open.kind != Token::Kind::character || open.code != '{') {
                fail("missing argument");
            }
            consume(open);
            const Depth depth(*this);
            atom.kind = Atom::Kind::array;
            atom.arrayKind = ArrayKind::substack;
            atom.columns = "c";
            for (;;) {
                MathList cell;
                const Stop stop = parseList(cell, true, false);
                if (stop == Stop::ampersand) {
                    fail("misplaced &");
                }
                atom.rows.push_back({std::move(cell)});
                if (stop == Stop::closeBrace) {
                    return atom;
                }
                if (stop != Stop::newline) {
                    fail(stop == Stop::end ? "missing close brace" : stopMessage(stop));
                }
            }
        }
        default:
            break;
        }
        // Reached by commands without a branch above, such as \hline given as an argument.
        fail("misplaced \\" + std::string(token.name));
    }

    Atom characterAtom(const Token &token) {
        const char32_t c = token.code;
        // parseAtom has already consumed the brace, so the list starts right after it. The group
        // is one atom, and "{ab}^2" raises its script on both letters together.
        if (c == '{') {
            const Depth depth(*this);
            MathList list;
            const Stop stop = parseList(list, false, false);
            if (stop != Stop::closeBrace) {
                fail(stop == Stop::end ? "missing close brace" : stopMessage(stop));
            }
            return group(std::move(list));
        }
        Atom atom;
        atom.code = c;
        switch (c) {
        case '+':
        case '-':
        case '*':
            atom.atomClass = AtomClass::bin;
            // A typed hyphen becomes the minus sign U+2212 and an asterisk the operator U+2217; +
            // keeps its own code.
            atom.code = c == '-' ? 0x2212 : (c == '*' ? 0x2217 : c);
            break;
        case '=':
        case '<':
        case '>':
        case ':':
            atom.atomClass = AtomClass::rel;
            break;
        case '(':
        case '[':
            atom.atomClass = AtomClass::open;
            break;
        case ')':
        case ']':
        // Marks that follow an expression, like the factorial in n!, are classed with the closing
        // brackets.
        case '!':
        case '?':
            atom.atomClass = AtomClass::close;
            break;
        case ',':
        case ';':
            atom.atomClass = AtomClass::punct;
            break;
        case '~':
            // The same width as a backslash followed by a space.
            atom.kind = Atom::Kind::space;
            atom.size = 6;
            break;
        case '#':
        case '$':
        case '}':
            // # and $ have to be written with a backslash, as \# and \$.
            fail("misplaced character");
        default:
            // Tabs and line breaks do not get this far because peek skips them. Other characters,
            // letters, digits and non-ASCII text among them, pass through with their own code.
            if (c < 0x20 || c == 0x7F) {
                fail("control character");
            }
            break;
        }
        return atom;
    }

    // Not owned: the caller's text has to outlive the parser, and the token names view into it.
    std::string_view m_source;
    // Counts bytes, not characters, and so do the positions in errors.
    std::size_t m_pos = 0;
    int m_depth = 0;
};

} // namespace

MathList TexParser::parse(std::string_view source) {
    // Each call has its own parser, so nothing carries over from one source to the next.
    return Parser(source).top();
}

} // namespace zorva::ui::math
