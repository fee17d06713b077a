#pragma once

#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaUI/Markdown/MarkdownModel.hpp"

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct cmark_node;

namespace zorva::ui {

// One formula cut out of message text before Markdown parsing.
struct MathSpan {
    std::string tex;
    bool display = false;
    std::string raw;

    static constexpr auto fields() {
        return std::tuple{field("tex", &MathSpan::tex), field("display", &MathSpan::display),
                          field("raw", &MathSpan::raw)};
    }
    friend bool operator==(const MathSpan &a, const MathSpan &b) { return core::equalFields(a, b); }
};

// Cuts message text into chunks at blank lines and parses each chunk once: results are cached by
// the chunk's text, so a streaming answer re-parses only the chunk that grew. Safe from any
// thread; the lock is never held across a parse.
class MarkdownParser {
public:
    // Blocks nest at most this deep, and inline runs at most this deep within a block; deeper
    // content becomes text at the last level.
    static constexpr int maxDepth = 32;
    // A table line with more cells, or a table with more cells (lines times widest line), parses
    // its chunk without tables.
    static constexpr std::size_t maxTableCellsPerLine = 128;
    static constexpr std::size_t maxTableCells = 100'000;
    static constexpr std::size_t defaultByteBudget = 64U << 20U;

    struct Protected {
        std::string text;
        std::vector<MathSpan> math;
    };

    // The node-to-model conversion for one protected text.
    class Converter {
    public:
        explicit Converter(const std::vector<MathSpan> &math)
            : m_math(math) {}

        [[nodiscard]] std::vector<MDBlock> block(cmark_node *node, int depth = 0) const;
        [[nodiscard]] MDInlines inlines(cmark_node *node, int depth = 0) const;
        [[nodiscard]] MDInlines inline_(cmark_node *node, int depth) const;
        // The node's children converted in order and concatenated.
        [[nodiscard]] std::vector<MDBlock> children(cmark_node *node, int depth) const;
        [[nodiscard]] std::vector<MDListItem> items(cmark_node *list, int depth) const;
        // Every placeholder back to its formula as written.
        [[nodiscard]] std::string restore(std::string_view text) const;
        // Literal parts as text runs, placeholders as math runs.
        [[nodiscard]] MDInlines splitText(std::string_view text) const;
        [[nodiscard]] static MDInlines trimmed(MDInlines runs);

    private:
        const std::vector<MathSpan> &m_math;
    };

    explicit MarkdownParser(std::size_t capacity, std::size_t byteBudget = defaultByteBudget);
    MarkdownParser(const MarkdownParser &) = delete;
    MarkdownParser &operator=(const MarkdownParser &) = delete;

    static MarkdownParser &shared();

    [[nodiscard]] std::vector<MDChunk> chunks(std::string_view text);

    // Where the chunks of a text can be cut again once it grows at its end: the byte offset of
    // a chunk that begins outside any fence or formula, and that chunk's id.
    struct Resume {
        std::size_t offset = 0;
        int id = 0;
        friend bool operator==(const Resume &, const Resume &) = default;
    };
    struct Tail {
        std::vector<MDChunk> chunks;
        // The last such chunk; absent when the text needed repair.
        std::optional<Resume> resume;
    };
    // The chunks of `text` from `from` on, numbered from `firstID`: the same as the tail of
    // `chunks(text)` when `from` and `firstID` are a resume point an earlier call answered for
    // a text that this one extends (0 and 0 are always one).
    [[nodiscard]] Tail chunks(std::string_view text, std::size_t from, int firstID);
    // The whole text as one document, uncached.
    [[nodiscard]] static std::vector<MDBlock> parse(std::string_view text);
    [[nodiscard]] static std::vector<std::string> split(std::string_view text);
    [[nodiscard]] static Protected protectMath(std::string_view text);

    // Message text with ill-formed UTF-8 and NUL replaced by U+FFFD.
    [[nodiscard]] static std::string repaired(std::string_view text);

    [[nodiscard]] std::size_t cachedCount() const;
    [[nodiscard]] std::size_t cachedBytes() const;
    // Drops every cached chunk, so the next texts are parsed afresh.
    void clearCache();

private:
    // Reads the parse count; the benchmarks define it.
    friend struct MarkdownParserProbe;

    // A chunk's bytes in the text; `fresh` when it begins where a new text would.
    struct Span {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool fresh = false;
    };
    [[nodiscard]] static std::vector<Span> chunkSpans(std::string_view text);
    [[nodiscard]] static std::vector<MDBlock> parseChunk(std::string_view source);
    void store(const std::string &source, const std::vector<MDBlock> &blocks);

    mutable std::mutex m_lock;
    std::map<std::string, std::vector<MDBlock>, std::less<>> m_cache;
    std::vector<std::string> m_order; // oldest first
    std::size_t m_orderStart = 0;     // evicted keys before this index
    std::size_t m_bytes = 0;
    const std::size_t m_capacity;
    const std::size_t m_byteBudget;
    std::atomic<std::size_t> m_parsed = 0; // chunks parsed by `chunks`, cache misses
};

namespace LinkPolicy {
// The URL when its target may be opened: http(s) with a host, or mailto.
[[nodiscard]] std::optional<core::URL> safeURL(std::string_view raw);
} // namespace LinkPolicy

} // namespace zorva::ui
