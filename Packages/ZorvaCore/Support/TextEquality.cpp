/*
 * Compares and hashes strings, optionals, lists and sets by canonical equivalence instead of by
 * bytes. Single texts go to canonicallyEqual and canonicalHash, and lists apply these to their
 * elements. Sets are ordered by bytes, so they are brought to normal form first, unless a byte
 * comparison or an all-ASCII check settles the matter sooner. The two halves must change together:
 * whatever equalText calls equal has to feed the same values, in the same order, into hashText.
 */
#include "ZorvaCore/Support/TextEquality.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>

namespace zorva::core {
namespace {

bool allASCII(const std::set<std::string> &texts) {
    return std::all_of(texts.begin(), texts.end(),
                       [](const std::string &text) { return text::isASCII(text); });
}

// The members in normal form: equivalent spellings collapse into one member.
std::set<std::string> normalized(const std::set<std::string> &texts) {
    std::set<std::string> out;
    for (const auto &text : texts) {
        out.insert(text::nfc(text));
    }
    return out;
}

} // namespace

bool equalText(const std::string &a, const std::string &b) {
    return text::canonicallyEqual(a, b);
}

bool equalText(const std::optional<std::string> &a, const std::optional<std::string> &b) {
    if (a && b) {
        return text::canonicallyEqual(*a, *b);
    }
    // Reached with at least one side absent, so the two are equal just when both are.
    return !a && !b;
}

bool equalText(const std::vector<std::string> &a, const std::vector<std::string> &b) {
    // The four-iterator form returns false for lists of different length and never reads past the
    // shorter one.
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const std::string &x, const std::string &y) { return text::canonicallyEqual(x, y); });
}

bool equalText(const std::set<std::string> &a, const std::set<std::string> &b) {
    if (a == b) {
        return true;
    }
    // ASCII text is its own normal form, so two differing ASCII sets stay different. Both sides
    // must be ASCII: the Kelvin sign U+212A normalizes to a plain "K".
    if (allASCII(a) && allASCII(b)) {
        return false;
    }
    // Sizes cannot be compared beforehand: a set holding "é" both composed and decomposed has two
    // members but equals a set holding one of them.
    return normalized(a) == normalized(b);
}

bool equalText(const std::optional<std::set<std::string>> &a,
               const std::optional<std::set<std::string>> &b) {
    if (a && b) {
        return equalText(*a, *b);
    }
    return !a && !b;
}

void hashText(std::size_t &seed, const std::string &text) {
    hashCombine(seed, text::canonicalHash(text));
}

void hashText(std::size_t &seed, const std::optional<std::string> &text) {
    // Adding 1 keeps a present text whose hash is 0 apart from an absent one.
    hashCombine(seed, text ? text::canonicalHash(*text) + 1 : 0);
}

void hashText(std::size_t &seed, const std::vector<std::string> &texts) {
    // With the length mixed in, {"a"} followed by {"b", "c"} feeds different values than {"a",
    // "b"} followed by {"c"}.
    hashCombine(seed, texts.size());
    for (const auto &text : texts) {
        hashText(seed, text);
    }
}

void hashText(std::size_t &seed, const std::set<std::string> &texts) {
    const auto hashAll = [&seed](const std::set<std::string> &members) {
        hashCombine(seed, members.size());
        for (const auto &member : members) {
            hashCombine(seed, std::hash<std::string>{}(member));
        }
    };
    // Skipping normalization gives the same hash here, because it would leave ASCII members and
    // their order unchanged.
    if (allASCII(texts)) {
        hashAll(texts);
    } else {
        hashAll(normalized(texts));
    }
}

void hashText(std::size_t &seed, const std::optional<std::set<std::string>> &texts) {
    hashCombine(seed, texts ? 1 : 0);
    if (texts) {
        hashText(seed, *texts);
    }
}

} // namespace zorva::core
