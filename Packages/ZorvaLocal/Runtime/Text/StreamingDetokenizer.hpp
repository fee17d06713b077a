#pragma once

#include "ZorvaLocal/Runtime/Text/Tokenizer.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorva::local {

// Turns generated token ids into text as they arrive. Text is given out only in whole
// characters: a token that ends inside a character waits for the tokens that complete it.
class StreamingDetokenizer {
public:
    explicit StreamingDetokenizer(std::shared_ptr<const Tokenizer> tokenizer,
                                  bool skipSpecialTokens = false);

    // The new text that this token completes (possibly empty).
    [[nodiscard]] std::string append(std::int32_t id);
    // Whatever is still held, also an incomplete character (as U+FFFD); the stream starts over.
    [[nodiscard]] std::string finish();

private:
    [[nodiscard]] std::string decodeSegment() const;

    std::shared_ptr<const Tokenizer> m_tokenizer;
    bool m_skipSpecialTokens;
    // The last token of the previous segment: decoding starts with it, so the decoders see the
    // same context (leading-space rules) as when decoding the whole output at once.
    std::optional<std::int32_t> m_anchor;
    std::string m_anchorText;
    std::vector<std::int32_t> m_segment;
    std::size_t m_emitted = 0; // bytes of the segment's text already given out
};

} // namespace zorva::local
