// Formulas from model answers: the TeX subset's parser, which refuses what it does not take.
#include "ZorvaUI/Markdown/Math/TexParser.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    try {
        (void)zorva::ui::math::TexParser::parse(
            std::string_view(reinterpret_cast<const char *>(data), size));
    } catch (const zorva::ui::math::MathParseError &error) {
        if (error.offset() > size) {
            __builtin_trap(); // an offset names a place in the source
        }
    }
    return 0;
}
