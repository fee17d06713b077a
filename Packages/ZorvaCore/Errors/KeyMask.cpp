/*
 * Replaces parts of held keys found in a text with bullets. hold() stores salted hashes of a key's
 * short pieces instead of the key itself, and mask() hashes stretches of the text with the same
 * salt and looks them up. cover() flags the matching bytes, both for unbroken runs and for keys
 * shortened with an elision in the middle, and mask() then rewrites the flagged stretches. A
 * shared lock guards lookups and an exclusive one guards additions, so a key must be held before
 * the texts that may contain it are masked.
 */
#include "ZorvaCore/Errors/KeyMask.hpp"

#include <sys/random.h>

#include <algorithm>
#include <mutex>
#include <random>

namespace zorva::core {
namespace {

constexpr std::string_view maskText = "\u2022\u2022\u2022";

// The bit count must lie in 1 to 63: with 0 the right shift would be by 64, which is undefined for
// a 64-bit value.
std::uint64_t rotated(std::uint64_t value, int bits) noexcept {
    return (value << bits) | (value >> (64 - bits));
}

// SipHash-2-4 of the bytes under the 128-bit key.
std::uint64_t sipHash(const std::array<std::uint64_t, 2> &key, std::string_view bytes) noexcept {
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ key[0];
    std::uint64_t v1 = 0x646f72616e646f6dULL ^ key[1];
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ key[0];
    std::uint64_t v3 = 0x7465646279746573ULL ^ key[1];
    const auto round = [&] {
        v0 += v1;
        v1 = rotated(v1, 13) ^ v0;
        v0 = rotated(v0, 32);
        v2 += v3;
        v3 = rotated(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotated(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotated(v1, 17) ^ v2;
        v2 = rotated(v2, 32);
    };
    // Two rounds per message word are the 2 in SipHash-2-4; the four closing rounds are the 4.
    const auto absorb = [&](std::uint64_t word) {
        v3 ^= word;
        round();
        round();
        v0 ^= word;
    };
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            // Bytes are placed lowest first, whatever the machine's byte order. The cast to
            // unsigned char stops a byte of 0x80 or above from being sign-extended over the rest
            // of the word.
            word |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
        }
        absorb(word);
    }
    // The closing word holds the length modulo 256 in its top byte and the 0 to 7 leftover bytes
    // below it. It is absorbed even with nothing left over: 16 bytes give two full words and then
    // this one.
    std::uint64_t last = std::uint64_t{bytes.size() & 0xFFU} << 56;
    for (std::size_t i = 0; at + i < bytes.size(); ++i) {
        last |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    absorb(last);
    v2 ^= 0xFF;
    round();
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

std::array<std::uint64_t, 2> randomSalt() {
    std::array<std::uint64_t, 2> salt{};
    auto *bytes = reinterpret_cast<unsigned char *>(salt.data());
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped. An
    // error or an empty read ends it.
    while (filled < sizeof(salt)) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof(salt) - filled, 0);
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    // After an incomplete fill both words are drawn again from random_device, two 32-bit draws for
    // each.
    if (filled < sizeof(salt)) {
        std::random_device device;
        for (auto &word : salt) {
            word = (std::uint64_t{device()} << 32) ^ device();
        }
    }
    return salt;
}

// In UTF-8 the bytes after a character's first have the form 10xxxxxx.
bool isContinuation(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

// The length of the elision mark at `at` ("*", ".", "\u2026" or "\u2022"), 0 for none.
std::size_t elisionAt(std::string_view text, std::size_t at) noexcept {
    // The caller must pass a position inside the text, as this reads the byte unchecked. The other
    // two marks take three bytes each in UTF-8.
    if (text[at] == '*' || text[at] == '.') {
        return 1;
    }
    const std::string_view rest = text.substr(at);
    return rest.starts_with("\u2026") || rest.starts_with("\u2022") ? 3 : 0;
}

} // namespace

// The salt is drawn once per object, so hashes from two KeyMask objects cannot be compared with
// each other.
KeyMask::KeyMask()
    : m_salt(randomSalt()) {}

KeyMask::~KeyMask() = default;

std::uint64_t KeyMask::hash(std::string_view bytes) const noexcept {
    return sipHash(m_salt, bytes);
}

void KeyMask::hold(std::string_view key) {
    // A key outside these lengths is ignored without notice, and mask() will not find it.
    if (key.size() < shortestRun || key.size() > longestKey) {
        return;
    }
    const std::uint64_t whole = hash(key);
    {
        // A quick look under the shared lock spares a key already held the piece hashing below.
        const std::shared_lock reading(m_lock);
        if (m_keys.contains(whole)) {
            return;
        }
    }
    Pieces pieces;
    std::vector<std::uint64_t> runs;
    // Hashes every piece of 1 to shortestRun bytes from every start, with no lock held, so that
    // masking in other threads is not blocked meanwhile.
    for (std::size_t start = 0; start < key.size(); ++start) {
        for (std::size_t length = 1; length <= shortestRun && start + length <= key.size();
             ++length) {
            const auto end = static_cast<std::uint32_t>(start + length);
            const std::uint64_t piece = hash(key.substr(start, length));
            // A piece can occur several times in a key, so its earliest end and latest start are
            // kept. In "abcab" the piece "ab" ends first at 2 and starts last at 3.
            const auto [found, added] =
                pieces.try_emplace(piece, Place{end, static_cast<std::uint32_t>(start)});
            if (!added) {
                found->second.earliestEnd = std::min(found->second.earliestEnd, end);
                found->second.latestStart =
                    std::max(found->second.latestStart, static_cast<std::uint32_t>(start));
            }
            // Full-length pieces also go into the run set, which is shared by all held keys.
            if (length == shortestRun) {
                runs.push_back(piece);
            }
        }
    }
    const std::unique_lock writing(m_lock);
    // Checked again, because another thread may have added the same key since the shared lock was
    // released. All three containers change under this one lock, so a reader sees a key whole or
    // not at all.
    if (!m_keys.insert(whole).second) {
        return;
    }
    m_runs.insert(runs.begin(), runs.end());
    m_pieces.push_back(std::move(pieces));
}

bool KeyMask::empty() const {
    const std::shared_lock reading(m_lock);
    return m_keys.empty();
}

// The caller must hold m_lock and pass a vector of exactly text.size() flags. Flags are set here
// but not cleared, so overlapping finds add up.
void KeyMask::cover(std::string_view text, std::vector<bool> &covered) const {
    const auto mark = [&](std::size_t from, std::size_t to) {
        std::fill(covered.begin() + static_cast<std::ptrdiff_t>(from),
                  covered.begin() + static_cast<std::ptrdiff_t>(to), true);
    };
    // Runs: every stretch of `shortestRun` bytes that stands in a key.
    for (std::size_t at = 0; at + shortestRun <= text.size(); ++at) {
        if (m_runs.contains(hash(text.substr(at, shortestRun)))) {
            mark(at, at + shortestRun);
        }
    }
    // Elided middles: the pieces on both sides of a mark, in the key's order, that make a run
    // together.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at;
        std::size_t marks = 0;
        bool dotsOnly = true;
        // Takes adjoining marks as one group, mixed kinds included, so "..." or "**…" counts as a
        // single elision.
        while (end < text.size()) {
            const std::size_t length = elisionAt(text, end);
            if (length == 0) {
                break;
            }
            dotsOnly = dotsOnly && text[end] == '.';
            end += length;
            ++marks;
        }
        if (marks == 0) {
            ++at;
            continue;
        }
        // A lone dot ends sentences; it elides nothing.
        if ((!dotsOnly || marks >= 2) && at > 0 && end < text.size()) {
            const std::size_t before = std::min(at, shortestRun);
            const std::size_t after = std::min(text.size() - end, shortestRun);
            std::array<std::uint64_t, shortestRun + 1> left{};
            std::array<std::uint64_t, shortestRun + 1> right{};
            // left[n] is the hash of the n bytes just before the marks and right[n] that of the n
            // bytes just after. Index 0 stays unused. Hashing once here serves all the keys below.
            for (std::size_t n = 1; n <= before; ++n) {
                left[n] = hash(text.substr(at - n, n));
            }
            for (std::size_t n = 1; n <= after; ++n) {
                right[n] = hash(text.substr(end, n));
            }
            // Keys are tried one by one, so the two sides have to come from the same key.
            for (const auto &pieces : m_pieces) {
                bool found = false;
                // Longest left piece first. The search for this key ends at its first match.
                for (std::size_t p = before; p >= 1 && !found; --p) {
                    const auto first = pieces.find(left[p]);
                    if (first == pieces.end()) {
                        continue;
                    }
                    // The two lengths must add up to shortestRun: if that were 8, three bytes on
                    // the left would need at least five on the right. This keeps short chance
                    // matches around dots from being flagged.
                    for (std::size_t q = after; q >= 1 && p + q >= shortestRun; --q) {
                        const auto second = pieces.find(right[q]);
                        if (second != pieces.end() &&
                            first->second.earliestEnd <= second->second.latestStart) {
                            // The marks between the two pieces are flagged too, so the whole
                            // shortened key becomes one stretch.
                            mark(at - p, end + q);
                            found = true;
                            break;
                        }
                    }
                }
            }
        }
        at = end;
    }
}

std::string KeyMask::mask(std::string_view text) const {
    std::vector<bool> covered;
    {
        const std::shared_lock reading(m_lock);
        // A text shorter than shortestRun can match neither way, since an elided match needs that
        // many bytes plus the marks.
        if (m_keys.empty() || text.size() < shortestRun) {
            return std::string(text);
        }
        covered.assign(text.size(), false);
        // The flags are a local copy of the result, so the lock can be released before the output
        // is built.
        cover(text, covered);
    }
    if (std::find(covered.begin(), covered.end(), true) == covered.end()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (!covered[at]) {
            out.push_back(text[at]);
            ++at;
            continue;
        }
        // Out to whole characters on both sides.
        while (!out.empty() && isContinuation(text[at]) && isContinuation(out.back())) {
            out.pop_back();
        }
        if (isContinuation(text[at]) && !out.empty() &&
            (static_cast<unsigned char>(out.back()) & 0xC0U) == 0xC0U) {
            out.pop_back();
        }
        std::size_t end = at;
        // Runs on over the remaining bytes of a character cut at the end. Adjoining finds share
        // one mask, whose fixed length does not show how much was replaced.
        while (end < text.size() && (covered[end] || isContinuation(text[end]))) {
            ++end;
        }
        out.append(maskText);
        at = end;
    }
    return out;
}

// One instance for all callers, built on the first call; the language makes that construction
// happen once even when threads race.
KeyMask &heldKeys() {
    static KeyMask mask;
    return mask;
}

} // namespace zorva::core
