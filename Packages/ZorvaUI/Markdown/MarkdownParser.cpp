/*
 * Turns Markdown text into owned block and inline values, handing the grammar to cmark and keeping
 * math out of its reach. Math spans are swapped for numbered placeholders before the parse, and
 * the Converter puts formulas back from the list made in the same pass, so text and list must stay
 * paired. The chunked path repairs the text, cuts it up, looks up a cache keyed by chunk source
 * and parses on a miss, outside the lock. Cache map, insertion order and byte count change
 * together under one mutex. A separate check decides which link targets become URLs.
 */
#include "ZorvaUI/Markdown/MarkdownParser.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zorva::ui {
namespace {

// A placeholder is the opener, the decimal index of a math span and the closer, so the third span
// becomes U+E000, "2", U+E001. Private-use characters have no meaning in Markdown, so cmark
// carries them through as ordinary text. protectMath writes this form and placeholderAt reads it;
// they must change together.
constexpr std::string_view placeholderOpen = "\xEE\x80\x80";  // U+E000
constexpr std::string_view placeholderClose = "\xEE\x80\x81"; // U+E001
constexpr std::string_view replacement = "\xEF\xBF\xBD";      // U+FFFD

// ---- characters ----

UChar32 scalarAt(std::string_view text, std::size_t i) {
    // The position must lie inside the text, because U8_NEXT reads the byte there without checking
    // first. Ill-formed bytes come back as a negative value.
    UChar32 c = 0;
    auto offset = static_cast<std::int32_t>(i);
    U8_NEXT(text.data(), offset, static_cast<std::int32_t>(text.size()), c);
    return c;
}
// Bytes from this position to the next scalar. It is at least one even on ill-formed input, so a
// loop that advances by it keeps moving.
std::size_t scalarLength(std::string_view text, std::size_t i) {
    auto offset = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(text.data(), offset, static_cast<std::int32_t>(text.size()), c);
    return static_cast<std::size_t>(offset) - i;
}
// Gives the scalar that ends just before the position, not the one at it, so the position must be
// above zero.
UChar32 scalarBefore(std::string_view text, std::size_t i) {
    UChar32 c = 0;
    auto offset = static_cast<std::int32_t>(i);
    U8_PREV(text.data(), 0, offset, c);
    return c;
}
// Wider than the ASCII digits: characters such as ½ or the Roman numerals carry a numeric value
// too, and so they also count beside a dollar sign.
bool isNumeric(UChar32 c) {
    return u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
}
bool isWhite(UChar32 c) {
    return core::text::isWhitespace(static_cast<char32_t>(c));
}
bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The closer's position at or after `from`; a backslash passes over the next character unless
// the closer itself starts with one.
std::optional<std::size_t> find(std::string_view text, std::string_view closer, std::size_t from,
                                bool sameLine) {
    std::size_t j = from;
    while (j < text.size()) {
        if (sameLine && text[j] == '\n') {
            return std::nullopt;
        }
        if (text.substr(j, closer.size()) == closer) {
            return j;
        }
        // Stepping over the escaped character makes a search for "$" in "\$5$" stop at the last
        // dollar. A closer that starts with a backslash has to be tested at each backslash, so
        // nothing is skipped for it. On a same-line search a backslash before a line feed is not
        // skipped either, or the loop would jump over the line feed that must end it.
        if (text[j] == '\\' && closer.front() != '\\' && j + 1 < text.size() &&
            !(sameLine && text[j + 1] == '\n')) {
            j += 1 + scalarLength(text, j + 1);
        } else {
            ++j;
        }
    }
    return std::nullopt;
}

// Gives zero at the end of the text, which protectMath relies on when it looks at the line after a
// final line feed.
std::size_t runLength(std::string_view text, std::size_t i, char c) {
    std::size_t n = 0;
    while (i + n < text.size() && text[i + n] == c) {
        ++n;
    }
    return n;
}

// ---- table bounds ----

// Cells a line would give as a table row: its unescaped pipes plus one.
std::size_t cellsOfLine(std::string_view line) {
    // An upper bound, not the real column count: "| a | b |" has three pipes and gives 4, though
    // such a table has two columns. An escaped pipe does not count, and a line with no pipe gives
    // 0.
    std::size_t pipes = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == '|') {
            ++pipes;
        }
    }
    return pipes == 0 ? 0 : pipes + 1;
}

// True when every run of lines that could form one table stays within the table bounds. A run
// starts at a pipe-bearing line and ends at a blank one: a table takes the lines after it as
// rows, padded to its width, whether they hold pipes or not.
bool tablesWithinBounds(std::string_view text) {
    // The charge is the lines so far times the widest line so far. A run whose lines give 4, 0 and
    // 7 cells is charged 4, then 8, then 21, so a late wide row is multiplied by the lines already
    // above it.
    std::size_t runLines = 0;
    std::size_t runWidest = 0;
    std::size_t start = 0;
    // The comparison includes the text's size so that the last line is read even when it is empty.
    // Once that line is done, start is one past the size and the loop ends.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        const std::size_t cells = cellsOfLine(line);
        if (cells > MarkdownParser::maxTableCellsPerLine) {
            return false;
        }
        if (cells == 0 && (runLines == 0 || isBlank(line))) {
            runLines = 0;
            runWidest = 0;
        } else {
            ++runLines;
            runWidest = std::max(runWidest, cells);
            if (runLines * runWidest > MarkdownParser::maxTableCells) {
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

// ---- cmark ----

struct NodeFree {
    // cmark_node_free releases a node with its whole subtree, so owning the root is owning the
    // document.
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};
using Document = std::unique_ptr<cmark_node, NodeFree>;

struct ParserFree {
    void operator()(cmark_parser *parser) const { cmark_parser_free(parser); }
};

Document parseDocument(std::string_view text) {
    // Registration changes process-wide state in cmark, so it runs once even when several threads
    // parse at the same time.
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    // The bound is checked before the parse because padding happens inside cmark. One run over the
    // limit turns the table extension off for the whole text passed in, and its pipe lines are
    // then read as ordinary Markdown.
    const bool tables = tablesWithinBounds(text);
    for (const char *name : {"table", "strikethrough", "tasklist"}) {
        if (!tables && std::strcmp(name, "table") == 0) {
            continue;
        }
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser.get(), extension);
        }
    }
    cmark_parser_feed(parser.get(), text.data(), text.size());
    // The finished tree passes to the caller, while the parser itself is freed on return.
    return Document(cmark_parser_finish(parser.get()));
}

// Extension nodes get their type numbers at run time, so they cannot be case labels. The Converter
// recognizes "strikethrough", "table" and "tasklist" by this name instead.
std::string typeName(cmark_node *node) {
    const char *name = cmark_node_get_type_string(node);
    return name ? name : "";
}
// The view points into the node and is good only while the tree lives. A null literal becomes an
// empty view, since a string_view must not be built from a null pointer.
std::string_view literal(cmark_node *node) {
    const char *text = cmark_node_get_literal(node);
    return text ? std::string_view(text) : std::string_view();
}
// The renderer returns an allocated C string that the caller has to free, so it is copied out
// first. A width of 0 turns line wrapping off.
std::string renderedMarkdown(cmark_node *node) {
    char *text = cmark_render_commonmark(node, CMARK_OPT_DEFAULT, 0);
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

// Every literal of a subtree, gathered without recursion: blocks end with a line feed, breaks
// become a line feed or a space.
std::string gatheredText(cmark_node *root) {
    // The iterator walks the tree with enter and exit events, so even a very deep tree costs no
    // stack. That is why this is the fallback where maxDepth stops the recursive conversion.
    std::string out;
    cmark_iter *iter = cmark_iter_new(root);
    cmark_event_type event = CMARK_EVENT_NONE;
    while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        cmark_node *node = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(node);
        if (event == CMARK_EVENT_ENTER) {
            switch (type) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
            case CMARK_NODE_HTML_INLINE:
            case CMARK_NODE_CODE_BLOCK:
            case CMARK_NODE_HTML_BLOCK:
                out += literal(node);
                break;
            case CMARK_NODE_LINEBREAK:
                out += '\n';
                break;
            case CMARK_NODE_SOFTBREAK:
                out += ' ';
                break;
            default:
                break;
            }
        }
        // Leaf blocks get an enter event but no exit event, so their line feed is added on entry,
        // after their literal. A paragraph has to wait for its exit, when its inlines have been
        // gathered. The check on the last character avoids a second line feed after code, whose
        // literal usually ends with one.
        const bool leaf = type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK ||
                          type == CMARK_NODE_THEMATIC_BREAK;
        const bool endsBlock = (event == CMARK_EVENT_EXIT && type == CMARK_NODE_PARAGRAPH) ||
                               (event == CMARK_EVENT_ENTER && leaf);
        if (endsBlock && node != root && !out.empty() && out.back() != '\n') {
            out += '\n';
        }
    }
    cmark_iter_free(iter);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

std::string trimmedNewlines(std::string_view text) {
    // Spaces at the edges stay, and text made up of line ends alone gives an empty string.
    const std::size_t first = text.find_first_not_of("\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of("\r\n");
    return std::string(text.substr(first, last - first + 1));
}

bool isBreak(const MDInline &run) {
    return std::holds_alternative<MDInline::LineBreak>(run.value) ||
           std::holds_alternative<MDInline::SoftBreak>(run.value);
}

// A placeholder's span index, with the placeholder's length, when one starts at `i`.
struct Placeholder {
    std::optional<std::size_t> index; // absent when the number is not a valid index
    std::size_t length = 0;
};
std::optional<Placeholder> placeholderAt(std::string_view text, std::size_t i,
                                         std::size_t spanCount) {
    // A malformed sequence, such as an opener with no closer after the digits, is not a
    // placeholder, and the callers copy its bytes as plain text.
    if (text.substr(i, placeholderOpen.size()) != placeholderOpen) {
        return std::nullopt;
    }
    const std::size_t digits = i + placeholderOpen.size();
    std::size_t end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    if (text.substr(end, placeholderClose.size()) != placeholderClose) {
        return std::nullopt;
    }
    // The length covers both markers and the digits: an index of 12 gives 3 + 2 + 3 = 8 bytes.
    // When there are no digits, the number overflows or it is not below spanCount, the index stays
    // absent but the length is still set, so callers skip the sequence without output.
    Placeholder out{std::nullopt, end + placeholderClose.size() - i};
    std::size_t value = 0;
    const auto result = std::from_chars(text.data() + digits, text.data() + end, value);
    if (end > digits && result.ec == std::errc() && value < spanCount) {
        out.index = value;
    }
    return out;
}

template <class T>
void appendMoved(std::vector<T> &to, std::vector<T> &&from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Estimated heap bytes of parsed blocks, for the cache's byte budget.
std::size_t inlineBytes(const MDInlines &runs);
std::size_t blockBytes(const std::vector<MDBlock> &blocks) {
    // Capacity is counted rather than size, since that is the memory held. The element size covers
    // the payloads stored in place, and the visit adds what they own on the heap. The cache adds
    // this figure on insertion and subtracts it on eviction, so it must depend on the stored value
    // alone.
    std::size_t bytes = blocks.capacity() * sizeof(MDBlock);
    for (const MDBlock &block : blocks) {
        std::visit(
            [&bytes](const auto &payload) {
                using T = std::decay_t<decltype(payload)>;
                if constexpr (std::is_same_v<T, MDBlock::Paragraph> ||
                              std::is_same_v<T, MDBlock::Heading>) {
                    bytes += inlineBytes(payload.inlines);
                } else if constexpr (std::is_same_v<T, MDBlock::Code>) {
                    // The language is charged a flat 32 bytes instead of being measured.
                    bytes += payload.text.capacity() + (payload.language ? 32 : 0);
                } else if constexpr (std::is_same_v<T, MDBlock::Quote>) {
                    bytes += blockBytes(payload.blocks);
                } else if constexpr (std::is_same_v<T, MDBlock::List>) {
                    bytes += payload.items.capacity() * sizeof(MDListItem);
                    for (const MDListItem &item : payload.items) {
                        bytes += blockBytes(item.blocks);
                    }
                } else if constexpr (std::is_same_v<T, MDBlock::Table>) {
                    bytes += payload.table.alignments.capacity();
                    for (const MDInlines &cell : payload.table.header) {
                        bytes += sizeof(MDInlines) + inlineBytes(cell);
                    }
                    for (const auto &row : payload.table.rows) {
                        bytes += sizeof(row);
                        for (const MDInlines &cell : row) {
                            bytes += sizeof(MDInlines) + inlineBytes(cell);
                        }
                    }
                } else if constexpr (std::is_same_v<T, MDBlock::Math>) {
                    bytes += payload.source.capacity();
                } else if constexpr (std::is_same_v<T, MDBlock::HTML>) {
                    bytes += payload.text.capacity();
                }
            },
            block.value);
    }
    return bytes;
}
std::size_t inlineBytes(const MDInlines &runs) {
    std::size_t bytes = runs.capacity() * sizeof(MDInline);
    for (const MDInline &run : runs) {
        std::visit(
            [&bytes](const auto &payload) {
                using T = std::decay_t<decltype(payload)>;
                if constexpr (std::is_same_v<T, MDInline::Text> ||
                              std::is_same_v<T, MDInline::Code>) {
                    bytes += payload.text.capacity();
                } else if constexpr (std::is_same_v<T, MDInline::Emphasis> ||
                                     std::is_same_v<T, MDInline::Strong> ||
                                     std::is_same_v<T, MDInline::Strikethrough>) {
                    bytes += inlineBytes(payload.children);
                } else if constexpr (std::is_same_v<T, MDInline::Link>) {
                    bytes += payload.destination.capacity() + inlineBytes(payload.children);
                } else if constexpr (std::is_same_v<T, MDInline::Image>) {
                    bytes += payload.source.capacity() + payload.alt.capacity();
                } else if constexpr (std::is_same_v<T, MDInline::Math>) {
                    bytes += payload.source.capacity();
                }
            },
            run.value);
    }
    return bytes;
}

} // namespace

// ---- Converter ----

std::string MarkdownParser::Converter::restore(std::string_view text) const {
    // Puts back the raw source, delimiters included, for places where math has no meaning: code,
    // link targets, image text and HTML. Indented code, for one, is not recognized by protectMath,
    // so "$x$" in it becomes a placeholder and has to be undone here.
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (const auto placeholder = placeholderAt(text, i, m_math.size())) {
            if (placeholder->index) {
                out += m_math[*placeholder->index].raw;
            }
            i += placeholder->length;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

MDInlines MarkdownParser::Converter::splitText(std::string_view text) const {
    MDInlines out;
    std::string pending;
    // Joins neighbouring characters into one Text run and skips empty ones, so a formula at the
    // very start has no empty text before it. The clear is needed because a moved-from string has
    // unspecified content.
    const auto flush = [&] {
        if (!pending.empty()) {
            out.push_back({MDInline::Text{std::move(pending)}});
            pending.clear();
        }
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (const auto placeholder = placeholderAt(text, i, m_math.size())) {
            // Pending text goes out first to keep the source order: "a $x$ b" gives the text "a ",
            // the formula, then the text " b".
            flush();
            if (placeholder->index) {
                const MathSpan &span = m_math[*placeholder->index];
                out.push_back({MDInline::Math{span.tex, span.display}});
            }
            i += placeholder->length;
        } else {
            pending += text[i];
            ++i;
        }
    }
    flush();
    return out;
}

MDInlines MarkdownParser::Converter::trimmed(MDInlines runs) {
    // Only breaks at the two ends are dropped; those between other runs stay. A list holding
    // nothing but breaks comes back empty, which the paragraph code uses to leave the paragraph
    // out.
    std::size_t first = 0;
    std::size_t last = runs.size();
    while (first < last && isBreak(runs[first])) {
        ++first;
    }
    while (last > first && isBreak(runs[last - 1])) {
        --last;
    }
    return MDInlines(std::make_move_iterator(runs.begin() + static_cast<std::ptrdiff_t>(first)),
                     std::make_move_iterator(runs.begin() + static_cast<std::ptrdiff_t>(last)));
}

MDInlines MarkdownParser::Converter::inlines(cmark_node *node, int depth) const {
    MDInlines out;
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        appendMoved(out, inline_(child, depth));
    }
    return out;
}

MDInlines MarkdownParser::Converter::inline_(cmark_node *node, int depth) const {
    // Bounds the recursion: when the children would reach maxDepth it gives nothing, and the
    // caller flattens the node's text instead. Formulas survive that, because the flattened text
    // still goes through splitText, but the styling inside is lost.
    const auto nested = [&]() -> std::optional<MDInlines> {
        if (depth + 1 >= maxDepth) {
            return std::nullopt;
        }
        return inlines(node, depth + 1);
    };
    const auto flattened = [&] { return splitText(gatheredText(node)); };
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
        return splitText(literal(node));
    case CMARK_NODE_EMPH:
    case CMARK_NODE_STRONG: {
        auto children = nested();
        if (!children) {
            return flattened();
        }
        if (cmark_node_get_type(node) == CMARK_NODE_EMPH) {
            return {{MDInline::Emphasis{std::move(*children)}}};
        }
        return {{MDInline::Strong{std::move(*children)}}};
    }
    // Code shows its source, so a placeholder turns back into raw text here and not into a
    // formula.
    case CMARK_NODE_CODE:
        return {{MDInline::Code{restore(literal(node))}}};
    case CMARK_NODE_LINK: {
        auto children = nested();
        if (!children) {
            return flattened();
        }
        const char *url = cmark_node_get_url(node);
        return {{MDInline::Link{restore(url ? url : ""), std::move(*children)}}};
    }
    case CMARK_NODE_IMAGE: {
        // The description may hold nested styling, so it is gathered as plain text, with formulas
        // as their source.
        const char *url = cmark_node_get_url(node);
        return {{MDInline::Image{restore(url ? url : ""), restore(gatheredText(node))}}};
    }
    case CMARK_NODE_LINEBREAK:
        return {{MDInline::LineBreak{}}};
    case CMARK_NODE_SOFTBREAK:
        return {{MDInline::SoftBreak{}}};
    // Inline HTML is shown as written, as a text run, not interpreted.
    case CMARK_NODE_HTML_INLINE:
        return {{MDInline::Text{restore(literal(node))}}};
    default:
        break;
    }
    if (typeName(node) == "strikethrough") {
        auto children = nested();
        if (!children) {
            return flattened();
        }
        return {{MDInline::Strikethrough{std::move(*children)}}};
    }
    // An inline node with no case of its own is rendered back to Markdown so that its content is
    // not lost.
    return splitText(renderedMarkdown(node));
}

std::vector<MDBlock> MarkdownParser::Converter::children(cmark_node *node, int depth) const {
    std::vector<MDBlock> out;
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        appendMoved(out, block(child, depth));
    }
    return out;
}

std::vector<MDListItem> MarkdownParser::Converter::items(cmark_node *list, int depth) const {
    std::vector<MDListItem> out;
    for (cmark_node *item = cmark_node_first_child(list); item; item = cmark_node_next(item)) {
        // The item's type is the same with and without a checkbox; the "tasklist" name tells them
        // apart. A plain item's checkbox is left as constructed.
        if (cmark_node_get_type(item) != CMARK_NODE_ITEM) {
            continue;
        }
        MDListItem entry;
        if (typeName(item) == "tasklist") {
            entry.checkbox = cmark_gfm_extensions_get_tasklist_item_checked(item);
        }
        // The level is added here and not in block, which passes a list's own depth on. A list
        // therefore costs one level, the same as a quote.
        entry.blocks = children(item, depth + 1);
        out.push_back(std::move(entry));
    }
    return out;
}

// Returns a vector because one node can give no block, one or several. A container met at maxDepth
// - 1 is flattened; one at maxDepth - 2 still nests, with its children at maxDepth - 1. Inline
// nesting is counted apart, since the calls to inlines do not pass this depth on.
std::vector<MDBlock> MarkdownParser::Converter::block(cmark_node *node, int depth) const {
    const cmark_node_type type = cmark_node_get_type(node);
    const bool container = type == CMARK_NODE_BLOCK_QUOTE || type == CMARK_NODE_LIST;
    if (container && depth + 1 >= maxDepth) {
        // Too deep to nest further: its text, as one paragraph.
        MDInlines runs = splitText(gatheredText(node));
        if (runs.empty()) {
            return {};
        }
        return {{MDBlock::Paragraph{std::move(runs)}}};
    }
    switch (type) {
    case CMARK_NODE_PARAGRAPH: {
        std::vector<MDBlock> out;
        MDInlines current;
        // Ends the paragraph gathered so far. Trimming removes the line breaks that stood beside a
        // display formula, and a paragraph left with no runs is not added.
        const auto flush = [&] {
            MDInlines runs = trimmed(std::move(current));
            current.clear();
            if (!runs.empty()) {
                out.push_back({MDBlock::Paragraph{std::move(runs)}});
            }
        };
        // Display formulas become blocks of their own: a line "a", a line "$$x$$" and a line "b"
        // in one paragraph give paragraph, math, paragraph. Only top-level runs are looked at, so
        // a formula inside emphasis stays inline.
        for (MDInline &run : inlines(node)) {
            const auto *math = std::get_if<MDInline::Math>(&run.value);
            if (math && math->display) {
                flush();
                out.push_back({MDBlock::Math{math->source}});
            } else {
                current.push_back(std::move(run));
            }
        }
        flush();
        return out;
    }
    case CMARK_NODE_HEADING:
        return {{MDBlock::Heading{cmark_node_get_heading_level(node), inlines(node)}}};
    case CMARK_NODE_CODE_BLOCK: {
        std::string text = restore(literal(node));
        // One line feed is removed, the one that ends the last code line. Further ones are blank
        // lines of the code and stay.
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        std::optional<std::string> language;
        // The language is the first word of the fence line, so "cpp title=x" gives "cpp". Indented
        // code and a bare fence have none.
        const char *info = cmark_node_get_fence_info(node);
        if (info && *info) {
            const std::string_view infoText(info);
            std::string word(infoText.substr(0, infoText.find(' ')));
            if (!word.empty()) {
                language = std::move(word);
            }
        }
        return {{MDBlock::Code{std::move(language), std::move(text)}}};
    }
    case CMARK_NODE_BLOCK_QUOTE: {
        return {{MDBlock::Quote{children(node, depth + 1)}}};
    }
    case CMARK_NODE_LIST: {
        // The start number is read for ordered lists; a bullet list gets 1.
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        return {{MDBlock::List{ordered, ordered ? cmark_node_get_list_start(node) : 1,
                               items(node, depth)}}};
    }
    case CMARK_NODE_THEMATIC_BREAK:
        return {{MDBlock::Rule{}}};
    case CMARK_NODE_HTML_BLOCK:
        return {{MDBlock::HTML{trimmedNewlines(restore(literal(node)))}}};
    default:
        break;
    }
    if (typeName(node) == "table") {
        MDTable table;
        const std::uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
        const std::uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(node);
        for (std::uint16_t i = 0; i < columns; ++i) {
            // cmark gives one letter per column. Whatever is not 'c' or 'r', including a column
            // without alignment or a null array, becomes leading.
            const std::uint8_t a = alignments ? alignments[i] : 0;
            table.alignments.push_back(a == 'c'   ? MDTable::Alignment::center
                                       : a == 'r' ? MDTable::Alignment::trailing
                                                  : MDTable::Alignment::leading);
        }
        // Header and body rows are siblings in the tree, so the header is picked out by its flag
        // and not by its position.
        for (cmark_node *row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
            std::vector<MDInlines> cells;
            for (cmark_node *cell = cmark_node_first_child(row); cell;
                 cell = cmark_node_next(cell)) {
                cells.push_back(inlines(cell));
            }
            if (cmark_gfm_extensions_get_table_row_is_header(row)) {
                table.header = std::move(cells);
            } else {
                table.rows.push_back(std::move(cells));
            }
        }
        return {{MDBlock::Table{std::move(table)}}};
    }
    // A block type with no case of its own is kept as its Markdown source in one paragraph.
    // Formulas appear raw there, because restore is used rather than splitText.
    std::string text(core::text::trimmed(restore(renderedMarkdown(node))));
    if (text.empty()) {
        return {};
    }
    return {{MDBlock::Paragraph{{MDInline{MDInline::Text{std::move(text)}}}}}};
}

// ---- MarkdownParser ----

MarkdownParser::MarkdownParser(std::size_t capacity, std::size_t byteBudget)
    : m_capacity(capacity)
    , m_byteBudget(byteBudget) {}

// One instance for the process, built on the first call; C++ makes that safe across threads. It
// holds up to 6000 chunks, with the byte budget left at its default.
MarkdownParser &MarkdownParser::shared() {
    static MarkdownParser instance(6000);
    return instance;
}

// Valid text without NUL is returned unchanged. Otherwise the result can differ in length, since a
// NUL of one byte becomes the three bytes of U+FFFD, so byte offsets into the result do not apply
// to the input. That is why chunks gives no resume point for repaired text.
std::string MarkdownParser::repaired(std::string_view text) {
    if (text.find('\0') == std::string_view::npos && core::text::isValidUTF8(text)) {
        return std::string(text);
    }
    const std::string valid = core::text::repairedUTF8(text);
    std::string out;
    out.reserve(valid.size());
    for (const char c : valid) {
        if (c == '\0') {
            out += replacement;
        } else {
            out += c;
        }
    }
    return out;
}

// Expects valid UTF-8 without NUL; parse and chunks see to that before calling. The blocks own
// their strings, so the cmark tree can be freed when this returns.
std::vector<MDBlock> MarkdownParser::parseChunk(std::string_view source) {
    const Protected protectedText = protectMath(source);
    const Document document = parseDocument(protectedText.text);
    return Converter(protectedText.math).children(document.get(), 0);
}

// Reads the text as one document and leaves the cache alone. A link reference definition therefore
// reaches the whole text here, while through chunks it reaches only its own chunk.
std::vector<MDBlock> MarkdownParser::parse(std::string_view text) {
    return parseChunk(repaired(text));
}

std::vector<MDChunk> MarkdownParser::chunks(std::string_view text) {
    return chunks(text, 0, 0).chunks;
}

// Chunks the text from a byte offset, numbering from firstID, and reports where a later call on a
// longer text can pick up. The scan runs forward, so appended text cannot move the chunks before
// the last one. An offset past the end counts as the end, since substr would throw.
MarkdownParser::Tail MarkdownParser::chunks(std::string_view text, std::size_t from, int firstID) {
    Tail out;
    const std::string_view rest = text.substr(std::min(from, text.size()));
    const bool sound = rest.find('\0') == std::string_view::npos && core::text::isValidUTF8(rest);
    const std::string source = sound ? std::string(rest) : repaired(rest);
    const std::vector<Span> spans = chunkSpans(source);
    out.chunks.reserve(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const int id = firstID + static_cast<int>(i);
        std::string chunk = source.substr(spans[i].begin, spans[i].end - spans[i].begin);
        // The last fresh span wins. With from = 100, firstID = 5 and a third span that begins at
        // 40, the resume point is offset 140 with id 7, so a resumed call gives that chunk the
        // same id again. A span that begins inside an open formula is passed over, because a new
        // scan would start without knowing of the formula.
        if (sound && spans[i].fresh) {
            out.resume = Resume{from + spans[i].begin, id};
        }
        std::optional<std::vector<MDBlock>> blocks;
        {
            // The lock covers the lookup and the copy, not the parse, so a long chunk does not
            // hold up other threads. Two threads may then parse the same chunk, which store allows
            // for.
            const std::lock_guard guard(m_lock);
            if (!m_cache.empty()) {
                if (const auto hit = m_cache.find(chunk); hit != m_cache.end()) {
                    blocks = hit->second;
                }
            }
        }
        if (!blocks) {
            blocks = parseChunk(chunk);
            // Counts cache misses. Nothing else is ordered by this counter, so relaxed order is
            // enough.
            m_parsed.fetch_add(1, std::memory_order_relaxed);
            // Has to come before the next step, which moves the chunk and its blocks away.
            store(chunk, *blocks);
        }
        out.chunks.push_back({id, std::move(chunk), std::move(*blocks)});
    }
    // Offsets into repaired text would not match the caller's text, so there is no resume point.
    // Sound text without a fresh span, such as blank text, resumes where this call began.
    if (!sound) {
        out.resume.reset();
    } else if (!out.resume) {
        out.resume = Resume{from, firstID};
    }
    return out;
}

void MarkdownParser::store(const std::string &source, const std::vector<MDBlock> &blocks) {
    // The key is counted twice because the map and the order list each hold a copy.
    const auto entryBytes = [](const std::string &key, const std::vector<MDBlock> &value) {
        return key.capacity() * 2 + blockBytes(value);
    };
    const std::lock_guard guard(m_lock);
    // The chunk may have been stored by another thread since the lookup. Its old weight is then
    // taken off before the blocks are replaced, and it keeps its place in the order, so the order
    // list holds no key twice.
    auto [slot, inserted] = m_cache.try_emplace(source);
    if (inserted) {
        m_order.push_back(source);
    } else {
        m_bytes -= entryBytes(slot->first, slot->second);
    }
    slot->second = blocks;
    m_bytes += entryBytes(slot->first, slot->second);

    // Eviction follows insertion order; a cache hit does not renew an entry. The keys from
    // m_orderStart on are exactly those in the map, so the lookup succeeds as long as one is left.
    const auto evictOldest = [&] {
        const auto old = m_cache.find(m_order[m_orderStart]);
        m_bytes -= entryBytes(old->first, old->second);
        m_cache.erase(old);
        ++m_orderStart;
    };
    // A quarter goes at once so that a full cache does not evict on each insertion. With a
    // capacity of 6000, the 6001st entry removes 1500 and leaves 4501.
    if (m_order.size() - m_orderStart > m_capacity) {
        for (std::size_t k = m_capacity / 4; k > 0; --k) {
            evictOldest();
        }
    }
    // The newest entry stays even when it alone passes the budget.
    while (m_bytes > m_byteBudget && m_order.size() - m_orderStart > 1) {
        evictOldest();
    }
    // Evicted keys stay at the front of the list until they make up at least half of it, and are
    // then erased in one go. Erasing on each eviction would shift the whole list every time.
    if (m_orderStart > 0 && m_orderStart * 2 >= m_order.size()) {
        m_order.erase(m_order.begin(), m_order.begin() + static_cast<std::ptrdiff_t>(m_orderStart));
        m_orderStart = 0;
    }
}

std::size_t MarkdownParser::cachedCount() const {
    const std::lock_guard guard(m_lock);
    return m_cache.size();
}

std::size_t MarkdownParser::cachedBytes() const {
    const std::lock_guard guard(m_lock);
    return m_bytes;
}

// The four members describe one state: a leftover m_orderStart would point past the emptied list,
// and a leftover m_bytes would force needless evictions. The count of parsed chunks is not reset.
void MarkdownParser::clearCache() {
    const std::lock_guard guard(m_lock);
    m_cache.clear();
    m_order.clear();
    m_orderStart = 0;
    m_bytes = 0;
}

// Gives the same cuts as chunks would on valid text, without parsing, repairing or caching.
std::vector<std::string> MarkdownParser::split(std::string_view text) {
    std::vector<std::string> out;
    for (const Span &span : chunkSpans(text)) {
        out.emplace_back(text.substr(span.begin, span.end - span.begin));
    }
    return out;
}

std::vector<MarkdownParser::Span> MarkdownParser::chunkSpans(std::string_view text) {
    std::vector<Span> out;
    // The chunk being gathered: its lines are contiguous in the text.
    std::optional<Span> open;
    // Closes the chunk and drops it when it holds nothing but whitespace. The end lies before the
    // last line feed, so a chunk does not carry the line end that follows it.
    const auto flush = [&] {
        if (open &&
            !core::text::trimmed(text.substr(open->begin, open->end - open->begin)).empty()) {
            out.push_back(*open);
        }
        open.reset();
    };
    // The fresh flag is taken from the chunk's first line only; later lines just move the end,
    // which also takes in the line feeds between them.
    const auto push = [&](std::size_t begin, std::size_t end, bool fresh) {
        if (open) {
            open->end = end;
        } else {
            open = Span{begin, end, fresh};
        }
    };

    struct Fence {
        char character;
        std::size_t length;
    };
    std::optional<Fence> fence;
    bool displayMath = false;
    bool lastBlank = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t newline = text.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        const std::string_view line = text.substr(start, end - start);
        // A line of spaces alone has no first other character; the minimum turns that into the
        // line's length and leaves an empty body.
        const std::size_t indentation = std::min(line.find_first_not_of(' '), line.size());
        const std::string_view body = line.substr(indentation);

        if (fence) {
            push(start, end, false);
            // A closing line needs at least as many fence characters as the opening one and
            // nothing else but spaces. After "```", the line "````" closes and "``` x" does not.
            // Until then blank lines are kept in the chunk.
            if (runLength(body, 0, fence->character) >= fence->length &&
                body.find_first_not_of(std::string{fence->character, ' '}) ==
                    std::string_view::npos) {
                fence.reset();
            }
        } else if (!body.empty() && (body.front() == '`' || body.front() == '~') &&
                   runLength(body, 0, body.front()) >= 3 && indentation < 4) {
            // A blank line outside a formula has already ended the chunk, so this applies when the
            // blank line was kept inside an open one. The fence then starts a chunk that is not
            // fresh, because displayMath is still set.
            if (open && lastBlank) {
                flush();
            }
            push(start, end, !displayMath);
            fence = Fence{body.front(), runLength(body, 0, body.front())};
        } else {
            // Follows whether a display formula is open after this line. An odd number of "$$"
            // flips the state, so "$$x$$" on one line leaves it alone. A line that starts with
            // "\[" opens unless "\]" stands on it too, and a "\]" on another line closes.
            bool flag = displayMath;
            std::size_t dollars = 0;
            for (std::size_t at = line.find("$$"); at != std::string_view::npos;
                 at = line.find("$$", at + 2)) {
                ++dollars;
            }
            if (dollars % 2 == 1) {
                flag = !flag;
            }
            const bool closes = line.find("\\]") != std::string_view::npos;
            if (body.starts_with("\\[")) {
                if (!closes) {
                    flag = true;
                }
            } else if (closes) {
                flag = false;
            }
            // A blank line ends the chunk unless a formula is open, so a formula with blank lines
            // in it reaches the parser whole. The fresh flag uses the state before this line: a
            // line that opens a formula is still a valid place to resume.
            if (!isBlank(line) || flag) {
                push(start, end, !displayMath);
                displayMath = flag;
            } else {
                flush();
                displayMath = false;
            }
        }
        lastBlank = isBlank(line);
        if (newline == std::string_view::npos) {
            break;
        }
        start = newline + 1;
    }
    flush();
    return out;
}

// Replaces math by placeholders before cmark runs, which would otherwise read "_", "*" and
// backslashes in a formula as Markdown. Code is copied as it stands, so dollars in it are no math.
// The scan goes once from left to right, and what is neither is copied over.
MarkdownParser::Protected MarkdownParser::protectMath(std::string_view text) {
    Protected out;
    out.text.reserve(text.size());
    // For "$$x$$" at position 0 the closer is at 3: the inner text is "x", the raw text is the
    // whole of it and the scan goes on at 5. The index is written before the span is added, so the
    // list's size is the number the new span will get.
    const auto addSpan = [&](std::size_t open, std::size_t openLength, std::size_t close,
                             std::size_t closeLength, bool display) {
        const std::string_view inner = text.substr(open + openLength, close - open - openLength);
        out.text += placeholderOpen;
        // A 64-bit number has at most 20 decimal digits, so the conversion cannot run out of room.
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, out.math.size());
        out.text.append(digits, result.ptr);
        out.text += placeholderClose;
        out.math.push_back({std::string(core::text::trimmed(inner)), display,
                            std::string(text.substr(open, close + closeLength - open))});
        return close + closeLength;
    };

    // Where a search for each bracket's closer found none. Such a closer begins with a backslash,
    // so a search passes over nothing and fails from every later place too: it is not repeated,
    // and a text of unclosed openers reads in linear time.
    std::size_t noDisplayCloserFrom = std::string_view::npos;
    std::size_t noInlineCloserFrom = std::string_view::npos;
    bool lineStart = true;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (lineStart) {
            lineStart = false;
            const std::size_t spaces = runLength(text, i, ' ');
            const std::size_t at = i + spaces;
            // Four or more spaces make indented code and not a fence, so such a line is read like
            // other text.
            if (spaces <= 3 && at < text.size() && (text[at] == '`' || text[at] == '~')) {
                const char fenceChar = text[at];
                const std::size_t run = runLength(text, at, fenceChar);
                if (run >= 3) {
                    std::size_t lineEnd = text.find('\n', at);
                    std::size_t end = text.size();
                    while (lineEnd != std::string_view::npos) {
                        const std::size_t next = lineEnd + 1;
                        const std::size_t lead = next + runLength(text, next, ' ');
                        const std::size_t nextEnd = text.find('\n', next);
                        if (runLength(text, lead, fenceChar) >= run) {
                            // The fence's copy stops before the line feed, which the loop then
                            // handles as a normal character and so marks the next line's start.
                            // Without a closing line the rest of the text is code.
                            end = nextEnd == std::string_view::npos ? text.size() : nextEnd;
                            break;
                        }
                        lineEnd = nextEnd;
                    }
                    out.text += text.substr(i, end - i);
                    i = end;
                    continue;
                }
            }
        }
        // A code span ends at a run of exactly as many backticks, so "``a`b``" passes over the
        // single one. When none matches, just the opening run is copied and math after it is still
        // found.
        if (c == '`') {
            const std::size_t n = runLength(text, i, '`');
            std::size_t j = i + n;
            std::optional<std::size_t> close;
            while (j < text.size()) {
                if (text[j] == '`') {
                    const std::size_t m = runLength(text, j, '`');
                    if (m == n) {
                        close = j;
                        break;
                    }
                    j += m;
                } else {
                    ++j;
                }
            }
            const std::size_t end = close ? *close + n : i + n;
            out.text += text.substr(i, end - i);
            i = end;
            continue;
        }
        if (c == '\\') {
            if (i + 1 < text.size() && (text[i + 1] == '[' || text[i + 1] == '(')) {
                const bool display = text[i + 1] == '[';
                const std::string_view closer = display ? "\\]" : "\\)";
                std::size_t &noCloserFrom = display ? noDisplayCloserFrom : noInlineCloserFrom;
                if (i + 2 < noCloserFrom) {
                    if (const auto close = find(text, closer, i + 2, false)) {
                        i = addSpan(i, 2, *close, 2, display);
                        continue;
                    }
                    noCloserFrom = i + 2;
                }
            }
            // A backslash and the character after it are copied as a pair, so an escaped dollar or
            // backtick opens nothing. After an escaped line feed the next position is a line
            // start, or a fence there would be missed.
            const std::size_t length = i + 1 < text.size() ? 1 + scalarLength(text, i + 1) : 1;
            out.text += text.substr(i, length);
            lineStart = length == 2 && text[i + 1] == '\n';
            i += length;
            continue;
        }
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '$') {
            if (const auto close = find(text, "$$", i + 2, false)) {
                i = addSpan(i, 2, *close, 2, true);
                continue;
            }
            // Without a closer just one dollar is copied, and the second gets its own turn: "$$a$"
            // gives a plain dollar followed by the inline formula "a".
            out.text += '$';
            ++i;
            continue;
        }
        if (c == '$' && i + 1 < text.size()) {
            // Tells inline math from prices. The closer must be on the same line, with no
            // whitespace just inside the dollars and no numeric character just outside. In "$5 and
            // $10" a space stands before the second dollar, so both remain text.
            const auto close = find(text, "$", i + 1, true);
            bool accepted = close.has_value() && !isWhite(scalarAt(text, i + 1));
            if (accepted) {
                const std::string_view content = text.substr(i + 1, *close - i - 1);
                accepted = !content.empty() && !isWhite(scalarBefore(text, *close)) &&
                           (*close + 1 >= text.size() || !isNumeric(scalarAt(text, *close + 1))) &&
                           (i == 0 || !isNumeric(scalarBefore(text, i)));
                // Content that starts with a number needs an operator character or must have no
                // space. "$2 + 3$" and "$5x$" are accepted, while "$5 or 6$" stays text.
                if (accepted && isNumeric(scalarAt(content, 0))) {
                    accepted = content.find_first_of("\\^_{}=+*/<>") != std::string_view::npos ||
                               content.find(' ') == std::string_view::npos;
                }
            }
            if (accepted) {
                i = addSpan(i, 1, *close, 1, false);
                continue;
            }
        }
        out.text += c;
        lineStart = c == '\n';
        ++i;
    }
    return out;
}

// ---- LinkPolicy ----

namespace LinkPolicy {

namespace {
// What lies outside the URI syntax, percent-encoded; controls are left to fail the parse.
std::string encodedOutsideSyntax(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto isHexDigit = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A percent sign before two hex digits is taken as already encoded and kept, so "%20" is
        // not encoded twice. In "100%" it becomes "%25".
        const bool badPercent = byte == '%' && !(i + 2 < text.size() && isHexDigit(text[i + 1]) &&
                                                 isHexDigit(text[i + 2]));
        if (byte >= 0x80 || byte == ' ' || badPercent ||
            std::string_view("\"<>\\^`{|}").find(static_cast<char>(byte)) !=
                std::string_view::npos) {
            // Works byte by byte, so a character of several bytes gives several groups: é is C3 A9
            // and becomes "%C3%A9".
            out += '%';
            out += hex[byte >> 4U];
            out += hex[byte & 0xFU];
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}
} // namespace

// Gives a URL for mailto, and for http and https with a host that is not empty. Other schemes and
// links without a scheme, such as relative paths, give nothing. Spaces and tabs around the target
// are removed before encoding, or they would become "%20".
std::optional<core::URL> safeURL(std::string_view raw) {
    const std::size_t first = raw.find_first_not_of(" \t");
    const std::string_view text = first == std::string_view::npos
                                      ? std::string_view()
                                      : raw.substr(first, raw.find_last_not_of(" \t") - first + 1);
    auto url = core::URL::parse(encodedOutsideSyntax(text));
    if (!url || !url->scheme()) {
        return std::nullopt;
    }
    // Lowercased first because schemes ignore case, so "HTTPS" is accepted like "https".
    const std::string scheme = core::text::lowercased(*url->scheme());
    if (scheme == "mailto") {
        return url;
    }
    if ((scheme == "http" || scheme == "https") && url->host() && !url->host()->empty()) {
        return url;
    }
    return std::nullopt;
}

} // namespace LinkPolicy

} // namespace zorva::ui
