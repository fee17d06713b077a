#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorva::local {

// A byte-pair-encoding vocabulary with its ranked merges: turns one pre-tokenized word into ids.
class BPEModel {
public:
    struct Options {
        std::optional<std::string> unknownToken;
        bool fuseUnknown = false;
        bool byteFallback = false;
        bool ignoreMerges = false;
    };

    // Fails (TokenizerError) when a merge or the unknown token names a token not in the
    // vocabulary, or when an id is out of range.
    BPEModel(Options options, std::vector<std::pair<std::string, std::int64_t>> vocabulary,
             const std::vector<std::pair<std::string, std::string>> &merges);

    // Appends the ids of one word.
    void tokenize(std::string_view word, std::vector<std::int32_t> &out) const;

    [[nodiscard]] std::optional<std::int32_t> tokenToID(std::string_view token) const;
    [[nodiscard]] const std::string *idToToken(std::int32_t id) const;
    // One more than the largest id of the vocabulary.
    [[nodiscard]] std::size_t idLimit() const noexcept { return m_idLimit; }

    // Ids above this are refused: a vocabulary cannot make the table grow without bound.
    static constexpr std::int64_t maxID = (std::int64_t{1} << 24) - 1;

private:
    struct Merge {
        std::uint32_t rank;
        std::int32_t result;
    };
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };

    void merge(std::string_view word, std::vector<std::int32_t> &out) const;
    void appendCharacter(std::string_view character, std::vector<std::int32_t> &symbols,
                         bool &lastWasUnknown) const;

    Options m_options;
    std::unordered_map<std::string, std::int32_t, StringHash, std::equal_to<>> m_ids;
    // Sized by the ids present, not by the largest: one far id costs one entry.
    std::unordered_map<std::int32_t, const std::string *> m_tokens;
    std::size_t m_idLimit = 0;
    std::unordered_map<std::uint64_t, Merge> m_merges;
    std::optional<std::int32_t> m_unknownID;
    std::int32_t m_byteIDs[256] = {};
    bool m_hasAllBytes = false;

    // Words seen before and their ids: most text repeats its words. Sharded so that threads
    // encoding at once rarely wait on each other; each shard is bounded.
    struct CacheShard {
        std::mutex lock;
        std::unordered_map<std::string, std::vector<std::int32_t>, StringHash, std::equal_to<>>
            words;
    };
    static constexpr std::size_t cacheShards = 16;
    static constexpr std::size_t cacheEntriesPerShard = 8192;
    static constexpr std::size_t cachedWordBytes = 64;
    mutable std::array<CacheShard, cacheShards> m_cache;
};

} // namespace zorva::local
