#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::core {
class RegexBound;
}

// The stages of a tokenizer around its model, as tokenizer.json describes them: normalizers,
// pre-tokenizers, decoders and post-processors. Each stage is immutable and safe to share.
namespace zorva::local::pipeline {

// How long the regular expressions of one encode (or of one decoded token) may search: 250 ms,
// and 1 ms more for each 512 bytes of the text. Past it the encode fails with TokenizerError
// (timeLimit); a search ends within `splitTimeMargin` of its deadline, since the matcher checks
// it every 10,000 steps (well under a millisecond) and at each later start it tries, and stops
// at once when the caller's stop token is triggered (CancellationError).
[[nodiscard]] inline std::chrono::milliseconds splitTimeLimit(std::size_t textBytes) {
    return std::chrono::milliseconds(250 + textBytes / 512);
}
inline constexpr std::chrono::milliseconds splitTimeMargin{100};

class Normalizer {
public:
    virtual ~Normalizer() = default;
    [[nodiscard]] virtual std::string normalize(std::string text,
                                                const core::RegexBound &bound) const = 0;
};

// A piece of the text between added tokens; `first` is true for the one at the text's start.
class PreTokenizer {
public:
    virtual ~PreTokenizer() = default;
    [[nodiscard]] virtual std::vector<std::string>
    split(std::vector<std::string> pieces, bool first, const core::RegexBound &bound) const = 0;
};

// Token texts in, token texts out; the last stage's texts are joined.
class Decoder {
public:
    virtual ~Decoder() = default;
    [[nodiscard]] virtual std::vector<std::string>
    decode(std::vector<std::string> tokens) const = 0;
};

class PostProcessor {
public:
    virtual ~PostProcessor() = default;
    [[nodiscard]] virtual std::vector<std::int32_t>
    process(std::vector<std::int32_t> ids) const = 0;
};

// A compiled regular expression (ICU syntax) used to split text; safe to share between threads.
class SplitPattern {
public:
    // Fails (TokenizerError) when the pattern does not compile.
    static std::shared_ptr<const SplitPattern> regex(std::string_view pattern);
    static std::shared_ptr<const SplitPattern> literal(std::string text);
    virtual ~SplitPattern() = default;
    // The byte ranges of the non-empty matches, in order, found within the bound.
    [[nodiscard]] virtual std::vector<std::pair<std::size_t, std::size_t>>
    matches(std::string_view text, const core::RegexBound &bound) const = 0;
};

enum class SplitBehavior { removed, isolated, mergedWithPrevious, mergedWithNext, contiguous };

// Splits each piece at the pattern's matches (or between them when inverted).
[[nodiscard]] std::vector<std::string> splitPieces(const std::vector<std::string> &pieces,
                                                   const SplitPattern &pattern,
                                                   SplitBehavior behavior, bool invert,
                                                   const core::RegexBound &bound);

} // namespace zorva::local::pipeline
