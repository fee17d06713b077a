/*
 * Converts between code points and UTF-8 bytes, and finds where a byte string can be cut without
 * splitting a character. Both next and completePrefix take the expected length from
 * sequenceLength, but only next checks the whole sequence.
 */
#include "ZorvaLocal/Runtime/Text/UTF8.hpp"

namespace zorva::local::utf8 {

std::string encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::size_t sequenceLength(unsigned char lead) noexcept {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 1;
}

// `at` must be less than text.size(). A failure advances one byte, so the following byte is
// examined afresh as a possible lead.
std::optional<char32_t> next(std::string_view text, std::size_t &at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = sequenceLength(lead);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    if (length == 1 || at + length > text.size()) {
        ++at;
        return std::nullopt;
    }
    // The mask keeps the lead's payload bits: 0x0F for length 3. E2 82 AC starts as 0x2, becomes
    // 0x82, then 0x20AC.
    char32_t value = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[at + i]);
        if ((c & 0xC0) != 0x80) {
            ++at;
            return std::nullopt;
        }
        value = (value << 6) | (c & 0x3F);
    }
    // Two-byte overlong forms need no test, since sequenceLength does not accept C0 or C1 as
    // leads.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return std::nullopt;
    }
    at += length;
    return value;
}

std::size_t completePrefix(std::string_view text) noexcept {
    // Look back at most three bytes for a lead byte whose sequence runs past the end.
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto c = static_cast<unsigned char>(text[size - back]);
        if ((c & 0xC0) == 0x80) {
            continue; // a continuation byte: keep looking for its lead
        }
        const std::size_t length = sequenceLength(c);
        // A text ending in E2 82 finds its lead at back 2; length 3 exceeds that, so both bytes
        // are cut.
        return length > back ? size - back : size;
    }
    return size;
}

} // namespace zorva::local::utf8
