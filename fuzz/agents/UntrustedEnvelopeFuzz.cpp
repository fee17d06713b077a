// Tool results wrapped for the model: nothing inside the envelope can pass for its markers.
// After neutralising, no "<<<" or ">>>" and no marker word remains in any ASCII letter case, nor
// the nonce unless a replacement text itself spells it.
#include "ZorvaAgents/Injection/UntrustedEnvelope.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using zorva::agents::UntrustedEnvelope;

namespace {

std::string lowerASCII(std::string_view text) {
    std::string out(text);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool isASCII(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const UntrustedEnvelope envelope(input.ConsumeRandomLengthString(32));
    const std::string tool = input.ConsumeRandomLengthString(80);
    const bool isError = input.ConsumeBool();
    std::vector<std::string> warnings;
    if (input.ConsumeBool()) {
        warnings.push_back(input.ConsumeRandomLengthString(40));
    }
    const std::string text = input.ConsumeRemainingBytesAsString();

    const std::string folded = lowerASCII(envelope.neutralise(text));
    const std::string nonce = lowerASCII(envelope.nonce);
    if (folded.find("<<<") != std::string::npos || folded.find(">>>") != std::string::npos ||
        folded.find(lowerASCII(UntrustedEnvelope::openTag)) != std::string::npos) {
        __builtin_trap();
    }
    if (!nonce.empty() && isASCII(nonce) &&
        std::string_view("[marker removed]").find(nonce) == std::string_view::npos &&
        folded.find(nonce) != std::string::npos) {
        __builtin_trap();
    }
    (void)envelope.wrap(text, tool, isError, warnings);
    return 0;
}
