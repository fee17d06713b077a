#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zorva::core {

// Finds what a text quotes of secret keys: any run of `shortestRun` or more of a key's
// characters, whole, cut at either end, or with a middle elided by "*", "\u2026", "\u2022" or
// dots, and masks it with "•••". It keeps no key text: only keyed hashes of a key's pieces, with
// a key of its own drawn at random. Safe to call from any thread.
class KeyMask {
public:
    static constexpr std::size_t shortestRun = 8;
    // Longer than any key a provider issues: a paste that long is held by no mask, which would
    // take seconds to hash its pieces.
    static constexpr std::size_t longestKey = 64 * 1024;

    KeyMask();
    ~KeyMask();
    KeyMask(const KeyMask &) = delete;
    KeyMask &operator=(const KeyMask &) = delete;

    // Adds the key's pieces; a key shorter than `shortestRun` bytes or longer than `longestKey`,
    // or one held already, adds nothing.
    void hold(std::string_view key);
    [[nodiscard]] bool empty() const;

    // The text with every run of a held key replaced by "•••"; a text without one comes back
    // byte for byte. Masks fall on character boundaries.
    [[nodiscard]] std::string mask(std::string_view text) const;

private:
    // Where a piece of a key can stand: the earliest end and the latest start among its
    // occurrences, so that two pieces are known to follow each other in the key.
    struct Place {
        std::uint32_t earliestEnd;
        std::uint32_t latestStart;
    };
    // The pieces of one key up to `shortestRun` bytes long, by hash.
    using Pieces = std::unordered_map<std::uint64_t, Place>;

    [[nodiscard]] std::uint64_t hash(std::string_view bytes) const noexcept;
    void cover(std::string_view text, std::vector<bool> &covered) const;

    std::array<std::uint64_t, 2> m_salt{};
    mutable std::shared_mutex m_lock;
    std::unordered_set<std::uint64_t> m_keys;
    // Every key's runs of exactly `shortestRun` bytes.
    std::unordered_set<std::uint64_t> m_runs;
    std::vector<Pieces> m_pieces;
};

// The mask of every key the program holds: the credential stores add each key they read or
// keep, and the redactor applies it to everything it redacts.
[[nodiscard]] KeyMask &heldKeys();

} // namespace zorva::core
