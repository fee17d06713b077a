/*
 * Splits words into token ids by byte pair encoding. The constructor checks the vocabulary and
 * turns the merge list into a table from id pairs to rank and result. tokenize answers from a
 * sharded cache where it can and otherwise calls merge, which maps characters to ids through
 * appendCharacter and then joins neighbours in rank order. After construction only the cache
 * changes, and each of its shards is used under its own lock.
 */
#include "ZorvaLocal/Runtime/Text/BPEModel.hpp"

#include "ZorvaLocal/Runtime/Text/TokenizerError.hpp"
#include "ZorvaLocal/Runtime/Text/UTF8.hpp"

#include <queue>

#include <fmt/format.h>

namespace zorva::local {

namespace {

// Packs both ids into one key, so (1, 2) becomes 0x100000002. Going through uint32 keeps a
// negative b from filling the upper half with sign bits.
std::uint64_t pairKey(std::int32_t a, std::int32_t b) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
           static_cast<std::uint32_t>(b);
}

TokenizerError malformed(std::string message) {
    return {TokenizerError::Kind::malformed, std::move(message)};
}

} // namespace

BPEModel::BPEModel(Options options, std::vector<std::pair<std::string, std::int64_t>> vocabulary,
                   const std::vector<std::pair<std::string, std::string>> &merges)
    : m_options(std::move(options)) {
    // Starting at -1 gives an empty vocabulary an id limit of 0.
    std::int64_t largest = -1;
    for (const auto &entry : vocabulary) {
        if (entry.second < 0 || entry.second > maxID) {
            throw malformed("The tokenizer's vocabulary has a token id out of range.");
        }
        largest = std::max(largest, entry.second);
    }
    m_idLimit = static_cast<std::size_t>(largest + 1);
    m_ids.reserve(vocabulary.size());
    m_tokens.reserve(vocabulary.size());
    for (auto &[token, id] : vocabulary) {
        // The text stays in the map of ids, whose keys never move.
        const auto entry = m_ids.emplace(std::move(token), static_cast<std::int32_t>(id)).first;
        // If two tokens share an id, the later text wins here while both still encode to it. If a
        // text is listed twice, its first id is kept for encoding.
        m_tokens.insert_or_assign(static_cast<std::int32_t>(id), &entry->first);
    }
    m_merges.reserve(merges.size());
    // Ranks follow list order and each is used once, so a rank identifies its pair; merge() relies
    // on this to spot outdated candidates.
    std::uint32_t rank = 0;
    for (const auto &[left, right] : merges) {
        const auto a = tokenToID(left);
        const auto b = tokenToID(right);
        const auto merged = tokenToID(left + right);
        if (!a || !b || !merged) {
            throw malformed("The tokenizer's merge list names a token that is not in its "
                            "vocabulary.");
        }
        // A repeated pair keeps its first (highest-priority) rank.
        m_merges.emplace(pairKey(*a, *b), Merge{rank++, *merged});
    }
    if (m_options.unknownToken) {
        m_unknownID = tokenToID(*m_options.unknownToken);
        if (!m_unknownID) {
            throw malformed("The tokenizer's unknown token is not in its vocabulary.");
        }
    }
    if (m_options.byteFallback) {
        m_hasAllBytes = true;
        for (int b = 0; b < 256; ++b) {
            // The byte 10, for example, is looked up as "<0x0A>"; -1 marks a byte without a token.
            const auto id = tokenToID(fmt::format("<0x{:02X}>", b));
            m_byteIDs[b] = id.value_or(-1);
            m_hasAllBytes = m_hasAllBytes && id.has_value();
        }
    }
}

std::optional<std::int32_t> BPEModel::tokenToID(std::string_view token) const {
    const auto found = m_ids.find(token);
    return found == m_ids.end() ? std::nullopt : std::optional(found->second);
}

const std::string *BPEModel::idToToken(std::int32_t id) const {
    const auto found = m_tokens.find(id);
    return found == m_tokens.end() ? nullptr : found->second;
}

// Tries the character's own token, then its bytes, then the unknown token. The flag carries over
// between calls so that, with fuseUnknown, a run of unknown characters yields a single id.
void BPEModel::appendCharacter(std::string_view character, std::vector<std::int32_t> &symbols,
                               bool &lastWasUnknown) const {
    if (const auto id = tokenToID(character)) {
        symbols.push_back(*id);
        lastWasUnknown = false;
        return;
    }
    if (m_options.byteFallback) {
        bool all = true;
        for (const char c : character) {
            all = all && m_byteIDs[static_cast<unsigned char>(c)] >= 0;
        }
        // Bytes are used all or none: "é" becomes the tokens for C3 and A9, but if either is
        // missing the character is treated as unknown.
        if (all) {
            for (const char c : character) {
                symbols.push_back(m_byteIDs[static_cast<unsigned char>(c)]);
            }
            lastWasUnknown = false;
            return;
        }
    }
    if (!m_unknownID) {
        return; // as the format defines it: a character without a token is dropped
    }
    if (!(m_options.fuseUnknown && lastWasUnknown)) {
        symbols.push_back(*m_unknownID);
    }
    lastWasUnknown = true;
}

void BPEModel::tokenize(std::string_view word, std::vector<std::int32_t> &out) const {
    if (word.empty()) {
        return;
    }
    // A word that is not itself a token goes on to the normal merging.
    if (m_options.ignoreMerges) {
        if (const auto id = tokenToID(word)) {
            out.push_back(*id);
            return;
        }
    }
    if (word.size() > cachedWordBytes) {
        merge(word, out);
        return;
    }
    auto &shard = m_cache[StringHash{}(word) % cacheShards];
    {
        const std::lock_guard guard(shard.lock);
        if (const auto found = shard.words.find(word); found != shard.words.end()) {
            out.insert(out.end(), found->second.begin(), found->second.end());
            return;
        }
    }
    // `out` may already hold ids of earlier words, so just the part added from here on is cached.
    // The lock is not held while merging; two threads may compute the same word, but they get
    // equal results and the second emplace changes nothing.
    const std::size_t start = out.size();
    merge(word, out);
    const std::lock_guard guard(shard.lock);
    // Emptying a full shard bounds the memory without tracking which words were used last.
    if (shard.words.size() >= cacheEntriesPerShard) {
        shard.words.clear();
    }
    shard.words.emplace(
        std::string(word),
        std::vector<std::int32_t>(out.begin() + static_cast<std::ptrdiff_t>(start), out.end()));
}

// Applies the lowest-ranked merge first, wherever it stands in the word. Given merges b+c, a+b and
// a+bc in that order, "abc" first becomes a, bc; the queued a+b no longer matches and is skipped,
// and a+bc then gives abc.
void BPEModel::merge(std::string_view word, std::vector<std::int32_t> &out) const {
    std::vector<std::int32_t> ids;
    ids.reserve(word.size());
    bool lastWasUnknown = false;
    for (std::size_t at = 0; at < word.size();) {
        const std::size_t start = at;
        (void)utf8::next(word, at);
        appendCharacter(word.substr(start, at - start), ids, lastWasUnknown);
    }
    // Nothing can merge, and the final loop, which reads slot 0 without a test, needs at least one
    // symbol.
    if (ids.size() < 2) {
        out.insert(out.end(), ids.begin(), ids.end());
        return;
    }

    // Symbols in a linked list; candidate merges in a heap ordered by rank, then position.
    const auto count = static_cast<std::int32_t>(ids.size());
    std::vector<std::int32_t> previous(ids.size());
    std::vector<std::int32_t> following(ids.size());
    std::vector<bool> alive(ids.size(), true);
    for (std::int32_t i = 0; i < count; ++i) {
        previous[static_cast<std::size_t>(i)] = i - 1;
        following[static_cast<std::size_t>(i)] = i + 1 < count ? i + 1 : -1;
    }
    struct Candidate {
        std::uint32_t rank;
        std::int32_t position;
        std::int32_t result;
        // With std::greater this puts the lowest rank on top and the leftmost position first on a
        // tie, so "aaa" with the merge a+a becomes aa, a.
        bool operator>(const Candidate &other) const {
            return rank != other.rank ? rank > other.rank : position > other.position;
        }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> heap;
    const auto consider = [&](std::int32_t left) {
        if (left < 0) {
            return;
        }
        const std::int32_t right = following[static_cast<std::size_t>(left)];
        if (right < 0) {
            return;
        }
        const auto merge = m_merges.find(
            pairKey(ids[static_cast<std::size_t>(left)], ids[static_cast<std::size_t>(right)]));
        if (merge != m_merges.end()) {
            heap.push({merge->second.rank, left, merge->second.result});
        }
    };
    for (std::int32_t i = 0; i + 1 < count; ++i) {
        consider(i);
    }
    while (!heap.empty()) {
        const Candidate top = heap.top();
        heap.pop();
        const auto left = static_cast<std::size_t>(top.position);
        // The slot was absorbed by its left neighbour, or it has become the last symbol.
        if (!alive[left] || following[left] < 0) {
            continue;
        }
        const auto right = static_cast<std::size_t>(following[left]);
        const auto merge = m_merges.find(pairKey(ids[left], ids[right]));
        if (merge == m_merges.end() || merge->second.rank != top.rank) {
            continue; // stale: one side changed since this candidate was pushed
        }
        // The result takes over the left slot and the right one is unlinked, so positions already
        // in the heap keep their meaning.
        ids[left] = top.result;
        alive[right] = false;
        following[left] = following[right];
        if (following[right] >= 0) {
            previous[static_cast<std::size_t>(following[right])] = top.position;
        }
        // Only the pairs on either side of the new symbol have changed, so these two are the only
        // new candidates; the links must be updated before this.
        consider(previous[left]);
        consider(top.position);
    }
    // Slot 0 has no left neighbour to absorb it, so the list still starts there.
    for (std::int32_t i = 0; i >= 0; i = following[static_cast<std::size_t>(i)]) {
        out.push_back(ids[static_cast<std::size_t>(i)]);
    }
}

} // namespace zorva::local
