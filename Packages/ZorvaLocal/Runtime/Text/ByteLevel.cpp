/*
 * Maps bytes to printable characters and back through one pair of tables, built on first use and
 * shared by both directions. Encoding looks up each byte; decoding reads code points and gives up
 * on the first one outside the alphabet.
 */
#include "ZorvaLocal/Runtime/Text/ByteLevel.hpp"

#include "ZorvaLocal/Runtime/Text/UTF8.hpp"

#include <vector>

namespace zorva::local::bytelevel {

namespace {

struct Tables {
    std::array<std::string, 256> characters;
    std::vector<int> byteOf; // code point (below 324) to byte, or -1

    Tables()
        : byteOf(324, -1) {
        int next = 256;
        for (int b = 0; b < 256; ++b) {
            const bool printable =
                (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            // Printable bytes keep their own code; the other 68 take 256 to 323 in byte order,
            // hence the table size of 324. Byte 0 becomes 256 and the space, 0x20, becomes 288.
            const int code = printable ? b : next++;
            characters[static_cast<std::size_t>(b)] = utf8::encode(static_cast<char32_t>(code));
            byteOf[static_cast<std::size_t>(code)] = b;
        }
    }
};

const Tables &tables() {
    static const Tables value;
    return value;
}

} // namespace

const std::array<std::string, 256> &byteCharacters() {
    return tables().characters;
}

std::string encode(std::string_view bytes) {
    const auto &characters = tables().characters;
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        out += characters[static_cast<unsigned char>(c)];
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    const auto &byteOf = tables().byteOf;
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto scalar = utf8::next(text, at);
        // The size test must come before the lookup.
        if (!scalar || *scalar >= byteOf.size() || byteOf[*scalar] < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(byteOf[*scalar]);
    }
    return out;
}

} // namespace zorva::local::bytelevel
