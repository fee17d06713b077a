// The bytes of a file shared with an agent, decoded as text: always UTF-8, the bytes themselves
// when they are, and at most a cut character shorter when the read stopped mid-character.
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaUI/Agents/AgentFileReader.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace zorva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const bool valid = core::text::isValidUTF8(bytes);
    for (const bool cut : {false, true}) {
        const std::string text = ui::AgentFileReader::decode(bytes, cut);
        if (!core::text::isValidUTF8(text) || (valid && text != bytes)) {
            __builtin_trap();
        }
    }
    return 0;
}
