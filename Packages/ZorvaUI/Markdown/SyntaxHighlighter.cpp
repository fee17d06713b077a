/*
 * Turns source code into coloured tokens and records the lexer state at line starts, so that a
 * later call can pick up from there. A language name selects a grammar from a table built once;
 * the text is cut into characters, and a scanner walks them by index, trying its rules in a fixed
 * order. Delimited tokens are emitted at once, while uncoloured characters gather in a pending run
 * that is flushed before the next token. `resume` does the work and `tokens` is the same call with
 * no earlier state. Offsets handed out are bytes of the whole text, whereas positions inside the
 * scanner are character indexes.
 */
#include "ZorvaUI/Markdown/SyntaxHighlighter.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace zorva::ui::SyntaxHighlighter {
namespace {

// Splits a list at spaces. Without a further space `find` gives npos, which is capped to the
// list's size so that the last word is still taken; repeated spaces add nothing, and an empty list
// gives an empty set, not a null pointer.
std::shared_ptr<const KeywordSet> words(std::string_view list) {
    auto set = std::make_shared<KeywordSet>();
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t end = std::min(list.find(' ', start), list.size());
        if (end > start) {
            set->emplace(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return set;
}

// The sets are held by shared pointer to const, so copying a Grammar copies a pointer and not its
// words, and no holder can change a set that others use.
struct KeywordSets {
    std::shared_ptr<const KeywordSet> cLike = words(
        "if else for while do switch case default break continue return struct enum union typedef "
        "static const void int long short char float double unsigned signed sizeof goto extern "
        "inline volatile true false NULL nullptr class public private protected virtual override "
        "template typename namespace using new delete this throw try catch auto bool operator "
        "constexpr noexcept include define ifdef ifndef endif pragma");
    std::shared_ptr<const KeywordSet> js = words(
        "const let var function return if else for while do switch case default break continue "
        "class extends new this super import export from as async await try catch finally throw "
        "typeof instanceof in of null undefined true false yield static get set delete void "
        "interface type enum implements public private protected readonly declare namespace "
        "abstract keyof never unknown any string number boolean satisfies");
    std::shared_ptr<const KeywordSet> python = words(
        "def class return if elif else for while break continue pass import from as try except "
        "finally raise with lambda yield global nonlocal assert del in not and or is None True "
        "False async await match case self");
    std::shared_ptr<const KeywordSet> swift = words(
        "let var func return if else guard for while repeat switch case default break continue "
        "struct class enum protocol extension actor import init deinit self Self super nil true "
        "false throw throws rethrows try catch do defer async await in is as where static private "
        "fileprivate internal public open final override mutating nonmutating lazy weak unowned "
        "some any typealias associatedtype subscript operator inout indirect convenience required "
        "nonisolated isolated consuming borrowing macro");
    std::shared_ptr<const KeywordSet> rust = words(
        "fn let mut const static struct enum trait impl for in while loop if else match return "
        "break continue use mod pub crate self Self super as where async await move ref dyn unsafe "
        "extern type true false Some None Ok Err");
    std::shared_ptr<const KeywordSet> go = words(
        "func var const type struct interface map chan package import return if else for range "
        "switch case default break continue go defer select fallthrough goto nil true false make "
        "new len cap append");
    std::shared_ptr<const KeywordSet> java = words(
        "public private protected class interface enum extends implements static final abstract "
        "void int long double float boolean char byte short new return if else for while do switch "
        "case default break continue try catch finally throw throws import package this super null "
        "true false var val fun when object companion data sealed override suspend record "
        "instanceof synchronized namespace using string readonly async await is as in out internal "
        "virtual struct get set");
    std::shared_ptr<const KeywordSet> sql = words(
        "select from where insert into values update set delete create table index view drop alter "
        "add column join left right inner outer full cross on as and or not null is in exists "
        "between like ilike group by order having limit offset union all distinct case when then "
        "else end primary key foreign references default constraint unique with returning begin "
        "commit rollback true false asc desc count sum avg min max coalesce cast over partition "
        "window if replace function trigger grant to");
    std::shared_ptr<const KeywordSet> shell = words(
        "if then else elif fi for in do done while until case esac function return exit export "
        "local readonly set unset echo cd source alias sudo true false trap shift eval exec test");
    std::shared_ptr<const KeywordSet> ruby = words(
        "def end class module if elsif else unless while until for in do return yield begin rescue "
        "ensure raise require include extend attr_accessor attr_reader self nil true false then "
        "case when and or not lambda proc puts super");
    std::shared_ptr<const KeywordSet> rLang = words(
        "function if else for while repeat break next return in TRUE FALSE NULL NA NaN Inf library "
        "require source");
};

// Built on the first call and kept for the life of the program; the language guards that first
// construction against concurrent callers.
const KeywordSets &keywordSets() {
    static const KeywordSets sets;
    return sets;
}

// A row without a grammar is a known name whose text stays uncoloured, which differs from a name
// found in no row: that one gets the last row's grammar.
struct Row {
    std::vector<std::string_view> names;
    std::optional<Grammar> grammar;
};

using Pair = std::pair<std::string, std::string>;

// The last row has no names and must stay last, because `grammar` leaves it out of its search and
// uses it for unknown names. The empty name is listed among the plain-text names, so a missing
// language means no colouring rather than the fallback.
const std::vector<Row> &rows() {
    static const std::vector<Row> table = [] {
        const KeywordSets &k = keywordSets();
        const Pair slashStar{"/*", "*/"};
        // The fallback's keywords are the union of three sets. It starts from a copy because the
        // shared sets are const and still serve their own languages.
        auto generic = std::make_shared<KeywordSet>(*k.cLike);
        generic->insert(k.js->begin(), k.js->end());
        generic->insert(k.python->begin(), k.python->end());
        return std::vector<Row>{
            {{"swift"},
             Grammar{k.swift, {"//"}, slashStar, {"\"", "'"}, {"\"\"\""}, '@', false, true}},
            {{"js", "javascript", "jsx", "ts", "typescript", "tsx", "mjs", "cjs", "node"},
             Grammar{k.js, {"//"}, slashStar, {"\"", "'", "`"}, {}, '@', false, true}},
            {{"py", "python", "python3"},
             Grammar{
                 k.python, {"#"}, std::nullopt, {"\"", "'"}, {"\"\"\"", "'''"}, '@', false, true}},
            {{"c", "h", "cpp", "c++", "cc", "hpp", "objc", "objective-c", "m", "mm", "metal",
              "glsl"},
             Grammar{k.cLike, {"//"}, slashStar, {"\"", "'"}, {}, '#', false, true}},
            {{"rust", "rs"}, Grammar{k.rust, {"//"}, slashStar, {"\""}, {}, '#', false, true}},
            {{"go", "golang"},
             Grammar{k.go, {"//"}, slashStar, {"\"", "'", "`"}, {}, std::nullopt, false, true}},
            {{"java", "kotlin", "kt", "scala", "cs", "csharp", "c#", "dart", "php", "groovy"},
             Grammar{k.java, {"//"}, slashStar, {"\"", "'"}, {}, '@', false, true}},
            {{"sql", "psql", "postgres", "postgresql", "mysql", "sqlite", "plpgsql"},
             Grammar{k.sql, {"--"}, slashStar, {"'"}, {}, std::nullopt, true, false}},
            {{"sh", "bash", "zsh", "shell", "console", "fish", "dockerfile", "makefile", "make"},
             Grammar{k.shell, {"#"}, std::nullopt, {"\"", "'"}, {}, std::nullopt, false, false}},
            {{"rb", "ruby"},
             Grammar{k.ruby, {"#"}, std::nullopt, {"\"", "'"}, {}, '@', false, true}},
            {{"r"},
             Grammar{k.rLang, {"#"}, std::nullopt, {"\"", "'"}, {}, std::nullopt, false, false}},
            {{"yaml", "yml", "toml", "ini", "conf", "env", "properties"},
             Grammar{words("true false null yes no on off"),
                     {"#"},
                     std::nullopt,
                     {"\"", "'"},
                     {},
                     std::nullopt,
                     false,
                     false}},
            {{"json", "jsonc", "json5"},
             Grammar{words("true false null"),
                     {"//"},
                     slashStar,
                     {"\""},
                     {},
                     std::nullopt,
                     false,
                     false}},
            {{"html", "xml", "svg", "vue", "xhtml", "plist"},
             Grammar{
                 words(""), {}, Pair{"<!--", "-->"}, {"\"", "'"}, {}, std::nullopt, false, false}},
            {{"css", "scss", "less"},
             Grammar{words("important media import keyframes from to root var calc"),
                     {},
                     slashStar,
                     {"\"", "'"},
                     {},
                     '@',
                     false,
                     false}},
            {{"tex", "latex"},
             Grammar{words(""), {"%"}, std::nullopt, {}, {}, std::nullopt, false, false}},
            {{"lua"},
             Grammar{words("local function end if then else elseif for while do repeat until "
                           "return nil true false and or not in break"),
                     {"--"},
                     Pair{"--[[", "]]"},
                     {"\"", "'"},
                     {},
                     std::nullopt,
                     false,
                     true}},
            {{"", "text", "txt", "plain", "plaintext", "output", "log", "diff", "markdown", "md",
              "mermaid", "csv"},
             std::nullopt},
            {{},
             Grammar{std::move(generic),
                     {"//", "#"},
                     slashStar,
                     {"\"", "'"},
                     {},
                     std::nullopt,
                     false,
                     true}},
        };
    }();
    return table;
}

// One user-perceived character of the code: its bytes, its first scalar, and the ASCII
// character it is canonically equivalent to (0 when none).
struct Character {
    // 32 bits are enough: `resume` scans no text of `cutOff` bytes or more.
    std::uint32_t begin = 0;
    std::uint32_t length = 0;
    UChar32 scalar = 0;
    char ascii = 0;
};

// Cuts the text into the units the scanner counts in. Pure ASCII takes a short path where each
// byte is a character, apart from a carriage return and line feed, which form one: "a\r\nb" gives
// characters at bytes 0, 1 and 3, the middle one two bytes long.
std::vector<Character> characters(std::string_view code) {
    std::vector<Character> out;
    out.reserve(code.size());
    const auto add = [&](std::size_t begin, std::string_view cluster) {
        Character c;
        c.begin = static_cast<std::uint32_t>(begin);
        c.length = static_cast<std::uint32_t>(cluster.size());
        std::int32_t offset = 0;
        U8_NEXT(cluster.data(), offset, static_cast<std::int32_t>(cluster.size()), c.scalar);
        if (cluster == "\r\n") {
            // A two-byte line break counts as '\n', so the scanner needs one test for line ends,
            // while `length` and the next character's `begin` still cover both bytes.
            c.ascii = '\n';
        } else if (cluster.size() == 1) {
            c.ascii = cluster.front();
        } else if (static_cast<unsigned char>(cluster.front()) >= 0x80) {
            // Some non-ASCII characters normalise to an ASCII one: the Kelvin sign, three bytes
            // long, becomes "K" and gets `ascii` 'K'. A cluster that begins with an ASCII byte and
            // goes on, such as a quote with a combining mark, skips this and keeps 0, so it never
            // acts as a delimiter.
            const std::string normal = core::text::nfc(cluster);
            if (normal.size() == 1) {
                c.ascii = normal.front();
            }
        }
        out.push_back(c);
    };
    if (core::text::isASCII(code)) {
        for (std::size_t i = 0; i < code.size(); ++i) {
            const bool crlf = code[i] == '\r' && i + 1 < code.size() && code[i + 1] == '\n';
            add(i, code.substr(i, crlf ? 2 : 1));
            // Steps over the line feed already taken with its carriage return; the loop's own
            // increment does the rest.
            i += crlf ? 1 : 0;
        }
        return out;
    }
    // The byte position is the sum of the cluster sizes so far, so clusters have to arrive in
    // order and without gaps for `begin` to be right.
    std::size_t at = 0;
    core::text::forEachCharacter(code, [&](std::string_view cluster) {
        add(at, cluster);
        at += cluster.size();
        return true;
    });
    return out;
}

bool isLetter(const Character &c) {
    return u_isalpha(c.scalar) != 0;
}
// Wider than the decimal digits: a character such as ½ has a numeric value too and can start or
// continue a number.
bool isNumeric(const Character &c) {
    return u_getNumericValue(c.scalar) != U_NO_NUMERIC_VALUE;
}
bool isWhite(const Character &c) {
    return core::text::isWhitespace(static_cast<char32_t>(c.scalar));
}
bool isUpper(const Character &c) {
    return u_isUUppercase(c.scalar) != 0;
}

// A single-use lexer over one stretch of text. It keeps a view of the code and a reference to the
// grammar, so both must outlive it. Call `run` once, since it moves the tokens out, and read
// `lines` after it.
class Scanner {
public:
    // Lexes `code`, which starts at byte `base` of the whole text in the state `start`.
    Scanner(std::string_view code, const Grammar &grammar, std::size_t base = 0,
            LineStart start = {})
        : m_code(code)
        , m_grammar(grammar)
        , m_chars(characters(code))
        , m_n(m_chars.size())
        , m_markup(grammar.blockComment && grammar.blockComment->first == "<!--")
        , m_base(base)
        , m_start(start) {}

    // First finishes a token carried over from an earlier line, then takes one `step` at a time.
    // `step` returns an index beyond the one it was given, which is what ends the loop.
    std::vector<CodeToken> run() {
        std::size_t i = resumeToken();
        while (i < m_n) {
            note(i, LineStart::Mode::between);
            i = step(i);
        }
        // Code that ends in a line break has one more line start, at its very end, which the loop
        // above does not reach. The last plain run is still pending here and would be lost without
        // the flush.
        note(m_n, LineStart::Mode::between);
        flushPlain();
        return std::move(m_out);
    }

    [[nodiscard]] LineStarts &lines() { return m_lines; }

private:
    // Finishes the token that was open where the text starts, searching for its end from index 0
    // because its opener lies before this text. Returns the index at which normal scanning begins,
    // 0 when nothing was open.
    std::size_t resumeToken() {
        switch (m_start.mode) {
        case LineStart::Mode::between:
            return 0;
        case LineStart::Mode::blockComment:
            return emit(0, commentEnd(0), TokenKind::comment);
        case LineStart::Mode::multilineString:
            for (const std::string &delimiter : m_grammar.multilineStrings) {
                // The saved state has just the delimiter's first character, so a grammar's
                // multiline delimiters must differ in it, as `"""` and `'''` do.
                if (delimiter.front() == m_start.delimiter) {
                    return emit(0, multilineEnd(0, delimiter), TokenKind::string);
                }
            }
            return 0;
        case LineStart::Mode::quotedString:
            return emit(0, quotedEnd(0, m_start.delimiter), TokenKind::string);
        }
        return 0;
    }

    // Keeps the state at `j` when it is a line start.
    void note(std::size_t j, LineStart::Mode mode, char delimiter = 0) {
        // Index 0 is not recorded: on resuming, its entry is already among the lines `resume`
        // kept. An index past the end can come from an escape that skips two characters at the end
        // of the text.
        if (j == 0 || j > m_n || m_chars[j - 1].ascii != '\n') {
            return;
        }
        const std::size_t offset = m_base + (j < m_n ? m_chars[j].begin : m_code.size());
        // The first state noted for an offset wins. When an unclosed block comment ends in a line
        // break, `commentEnd` notes the end as inside the comment, and the later `between` from
        // `run` must not replace it.
        if (m_lines.empty() || m_lines.back().offset != offset) {
            m_lines.push_back({offset, mode, delimiter});
        }
    }

    // Where a block comment whose body starts at `j` ends.
    std::size_t commentEnd(std::size_t j) {
        const std::string &close = m_grammar.blockComment->second;
        while (j < m_n && !standsAt(close, j)) {
            ++j;
            note(j, LineStart::Mode::blockComment);
        }
        return j < m_n ? j + close.size() : m_n;
    }
    std::size_t multilineEnd(std::size_t j, const std::string &delimiter) {
        while (j < m_n && !standsAt(delimiter, j)) {
            // A backslash takes the next character with it, so an escaped quote cannot begin the
            // closing delimiter. This may step past the end, hence the cap on the result.
            j += m_chars[j].ascii == '\\' ? 2 : 1;
            note(j, LineStart::Mode::multilineString, delimiter.front());
        }
        return std::min(j + delimiter.size(), m_n);
    }
    // Returns the index after the closing quote. For `"a\"b"` from index 1, the backslash at 2
    // jumps to 4, and the quote at 5 ends the string at 6.
    std::size_t quotedEnd(std::size_t j, char open) {
        while (j < m_n) {
            const char q = m_chars[j].ascii;
            if (q == '\\') {
                // The skipped character may be a line break, and then the string goes on in the
                // next line; the note saves that state along with the opening quote.
                j += 2;
                note(j, LineStart::Mode::quotedString, open);
                continue;
            }
            ++j;
            // An unescaped line break ends the string and belongs to its token, so an unclosed
            // quote colours no further lines. Backtick strings may span lines. Leaving before the
            // note lets `run` record the next line as `between`.
            if (q == open || (q == '\n' && open != '`')) {
                break;
            }
            note(j, LineStart::Mode::quotedString, open);
        }
        return std::min(j, m_n);
    }

    // Compares one character per byte of `s`, which works because the delimiters are ASCII. For
    // the same reason callers may add a delimiter's byte size to a character index.
    [[nodiscard]] bool standsAt(std::string_view s, std::size_t i) const {
        if (i + s.size() > m_n) {
            return false;
        }
        for (std::size_t k = 0; k < s.size(); ++k) {
            if (m_chars[i + k].ascii != s[k]) {
                return false;
            }
        }
        return true;
    }
    [[nodiscard]] char at(std::size_t i) const { return i < m_n ? m_chars[i].ascii : '\0'; }
    // Turns character indexes into a byte range of the code; an index at or past the end stands
    // for the code's end.
    [[nodiscard]] std::string_view slice(std::size_t from, std::size_t to) const {
        const std::size_t begin = from < m_n ? m_chars[from].begin : m_code.size();
        const std::size_t end = to < m_n ? m_chars[to].begin : m_code.size();
        return m_code.substr(begin, end - begin);
    }
    void flushPlain() {
        if (m_plainFrom < m_plainTo) {
            m_out.push_back({std::string(slice(m_plainFrom, m_plainTo)), TokenKind::plain});
        }
        m_plainFrom = m_plainTo = 0;
    }
    // Grows the pending run, so neighbouring plain pieces become one token. Equal bounds mean that
    // nothing is pending. The pieces are adjacent because `emit` flushes the run before any other
    // token.
    void plain(std::size_t from, std::size_t to) {
        if (m_plainFrom == m_plainTo) {
            m_plainFrom = from;
        }
        m_plainTo = to;
    }
    // Flushes first so that plain text before this token also precedes it in the output. Returns
    // `to`, letting callers pass on the next index directly.
    std::size_t emit(std::size_t from, std::size_t to, TokenKind kind) {
        flushPlain();
        m_out.push_back({std::string(slice(from, to)), kind});
        return to;
    }
    // Returns the end of the run of letters, numeric characters and `extra` characters from
    // `from`; the result equals `from` when the first one does not fit.
    std::size_t extend(std::size_t from, std::string_view extra, bool letters = true) const {
        std::size_t e = from;
        while (e < m_n && ((letters && isLetter(m_chars[e])) || isNumeric(m_chars[e]) ||
                           (m_chars[e].ascii != 0 &&
                            extra.find(m_chars[e].ascii) != std::string_view::npos))) {
            ++e;
        }
        return e;
    }
    [[nodiscard]] bool isKeyword(std::string_view word) const {
        if (!m_grammar.caseInsensitive) {
            return m_grammar.keywords->contains(word);
        }
        // The grammar's words have to be lowercase for this to match: `SELECT` is looked up as
        // `select`.
        return m_grammar.keywords->contains(core::text::lowercased(word));
    }

    // Takes one token or plain piece at `i` and returns the index after it. The order of the rules
    // matters: block comments come before line comments, so that Lua's `--[[` is not read as `--`,
    // and multiline strings before quotes, so that `"""` is not read as an empty string and a new
    // opener.
    std::size_t step(std::size_t i) {
        const Character &c = m_chars[i];
        if (m_grammar.blockComment && standsAt(m_grammar.blockComment->first, i)) {
            return emit(i, commentEnd(i + m_grammar.blockComment->first.size()),
                        TokenKind::comment);
        }
        for (const std::string &opener : m_grammar.lineComments) {
            if (!standsAt(opener, i)) {
                continue;
            }
            // A '#' in the middle of a word or expression, as in `$#` or `a#b`, is not a comment;
            // it needs white space, a ';' or the start of the text before it. A resumed scan
            // starts after a line break, so index 0 gives the same answer there.
            if (opener == "#" && i > 0 && !isWhite(m_chars[i - 1]) && m_chars[i - 1].ascii != ';') {
                break;
            }
            std::size_t e = i + 1;
            // Stops before the line break, which becomes plain text, so a line comment never
            // carries over to the next line.
            while (e < m_n && m_chars[e].ascii != '\n') {
                ++e;
            }
            return emit(i, e, TokenKind::comment);
        }
        for (const std::string &delimiter : m_grammar.multilineStrings) {
            if (!standsAt(delimiter, i)) {
                continue;
            }
            return emit(i, multilineEnd(i + delimiter.size(), delimiter), TokenKind::string);
        }
        for (const std::string &quote : m_grammar.stringDelimiters) {
            if (c.ascii != quote.front()) {
                continue;
            }
            return emit(i, quotedEnd(i + 1, c.ascii), TokenKind::string);
        }
        // For `</div` this emits `</` as punctuation and `div` as a keyword. When no name follows,
        // as in `<!DOCTYPE`, nothing is emitted here and the '<' ends up plain.
        if (m_markup && c.ascii == '<') {
            const std::size_t k = at(i + 1) == '/' ? i + 2 : i + 1;
            const std::size_t e = extend(k, "-:");
            if (e > k) {
                emit(i, k, TokenKind::punctuation);
                return emit(k, e, TokenKind::keyword);
            }
        }
        const bool afterWordChar =
            i > 0 && (isLetter(m_chars[i - 1]) || m_chars[i - 1].ascii == '_');
        if (isNumeric(c) && !afterWordChar) {
            // Letters are accepted after the first digit, so `0x1F`, `1_000.5` and `10px` are each
            // one token. A sign is not: `1e-5` becomes `1e`, a plain `-` and `5`.
            return emit(i, extend(i + 1, "._"), TokenKind::number);
        }
        // The prefix needs a letter right after it: `#include` is one attribute token, while in `#
        // include` the '#' is plain and `include` is looked up as a keyword.
        if (m_grammar.attributePrefix && c.ascii == *m_grammar.attributePrefix && i + 1 < m_n &&
            isLetter(m_chars[i + 1])) {
            return emit(i, extend(i + 1, "_-"), TokenKind::attribute);
        }
        if (isLetter(c) || c.ascii == '_') {
            // Numeric characters count as part of the word, so the 2 in `x2` never becomes a
            // number of its own.
            const std::size_t e = extend(i, "_");
            const std::string_view word = slice(i, e);
            if (isKeyword(word)) {
                return emit(i, e, TokenKind::keyword);
            }
            if (m_markup) {
                // Looks past spaces for a '=' to recognise an attribute name, as in `href = "x"`,
                // but consumes just the word; the spaces are left for the next steps.
                std::size_t k = e;
                while (k < m_n && m_chars[k].ascii == ' ') {
                    ++k;
                }
                if (at(k) == '=') {
                    return emit(i, e, TokenKind::attribute);
                }
                plain(i, e);
                return e;
            }
            // Reached after the keyword test, so `if(` stays a keyword. The bracket must follow
            // directly. It also comes before the type rule, so `Point(` is a function.
            if (at(e) == '(') {
                return emit(i, e, TokenKind::function);
            }
            // At least two characters are needed, so a lone capital such as `T` stays plain.
            if (m_grammar.typesAreCapitalized && isUpper(c) && e - i >= 2) {
                return emit(i, e, TokenKind::type);
            }
            plain(i, e);
            return e;
        }
        plain(i, i + 1);
        return i + 1;
    }

    std::string_view m_code;
    const Grammar &m_grammar;
    std::vector<Character> m_chars;
    std::size_t m_n;
    bool m_markup;
    std::vector<CodeToken> m_out;
    // The pending plain run, as character indexes.
    std::size_t m_plainFrom = 0;
    std::size_t m_plainTo = 0;
    // Added to offsets in `note`, so that line starts count from the beginning of the whole text
    // and not of this stretch.
    std::size_t m_base;
    LineStart m_start;
    LineStarts m_lines;
};

} // namespace

// Names match without regard to case. No language is looked up as the empty name and gives none;
// an unlisted name such as "zig" gets the last row's general grammar.
std::optional<Grammar> grammar(const std::optional<std::string> &language) {
    const std::string name = core::text::lowercased(language.value_or(""));
    const std::vector<Row> &table = rows();
    for (std::size_t r = 0; r + 1 < table.size(); ++r) {
        if (std::find(table[r].names.begin(), table[r].names.end(), name) != table[r].names.end()) {
            return table[r].grammar;
        }
    }
    return table.back().grammar;
}

std::vector<CodeToken> tokens(std::string_view code, const std::optional<std::string> &language) {
    return resume(code, language, {}, 0).tokens;
}

Resumed resume(std::string_view code, const std::optional<std::string> &language,
               const LineStarts &earlier, std::size_t common) {
    const std::optional<Grammar> chosen = grammar(language);
    Resumed out;
    // Uncoloured text comes back as one plain token, even when empty, and with no line starts, so
    // a later call given these lines begins at the start.
    if (!chosen || code.size() >= cutOff) {
        out.tokens.push_back({std::string(code), TokenKind::plain});
        return out;
    }
    common = std::min(common, code.size());
    // Finds the first line start beyond `common`; one exactly at `common` is still usable, as the
    // text before it is shared. With line starts at 4, 9 and 15 and `common` 10, `kept` points at
    // 15, lexing restarts at 9, and 4 and 9 are kept. The list must be sorted by offset for this
    // search.
    auto kept =
        std::upper_bound(earlier.begin(), earlier.end(), common,
                         [](std::size_t at, const LineStart &line) { return at < line.offset; });
    LineStart start;
    if (kept != earlier.begin()) {
        start = *std::prev(kept);
        out.from = start.offset;
        out.continues = start.mode != LineStart::Mode::between;
        out.lines.assign(earlier.begin(), kept);
    }
    // Nothing is left to lex, either because the code is empty or because the kept line start is
    // its end; the result then has no tokens.
    if (out.from == code.size()) {
        return out;
    }
    Scanner scanner(code.substr(out.from), *chosen, out.from, start);
    out.tokens = scanner.run();
    // The scanner's line starts all lie after `from`, so appending them to the kept ones leaves
    // the list sorted for the next call.
    out.lines.insert(out.lines.end(), scanner.lines().begin(), scanner.lines().end());
    return out;
}

} // namespace zorva::ui::SyntaxHighlighter
