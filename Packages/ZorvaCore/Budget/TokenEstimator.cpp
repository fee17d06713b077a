#include "ZorvaCore/Budget/TokenEstimator.hpp"

#include "ZorvaCore/Domain/PromptMessage.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zorva::core::TokenEstimator {
namespace {

constexpr bool isCJK(char32_t scalar) noexcept {
    return (scalar >= 0x3040 && scalar <= 0x30FF)     // hiragana, katakana
           || (scalar >= 0x3400 && scalar <= 0x4DBF)  // CJK extension A
           || (scalar >= 0x4E00 && scalar <= 0x9FFF)  // CJK unified ideographs
           || (scalar >= 0xAC00 && scalar <= 0xD7AF)  // Hangul syllables
           || (scalar >= 0xF900 && scalar <= 0xFAFF); // CJK compatibility ideographs
}

constexpr bool isContinuation(unsigned char byte) noexcept {
    return (byte & 0xC0) == 0x80;
}

std::int64_t ceilingOf(double quotient) noexcept {
    return static_cast<std::int64_t>(std::ceil(quotient));
}

} // namespace

std::int64_t estimate(std::string_view text) noexcept {
    if (text.empty()) {
        return 0;
    }
    // Every CJK range lies in the three-byte plane, so only three-byte sequences are decoded;
    // all other bytes (malformed ones included) count one each.
    std::int64_t bytes = 0;
    std::int64_t cjk = 0;
    const auto size = text.size();
    for (std::size_t i = 0; i < size;) {
        // Eight ASCII bytes at a time: they count one each.
        if (i + sizeof(std::uint64_t) <= size) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & 0x8080808080808080U) == 0) {
                bytes += sizeof word;
                i += sizeof word;
                continue;
            }
        }
        const auto lead = static_cast<unsigned char>(text[i]);
        if ((lead & 0xF0) == 0xE0 && i + 2 < size &&
            isContinuation(static_cast<unsigned char>(text[i + 1])) &&
            isContinuation(static_cast<unsigned char>(text[i + 2]))) {
            const char32_t scalar =
                (char32_t(lead & 0x0F) << 12) |
                (char32_t(static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                char32_t(static_cast<unsigned char>(text[i + 2]) & 0x3F);
            if (isCJK(scalar)) {
                ++cjk;
            } else {
                bytes += 3;
            }
            i += 3;
            continue;
        }
        ++bytes;
        ++i;
    }
    return ceilingOf(static_cast<double>(bytes) / 3.6) + ceilingOf(static_cast<double>(cjk) / 1.6);
}

std::int64_t estimate(const PromptMessage &message) {
    // Serialisation gives "null" for a value that cannot be written as UTF-8 JSON.
    std::int64_t total = estimate(message.text) + 4;
    total += imageAllowance * static_cast<std::int64_t>(message.images.size());
    for (const auto &call : message.toolCalls) {
        total +=
            estimate(call.id) + 8 + estimate(call.name) + estimate(call.arguments.serialized());
        if (call.providerState) {
            total += estimate(call.providerState->serialized());
        }
    }
    if (message.toolName) {
        total += estimate(*message.toolName);
    }
    return total;
}

} // namespace zorva::core::TokenEstimator
