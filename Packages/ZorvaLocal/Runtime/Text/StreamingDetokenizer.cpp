#include "ZorvaLocal/Runtime/Text/StreamingDetokenizer.hpp"

namespace zorva::local {

namespace {
constexpr std::string_view replacement = "\uFFFD";
} // namespace

StreamingDetokenizer::StreamingDetokenizer(std::shared_ptr<const Tokenizer> tokenizer,
                                           bool skipSpecialTokens)
    : m_tokenizer(std::move(tokenizer))
    , m_skipSpecialTokens(skipSpecialTokens) {}

std::string StreamingDetokenizer::decodeSegment() const {
    std::vector<std::int32_t> ids;
    ids.reserve(m_segment.size() + 1);
    if (m_anchor) {
        ids.push_back(*m_anchor);
    }
    ids.insert(ids.end(), m_segment.begin(), m_segment.end());
    // Spaces are never cleaned up in a stream: that could take back text already given out.
    std::string text = m_tokenizer->decode(ids, m_skipSpecialTokens, false);
    if (m_anchor && text.starts_with(m_anchorText)) {
        text.erase(0, m_anchorText.size());
    }
    return text;
}

std::string StreamingDetokenizer::append(std::int32_t id) {
    m_segment.push_back(id);
    const std::string text = decodeSegment();
    // A character cut between tokens decodes as a trailing replacement character.
    if (text.ends_with(replacement) || text.size() < m_emitted) {
        return {};
    }
    std::string fresh = text.substr(m_emitted);
    m_emitted = text.size();
    if (text.ends_with('\n')) {
        // Start a new segment so that decoding stays short on long outputs.
        m_anchor = id;
        m_anchorText =
            m_tokenizer->decode(std::vector<std::int32_t>{id}, m_skipSpecialTokens, false);
        m_segment.clear();
        m_emitted = 0;
    }
    return fresh;
}

std::string StreamingDetokenizer::finish() {
    std::string rest;
    if (!m_segment.empty()) {
        const std::string text = decodeSegment();
        if (text.size() > m_emitted) {
            rest = text.substr(m_emitted);
        }
    }
    m_anchor.reset();
    m_anchorText.clear();
    m_segment.clear();
    m_emitted = 0;
    return rest;
}

} // namespace zorva::local
