/*
 * Turns template source text into the tree of nodes and expressions held by Template::Program.
 * parseTemplate first runs the Lexer over the whole source, which settles all whitespace trimming
 * and yields a flat token list ending in an `end` token. The Parser then walks that list by
 * recursive descent: parseBody and parseStatement build the nodes, and a ladder of expression
 * methods, one per precedence level, builds the expressions inside them. Both classes keep a
 * single forward position and serve one run. Problems leave as a TemplateError, whose kind
 * separates malformed syntax from constructs that are recognised or well formed but not supported.
 */
#include "ZorvaLocal/Runtime/Text/Jinja/Ast.hpp"
#include "ZorvaLocal/Runtime/Text/Jinja/Builtins.hpp"
#include "ZorvaLocal/Runtime/Text/UTF8.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace zorva::local::jinja {

namespace {

using ast::Body;
using ast::Expr;
using ast::ExprPtr;
using ast::Node;

// Deeper nesting is refused, so that a template cannot exhaust the stack.
constexpr int maxNesting = 200;

// One unit handed from Lexer to Parser. Text between tags is a single token; inside a tag, each
// name, literal and operator is its own. The tag delimiters are tokens too, so the parser sees
// where an expression or statement must stop.
struct Token {
    enum class Type {
        text,
        varBegin,
        varEnd,
        blockBegin,
        blockEnd,
        name,
        string,
        integer,
        number,
        op,
        end
    };
    Type type = Type::end;
    // The raw text, name, operator spelling, digits without underscores, or string contents with
    // escapes already resolved. It stays empty for the tag delimiters and for `end`.
    std::string value;
    int line = 1;
};

// Being noreturn, this may close a function that must return a value, as it does in parsePrimary,
// without a dummy return after it.
[[noreturn]] void syntaxError(int line, const std::string &message) {
    throw TemplateError(
        TemplateError::Kind::syntax,
        fmt::format("The chat template has a syntax error on line {}: {}.", line, message));
}

// Spelled out instead of using std::isspace, so the result does not depend on the locale and a
// negative char, such as a byte of a UTF-8 sequence, is a valid argument.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Splits the source into tokens and applies the whitespace rules while doing so; the parser never
// sees the `-` and `+` tag modifiers. The source is only viewed and must outlive the lexer,
// whereas the tokens own copies of their text.
class Lexer {
public:
    explicit Lexer(std::string_view source)
        : m_source(source) {}

    // Each round takes the text up to the next tag, trims it according to the tag before and the
    // tag after, then reads that tag. It can run only once, since the token list is moved out at
    // the end.
    std::vector<Token> run() {
        // True while the next text begins at the start of a line: at the start of the source, and
        // after a tag whose trailing newline was removed. Without it, indentation before a tag
        // could not be told from a space between two tags on one line.
        bool lineStarting = true;
        // Set when the previous tag closed with `-`. The stripping has to wait for the next round
        // because the text it applies to has not been cut out yet.
        bool stripNext = false;
        while (m_at < m_source.size()) {
            std::size_t tag = findTag(m_at);
            std::string text(m_source.substr(m_at, tag - m_at));
            if (stripNext) {
                std::size_t keep = 0;
                while (keep < text.size() && isSpace(text[keep])) {
                    ++keep;
                }
                // Stripped whitespace never reaches pushText, so its newlines are counted here to
                // keep later line numbers right.
                countLines(text.substr(0, keep));
                text.erase(0, keep);
                stripNext = false;
            }
            if (tag == m_source.size()) {
                pushText(text);
                m_at = tag;
                break;
            }
            // findTag only reports a brace with a tag character after it, so tag + 1 is in range.
            // The modifier has no such guarantee, as the source may end right after the two
            // opening characters.
            const char kind = m_source[tag + 1];
            const char modifier = tag + 2 < m_source.size() ? m_source[tag + 2] : '\0';
            if (modifier == '-') {
                while (!text.empty() && isSpace(text.back())) {
                    text.pop_back();
                }
            } else if (kind != '{' && modifier != '+') {
                // Blocks and comments alone on their line take its indentation with them.
                const std::size_t lineStart =
                    text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
                // With text "a\n  " before a block, lineStart is 2, the rest is blank, and "a\n"
                // remains. In `{{ x }} {% if y %}` the single space has no newline before it and
                // lineStarting is false, so it is kept.
                if (lineStart > 0 || lineStarting) {
                    // Starts as false when nothing follows the last newline, as there is no
                    // indentation to erase.
                    bool blank = lineStart < text.size();
                    for (std::size_t i = lineStart; i < text.size(); ++i) {
                        blank = blank && (text[i] == ' ' || text[i] == '\t');
                    }
                    if (blank) {
                        text.erase(lineStart);
                    }
                }
            }
            pushText(text);
            // Steps over the two opening characters and the modifier, if there is one. For `{%-`
            // the position moves by 3, so tagContents does not take the `-` for a minus operator.
            m_at = tag + 2 + ((modifier == '-' || modifier == '+') ? 1 : 0);
            char closing = '\0';
            if (kind == '#') {
                closing = comment();
            } else {
                closing = tagContents(kind == '{');
            }
            stripNext = closing == '-';
            lineStarting = false;
            // A closing `+` keeps the newline, and `-` leaves it to the stripping of the next
            // round. Output tags keep theirs, since a value at the end of a line should not join
            // that line to the next.
            if (closing != '-' && closing != '+' && kind != '{' && m_at < m_source.size() &&
                m_source[m_at] == '\n') {
                ++m_at; // trim_blocks: the newline after a block goes with it
                ++m_line;
                lineStarting = true;
            }
        }
        // Pushed even for an empty source, so the token list has at least one element; the
        // parser's clamped lookups depend on that.
        m_tokens.push_back({Token::Type::end, {}, m_line});
        return std::move(m_tokens);
    }

private:
    // Finds the next `{{`, `{%` or `{#` at or after `from`, or returns the source size if there is
    // none. A lone brace is ordinary text, so the search goes on from the character after it.
    std::size_t findTag(std::size_t from) const {
        for (std::size_t at = m_source.find('{', from); at != std::string_view::npos;
             at = m_source.find('{', at + 1)) {
            if (at + 1 < m_source.size() &&
                (m_source[at + 1] == '{' || m_source[at + 1] == '%' || m_source[at + 1] == '#')) {
                return at;
            }
        }
        return m_source.size();
    }

    void countLines(std::string_view text) {
        for (const char c : text) {
            m_line += c == '\n' ? 1 : 0;
        }
    }

    // Empty text makes no token. The token is pushed before its newlines are counted, so it
    // carries the line on which the text starts.
    void pushText(const std::string &text) {
        if (!text.empty()) {
            m_tokens.push_back({Token::Type::text, text, m_line});
            countLines(text);
        }
    }

    // Returns the modifier before the closing "#}" ('-', '+' or '\0').
    char comment() {
        // Searches for the first `#}` without looking at what is between, so comments do not nest
        // and a quoted `#}` closes them as well.
        const std::size_t end = m_source.find("#}", m_at);
        if (end == std::string_view::npos) {
            syntaxError(m_line, "a comment is not closed");
        }
        countLines(m_source.substr(m_at, end - m_at));
        // In `{#-#}` the only `-` was already consumed as the opening modifier, so end equals m_at
        // and no closing modifier is reported. The comparison stops one character from counting
        // for both sides.
        const char modifier = end > m_at ? m_source[end - 1] : '\0';
        m_at = end + 2;
        return modifier == '-' || modifier == '+' ? modifier : '\0';
    }

    // Tokens of one {{ }} or {% %}; returns the modifier before its end.
    char tagContents(bool variable) {
        m_tokens.push_back(
            {variable ? Token::Type::varBegin : Token::Type::blockBegin, {}, m_line});
        const char closer = variable ? '}' : '%';
        // Counts the open brackets inside the tag. In `{{ {'a': {'b': 1}} }}` the first `}}` is
        // met at depth 2 and read as two closing braces; only the second, at depth 0, ends the
        // tag.
        int depth = 0;
        while (true) {
            while (m_at < m_source.size() && isSpace(m_source[m_at])) {
                m_line += m_source[m_at] == '\n' ? 1 : 0;
                ++m_at;
            }
            if (m_at >= m_source.size()) {
                syntaxError(m_line,
                            variable ? "an expression is not closed" : "a tag is not closed");
            }
            const std::string_view rest = m_source.substr(m_at);
            if (depth == 0) {
                // The ends with a modifier are tried along with the plain one, and before any
                // operator is read; otherwise the `-` of `-}}` would become a minus token.
                for (const char modifier : {'-', '+', '\0'}) {
                    std::string end;
                    if (modifier != '\0') {
                        end += modifier;
                    }
                    end += closer;
                    end += '}';
                    if (rest.starts_with(end)) {
                        m_at += end.size();
                        m_tokens.push_back(
                            {variable ? Token::Type::varEnd : Token::Type::blockEnd, {}, m_line});
                        return modifier;
                    }
                }
            }
            const char c = rest.front();
            // Keywords are not singled out here: `if`, `in`, `not` and `is` are plain name tokens,
            // and the parser decides from their position what they mean.
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                std::size_t length = 1;
                while (length < rest.size() &&
                       (std::isalnum(static_cast<unsigned char>(rest[length])) ||
                        rest[length] == '_')) {
                    ++length;
                }
                m_tokens.push_back(
                    {Token::Type::name, std::string(rest.substr(0, length)), m_line});
                m_at += length;
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                number(rest);
            } else if (c == '\'' || c == '"') {
                string(rest);
            } else {
                static constexpr std::string_view twoChar[] = {"**", "//", "==", "!=", "<=", ">="};
                std::string op(1, c);
                // A two-character operator replaces the single character, so `<=` is one token and
                // not `<` followed by `=`. The parser relies on this to tell `=` from `==` in
                // argument lists.
                for (const auto candidate : twoChar) {
                    if (rest.starts_with(candidate)) {
                        op = candidate;
                    }
                }
                if (op.size() == 1 &&
                    std::string_view("+-*/%~<>=()[]{}.,:|!").find(c) == std::string_view::npos) {
                    syntaxError(m_line, fmt::format("unexpected character '{}'", c));
                }
                if (op == "(" || op == "[" || op == "{") {
                    ++depth;
                } else if (op == ")" || op == "]" || op == "}") {
                    --depth;
                }
                m_tokens.push_back({Token::Type::op, op, m_line});
                m_at += op.size();
            }
        }
    }

    // Reads an unsigned number; a sign in front is an operator token. A fraction or an exponent
    // makes it a floating-point token, anything else an integer. `1_000` becomes the integer text
    // "1000", and `1.5e3` a number.
    void number(std::string_view rest) {
        std::size_t length = 0;
        bool isFloat = false;
        while (length < rest.size() &&
               (std::isdigit(static_cast<unsigned char>(rest[length])) || rest[length] == '_')) {
            ++length;
        }
        // The point belongs to the number only if a digit follows, so in `1.x` the number is just
        // `1` and the point is left for the parser.
        if (length + 1 < rest.size() && rest[length] == '.' &&
            std::isdigit(static_cast<unsigned char>(rest[length + 1]))) {
            isFloat = true;
            ++length;
            while (length < rest.size() && std::isdigit(static_cast<unsigned char>(rest[length]))) {
                ++length;
            }
        }
        if (length < rest.size() && (rest[length] == 'e' || rest[length] == 'E')) {
            // The exponent is probed with a separate index and accepted only once a digit is seen.
            // For `2e` the length stays 1, and the `e` is read next as a name.
            std::size_t e = length + 1;
            if (e < rest.size() && (rest[e] == '+' || rest[e] == '-')) {
                ++e;
            }
            if (e < rest.size() && std::isdigit(static_cast<unsigned char>(rest[e]))) {
                isFloat = true;
                length = e;
                while (length < rest.size() &&
                       std::isdigit(static_cast<unsigned char>(rest[length]))) {
                    ++length;
                }
            }
        }
        std::string text(rest.substr(0, length));
        // from_chars would stop at an underscore, so the separators go before the text reaches the
        // parser.
        std::erase(text, '_');
        m_tokens.push_back({isFloat ? Token::Type::number : Token::Type::integer, text, m_line});
        m_at += length;
    }

    // Reads a quoted string whose opening quote is the first character of `rest`, resolving
    // escapes on the way. A quote of the other kind is ordinary content, and a string may span
    // lines.
    void string(std::string_view rest) {
        const char quote = rest.front();
        std::string value;
        std::size_t i = 1;
        for (; i < rest.size() && rest[i] != quote; ++i) {
            char c = rest[i];
            m_line += c == '\n' ? 1 : 0;
            // A backslash that is the very last character of the source has nothing to escape; it
            // is added as it is, and the loop then ends in the error for an unclosed string.
            if (c != '\\' || i + 1 >= rest.size()) {
                value += c;
                continue;
            }
            c = rest[++i];
            switch (c) {
            case 'n':
                value += '\n';
                break;
            case 't':
                value += '\t';
                break;
            case 'r':
                value += '\r';
                break;
            case '0':
                value += '\0';
                break;
            case 'b':
                value += '\b';
                break;
            case 'f':
                value += '\f';
                break;
            case 'v':
                value += '\v';
                break;
            case 'a':
                value += '\a';
                break;
            case '\\':
            case '\'':
            case '"':
                value += c;
                break;
            // A backslash before a newline adds nothing, so a long string can be continued on the
            // next line.
            case '\n':
                break;
            case 'x':
            case 'u':
            case 'U': {
                const std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
                unsigned code = 0;
                // The fixed count of hex digits must fit in the source and be consumed in full:
                // from_chars stops at the first other character, so `\x4g` ends one digit short
                // and is refused. `\x41` gives code 65, added as "A".
                if (i + digits >= rest.size() ||
                    std::from_chars(rest.data() + i + 1, rest.data() + i + 1 + digits, code, 16)
                            .ptr != rest.data() + i + 1 + digits) {
                    syntaxError(m_line, "a string has a malformed escape");
                }
                value += utf8::encode(static_cast<char32_t>(code));
                i += digits;
                break;
            }
            // An unknown escape keeps its backslash, as in Python, so `\d` stays two characters.
            default:
                value += '\\';
                value += c;
            }
        }
        if (i >= rest.size()) {
            syntaxError(m_line, "a string is not closed");
        }
        m_tokens.push_back({Token::Type::string, value, m_line});
        // At this point i is the index of the closing quote, counted from the opening one, so i +
        // 1 covers the whole literal: for `'ab'` i is 3 and the position moves by 4.
        m_at += i + 1;
    }

    std::string_view m_source;
    std::size_t m_at = 0;
    int m_line = 1;
    std::vector<Token> m_tokens;
};

// Builds the tree by recursive descent over the finished token list. The list is not changed while
// parsing, which is why methods may hold references to tokens across calls that advance m_at.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens)
        : m_tokens(std::move(tokens)) {}

    // With no end tags to wait for, parseBody returns only at the `end` token. A stray `endif` at
    // this level is therefore passed to parseStatement and refused there as an unsupported tag.
    Body parseTemplate() {
        std::string ended;
        Body body = parseBody({}, ended);
        return body;
    }

private:
    // Positions past the end are clamped to the final `end` token, so looking ahead needs no
    // bounds check by the caller.
    const Token &peek(std::size_t ahead = 0) const {
        return m_tokens[std::min(m_at + ahead, m_tokens.size() - 1)];
    }
    // Consumes a token and returns it. Past the end it keeps returning the `end` token, which no
    // grammar rule accepts as a value, so running out of input shows up as a syntax error.
    const Token &next() { return m_tokens[std::min(m_at++, m_tokens.size() - 1)]; }
    bool isOp(std::string_view op, std::size_t ahead = 0) const {
        return peek(ahead).type == Token::Type::op && peek(ahead).value == op;
    }
    bool isName(std::string_view name, std::size_t ahead = 0) const {
        return peek(ahead).type == Token::Type::name && peek(ahead).value == name;
    }
    void expectOp(std::string_view op) {
        if (!isOp(op)) {
            syntaxError(peek().line, fmt::format("expected '{}'", op));
        }
        ++m_at;
    }
    std::string expectName() {
        if (peek().type != Token::Type::name) {
            syntaxError(peek().line, "expected a name");
        }
        return next().value;
    }
    void expectBlockEnd() {
        if (peek().type != Token::Type::blockEnd) {
            syntaxError(peek().line, "expected the end of the tag");
        }
        ++m_at;
    }

    // Counts recursion for as long as it is in scope, and parseBody, parseExpression, parseNot and
    // parseUnary all share the count. A parenthesised level costs two, one for parseExpression and
    // one for parseUnary: in a top-level output tag, 98 nested parentheses reach a depth of 199
    // and pass, while 99 would need 201. New recursive rules should hold one as well.
    struct Nesting {
        Parser &parser;
        explicit Nesting(Parser &p)
            : parser(p) {
            if (++parser.m_depth > maxNesting) {
                syntaxError(parser.peek().line, "the template is nested too deeply");
            }
        }
        ~Nesting() { --parser.m_depth; }
        Nesting(const Nesting &) = delete;
        Nesting &operator=(const Nesting &) = delete;
    };

    // Statements up to one of the end tags (whose name is left in `ended`, its tag consumed up
    // to the name); at top level, up to the end of the template.
    Body parseBody(const std::vector<std::string_view> &ends, std::string &ended) {
        const Nesting nesting(*this);
        Body body;
        while (true) {
            const Token &token = peek();
            switch (token.type) {
            case Token::Type::end:
                if (!ends.empty()) {
                    syntaxError(token.line,
                                fmt::format("a block is not closed (expected '{}')", ends.front()));
                }
                return body;
            case Token::Type::text: {
                Node node;
                node.type = Node::Type::text;
                node.line = token.line;
                node.text = next().value;
                body.push_back(std::move(node));
                break;
            }
            case Token::Type::varBegin: {
                ++m_at;
                Node node;
                node.type = Node::Type::output;
                node.line = token.line;
                node.expr = parseTuple(true);
                if (peek().type != Token::Type::varEnd) {
                    syntaxError(peek().line, "expected the end of the expression");
                }
                ++m_at;
                body.push_back(std::move(node));
                break;
            }
            case Token::Type::blockBegin: {
                // Looks past the tag opening before consuming it, because an expected end tag
                // belongs to the caller while any other name starts a nested statement.
                const Token &keyword = peek(1);
                if (keyword.type == Token::Type::name &&
                    std::find(ends.begin(), ends.end(), keyword.value) != ends.end()) {
                    // Skips the opening and the keyword only. The rest of the tag is left to the
                    // caller, since `elif` still has a condition to read and `endmacro` may carry
                    // a name.
                    m_at += 2;
                    ended = keyword.value;
                    return body;
                }
                ++m_at;
                body.push_back(parseStatement());
                break;
            }
            default:
                syntaxError(token.line, "unexpected token");
            }
        }
    }

    // Parses one statement, starting at its keyword with the tag opening already consumed, through
    // to the close of its last tag. The node's general-purpose fields (names, exprs, bodies, text)
    // are filled differently for each type, so whatever reads the tree depends on the layouts
    // built here.
    Node parseStatement() {
        const int line = peek().line;
        const std::string keyword = expectName();
        Node node;
        node.line = line;
        // Condition i guards body i, and an `else` adds one body without a condition. With if,
        // elif and else there are 2 expressions and 3 bodies; without the else there are 2 of
        // each.
        if (keyword == "if") {
            node.type = Node::Type::branch;
            node.exprs.push_back(parseTuple(true));
            expectBlockEnd();
            while (true) {
                std::string ended;
                node.bodies.push_back(parseBody({"elif", "else", "endif"}, ended));
                if (ended == "elif") {
                    node.exprs.push_back(parseTuple(true));
                    expectBlockEnd();
                    continue;
                }
                if (ended == "else") {
                    expectBlockEnd();
                    // After `else` only `endif` is accepted, so a later `elif` or second `else` is
                    // not taken as part of this statement.
                    node.bodies.push_back(parseBody({"endif"}, ended));
                }
                expectBlockEnd();
                break;
            }
            return node;
        }
        if (keyword == "for") {
            node.type = Node::Type::loop;
            node.names.push_back(expectName());
            while (isOp(",")) {
                ++m_at;
                node.names.push_back(expectName());
            }
            if (!isName("in")) {
                syntaxError(peek().line, "expected 'in'");
            }
            ++m_at;
            // Inline conditions are turned off here so that the `if` in `for x in items if x.ok`
            // is left for the loop's own filter instead of being read as `items if x.ok`.
            node.expr = parseTuple(false);
            if (isName("if")) {
                ++m_at;
                node.exprs.push_back(parseExpression(true));
            } else {
                // A null entry stands for the missing filter, so a loop node has exactly one entry
                // in exprs either way.
                node.exprs.push_back(nullptr);
            }
            if (isName("recursive")) {
                throw TemplateError(
                    TemplateError::Kind::unsupported,
                    "The chat template uses a recursive loop, which is not supported.");
            }
            expectBlockEnd();
            std::string ended;
            node.bodies.push_back(parseBody({"else", "endfor"}, ended));
            if (ended == "else") {
                expectBlockEnd();
                node.bodies.push_back(parseBody({"endfor"}, ended));
            } else {
                // An empty body stands in for a missing `else`, which gives a loop node two bodies
                // in every case.
                node.bodies.emplace_back();
            }
            expectBlockEnd();
            return node;
        }
        if (keyword == "set") {
            std::string first = expectName();
            // For `set ns.count = 1`, names holds `ns` and text holds `count`. In the plain form
            // below text is left unset, which is what tells the two kinds of assignment apart.
            if (isOp(".")) {
                ++m_at;
                node.type = Node::Type::assign;
                node.names.push_back(first);
                node.text = expectName();
                expectOp("=");
                node.expr = parseTuple(true);
                expectBlockEnd();
                return node;
            }
            node.names.push_back(first);
            while (isOp(",")) {
                ++m_at;
                node.names.push_back(expectName());
            }
            // Without an `=`, a single name starts the block form, which captures everything up to
            // `endset`. Several names cannot share one captured body, so they fall through and
            // must be followed by `=`.
            if (peek().type == Token::Type::blockEnd && node.names.size() == 1) {
                ++m_at;
                node.type = Node::Type::assignBlock;
                std::string ended;
                node.bodies.push_back(parseBody({"endset"}, ended));
                expectBlockEnd();
                return node;
            }
            node.type = Node::Type::assign;
            expectOp("=");
            node.expr = parseTuple(true);
            expectBlockEnd();
            return node;
        }
        if (keyword == "macro") {
            node.type = Node::Type::macro;
            node.text = expectName();
            expectOp("(");
            // Parameters and defaults are parallel lists, with null where a parameter has no
            // default: `f(a, b=1)` gives names a and b, and exprs null and 1. As the loop tests
            // for `)` again after a comma, a trailing comma is accepted.
            while (!isOp(")")) {
                node.names.push_back(expectName());
                if (isOp("=")) {
                    ++m_at;
                    node.exprs.push_back(parseExpression(true));
                } else {
                    node.exprs.push_back(nullptr);
                }
                if (!isOp(",")) {
                    break;
                }
                ++m_at;
            }
            expectOp(")");
            expectBlockEnd();
            std::string ended;
            node.bodies.push_back(parseBody({"endmacro"}, ended));
            if (peek().type == Token::Type::name) {
                ++m_at; // the optional name after endmacro
            }
            expectBlockEnd();
            return node;
        }
        if (keyword == "break" || keyword == "continue") {
            node.type = keyword == "break" ? Node::Type::loopBreak : Node::Type::loopContinue;
            expectBlockEnd();
            return node;
        }
        // Only the body is kept, under a type of its own; the tag takes no arguments.
        if (keyword == "generation") {
            node.type = Node::Type::passThrough;
            expectBlockEnd();
            std::string ended;
            node.bodies.push_back(parseBody({"endgeneration"}, ended));
            expectBlockEnd();
            return node;
        }
        // Named separately from the general case below only to give a reason in the message; both
        // are reported as unsupported rather than as syntax errors.
        if (keyword == "include" || keyword == "import" || keyword == "from" ||
            keyword == "extends" || keyword == "block") {
            throw TemplateError(TemplateError::Kind::unsupported,
                                "The chat template uses \u201c" + keyword +
                                    "\u201d, which reads other templates; that is not supported.");
        }
        throw TemplateError(TemplateError::Kind::unsupported,
                            fmt::format("The chat template uses the tag \u201c{}\u201d (line {}), "
                                        "which is not supported.",
                                        keyword, line));
    }

    ExprPtr make(Expr::Op op, int line) {
        auto e = std::make_unique<Expr>();
        e->op = op;
        e->line = line;
        return e;
    }

    // A comma-separated list becomes a tuple; a single expression stays itself.
    ExprPtr parseTuple(bool withCondition) {
        const int line = peek().line;
        ExprPtr first = parseExpression(withCondition);
        if (!isOp(",")) {
            return first;
        }
        auto tuple = make(Expr::Op::tuple, line);
        tuple->children.push_back(std::move(first));
        while (isOp(",")) {
            ++m_at;
            // A comma just before the close ends the list, so `(a,)` becomes a tuple with one
            // element while `(a)` stays `a`.
            if (peek().type == Token::Type::varEnd || peek().type == Token::Type::blockEnd ||
                isOp(")")) {
                break;
            }
            tuple->children.push_back(parseExpression(withCondition));
        }
        return tuple;
    }

    // Parses a full expression, the lowest precedence level. With withCondition false a following
    // `if` is left unread for the caller, as a loop needs for its filter.
    ExprPtr parseExpression(bool withCondition) {
        const Nesting nesting(*this);
        ExprPtr expr = parseOr();
        while (withCondition && isName("if")) {
            const int line = next().line;
            auto condition = make(Expr::Op::condition, line);
            // Children are stored as condition, value if true, value if false, which is not the
            // order in the source: `a if c else b` gives c, a, b. Without an `else` the third is
            // null.
            condition->children.push_back(parseOr());
            condition->children.push_back(std::move(expr));
            if (isName("else")) {
                ++m_at;
                // Recursing for the else part makes chains group to the right: `a if b else c if d
                // else e` takes `c if d else e` as its alternative.
                condition->children.push_back(parseExpression(true));
            } else {
                condition->children.push_back(nullptr);
            }
            expr = std::move(condition);
        }
        return expr;
    }

    // First rung of the precedence ladder. Each binary level below parses its operands with the
    // next tighter one and folds them in a loop, so `a or b or c` becomes `(a or b) or c`. From
    // loose to tight: or, and, not, comparisons, + and -, ~, the multiplicative operators, **,
    // signs.
    ExprPtr parseOr() {
        ExprPtr left = parseAnd();
        while (isName("or")) {
            auto node = make(Expr::Op::logicalOr, next().line);
            node->children.push_back(std::move(left));
            node->children.push_back(parseAnd());
            left = std::move(node);
        }
        return left;
    }

    ExprPtr parseAnd() {
        ExprPtr left = parseNot();
        while (isName("and")) {
            auto node = make(Expr::Op::logicalAnd, next().line);
            node->children.push_back(std::move(left));
            node->children.push_back(parseNot());
            left = std::move(node);
        }
        return left;
    }

    // Its operand includes a whole comparison, so `not a == b` means `not (a == b)`. Repeated
    // `not` recurses without passing through parseExpression, hence the nesting guard of its own.
    ExprPtr parseNot() {
        if (isName("not")) {
            const Nesting nesting(*this);
            auto node = make(Expr::Op::logicalNot, next().line);
            node->children.push_back(parseNot());
            return node;
        }
        return parseCompare();
    }

    // A chain is kept in one node, as in Python: `a < b < c` has children a, b, c and two
    // operators, where operator i stands between children i and i + 1. Splitting it into nested
    // comparisons would compare the result of `a < b` with c.
    ExprPtr parseCompare() {
        const int line = peek().line;
        ExprPtr first = parseMath1();
        ExprPtr compare;
        while (true) {
            std::string op;
            if (peek().type == Token::Type::op &&
                (peek().value == "==" || peek().value == "!=" || peek().value == "<" ||
                 peek().value == ">" || peek().value == "<=" || peek().value == ">=")) {
                op = next().value;
            } else if (isName("in")) {
                ++m_at;
                op = "in";
            } else if (isName("not") && isName("in", 1)) {
                m_at += 2;
                op = "notin";
            } else {
                break;
            }
            // The node is made only when a first operator appears; without one, the operand is
            // returned unchanged.
            if (!compare) {
                compare = make(Expr::Op::compare, line);
                compare->children.push_back(std::move(first));
            }
            compare->operators.push_back(op);
            compare->children.push_back(parseMath1());
        }
        return compare ? std::move(compare) : std::move(first);
    }

    ExprPtr binary(std::string op, ExprPtr left, ExprPtr right, int line) {
        auto node = make(Expr::Op::binary, line);
        node->name = std::move(op);
        node->children.push_back(std::move(left));
        node->children.push_back(std::move(right));
        return node;
    }

    ExprPtr parseMath1() {
        ExprPtr left = parseConcat();
        while (isOp("+") || isOp("-")) {
            const Token &op = next();
            left = binary(op.value, std::move(left), parseConcat(), op.line);
        }
        return left;
    }

    // Concatenation binds tighter than + and - but looser than multiplication: `a + b ~ c * d`
    // groups as `a + (b ~ (c * d))`.
    ExprPtr parseConcat() {
        ExprPtr left = parseMath2();
        while (isOp("~")) {
            const Token &op = next();
            left = binary("~", std::move(left), parseMath2(), op.line);
        }
        return left;
    }

    ExprPtr parseMath2() {
        ExprPtr left = parsePow();
        while (isOp("*") || isOp("/") || isOp("//") || isOp("%")) {
            const Token &op = next();
            left = binary(op.value, std::move(left), parsePow(), op.line);
        }
        return left;
    }

    // Folds to the left, unlike Python: `2 ** 3 ** 2` groups as `(2 ** 3) ** 2`, which is 64 and
    // not 512. A sign binds tighter than the power, so `-2 ** 2` raises -2.
    ExprPtr parsePow() {
        ExprPtr left = parseUnary(true);
        while (isOp("**")) {
            const Token &op = next();
            left = binary("**", std::move(left), parseUnary(true), op.line);
        }
        return left;
    }

    // Parses an operand with its signs, postfixes and filters. The operand after a sign is read
    // with withFilter false, so a filter applies to the signed value: `-x|abs` filters `-x`
    // instead of negating `x|abs`. Postfixes bind tighter still, so `-x.y` negates `x.y`.
    ExprPtr parseUnary(bool withFilter) {
        const Nesting nesting(*this);
        ExprPtr node;
        if (isOp("-") || isOp("+")) {
            const Token &op = next();
            node = make(op.value == "-" ? Expr::Op::negate : Expr::Op::plus, op.line);
            node->children.push_back(parseUnary(false));
        } else {
            node = parsePostfix(parsePrimary());
        }
        return withFilter ? parseFilterExpression(std::move(node)) : std::move(node);
    }

    // Parses an operand that needs no other to its left: a literal, a name, or a bracketed form.
    ExprPtr parsePrimary() {
        const Token token = next();
        switch (token.type) {
        case Token::Type::name: {
            // Starts as a literal and turns into a variable name if the word is none of the
            // constants, which are accepted in both the lower-case and the Python spelling.
            auto node = make(Expr::Op::literal, token.line);
            if (token.value == "true" || token.value == "True") {
                node->literal = true;
            } else if (token.value == "false" || token.value == "False") {
                node->literal = false;
            } else if (token.value == "none" || token.value == "None") {
                node->literal = nullptr;
            } else {
                node->op = Expr::Op::name;
                node->name = token.value;
            }
            return node;
        }
        case Token::Type::string: {
            std::string text = token.value;
            // Adjacent string literals are joined, as in Python: `'a' 'b'` is one literal "ab".
            while (peek().type == Token::Type::string) {
                text += next().value;
            }
            auto node = make(Expr::Op::literal, token.line);
            node->literal = text;
            return node;
        }
        case Token::Type::integer: {
            std::int64_t value = 0;
            const auto result =
                std::from_chars(token.value.data(), token.value.data() + token.value.size(), value);
            // The sign is not part of the token, so 9223372036854775807 is the largest magnitude
            // that can be written, with or without a minus in front.
            if (result.ec != std::errc()) {
                syntaxError(token.line, "an integer is too large");
            }
            auto node = make(Expr::Op::literal, token.line);
            node->literal = value;
            return node;
        }
        case Token::Type::number: {
            double value = 0;
            std::from_chars(token.value.data(), token.value.data() + token.value.size(), value);
            auto node = make(Expr::Op::literal, token.line);
            node->literal = value;
            return node;
        }
        case Token::Type::op:
            if (token.value == "(") {
                // Empty parentheses make an empty tuple. Otherwise parseTuple decides, and
                // parentheses around a single expression leave no trace in the tree beyond the
                // grouping.
                if (isOp(")")) {
                    ++m_at;
                    return make(Expr::Op::tuple, token.line);
                }
                ExprPtr inner = parseTuple(true);
                expectOp(")");
                return inner;
            }
            if (token.value == "[") {
                auto list = make(Expr::Op::list, token.line);
                while (!isOp("]")) {
                    list->children.push_back(parseExpression(true));
                    if (!isOp(",")) {
                        break;
                    }
                    ++m_at;
                }
                expectOp("]");
                return list;
            }
            if (token.value == "{") {
                // Keys and values alternate in children: `{'a': 1, 'b': 2}` gives 'a', 1, 'b', 2,
                // so the count is even. Keys may be arbitrary expressions.
                auto dict = make(Expr::Op::dict, token.line);
                while (!isOp("}")) {
                    dict->children.push_back(parseExpression(true));
                    expectOp(":");
                    dict->children.push_back(parseExpression(true));
                    if (!isOp(",")) {
                        break;
                    }
                    ++m_at;
                }
                expectOp("}");
                return dict;
            }
            break;
        default:
            break;
        }
        syntaxError(token.line, "unexpected " + (token.value.empty() ? std::string("end of tag")
                                                                     : "'" + token.value + "'"));
    }

    // Appends an argument list to a node whose children already hold the callee or subject.
    // Positional values come first, then keyword values in the order of node.keywords, so the last
    // keywords.size() children are the keyword ones: `f(1, x=2)` gives children f, 1, 2 and
    // keywords x.
    void parseArguments(Expr &node) {
        expectOp("(");
        // Held back until the list is complete, then moved behind the positional values.
        std::vector<ExprPtr> keywordValues;
        while (!isOp(")")) {
            if (isOp("*") || isOp("**")) {
                throw TemplateError(TemplateError::Kind::unsupported,
                                    "The chat template unpacks arguments with * or **, which is "
                                    "not supported.");
            }
            // Needs two tokens of lookahead: a name followed by `=` is a keyword, while in `f(a ==
            // b)` the next token is `==` and the argument is positional.
            if (peek().type == Token::Type::name && isOp("=", 1)) {
                node.keywords.push_back(next().value);
                ++m_at;
                keywordValues.push_back(parseExpression(true));
            } else {
                if (!keywordValues.empty()) {
                    syntaxError(peek().line, "a positional argument follows a keyword argument");
                }
                node.children.push_back(parseExpression(true));
            }
            if (!isOp(",")) {
                break;
            }
            ++m_at;
        }
        expectOp(")");
        for (auto &value : keywordValues) {
            node.children.push_back(std::move(value));
        }
    }

    ExprPtr parseCall(ExprPtr callee) {
        auto call = make(Expr::Op::call, peek().line);
        call->children.push_back(std::move(callee));
        parseArguments(*call);
        return call;
    }

    // Applies member access, subscripts and calls from left to right, each one wrapping what has
    // been built so far: `a.b[0](c)` is a call on an item of an attribute of a.
    ExprPtr parsePostfix(ExprPtr node) {
        while (true) {
            if (isOp(".")) {
                const int line = next().line;
                auto attribute = make(Expr::Op::attribute, line);
                // `x.0` is treated as `x[0]`. The index goes through parsePrimary to get the same
                // conversion and range check as other integers.
                if (peek().type == Token::Type::integer) {
                    attribute->op = Expr::Op::item;
                    attribute->children.push_back(std::move(node));
                    auto index = make(Expr::Op::literal, line);
                    index->literal = parsePrimary()->literal;
                    attribute->children.push_back(std::move(index));
                } else {
                    attribute->name = expectName();
                    attribute->children.push_back(std::move(node));
                }
                node = std::move(attribute);
            } else if (isOp("[")) {
                const int line = next().line;
                ExprPtr parts[3];
                bool isSlice = false;
                // Reads up to three parts separated by colons; a part that is left out stays null.
                // For `x[::2]` the first two rounds only consume a colon, and the third reads 2 as
                // the step.
                for (int part = 0; part < 3; ++part) {
                    if (!isOp(":") && !isOp("]")) {
                        parts[part] = parseExpression(true);
                    }
                    if (!isOp(":")) {
                        break;
                    }
                    ++m_at;
                    isSlice = true;
                }
                expectOp("]");
                auto item = make(isSlice ? Expr::Op::slice : Expr::Op::item, line);
                item->children.push_back(std::move(node));
                if (isSlice) {
                    // A slice has four children: the subject, start, stop and step. `x[1:5]` gives
                    // x, 1, 5 and null.
                    for (auto &part : parts) {
                        item->children.push_back(std::move(part));
                    }
                } else {
                    if (!parts[0]) {
                        syntaxError(line, "an empty subscript");
                    }
                    item->children.push_back(std::move(parts[0]));
                }
                node = std::move(item);
            } else if (isOp("(")) {
                node = parseCall(std::move(node));
            } else {
                return node;
            }
        }
    }

    // Applies filters, tests and calls on their results from left to right, so `x|a|b` passes the
    // result of a to b. As parseUnary calls this for each operand, `a + b|f` filters only b.
    ExprPtr parseFilterExpression(ExprPtr node) {
        while (true) {
            if (isOp("|")) {
                const int line = next().line;
                auto filter = make(Expr::Op::filter, line);
                filter->name = expectName();
                // Dotted names are joined into one string, which is then looked up as a whole.
                while (isOp(".")) {
                    ++m_at;
                    filter->name += "." + expectName();
                }
                // Checked while parsing, so a template that uses an unknown filter is refused even
                // if the branch containing it would not run.
                if (!builtins::knownFilter(filter->name)) {
                    throw TemplateError(TemplateError::Kind::unsupported,
                                        "The chat template uses the filter \u201c" + filter->name +
                                            "\u201d, which is not supported.");
                }
                filter->children.push_back(std::move(node));
                if (isOp("(")) {
                    parseArguments(*filter);
                }
                node = std::move(filter);
            } else if (isName("is")) {
                const int line = next().line;
                auto test = make(Expr::Op::test, line);
                // `is not` is recorded as a flag on the test, so its name is looked up without the
                // negation.
                if (isName("not")) {
                    ++m_at;
                    test->negated = true;
                }
                test->name = expectName();
                if (!builtins::knownTest(test->name)) {
                    throw TemplateError(TemplateError::Kind::unsupported,
                                        "The chat template uses the test \u201c" + test->name +
                                            "\u201d, which is not supported.");
                }
                test->children.push_back(std::move(node));
                if (isOp("(")) {
                    parseArguments(*test);
                } else if ((peek().type == Token::Type::name ||
                            peek().type == Token::Type::string ||
                            peek().type == Token::Type::integer ||
                            peek().type == Token::Type::number || isOp("(") || isOp("[") ||
                            isOp("{")) &&
                           !isName("else") && !isName("or") && !isName("and")) {
                    // A test may take one argument without parentheses, as in `x is divisibleby
                    // 3`. The words else, or and and are excluded above because they continue the
                    // surrounding expression, as in `a if x is defined else b`.
                    if (isName("is")) {
                        syntaxError(peek().line, "tests cannot be chained with 'is'");
                    }
                    // Only a primary with its postfixes is taken, so in `x is divisibleby 3 + 1`
                    // the argument is 3 and the addition applies to the test's result.
                    test->children.push_back(parsePostfix(parsePrimary()));
                }
                node = std::move(test);
            } else if (isOp("(")) {
                node = parseCall(std::move(node));
            } else {
                return node;
            }
        }
    }

    std::vector<Token> m_tokens;
    std::size_t m_at = 0;
    // Current recursion depth, changed only by Nesting.
    int m_depth = 0;
};

} // namespace

// Entry point: yields a complete program or throws, never a partly built tree. The result is
// handed out as a pointer to const, so holders can share it without changing it.
std::shared_ptr<const Template::Program> parseTemplate(std::string_view source) {
    auto program = std::make_shared<Template::Program>();
    // As the reference engine: one newline at the very end of a template is not output.
    if (source.ends_with('\n')) {
        source.remove_suffix(1);
    }
    program->body = Parser(Lexer(source).run()).parseTemplate();
    return program;
}

} // namespace zorva::local::jinja
