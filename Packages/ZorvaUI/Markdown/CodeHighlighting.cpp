/*
 * Turns code into coloured runs and keeps the results in one cache shared by the whole process, so
 * that showing a block again costs a lookup. On a miss, the newest entries are searched for the
 * longest shared start; its line starts go to SyntaxHighlighter::resume, and splice joins the part
 * of its runs still valid to the newly lexed tokens. The lock covers the lookup and the insertion
 * but not the lexing between them, so two threads may colour the same code at once: the first to
 * insert fills the cache, and the other returns its own runs.
 */
#include "ZorvaUI/Markdown/CodeHighlighting.hpp"

#include "ZorvaUI/Markdown/SyntaxHighlighter.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace zorva::ui {
namespace {

constexpr design::DynamicColor attributeColor{0x8A5A2B, 0xD9A066};

// Plain text and punctuation give no colour, which leaves them in the text's own.
std::optional<design::DynamicColor> colorOf(TokenKind kind) {
    using design::ZorvaColor;
    switch (kind) {
    case TokenKind::keyword:
        return ZorvaColor::codeKeyword;
    case TokenKind::string:
        return ZorvaColor::codeString;
    case TokenKind::comment:
        return ZorvaColor::textTertiary;
    case TokenKind::number:
        return ZorvaColor::codeNumber;
    case TokenKind::type:
        return ZorvaColor::codeType;
    case TokenKind::function:
        return ZorvaColor::violet;
    case TokenKind::attribute:
        return attributeColor;
    case TokenKind::plain:
    case TokenKind::punctuation:
        break;
    }
    return std::nullopt;
}

// The language as written (empty when missing) and the code itself.
using Key = std::pair<std::string, std::string>;

// The colouring, and the lexer's state at its line starts so that longer code resumes there.
struct Entry {
    std::shared_ptr<const ColouredCode> runs;
    std::shared_ptr<const SyntaxHighlighter::LineStarts> lines;
};

// How many of the newest entries a miss looks through for a prefix of its code.
constexpr std::size_t resumeCandidates = 8;

struct Cache {
    std::mutex lock;
    std::map<Key, Entry> entries;
    std::deque<Key> order; // oldest first
    std::size_t bytes = 0;
};

Cache &cache() {
    static Cache instance;
    return instance;
}

// Computed at insertion and again at eviction, so both calls must give the same figure or the
// running total drifts. They do, because a cached entry is not changed. A 3-byte language with
// 1000 bytes of code counts 2 * 1003 + 128 = 2134, plus its line starts.
std::size_t entryBytes(const Key &key, const Entry &entry) {
    // The key's texts, about as much again for the runs, and the line starts.
    return 2 * (key.first.size() + key.second.size()) + 128 +
           entry.lines->size() * sizeof(SyntaxHighlighter::LineStart);
}

// Counts bytes, not characters. The end is clamped to the shorter text because std::mismatch
// checks only the first range's end.
std::size_t commonPrefix(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    return static_cast<std::size_t>(
        std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin()).first -
        a.begin());
}

// The earlier colouring cut at `resumed.from`, followed by the resumed tokens.
Entry splice(const Entry *earlier, SyntaxHighlighter::Resumed resumed) {
    auto runs = std::make_shared<ColouredCode>();
    if (earlier != nullptr && resumed.from > 0) {
        std::size_t offset = 0;
        for (const CodeRun &run : *earlier->runs) {
            if (offset >= resumed.from) {
                break;
            }
            // With runs of 4 and 6 bytes and a resume at 7, the first is kept whole and the second
            // is cut to 7 - 4 = 3 bytes.
            const std::size_t end = offset + run.text.size();
            runs->push_back(end <= resumed.from
                                ? run
                                : CodeRun{run.text.substr(0, resumed.from - offset), run.color});
            offset = end;
        }
    }
    for (std::size_t t = 0; t < resumed.tokens.size(); ++t) {
        CodeToken &token = resumed.tokens[t];
        // A run ending at a line start without colour is a plain run.
        const bool joins =
            t == 0 && !runs->empty() &&
            (resumed.continues || (token.kind == TokenKind::plain && !runs->back().color));
        // Only the first token can join; it then takes the colour of the run before it, whatever
        // its own kind.
        if (joins) {
            runs->back().text += token.text;
        } else {
            runs->push_back({std::move(token.text), colorOf(token.kind)});
        }
    }
    return {std::move(runs),
            std::make_shared<const SyntaxHighlighter::LineStarts>(std::move(resumed.lines))};
}

} // namespace

std::shared_ptr<const ColouredCode>
CodeHighlighting::attributed(std::string_view code, const std::optional<std::string> &language) {
    Key key{language.value_or(""), std::string(code)};
    Cache &c = cache();
    // A copy, not a pointer into the map: its shared pointers keep the runs and line starts alive
    // if another thread evicts the entry while this one lexes.
    std::optional<Entry> earlier;
    std::size_t common = 0;
    {
        const std::lock_guard guard(c.lock);
        if (const auto hit = c.entries.find(key); hit != c.entries.end()) {
            return hit->second.runs;
        }
        // A growing block resumes from the newest colouring of its start.
        const std::size_t look = std::min(c.order.size(), resumeCandidates);
        for (auto k = c.order.rbegin(); k != c.order.rbegin() + static_cast<std::ptrdiff_t>(look);
             ++k) {
            if (k->first != key.first) {
                continue;
            }
            const std::size_t shared = commonPrefix(k->second, key.second);
            // Strictly longer, so on a tie the newer entry stays, and one that shares nothing is
            // not picked.
            if (shared > common) {
                common = shared;
                earlier = c.entries.at(*k);
            }
        }
    }
    Entry entry = splice(
        earlier ? &*earlier : nullptr,
        SyntaxHighlighter::resume(
            code, language, earlier ? *earlier->lines : SyntaxHighlighter::LineStarts{}, common));
    const std::lock_guard guard(c.lock);
    // The key is copied here because it is still needed for the size and is moved into the order
    // last.
    if (c.entries.emplace(key, entry).second) {
        c.bytes += entryBytes(key, entry);
        c.order.push_back(std::move(key));
        // The newest entry stays even when it alone exceeds the budget. Hits do not touch the
        // order, so eviction goes by age of insertion, not by last use.
        while (c.order.size() > 1 && (c.order.size() > countLimit || c.bytes > byteBudget)) {
            const auto oldest = c.entries.find(c.order.front());
            // The size is taken before the erase, which ends the life of the key and entry it is
            // computed from.
            c.bytes -= entryBytes(oldest->first, oldest->second);
            c.entries.erase(oldest);
            c.order.pop_front();
        }
    }
    return entry.runs;
}

ColouredCode CodeHighlighting::coloured(std::string_view code,
                                        const std::optional<std::string> &language) {
    return std::move(*splice(nullptr, SyntaxHighlighter::resume(code, language, {}, 0)).runs);
}

std::size_t CodeHighlighting::cachedCount() {
    const std::lock_guard guard(cache().lock);
    return cache().entries.size();
}

std::size_t CodeHighlighting::cachedBytes() {
    const std::lock_guard guard(cache().lock);
    return cache().bytes;
}

} // namespace zorva::ui
